#include "server/sqlite_gather.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "server_fixtures.hpp"

namespace vantorel {
namespace {

using testing::TempDir;

class Db {
 public:
  Db(const std::string& path, const char* vfs) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, flags, vfs), SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  std::string text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::string value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      value.assign(bytes ? bytes : "",
                   static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    }
    sqlite3_finalize(statement);
    return value;
  }
  void insert(int id, const std::string& blob) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db_, "INSERT INTO t (id, data) VALUES (?, ?)", -1, &statement, nullptr),
        SQLITE_OK);
    sqlite3_bind_int(statement, 1, id);
    sqlite3_bind_blob(statement, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(seed + 1);
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Commits of one page to many: below, at and past the size of one gathered write (writes
// of exactly 128 KiB are the default layer's edge), each read back at once by another
// connection, which sees a commit only through the shared index. With synchronous=NORMAL
// no sync precedes that, so the pages must reach the log before the commit is published;
// with the disk flush left to the checkpoints, a commit's sync still writes them out.
TEST(GatheringSqliteLayer, EveryCommitIsReadBackWholeByAnotherConnection) {
  const std::vector<std::size_t> sizes = {1,      4000,      100 << 10, 128 << 10,
                                          131071, 300 << 10, 1 << 20,   (2 << 20) + 3};
  struct Case {
    const char* synchronous;
    CommitSync sync;
  };
  for (const Case& c :
       {Case{"FULL", CommitSync::EachCommit}, Case{"NORMAL", CommitSync::EachCommit},
        Case{"FULL", CommitSync::Checkpoints}}) {
    SCOPED_TRACE(std::string(c.synchronous) + (c.sync == CommitSync::EachCommit
                                                   ? ", flush each commit"
                                                   : ", flush checkpoints"));
    TempDir dir;
    const std::string path = dir.path() + "/gather.db";
    {
      Db writer(path, gathering_sqlite_vfs(c.sync));
      writer.exec("PRAGMA journal_mode=WAL");
      writer.exec(std::string("PRAGMA synchronous=") + c.synchronous);
      writer.exec("PRAGMA checkpoint_fullfsync=ON");
      writer.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
      Db reader(path, gathering_sqlite_vfs(c.sync));
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        const int id = static_cast<int>(i);
        writer.insert(id, pattern(sizes[i], id));
        // Compared whole but not printed: the values run to megabytes.
        EXPECT_TRUE(reader.text("SELECT data FROM t WHERE id = " + std::to_string(id)) ==
                    pattern(sizes[i], id))
            << "commit of " << sizes[i] << " bytes";
        // Copying the log back into the database reads what the writer gathered.
        if (i % 3 == 2) reader.exec("PRAGMA wal_checkpoint(PASSIVE)");
      }
      writer.exec("UPDATE t SET data = zeroblob(70000) WHERE id = 1");
      EXPECT_EQ(reader.text("SELECT length(data) FROM t WHERE id = 1"), "70000");
      EXPECT_EQ(reader.text("PRAGMA integrity_check"), "ok");
    }
    // Closed, then opened through SQLite's own layer: everything reached the files.
    Db plain(path, nullptr);
    EXPECT_EQ(plain.text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(plain.text("SELECT count(*) FROM t"), std::to_string(sizes.size()));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (i == 1) continue;
      const int id = static_cast<int>(i);
      EXPECT_TRUE(plain.text("SELECT data FROM t WHERE id = " + std::to_string(id)) ==
                  pattern(sizes[i], id))
          << "row of " << sizes[i] << " bytes";
    }
  }
}

}  // namespace
}  // namespace vantorel
