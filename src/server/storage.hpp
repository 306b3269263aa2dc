#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/sqlite_gather.hpp"

namespace vantorel {

// One stored submission: the columns that are searched and sorted, and the document exactly
// as it was received. Scores exist for compute results only, per-precision rates for
// precision comparisons only; absent values are empty optionals (NULL in the database).
struct StoredResult {
  std::string id;
  std::string kind;       // "compute", "precision" or "single"
  std::string mode;       // the document's benchmark mode: "compute", "precision_all", "mem", ...
  std::string precision;  // the document's benchmark precision: "float", "all", ...
  std::string nickname;
  std::string cpu_vendor;
  std::string cpu_model;
  std::string cpu_arch;
  std::int64_t logical_cores = 0;
  std::int64_t physical_cores = 0;
  std::int64_t socket_count = 1;
  std::int64_t threads = 0;
  std::optional<std::int64_t> overall_score;
  std::optional<std::int64_t> st_score;
  std::optional<std::int64_t> mt_score;
  std::optional<double> st_gflops;
  std::optional<double> mt_gflops;
  std::optional<double> gflops;  // headline rate: mt_gflops of compute, gflops_avg of a single run
  std::optional<double> gflops_fp64;
  std::optional<double> gflops_fp32;
  std::optional<double> gflops_fp16;
  std::optional<double> gflops_int8;
  std::optional<double> gflops_fp4;
  // GB/s of main memory: the RAM level of a cache result that carries its levels, the counted
  // traffic of a mem-mode result.
  std::optional<double> bandwidth_gbs;
  std::string os_version;
  std::string session_id;           // empty: not part of a full-suite run
  std::int64_t received_at_ms = 0;  // milliseconds since 1970-01-01 UTC
  std::string client_address;       // stored for moderation; not served by the read API
  std::string fingerprint;          // 64 hex digits
  std::string token;                // 64 hex digits; unique: a replay carries the same token
  std::string document;             // as received
  // Held for review (far from its model's median): stored, but served to the admin only
  // until released.
  bool held = false;
  // The measurement conditions the document carried (read_conditions): whether other work,
  // steal, a falling clock or spread repeats disturbed a phase, and the figures as JSON text
  // (empty when the document had none).
  bool disturbed = false;
  std::string conditions;
};

// Orders of a result list; every order but Newest lists only results that have the column,
// best first, then newest first.
enum class ResultSort {
  Newest,
  Overall,
  SingleThread,
  MultiThread,
  Gflops,
  Fp64,
  Fp32,
  Fp16,
  Int8,
  Fp4,
  Bandwidth
};

// The sort names of the read API ("newest", "overall", "st", "mt", "gflops", "fp64", "fp32",
// "fp16", "int8", "fp4", "bandwidth"); empty optional for an unknown name.
std::optional<ResultSort> parse_result_sort(std::string_view name);
std::string result_sort_name(ResultSort sort);

inline constexpr std::int64_t kMaxResultLimit = 200;

// Filters of a result list; empty texts do not filter.
struct ResultQuery {
  std::string kind;        // exact
  std::string mode;        // exact
  std::string cpu;         // part of the CPU model, ASCII case ignored
  std::string cpu_model;   // exact CPU model
  std::string nickname;    // exact
  std::string session_id;  // exact
  std::string cpu_vendor;  // exact
  std::int64_t min_cores = 0;  // physical cores at least; 0 does not filter
  bool held = false;           // false: released results only; true: held results only
  bool with_bandwidth = false;  // only results that have a memory bandwidth
  bool clean_only = false;      // only results whose conditions were not disturbed
  ResultSort sort = ResultSort::Newest;
  bool ascending = false;  // the reverse order: worst (or oldest) first
  std::int64_t limit = 50;  // 1..kMaxResultLimit
  std::int64_t offset = 0;
};

// Best and median of one score over the compute results of a CPU model.
struct ScoreStats {
  std::int64_t best = 0;
  double median = 0.0;
};

struct CpuSummary {
  std::string cpu_vendor;
  std::string cpu_model;
  std::int64_t result_count = 0;   // results of every kind
  std::int64_t compute_count = 0;  // results that carry scores
  std::optional<ScoreStats> overall;
  std::optional<ScoreStats> single_thread;
  std::optional<ScoreStats> multi_thread;
};

// The results a model summary is made of: released results of one processor model (vendor
// and model compared with the blanks around them trimmed), one benchmark mode, and when
// given one precision and one thread count.
struct ModelResultsQuery {
  std::string cpu_vendor;
  std::string cpu_model;
  std::string mode;
  std::string precision;     // empty: any
  std::int64_t threads = 0;  // 0: any
  std::int64_t limit = 1000;
};

enum class InsertOutcome { Stored, Duplicate };

// The database could not do the work in time or cannot at all for now: a time-out, a lost
// or refused connection, a lock held too long, a full disk, a read-only database. The work
// may succeed when tried again later; the server answers 503.
class StorageUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long the database may keep a request waiting, in milliseconds.
struct DatabaseTimeouts {
  int connect_ms = 5000;     // PostgreSQL: opening a connection
  int statement_ms = 10000;  // PostgreSQL: one statement; the server waits a second longer for
                             // its answer, then drops the connection
  int pool_wait_ms = 5000;   // waiting for a free connection of the pool
  int busy_ms = 5000;        // SQLite: waiting for a lock that another connection holds
};

// The outcome of the health probes; empty texts are probes that passed.
struct HealthReport {
  std::string read;   // a read of a stored table
  std::string write;  // a row updated in a transaction that is rolled back, and free space
  bool healthy() const { return read.empty() && write.empty(); }
};

// The results database. Every member may be called from many threads at once. Failures of
// the database itself are std::runtime_error, StorageUnavailable when trying again later
// may succeed.
class Storage {
 public:
  virtual ~Storage() = default;

