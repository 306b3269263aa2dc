#include "server/sqlite_gather.hpp"

#include <sqlite3.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vantorel {
namespace {

// A commit's pages are gathered up to this size; a larger commit is written in several
// calls. The default layer writes at most 128 KiB - 1 bytes per call: it masks the size of
// a larger one, and one of exactly 128 KiB would write nothing and report the disk full.
constexpr std::size_t kMaxGathered = std::size_t{120} << 10;

// The layer's open file. SQLite allocates the layer's file size and hands it to xOpen: this
// record comes first, the default layer's own file right after it.
struct GatherFile {
  sqlite3_file base;  // first, so that a sqlite3_file* is a GatherFile*
  sqlite3_file* real = nullptr;
  const char* database_key = nullptr;  // a main database: the name it is known by
  GatherFile* log = nullptr;           // a main database: its open log, when gathering
  GatherFile* database = nullptr;      // a log that gathers: its database
  bool flush_commits = true;           // a log: commits' syncs reach the disk
  std::string gathered;
  sqlite3_int64 gathered_at = 0;
};

sqlite3_vfs* g_real = nullptr;
// One registration per CommitSync; each one's pAppData points at its own.
sqlite3_vfs g_each_commit;
sqlite3_vfs g_checkpoints;
CommitSync g_each_commit_sync = CommitSync::EachCommit;
CommitSync g_checkpoints_sync = CommitSync::Checkpoints;

// Main databases by the name pointer SQLite gave their open call; a log's open call names
// the same pointer through sqlite3_filename_database. Open and close run on the
// connection's own thread; this map is shared by all connections.
std::mutex g_databases_mutex;
std::unordered_map<const char*, GatherFile*>& open_databases() {
  static auto* databases = new std::unordered_map<const char*, GatherFile*>();
  return *databases;
}

GatherFile& of(sqlite3_file* file) { return *reinterpret_cast<GatherFile*>(file); }

// Writes out what a log gathered; nothing for other files, and for a log that lost its
// database only what it gathered before.
int flush(GatherFile& log) {
  if (log.gathered.empty()) return SQLITE_OK;
  const int rc = log.real->pMethods->xWrite(log.real, log.gathered.data(),
                                            static_cast<int>(log.gathered.size()), log.gathered_at);
  log.gathered.clear();
  return rc;
}

int flush_log_of(GatherFile& file) { return file.log ? flush(*file.log) : SQLITE_OK; }

int x_close(sqlite3_file* handle) {
  GatherFile& file = of(handle);
  int rc = flush(file);
  {
    std::lock_guard lock(g_databases_mutex);
    if (file.database) file.database->log = nullptr;
    if (file.log) file.log->database = nullptr;
    if (file.database_key) open_databases().erase(file.database_key);
  }
  const int closed = file.real->pMethods->xClose(file.real);
  if (rc == SQLITE_OK) rc = closed;
  file.~GatherFile();
  return rc;
}

int x_read(sqlite3_file* handle, void* data, int amount, sqlite3_int64 offset) {
  GatherFile& file = of(handle);
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xRead(file.real, data, amount, offset);
}

int x_write(sqlite3_file* handle, const void* data, int amount, sqlite3_int64 offset) {
  GatherFile& file = of(handle);
  if (!file.database) {
    if (const int rc = flush(file); rc != SQLITE_OK) return rc;
    return file.real->pMethods->xWrite(file.real, data, amount, offset);
  }
  const auto size = static_cast<std::size_t>(amount);
  const bool follows =
      !file.gathered.empty() &&
      offset == file.gathered_at + static_cast<sqlite3_int64>(file.gathered.size());
  if (!follows || file.gathered.size() + size > kMaxGathered) {
    if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  }
  if (size > kMaxGathered) return file.real->pMethods->xWrite(file.real, data, amount, offset);
  if (file.gathered.empty()) file.gathered_at = offset;
  try {
    file.gathered.append(static_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    return SQLITE_IOERR_NOMEM;
  }
  return SQLITE_OK;
}

int x_truncate(sqlite3_file* handle, sqlite3_int64 size) {
  GatherFile& file = of(handle);
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xTruncate(file.real, size);
}

int x_sync(sqlite3_file* handle, int flags) {
  GatherFile& file = of(handle);
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  if (const int rc = flush_log_of(file); rc != SQLITE_OK) return rc;
  // A commit's sync of the log; a checkpoint's carries SQLITE_SYNC_FULL.
  if (file.database && !file.flush_commits && (flags & 0x0f) != SQLITE_SYNC_FULL) {
    return SQLITE_OK;
  }
  return file.real->pMethods->xSync(file.real, flags);
}

int x_file_size(sqlite3_file* handle, sqlite3_int64* size) {
  GatherFile& file = of(handle);
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xFileSize(file.real, size);
}

int x_lock(sqlite3_file* handle, int level) {
  return of(handle).real->pMethods->xLock(of(handle).real, level);
}

int x_unlock(sqlite3_file* handle, int level) {
  return of(handle).real->pMethods->xUnlock(of(handle).real, level);
}

int x_check_reserved_lock(sqlite3_file* handle, int* out) {
  return of(handle).real->pMethods->xCheckReservedLock(of(handle).real, out);
}

int x_file_control(sqlite3_file* handle, int op, void* arg) {
  GatherFile& file = of(handle);
  if (const int rc = flush(file); rc != SQLITE_OK) return rc;
  const int rc = file.real->pMethods->xFileControl(file.real, op, arg);
  // Names the layer in the file's description as SQLite's own layers do.
  if (rc == SQLITE_OK && op == SQLITE_FCNTL_VFSNAME) {
    char* below = *static_cast<char**>(arg);
    *static_cast<char**>(arg) = sqlite3_mprintf("vantorel-gather/%z", below);
  }
  return rc;
}

int x_sector_size(sqlite3_file* handle) {
  return of(handle).real->pMethods->xSectorSize(of(handle).real);
}

int x_device_characteristics(sqlite3_file* handle) {
  return of(handle).real->pMethods->xDeviceCharacteristics(of(handle).real);
}

int x_shm_map(sqlite3_file* handle, int page, int size, int extend, void volatile** out) {
  return of(handle).real->pMethods->xShmMap(of(handle).real, page, size, extend, out);
}

// A commit becomes visible to other connections when its database's shared index header is
// written, right after a memory barrier: the log's gathered pages reach the file first.
int x_shm_lock(sqlite3_file* handle, int offset, int n, int flags) {
  GatherFile& file = of(handle);
  if (const int rc = flush_log_of(file); rc != SQLITE_OK) return rc;
  return file.real->pMethods->xShmLock(file.real, offset, n, flags);
}

void x_shm_barrier(sqlite3_file* handle) {
  GatherFile& file = of(handle);
  flush_log_of(file);
  file.real->pMethods->xShmBarrier(file.real);
}

int x_shm_unmap(sqlite3_file* handle, int delete_flag) {
  GatherFile& file = of(handle);
  flush_log_of(file);
  return file.real->pMethods->xShmUnmap(file.real, delete_flag);
}

int x_fetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** out) {
  return of(handle).real->pMethods->xFetch(of(handle).real, offset, amount, out);
}

int x_unfetch(sqlite3_file* handle, sqlite3_int64 offset, void* page) {
  return of(handle).real->pMethods->xUnfetch(of(handle).real, offset, page);
}

const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* handle, int flags,
           int* out_flags) {
  auto* file = new (handle) GatherFile();
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    file->~GatherFile();
    handle->pMethods = nullptr;
    return rc;
  }
  file->base.pMethods = &kMethods;
  if (name == nullptr) return SQLITE_OK;
  std::lock_guard lock(g_databases_mutex);
  if (flags & SQLITE_OPEN_MAIN_DB) {
    file->database_key = name;
    open_databases()[name] = file;
  } else if (flags & SQLITE_OPEN_WAL) {
    // A log whose database is not known here is written through as it comes.
    const auto found = open_databases().find(sqlite3_filename_database(name));
    if (found != open_databases().end() && found->second->log == nullptr) {
      file->database = found->second;
      file->flush_commits =
          *static_cast<const CommitSync*>(vfs->pAppData) == CommitSync::EachCommit;
      found->second->log = file;
    }
  }
  return SQLITE_OK;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  return g_real->xDelete(g_real, name, sync_dir);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_real->xFullPathname(g_real, name, size, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void x_dl_error(sqlite3_vfs*, int size, char* out) { g_real->xDlError(g_real, size, out); }
void (*x_dl_sym(sqlite3_vfs*, void* library, const char* symbol))(void) {
  return g_real->xDlSym(g_real, library, symbol);
}
void x_dl_close(sqlite3_vfs*, void* library) { g_real->xDlClose(g_real, library); }
int x_randomness(sqlite3_vfs*, int size, char* out) {
  return g_real->xRandomness(g_real, size, out);
}
int x_sleep(sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); }
int x_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int x_get_last_error(sqlite3_vfs*, int size, char* out) {
  return g_real->xGetLastError(g_real, size, out);
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

void fill(sqlite3_vfs& vfs, const char* name, CommitSync* sync) {
  vfs = sqlite3_vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(GatherFile)) + g_real->szOsFile;
  vfs.mxPathname = g_real->mxPathname;
  vfs.zName = name;
  vfs.pAppData = sync;
  vfs.xOpen = x_open;
  vfs.xDelete = x_delete;
  vfs.xAccess = x_access;
  vfs.xFullPathname = x_full_pathname;
  vfs.xDlOpen = x_dl_open;
  vfs.xDlError = x_dl_error;
  vfs.xDlSym = x_dl_sym;
  vfs.xDlClose = x_dl_close;
  vfs.xRandomness = x_randomness;
  vfs.xSleep = x_sleep;
  vfs.xCurrentTime = x_current_time;
  vfs.xGetLastError = x_get_last_error;
  vfs.xCurrentTimeInt64 = x_current_time_int64;
  if (const int rc = sqlite3_vfs_register(&vfs, 0); rc != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot register a SQLite file layer: ") +
                             sqlite3_errstr(rc));
  }
}

void register_layers() {
  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr) throw std::runtime_error("SQLite has no default file layer");
  if (g_real->iVersion < 2 || g_real->xCurrentTimeInt64 == nullptr) {
    throw std::runtime_error("SQLite's default file layer is too old to wrap");
  }
  fill(g_each_commit, "vantorel-gather", &g_each_commit_sync);
  fill(g_checkpoints, "vantorel-gather-checkpoint-sync", &g_checkpoints_sync);
}

}  // namespace

const char* gathering_sqlite_vfs(CommitSync sync) {
  static std::once_flag once;
  std::call_once(once, register_layers);
  return sync == CommitSync::EachCommit ? g_each_commit.zName : g_checkpoints.zName;
}

}  // namespace vantorel
