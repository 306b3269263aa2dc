#pragma once

namespace vantorel {

// When a committed submission is on the disk.
enum class CommitSync {
  EachCommit,   // before the commit returns: survives a crash of the machine
  Checkpoints,  // at the next checkpoint; written to the system before the commit returns,
                // so a crash of the server loses nothing, one of the machine the last seconds
};

// The name of a SQLite file layer over the default one that gathers the pages a commit
// appends to the write-ahead log into one write call, where SQLite would make two calls per
// page (frame header, then page). The log is written out, in order, before anything reads
// it, syncs it, sizes it, truncates it or closes it, before a write elsewhere in it, and
// before its database publishes a commit to other connections; a commit's sync therefore
// still comes after all of its pages. Other files pass straight through. Registered (not as
// the default) on first use; connections ask for it by name.
//
// With CommitSync::Checkpoints the layer writes the log out at a commit's sync but leaves
// the disk flush to the checkpoints. It tells the two apart by their flags, so connections
// opened through it run synchronous=FULL with checkpoint_fullfsync on: commits then sync
// with SQLITE_SYNC_NORMAL, checkpoints with SQLITE_SYNC_FULL (on Linux both are fdatasync).
const char* gathering_sqlite_vfs(CommitSync sync = CommitSync::EachCommit);

}  // namespace vantorel