  // Stores `result` and commits before returning Stored. A result whose token is already
  // stored is not stored again: Duplicate, with `existing_id` set to the stored one.
  virtual InsertOutcome insert(const StoredResult& result, std::string& existing_id) = 0;

  // Whether a new result is held for review, given its released peers (released_peers).
  using HoldRule =
      std::function<bool(const StoredResult& result, const std::vector<StoredResult>& peers)>;
  // Stores `result` as insert does, after setting result.held by `hold` over its newest
  // `peers` released peers, read in the same transaction: the peers that decided are the
  // ones stored before it, and concurrent submissions commit together.
  virtual InsertOutcome insert_reviewed(StoredResult& result, std::string& existing_id,
                                        std::int64_t peers, const HoldRule& hold) = 0;

  // The whole record, document included, held or not (see `held`).
  virtual std::optional<StoredResult> get(std::string_view id) = 0;

  // One page of results in the query's order; `document` is left empty. Released results
  // only, or held ones only when the query asks for them.
  virtual std::vector<StoredResult> query(const ResultQuery& query) = 0;
  // How many results match the filters (limit and offset ignored).
  virtual std::int64_t count(const ResultQuery& query) = 0;

  // One entry per CPU model, most results first, then by model; released results only, as
  // in the three members below.
  virtual std::vector<CpuSummary> cpu_summaries() = 0;

  // The overall scores of every compute result of one CPU model, in no particular order.
  virtual std::vector<std::int64_t> overall_scores(std::string_view cpu_vendor,
                                                   std::string_view cpu_model) = 0;

  // The results of one full-suite run, oldest first, documents included; empty for an
  // empty session identifier.
  virtual std::vector<StoredResult> session_results(std::string_view session_id) = 0;

  // The newest released results, at most `limit`, of the kind, mode, precision and CPU model
  // text of `like`, newest first, with their rates alone (st_gflops, mt_gflops, gflops and the
  // five per-precision rates; every other member left empty): what a new result is compared
  // with.
  virtual std::vector<StoredResult> released_peers(const StoredResult& like,
                                                   std::int64_t limit) = 0;

  // The documents of the newest results that match, newest first, at most `limit`.
  virtual std::vector<std::string> model_documents(const ModelResultsQuery& query) = 0;

  // Releases a held result; false when no result has that id (a released one stays so).
  virtual bool release(std::string_view id) = 0;

  // False when no result has that id.
  virtual bool remove(std::string_view id) = 0;

  // Runs the read probe, then the write probe when the read succeeded.
  virtual HealthReport check_health() = 0;
  bool healthy() { return check_health().healthy(); }
};

// Opens the database named by `url` and brings its schema to the current version:
// "sqlite:PATH" (a file, created when missing) or "postgresql://..." / "postgres://..." (a
// libpq connection URI). PATH may be a SQLite URI filename: "sqlite:file:results.db?mode=ro"
// serves a database read-only. std::invalid_argument for any other form or a backend this
// build lacks, std::runtime_error when the database cannot be opened or migrated.
// `sqlite_sync` says when a SQLite database's commits reach the disk; PostgreSQL keeps its
// own setting (synchronous_commit).
std::unique_ptr<Storage> open_storage(const std::string& url,
                                      const DatabaseTimeouts& timeouts = {},
                                      CommitSync sqlite_sync = CommitSync::EachCommit);

}  // namespace vantorel
