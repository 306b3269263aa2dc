#pragma once

namespace vantorel {

// The name of a SQLite file layer over the default one that gathers the pages a commit
// appends to the write-ahead log into one write call, where SQLite would make two calls per
// page (frame header, then page). The log is written out, in order, before anything reads
// it, syncs it, sizes it, truncates it or closes it, before a write elsewhere in it, and
// before its database publishes a commit to other connections; a commit's sync therefore
// still comes after all of its pages. Other files pass straight through. Registered (not as
// the default) on first use; connections ask for it by name.
const char* gathering_sqlite_vfs();

}  // namespace vantorel
