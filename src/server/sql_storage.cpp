/*
 * Implements Storage over a SqlBackend with one schema and the same statement texts for SQLite and
 * PostgreSQL. Constructing the storage runs migrate, which creates or upgrades the schema version
 * by version inside a single transaction. The small per-result rows live in `results`, the
 * submitted documents in `documents` under the same id, read through a correlated subquery only by
 * the calls that need them. Reads run through with_reader; inserts, release and removal through
 * with_writer, and a reviewed insert reads its peers and decides the held flag inside that same
 * write. List and count queries share one Filter builder with numbered parameter marks, and every
 * cell comes back as text that the to_... helpers parse.
 */
#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "server/sql_backend.hpp"
#include "server/storage.hpp"
#include "server/verify.hpp"

namespace vantorel {
namespace {

// Schema version 1. The column types read the same in both dialects: SQLite gives BIGINT
// integer affinity and DOUBLE PRECISION real affinity.
constexpr const char* kSchemaV1[] = {
    R"(CREATE TABLE results (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  mode TEXT NOT NULL,
  precision TEXT NOT NULL,
  nickname TEXT NOT NULL,
  cpu_vendor TEXT NOT NULL,
  cpu_model TEXT NOT NULL,
  cpu_arch TEXT NOT NULL,
  logical_cores BIGINT NOT NULL,
  physical_cores BIGINT NOT NULL,
  socket_count BIGINT NOT NULL,
  threads BIGINT NOT NULL,
  overall_score BIGINT,
  st_score BIGINT,
  mt_score BIGINT,
  st_gflops DOUBLE PRECISION,
  mt_gflops DOUBLE PRECISION,
  gflops DOUBLE PRECISION,
  gflops_fp64 DOUBLE PRECISION,
  gflops_fp32 DOUBLE PRECISION,
  gflops_fp16 DOUBLE PRECISION,
  gflops_int8 DOUBLE PRECISION,
  gflops_fp4 DOUBLE PRECISION,
  os_version TEXT NOT NULL,
  session_id TEXT,
  received_at BIGINT NOT NULL,
  client_address TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  token TEXT NOT NULL UNIQUE
))",
    // Documents live apart so that list queries and scans read only the small rows.
    "CREATE TABLE documents (id TEXT PRIMARY KEY, document TEXT NOT NULL)",
    "CREATE INDEX results_received ON results (received_at DESC, id)",
    "CREATE INDEX results_kind_received ON results (kind, received_at DESC)",
    "CREATE INDEX results_overall ON results (overall_score DESC, received_at DESC)",
    "CREATE INDEX results_st ON results (st_score DESC, received_at DESC)",
    "CREATE INDEX results_mt ON results (mt_score DESC, received_at DESC)",
    "CREATE INDEX results_gflops ON results (kind, gflops DESC)",
    "CREATE INDEX results_fp64 ON results (gflops_fp64 DESC)",
    "CREATE INDEX results_fp32 ON results (gflops_fp32 DESC)",
    "CREATE INDEX results_cpu_model ON results (cpu_model)",
    "CREATE INDEX results_nickname ON results (nickname)",
    "CREATE INDEX results_session ON results (session_id)",
};

// Schema version 2: indexes that give the leaderboard's lists, in either direction, and their
// counts without reading the rows: the sort key, then the filter columns, so that a filtered
// list reads only the rows it returns. The per-model scores come from one index.
#define VANTOREL_LIST_INDEX(name, key)                                                  \
  "CREATE INDEX " name " ON results (kind, " key " DESC, received_at DESC, id, cpu_model, " \
  "cpu_vendor, physical_cores, nickname)"
// A new database runs every version's statements in order, so these indexes are still created and
// then dropped again by version 3.
constexpr const char* kSchemaV2[] = {
    VANTOREL_LIST_INDEX("results_kind_overall", "overall_score"),
    VANTOREL_LIST_INDEX("results_kind_st", "st_score"),
    VANTOREL_LIST_INDEX("results_kind_mt", "mt_score"),
    VANTOREL_LIST_INDEX("results_kind_fp64", "gflops_fp64"),
    VANTOREL_LIST_INDEX("results_kind_fp32", "gflops_fp32"),
    VANTOREL_LIST_INDEX("results_kind_fp16", "gflops_fp16"),
    VANTOREL_LIST_INDEX("results_kind_int8", "gflops_int8"),
    VANTOREL_LIST_INDEX("results_kind_fp4", "gflops_fp4"),
    "CREATE INDEX results_kind_newest ON results (kind, received_at DESC, id, cpu_model, "
    "cpu_vendor, physical_cores, nickname)",
    "CREATE INDEX results_model_scores ON results (cpu_model, cpu_vendor, overall_score, st_score, "
    "mt_score)",
};
#undef VANTOREL_LIST_INDEX

// Schema version 3: fewer indexes to update per submission. A sorted list reads one index per
// sort key that holds only the rows having that key (so a compute result never touches the
// precision indexes), ordered by the key alone so that it serves lists with and without a
// kind, and covering the filter columns as before. Indexes that an earlier one's prefix
// already gives go.
#define VANTOREL_SORT_INDEX(name, key)                                          \
  "CREATE INDEX " name " ON results (" key " DESC, received_at DESC, id, kind, " \
  "cpu_model, cpu_vendor, physical_cores, nickname) WHERE " key " IS NOT NULL"
// The drops carry no IF EXISTS: they rely on versions 1 and 2 having created every name, which the
// order in migrate ensures.
constexpr const char* kSchemaV3[] = {
    "DROP INDEX results_kind_received",
    "DROP INDEX results_cpu_model",
    "DROP INDEX results_session",
    "DROP INDEX results_nickname",
    "DROP INDEX results_overall",
    "DROP INDEX results_st",
    "DROP INDEX results_mt",
    "DROP INDEX results_gflops",
    "DROP INDEX results_fp64",
    "DROP INDEX results_fp32",
    "DROP INDEX results_kind_overall",
    "DROP INDEX results_kind_st",
    "DROP INDEX results_kind_mt",
    "DROP INDEX results_kind_fp64",
    "DROP INDEX results_kind_fp32",
    "DROP INDEX results_kind_fp16",
    "DROP INDEX results_kind_int8",
    "DROP INDEX results_kind_fp4",
    "CREATE INDEX results_session_of ON results (session_id) WHERE session_id IS NOT NULL",
    "CREATE INDEX results_nickname_newest ON results (nickname, received_at DESC, id)",
    VANTOREL_SORT_INDEX("results_by_overall", "overall_score"),
    VANTOREL_SORT_INDEX("results_by_st", "st_score"),
    VANTOREL_SORT_INDEX("results_by_mt", "mt_score"),
    VANTOREL_SORT_INDEX("results_by_gflops", "gflops"),
    VANTOREL_SORT_INDEX("results_by_fp64", "gflops_fp64"),
    VANTOREL_SORT_INDEX("results_by_fp32", "gflops_fp32"),
    VANTOREL_SORT_INDEX("results_by_fp16", "gflops_fp16"),
    VANTOREL_SORT_INDEX("results_by_int8", "gflops_int8"),
    VANTOREL_SORT_INDEX("results_by_fp4", "gflops_fp4"),
};
#undef VANTOREL_SORT_INDEX

// Schema version 4: results held for review. Every list, count and per-model figure reads
// released results only, so the indexes they read hold only those rows; each ends with the
// held column, which SQLite needs in the index to read the condition without the row. The
// few held results have an index of their own for the admin's list. The per-model index also
// gives a new result its released peers, newest first.
#define VANTOREL_SORT_INDEX(name, key)                                             \
  "DROP INDEX IF EXISTS " name,                                                   \
      "CREATE INDEX " name " ON results (" key " DESC, received_at DESC, id, kind, " \
      "cpu_model, cpu_vendor, physical_cores, nickname, held) WHERE " key            \
      " IS NOT NULL AND held = 0"
// Each use of the macro expands to two array entries, a drop and a create. The new column's
// default of 0 makes every result stored before it released.
constexpr const char* kSchemaV4[] = {
    "ALTER TABLE results ADD COLUMN held BIGINT NOT NULL DEFAULT 0",
    "DROP INDEX IF EXISTS results_received",
    "CREATE INDEX results_received ON results (received_at DESC, id, held) WHERE held = 0",
    "DROP INDEX IF EXISTS results_kind_newest",
    "CREATE INDEX results_kind_newest ON results (kind, received_at DESC, id, cpu_model, "
    "cpu_vendor, physical_cores, nickname, held) WHERE held = 0",
    "DROP INDEX IF EXISTS results_nickname_newest",
    "CREATE INDEX results_nickname_newest ON results (nickname, received_at DESC, id, held) "
    "WHERE held = 0",
    "DROP INDEX IF EXISTS results_model_scores",
    "CREATE INDEX results_model_peers ON results (cpu_model, kind, mode, precision, "
    "received_at DESC, cpu_vendor, overall_score, st_score, mt_score, held) WHERE held = 0",
    "CREATE INDEX results_held ON results (received_at DESC, id, held) WHERE held <> 0",
    VANTOREL_SORT_INDEX("results_by_overall", "overall_score"),
    VANTOREL_SORT_INDEX("results_by_st", "st_score"),
    VANTOREL_SORT_INDEX("results_by_mt", "mt_score"),
    VANTOREL_SORT_INDEX("results_by_gflops", "gflops"),
    VANTOREL_SORT_INDEX("results_by_fp64", "gflops_fp64"),
    VANTOREL_SORT_INDEX("results_by_fp32", "gflops_fp32"),
    VANTOREL_SORT_INDEX("results_by_fp16", "gflops_fp16"),
    VANTOREL_SORT_INDEX("results_by_int8", "gflops_int8"),
    VANTOREL_SORT_INDEX("results_by_fp4", "gflops_fp4"),
};
#undef VANTOREL_SORT_INDEX
// Schema version 5: main-memory bandwidth of cache and mem-mode results, for the memory
// leaderboard. Stored mem-mode results get theirs from their documents while migrating.
constexpr const char* kSchemaV5[] = {
    "ALTER TABLE results ADD COLUMN bandwidth_gbs DOUBLE PRECISION",
    "CREATE INDEX results_by_bandwidth ON results (bandwidth_gbs DESC, received_at DESC, id, "
    "kind, cpu_model, cpu_vendor, physical_cores, nickname, held) WHERE bandwidth_gbs IS NOT "
    "NULL AND held = 0",
};

// Schema version 6: the measurement conditions a result was submitted with, and whether they
// disturbed it. Results stored before carried none and count as clean. The leaderboard lists
// clean runs by default, so the indexes of its lists carry the flag too: a list and its count
// still read the index alone.
#define VANTOREL_SORT_INDEX(name, key)                                             \
  "DROP INDEX IF EXISTS " name,                                                   \
      "CREATE INDEX " name " ON results (" key " DESC, received_at DESC, id, kind, " \
      "cpu_model, cpu_vendor, physical_cores, nickname, held, disturbed) WHERE " key \
      " IS NOT NULL AND held = 0"
// The default of 0 counts older results as undisturbed, and their conditions stay NULL.
constexpr const char* kSchemaV6[] = {
    "ALTER TABLE results ADD COLUMN disturbed BIGINT NOT NULL DEFAULT 0",
    "ALTER TABLE results ADD COLUMN conditions TEXT",
    "DROP INDEX IF EXISTS results_received",
    "CREATE INDEX results_received ON results (received_at DESC, id, held, disturbed) "
    "WHERE held = 0",
    "DROP INDEX IF EXISTS results_kind_newest",
    "CREATE INDEX results_kind_newest ON results (kind, received_at DESC, id, cpu_model, "
    "cpu_vendor, physical_cores, nickname, held, disturbed) WHERE held = 0",
    "DROP INDEX IF EXISTS results_nickname_newest",
    "CREATE INDEX results_nickname_newest ON results (nickname, received_at DESC, id, held, "
    "disturbed) WHERE held = 0",
    VANTOREL_SORT_INDEX("results_by_overall", "overall_score"),
    VANTOREL_SORT_INDEX("results_by_st", "st_score"),
    VANTOREL_SORT_INDEX("results_by_mt", "mt_score"),
    VANTOREL_SORT_INDEX("results_by_gflops", "gflops"),
    VANTOREL_SORT_INDEX("results_by_fp64", "gflops_fp64"),
    VANTOREL_SORT_INDEX("results_by_fp32", "gflops_fp32"),
    VANTOREL_SORT_INDEX("results_by_fp16", "gflops_fp16"),
    VANTOREL_SORT_INDEX("results_by_int8", "gflops_int8"),
    VANTOREL_SORT_INDEX("results_by_fp4", "gflops_fp4"),
    VANTOREL_SORT_INDEX("results_by_bandwidth", "bandwidth_gbs"),
};
#undef VANTOREL_SORT_INDEX

// Must match the last version step in migrate; a database with a higher version is refused.
constexpr int kSchemaVersion = 6;

// A correlated subquery for the document of the current results row, appended as one more column
// after kColumns.
constexpr const char* kDocument =
    "(SELECT document FROM documents WHERE documents.id = results.id)";

// Thirty-three columns whose order must match both row_to_result and the parameter list in
// insert_on.
constexpr const char* kColumns =
    "id, kind, mode, precision, nickname, cpu_vendor, cpu_model, cpu_arch, logical_cores, "
    "physical_cores, socket_count, threads, overall_score, st_score, mt_score, st_gflops, "
    "mt_gflops, gflops, gflops_fp64, gflops_fp32, gflops_fp16, gflops_int8, gflops_fp4, "
    "os_version, session_id, received_at, client_address, fingerprint, token, held, "
    "bandwidth_gbs, disturbed, conditions";

// NULL gives 0, and so does text that does not start with a number, since the from_chars result is
// not checked; "12abc" gives 12.
std::int64_t to_int(const std::optional<std::string>& cell) {
  if (!cell) return 0;
  std::int64_t value = 0;
  std::from_chars(cell->data(), cell->data() + cell->size(), value);
  return value;
}

// Keeps NULL apart from 0 for the columns that may be empty.
std::optional<std::int64_t> to_optional_int(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  return to_int(cell);
}

// The backend writes doubles in their shortest exact form, so parsing the text gives back the
// stored value.
std::optional<double> to_optional_double(const std::optional<std::string>& cell) {
  if (!cell) return std::nullopt;
  double value = 0.0;
  std::from_chars(cell->data(), cell->data() + cell->size(), value);
  return value;
}

// NULL and the empty text both become "".
std::string to_text(const std::optional<std::string>& cell) { return cell.value_or(""); }

// Removes spaces only, not tabs or line breaks, the same set that SQL TRIM removes by default.
std::string trim_blanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads the columns of kColumns, then the document when the row has one more cell.
StoredResult row_to_result(const SqlRow& row) {
  StoredResult r;
  std::size_t i = 0;
  r.id = to_text(row[i++]);
  r.kind = to_text(row[i++]);
  r.mode = to_text(row[i++]);
  r.precision = to_text(row[i++]);
  r.nickname = to_text(row[i++]);
  r.cpu_vendor = to_text(row[i++]);
  r.cpu_model = to_text(row[i++]);
  r.cpu_arch = to_text(row[i++]);
  r.logical_cores = to_int(row[i++]);
  r.physical_cores = to_int(row[i++]);
  r.socket_count = to_int(row[i++]);
  r.threads = to_int(row[i++]);
  r.overall_score = to_optional_int(row[i++]);
  r.st_score = to_optional_int(row[i++]);
  r.mt_score = to_optional_int(row[i++]);
  r.st_gflops = to_optional_double(row[i++]);
  r.mt_gflops = to_optional_double(row[i++]);
  r.gflops = to_optional_double(row[i++]);
  r.gflops_fp64 = to_optional_double(row[i++]);
  r.gflops_fp32 = to_optional_double(row[i++]);
  r.gflops_fp16 = to_optional_double(row[i++]);
  r.gflops_int8 = to_optional_double(row[i++]);
  r.gflops_fp4 = to_optional_double(row[i++]);
  r.os_version = to_text(row[i++]);
  r.session_id = to_text(row[i++]);
  r.received_at_ms = to_int(row[i++]);
  r.client_address = to_text(row[i++]);
  r.fingerprint = to_text(row[i++]);
  r.token = to_text(row[i++]);
  // Any nonzero stored value counts as true; writes only ever store 0 or 1.
  r.held = to_int(row[i++]) != 0;
  r.bandwidth_gbs = to_optional_double(row[i++]);
  r.disturbed = to_int(row[i++]) != 0;
  r.conditions = to_text(row[i++]);
  // Only get and session_results select the document column; other rows leave the document empty.
  if (i < row.size()) r.document = to_text(row[i]);
  return r;
}

// An absent figure is bound as NULL, not as 0.
SqlParam optional_param(const std::optional<std::int64_t>& value) {
  if (!value) return std::monostate{};
  return *value;
}
SqlParam optional_param(const std::optional<double>& value) {
  if (!value) return std::monostate{};
  return *value;
}
// Empty text is stored as NULL, which keeps rows without a session out of the partial session
// index and reads back as "".
SqlParam text_or_null(const std::string& text) {
  if (text.empty()) return std::monostate{};
  return text;
}

// The column a sort orders by; fixed names only, never text from a request.
const char* sort_column(ResultSort sort) {
  // Newest has no column: the query orders by received_at instead.
  switch (sort) {
    case ResultSort::Newest:
      return nullptr;
    case ResultSort::Overall:
      return "overall_score";
    case ResultSort::SingleThread:
      return "st_score";
    case ResultSort::MultiThread:
      return "mt_score";
    case ResultSort::Gflops:
      return "gflops";
    case ResultSort::Fp64:
      return "gflops_fp64";
    case ResultSort::Fp32:
      return "gflops_fp32";
    case ResultSort::Fp16:
      return "gflops_fp16";
    case ResultSort::Int8:
      return "gflops_int8";
    case ResultSort::Fp4:
      return "gflops_fp4";
    case ResultSort::Bandwidth:
      return "bandwidth_gbs";
  }
  // Reached only for a value outside the enum's named cases.
  return nullptr;
}

// "a%b_c" matched literally inside LIKE with '\' as the escape character.
std::string like_pattern(const std::string& text) {
  // The text matches anywhere in the column: "a%b" becomes "%a\%b%".
  std::string pattern = "%";
  for (char ch : text) {
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += ch;
  }
  pattern += '%';
  return pattern;
}

// The WHERE clause of a query and its parameters; values travel only as parameters.
struct Filter {
  // Empty, or starting with " WHERE " so that it can be appended straight after the table name.
  std::string where;
  // The bound values, in the order of their marks $1, $2, ...
  std::vector<SqlParam> params;

  // The first '?' in the condition becomes the next mark, so each condition must hold exactly one:
  // adding "kind = ?" and then "mode = ?" gives " WHERE kind = $1 AND mode = $2".
  void add(const std::string& condition_with_mark, SqlParam value) {
    where += where.empty() ? " WHERE " : " AND ";
    // Appended rather than "$" + text, which GCC 12 misreads as an overlapping copy.
    std::string mark(1, '$');
    mark += std::to_string(params.size() + 1);
    std::string condition = condition_with_mark;
    condition.replace(condition.find('?'), 1, mark);
    where += condition;
    params.push_back(std::move(value));
  }
  // For conditions that bind no value.
  void add_plain(const std::string& condition) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  }
};

// query and count both build their conditions here, so a list and its count always agree. The
// marks are numbered in the order the conditions are added, and the callers number theirs after
// them.
Filter make_filter(const ResultQuery& query, SqlDialect dialect) {
  const bool sqlite = dialect == SqlDialect::SQLite;
  const char* column = sort_column(query.sort);
  Filter filter;
  if (!query.kind.empty()) {
    // A sorted list reads its sort key's index, which holds the kind among its columns.
    // SQLite, without statistics, would rather look the kind up in the newest-first index and
    // sort every row of the kind; the unary plus keeps this term off the index.
    filter.add(column && sqlite ? "+kind = ?" : "kind = ?", query.kind);
  }
  if (!query.mode.empty()) filter.add("mode = ?", query.mode);
  if (!query.cpu.empty()) {
    // SQLite's LIKE already ignores ASCII case, as far as its lower() goes.
    filter.add(
        sqlite ? "cpu_model LIKE ? ESCAPE '\\'" : "lower(cpu_model) LIKE lower(?) ESCAPE '\\'",
        like_pattern(query.cpu));
  }
  if (!query.cpu_model.empty()) filter.add("cpu_model = ?", query.cpu_model);
  if (!query.nickname.empty()) filter.add("nickname = ?", query.nickname);
  if (!query.session_id.empty()) filter.add("session_id = ?", query.session_id);
  if (!query.cpu_vendor.empty()) filter.add("cpu_vendor = ?", query.cpu_vendor);
  // Zero or a negative count means no core filter.
  if (query.min_cores > 0) filter.add("physical_cores >= ?", query.min_cores);
  // A bandwidth sort already adds this condition through its sort column below, so it is not added
  // twice.
  if (query.with_bandwidth && query.sort != ResultSort::Bandwidth) {
    filter.add_plain("bandwidth_gbs IS NOT NULL");
  }
  if (query.clean_only) filter.add_plain("disturbed = 0");
  // Results without the sort key are left out, and the condition matches the partial sort indexes'
  // WHERE, so the planner can choose them.
  if (column) filter.add_plain(std::string(column) + " IS NOT NULL");
  // Written as the list indexes' conditions are, so that both databases see they apply.
  filter.add_plain(query.held ? "held <> 0" : "held = 0");
  return filter;
}

// The integers of an aggregated "1,2,3" list; no list (every value NULL) gives none.
void split_integers(const std::optional<std::string>& list, std::vector<std::int64_t>& values) {
  // The caller reuses one vector per score across rows, hence the clear.
  values.clear();
  if (!list) return;
  const char* at = list->data();
  const char* const end = at + list->size();
  // "3,1,2" gives 3, 1 and 2 in that order.
  while (at < end) {
    std::int64_t value = 0;
    const auto parsed = std::from_chars(at, end, value);
    if (parsed.ec != std::errc())
      throw std::runtime_error("unreadable score list from the database");
    values.push_back(value);
    at = parsed.ptr;
    // After the comma the next number must follow at once; anything else throws at the next parse.
    if (at < end && *at == ',') ++at;
  }
}

// Sorts `values` in place and needs at least one value; stats_of makes sure of that. [5,1,3] gives
// 3, and [4,1,3,2] sorts to 1,2,3,4 and gives (2+3)/2 = 2.5.
double median_of(std::vector<std::int64_t>& values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return static_cast<double>(values[n / 2]);
  return (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2.0;
}

// No values give no statistics; otherwise the largest value and the median.
std::optional<ScoreStats> stats_of(std::vector<std::int64_t>& values) {
  if (values.empty()) return std::nullopt;
  ScoreStats stats;
  stats.best = *std::max_element(values.begin(), values.end());
  stats.median = median_of(values);
  return stats;
}

// Owns the backend; migration runs in the constructor, so make_sql_storage throws when the schema
// cannot be brought up to date.
class SqlStorage final : public Storage {
 public:
  explicit SqlStorage(std::unique_ptr<SqlBackend> backend) : backend_(std::move(backend)) {
    migrate();
  }

  // Stores `r` with its held flag as given; a replayed token reports Duplicate and its stored id
  // in `existing_id`.
  InsertOutcome insert(const StoredResult& r, std::string& existing_id) override {
    bool stored = false;
    // with_writer commits when it returns, so the result row and its document land together.
    backend_->with_writer([&](SqlConnection& db) { stored = insert_on(db, r, existing_id); });
    return stored ? InsertOutcome::Stored : InsertOutcome::Duplicate;
  }

  // The peers are read on the same writing connection that inserts, so the decision and the insert
  // see the same rows. The held decision is written into `r`, which the caller therefore sees
  // after the call.
  InsertOutcome insert_reviewed(StoredResult& r, std::string& existing_id, std::int64_t peers,
                                const HoldRule& hold) override {
    bool stored = false;
    backend_->with_writer([&](SqlConnection& db) {
      r.held = hold(r, peers_on(db, r, peers));
      stored = insert_on(db, r, existing_id);
    });
    return stored ? InsertOutcome::Stored : InsertOutcome::Duplicate;
  }

  // The insert itself, on a connection inside a write transaction; false for a replay.
  static bool insert_on(SqlConnection& db, const StoredResult& r, std::string& existing_id) {
    // Built once per process. ON CONFLICT on the unique token inserts nothing for a replay, and
    // RETURNING id then yields no row, which is how a replay is told apart.
    static const std::string sql =
        std::string("INSERT INTO results (") + kColumns +
        ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, "
        "$16, $17, $18, $19, $20, $21, $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, $32, "
        "$33) "
        "ON CONFLICT (token) DO NOTHING RETURNING id";
    const std::vector<SqlParam> params = {
        r.id,
        r.kind,
        r.mode,
        r.precision,
        r.nickname,
        r.cpu_vendor,
        r.cpu_model,
        r.cpu_arch,
        r.logical_cores,
        r.physical_cores,
        r.socket_count,
        r.threads,
        optional_param(r.overall_score),
        optional_param(r.st_score),
        optional_param(r.mt_score),
        optional_param(r.st_gflops),
        optional_param(r.mt_gflops),
        optional_param(r.gflops),
        optional_param(r.gflops_fp64),
        optional_param(r.gflops_fp32),
        optional_param(r.gflops_fp16),
        optional_param(r.gflops_int8),
        optional_param(r.gflops_fp4),
        r.os_version,
        text_or_null(r.session_id),
        r.received_at_ms,
        r.client_address,
        r.fingerprint,
        r.token,
        std::int64_t{r.held ? 1 : 0},
        optional_param(r.bandwidth_gbs),
        std::int64_t{r.disturbed ? 1 : 0},
        text_or_null(r.conditions),
    };
    // A returned id means the row is new.
    const bool stored = !db.run(sql, params).empty();
    if (stored) {
      // The document is written only for a new row, inside the same transaction.
      db.run("INSERT INTO documents (id, document) VALUES ($1, $2)", {r.id, r.document});
    } else {
      // For a replay, the id already stored under this token, or empty when no row has it.
      const auto rows = db.run("SELECT id FROM results WHERE token = $1", {r.token});
      existing_id = rows.empty() ? std::string() : to_text(rows[0][0]);
    }
    return stored;
  }

  // The one single-result read that carries its document.
  std::optional<StoredResult> get(std::string_view id) override {
    static const std::string sql = std::string("SELECT ") + kColumns + ", " +
                                   std::string(kDocument) + " FROM results WHERE id = $1";
    std::vector<SqlRow> rows;
    backend_->with_reader([&](SqlConnection& db) { rows = db.run(sql, {std::string(id)}); });
    if (rows.empty()) return std::nullopt;
    return row_to_result(rows[0]);
  }

  // The limit is clamped to 0..kMaxResultLimit and the offset to at least 0, both bound as
  // parameters.
  std::vector<StoredResult> query(const ResultQuery& query) override {
    Filter filter = make_filter(query, backend_->dialect());
    std::string sql = std::string("SELECT ") + kColumns + " FROM results" + filter.where;
    // Ascending is the exact reverse of the default order, so one index serves both.
    const char* tail = query.ascending ? " ASC, received_at ASC, id DESC" : " DESC, received_at DESC, id";
    if (const char* column = sort_column(query.sort)) {
      sql += std::string(" ORDER BY ") + column + tail;
    } else {
      sql += std::string(" ORDER BY received_at") +
             (query.ascending ? " ASC, id DESC" : " DESC, id");
    }
    const std::size_t n = filter.params.size();
    // The paging marks follow the filter's: with two filter values they are LIMIT $3 OFFSET $4.
    sql += " LIMIT $" + std::to_string(n + 1) + " OFFSET $" + std::to_string(n + 2);
    filter.params.emplace_back(std::clamp<std::int64_t>(query.limit, 0, kMaxResultLimit));
    filter.params.emplace_back(std::max<std::int64_t>(query.offset, 0));
    std::vector<SqlRow> rows;
    backend_->with_reader([&](SqlConnection& db) { rows = db.run(sql, filter.params); });
    std::vector<StoredResult> results;
    results.reserve(rows.size());
    for (const auto& row : rows) results.push_back(row_to_result(row));
    return results;
  }

  // The same filter without order or paging; no row gives 0.
  std::int64_t count(const ResultQuery& query) override {
    const Filter filter = make_filter(query, backend_->dialect());
    const std::string sql = "SELECT COUNT(*) FROM results" + filter.where;
    std::vector<SqlRow> rows;
    backend_->with_reader([&](SqlConnection& db) { rows = db.run(sql, filter.params); });
    return rows.empty() ? 0 : to_int(rows[0][0]);
  }

  // Released overall scores of one model from one vendor; the parameters are bound model first to
  // match $1 and $2.
  std::vector<std::int64_t> overall_scores(std::string_view cpu_vendor,
                                           std::string_view cpu_model) override {
    static const std::string sql =
        "SELECT overall_score FROM results WHERE cpu_model = $1 AND cpu_vendor = $2 "
        "AND overall_score IS NOT NULL AND held = 0";
    std::vector<SqlRow> rows;
    backend_->with_reader([&](SqlConnection& db) {
      rows = db.run(sql, {std::string(cpu_model), std::string(cpu_vendor)});
    });
    std::vector<std::int64_t> scores;
    scores.reserve(rows.size());
    for (const auto& row : rows) scores.push_back(to_int(row[0]));
    return scores;
  }

  std::vector<CpuSummary> cpu_summaries() override {
    // One row per model with its scores as comma-separated lists: a few hundred rows cross
    // the database interface instead of one per result.
    const bool postgres = backend_->dialect() == SqlDialect::PostgreSQL;
    // Both aggregates skip NULLs, so a model without compute results gets NULL lists and no
    // statistics. MIN(cpu_vendor) picks one vendor when a model text is shared by several.
    const std::string sql =
        postgres ? "SELECT cpu_model, MIN(cpu_vendor), COUNT(*), "
                   "string_agg(overall_score::text, ','), string_agg(st_score::text, ','), "
                   "string_agg(mt_score::text, ',') FROM results WHERE held = 0 "
                   "GROUP BY cpu_model"
                 : "SELECT cpu_model, MIN(cpu_vendor), COUNT(*), group_concat(overall_score), "
                   "group_concat(st_score), group_concat(mt_score) FROM results "
                   "WHERE held = 0 GROUP BY cpu_model";
    std::vector<SqlRow> rows;
    backend_->with_reader([&](SqlConnection& db) { rows = db.run(sql, {}); });
    std::vector<CpuSummary> summaries;
    summaries.reserve(rows.size());
    // Reused across rows; split_integers clears them before each fill.
    std::vector<std::int64_t> overall, st, mt;
    for (const auto& row : rows) {
      CpuSummary summary;
      summary.cpu_model = to_text(row[0]);
      summary.cpu_vendor = to_text(row[1]);
      summary.result_count = to_int(row[2]);
      split_integers(row[3], overall);
      split_integers(row[4], st);
      split_integers(row[5], mt);
      // The number of results with an overall score, as against result_count, which counts every
      // released result of the model.
      summary.compute_count = static_cast<std::int64_t>(overall.size());
      summary.overall = stats_of(overall);
      summary.single_thread = stats_of(st);
      summary.multi_thread = stats_of(mt);
      summaries.push_back(std::move(summary));
    }
    // Most results first; equal counts in model order, byte by byte in either database.
    std::sort(summaries.begin(), summaries.end(), [](const CpuSummary& a, const CpuSummary& b) {
      if (a.result_count != b.result_count) return a.result_count > b.result_count;
      return a.cpu_model < b.cpu_model;
    });
    return summaries;
  }

  // An empty session id is stored as NULL and could match nothing, so no query is run.
  std::vector<StoredResult> session_results(std::string_view session_id) override {
    if (session_id.empty()) return {};
    // With documents, oldest first; held results are left out.
    static const std::string sql = std::string("SELECT ") + kColumns + ", " + kDocument +
                                   " FROM results WHERE session_id = $1 AND held = 0 "
                                   "ORDER BY received_at, id";
    std::vector<SqlRow> rows;
    backend_->with_reader(
        [&](SqlConnection& db) { rows = db.run(sql, {std::string(session_id)}); });
    std::vector<StoredResult> results;
    for (const auto& row : rows) results.push_back(row_to_result(row));
    return results;
  }

  // The same peers as a reviewed insert would read, through a reading connection.
  std::vector<StoredResult> released_peers(const StoredResult& like,
                                           std::int64_t limit) override {
    std::vector<StoredResult> peers;
    backend_->with_reader([&](SqlConnection& db) { peers = peers_on(db, like, limit); });
    return peers;
  }

  static std::vector<StoredResult> peers_on(SqlConnection& db, const StoredResult& like,
                                            std::int64_t limit) {
    // The figures alone: one of these runs before every insert.
    static const std::string sql =
        "SELECT st_gflops, mt_gflops, gflops, gflops_fp64, gflops_fp32, gflops_fp16, "
        "gflops_int8, gflops_fp4 FROM results WHERE cpu_model = $1 AND kind = $2 AND mode = $3 "
        "AND precision = $4 AND held = 0 ORDER BY received_at DESC LIMIT $5";
    // Only the figure members are filled; the rest of each peer keeps its default values.
    const std::vector<SqlRow> rows =
        db.run(sql, {like.cpu_model, like.kind, like.mode, like.precision,
                     std::clamp<std::int64_t>(limit, 0, kMaxResultLimit)});
    std::vector<StoredResult> peers(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const SqlRow& row = rows[i];
      StoredResult& peer = peers[i];
      peer.st_gflops = to_optional_double(row[0]);
      peer.mt_gflops = to_optional_double(row[1]);
      peer.gflops = to_optional_double(row[2]);
      peer.gflops_fp64 = to_optional_double(row[3]);
      peer.gflops_fp32 = to_optional_double(row[4]);
      peer.gflops_fp16 = to_optional_double(row[5]);
      peer.gflops_int8 = to_optional_double(row[6]);
      peer.gflops_fp4 = to_optional_double(row[7]);
    }
    return peers;
  }

  // Both sides of the model and vendor comparisons are trimmed of blanks, so stored names with
  // leading or trailing spaces still match. Marks are numbered as values are appended: with a
  // precision and a thread count they are $4 and $5 and the limit $6; without a precision the
  // thread count is $4.
  std::vector<std::string> model_documents(const ModelResultsQuery& query) override {
    // TRIM takes blanks alone in both dialects, as the client trims its brand string.
    std::string sql = std::string("SELECT ") + kDocument +
                      " FROM results WHERE TRIM(cpu_model) = $1 AND TRIM(cpu_vendor) = $2 "
                      "AND mode = $3 AND held = 0";
    std::vector<SqlParam> params = {trim_blanks(query.cpu_model), trim_blanks(query.cpu_vendor),
                                    query.mode};
    if (!query.precision.empty()) {
      params.emplace_back(query.precision);
      sql += " AND precision = $" + std::to_string(params.size());
    }
    // A thread count of 0 means any.
    if (query.threads != 0) {
      params.emplace_back(query.threads);
      sql += " AND threads = $" + std::to_string(params.size());
    }
    // The limit is kept at 0 or above; no upper clamp is applied here.
    params.emplace_back(std::max<std::int64_t>(query.limit, 0));
    sql += " ORDER BY received_at DESC, id LIMIT $" + std::to_string(params.size());
    std::vector<SqlRow> rows;
    backend_->with_reader([&](SqlConnection& db) { rows = db.run(sql, params); });
    std::vector<std::string> documents;
    documents.reserve(rows.size());
    for (const auto& row : rows) documents.push_back(to_text(row[0]));
    return documents;
  }

  // True when a row with this id exists, whether or not it was held before.
  bool release(std::string_view id) override {
    bool found = false;
    backend_->with_writer([&](SqlConnection& db) {
      found = !db.run("UPDATE results SET held = 0 WHERE id = $1 RETURNING id", {std::string(id)})
                   .empty();
    });
    return found;
  }

  // The result row and its document are deleted in one write; the document delete runs even when
  // no result row matched.
  bool remove(std::string_view id) override {
    bool removed = false;
    backend_->with_writer([&](SqlConnection& db) {
      removed =
          !db.run("DELETE FROM results WHERE id = $1 RETURNING id", {std::string(id)}).empty();
      db.run("DELETE FROM documents WHERE id = $1", {std::string(id)});
    });
    return removed;
  }

  // A read probe, then a write probe that is rolled back, then the backend's free-space check; the
  // first failure fills its field of the report, and a failed read skips the write probe.
  HealthReport check_health() override {
    HealthReport report;
    try {
      backend_->with_reader(
          [&](SqlConnection& db) { db.run("SELECT MAX(version) FROM schema_version", {}); });
    } catch (const std::exception& e) {
      report.read = e.what();
      report.write = "not tried: the read failed";
      return report;
    }
    try {
      backend_->with_rolled_back_writer(
          [&](SqlConnection& db) { db.run("UPDATE schema_version SET version = version", {}); });
    } catch (const std::exception& e) {
      report.write = e.what();
      return report;
    }
    report.write = backend_->free_space_problem();
    return report;
  }

 private:
  // Creates or upgrades the schema in one transaction. Replicas that start together on one
  // PostgreSQL database take turns on an advisory lock; SQLite's BEGIN IMMEDIATE does the
  // same for processes sharing a file.
  void migrate() {
    // Every step runs in one transaction, so a failing statement leaves the schema at its old
    // version.
    backend_->with_schema_writer([&](SqlConnection& db) {
      const bool postgres = backend_->dialect() == SqlDialect::PostgreSQL;
      // BEGIN IMMEDIATE takes SQLite's write lock at once, so two processes cannot both read the
      // old version and both upgrade.
      db.execute(postgres ? "BEGIN" : "BEGIN IMMEDIATE");
      try {
        // The advisory lock is held until the transaction ends; a second replica waits here and
        // then reads the version the first one wrote.
        if (postgres) db.execute("SELECT pg_advisory_xact_lock(7305617204)");
        db.execute("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
        const auto rows = db.run("SELECT MAX(version) FROM schema_version", {});
        // MAX over an empty table is NULL, which to_int reads as 0, so a new database runs every
        // step from version 1.
        const std::int64_t version = rows.empty() ? 0 : to_int(rows[0][0]);
        if (version > kSchemaVersion) {
          throw std::runtime_error("the database schema (version " + std::to_string(version) +
                                   ") is newer than this server (version " +
                                   std::to_string(kSchemaVersion) + ")");
        }
        if (version < 1) {
          for (const char* statement : kSchemaV1) db.execute(statement);
          db.execute("INSERT INTO schema_version (version) VALUES (1)");
        }
        if (version < 2) {
          for (const char* statement : kSchemaV2) db.execute(statement);
          db.execute("INSERT INTO schema_version (version) VALUES (2)");
        }
        if (version < 3) {
          for (const char* statement : kSchemaV3) db.execute(statement);
          db.execute("INSERT INTO schema_version (version) VALUES (3)");
        }
        if (version < 4) {
          for (const char* statement : kSchemaV4) db.execute(statement);
          db.execute("INSERT INTO schema_version (version) VALUES (4)");
        }
        if (version < 5) {
          for (const char* statement : kSchemaV5) db.execute(statement);
          // Runs after this step's column exists and within the same transaction.
          fill_mem_bandwidths(db);
          db.execute("INSERT INTO schema_version (version) VALUES (5)");
        }
        if (version < 6) {
          for (const char* statement : kSchemaV6) db.execute(statement);
          db.execute("INSERT INTO schema_version (version) VALUES (6)");
        }
        db.execute("COMMIT");
      } catch (...) {
        // A failing ROLLBACK is ignored so that the original exception is the one rethrown.
        try {
          db.execute("ROLLBACK");
        } catch (const std::exception&) {
        }
        throw;
      }
    });
  }

  // Documents stored before the bandwidth column existed: the figure verification gives them
  // now. One that verification refuses today keeps no figure.
  static void fill_mem_bandwidths(SqlConnection& db) {
    // Reads every mem-mode result with its document at once and issues one update per document.
    const auto rows = db.run(
        "SELECT results.id, documents.document FROM results JOIN documents ON documents.id = "
        "results.id WHERE results.mode = 'mem'",
        {});
    for (const auto& row : rows) {
      const Verification verification = verify_submission(to_text(row[1]));
      // A nonzero status means verification refused the document; such a result keeps a NULL
      // bandwidth.
      if (verification.status != 0 || !verification.result.bandwidth_gbs) continue;
      db.run("UPDATE results SET bandwidth_gbs = $1 WHERE id = $2",
             {*verification.result.bandwidth_gbs, to_text(row[0])});
    }
  }

  // The only state: every call goes through this backend.
  std::unique_ptr<SqlBackend> backend_;
};

}  // namespace

// Exact, case-sensitive names; any other text gives no sort.
std::optional<ResultSort> parse_result_sort(std::string_view name) {
  static const std::pair<std::string_view, ResultSort> names[] = {
      {"newest", ResultSort::Newest},       {"overall", ResultSort::Overall},
      {"st", ResultSort::SingleThread},     {"mt", ResultSort::MultiThread},
      {"gflops", ResultSort::Gflops},       {"fp64", ResultSort::Fp64},
      {"fp32", ResultSort::Fp32},           {"fp16", ResultSort::Fp16},
      {"int8", ResultSort::Int8},           {"fp4", ResultSort::Fp4},
      {"bandwidth", ResultSort::Bandwidth},
  };
  for (const auto& [text, sort] : names) {
    if (text == name) return sort;
  }
  return std::nullopt;
}

// The inverse of parse_result_sort, so each name read back gives the same sort.
std::string result_sort_name(ResultSort sort) {
  switch (sort) {
    case ResultSort::Newest:
      return "newest";
    case ResultSort::Overall:
      return "overall";
    case ResultSort::SingleThread:
      return "st";
    case ResultSort::MultiThread:
      return "mt";
    case ResultSort::Gflops:
      return "gflops";
    case ResultSort::Fp64:
      return "fp64";
    case ResultSort::Fp32:
      return "fp32";
    case ResultSort::Fp16:
      return "fp16";
    case ResultSort::Int8:
      return "int8";
    case ResultSort::Fp4:
      return "fp4";
    case ResultSort::Bandwidth:
      return "bandwidth";
  }
  // Reached only for a value outside the enum's named cases.
  return "newest";
}

// Runs the migration, which may throw.
std::unique_ptr<Storage> make_sql_storage(std::unique_ptr<SqlBackend> backend) {
  return std::make_unique<SqlStorage>(std::move(backend));
}

std::unique_ptr<Storage> open_storage(const std::string& url, const DatabaseTimeouts& timeouts,
                                      CommitSync sqlite_sync) {
  constexpr int kConnections = 4;
  if (url.rfind("sqlite:", 0) == 0) {
    const std::string path = url.substr(7);
    if (path.empty()) throw std::invalid_argument("sqlite: needs a file name");
    return make_sql_storage(open_sqlite_backend(path, kConnections, timeouts, sqlite_sync));
  }
  if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
#ifdef VANTOREL_WITH_POSTGRES
    return make_sql_storage(open_postgres_backend(url, kConnections, timeouts));
#else
    // A build without VANTOREL_WITH_POSTGRES still recognises the URL, so the error names what is
    // missing.
    throw std::invalid_argument("this build of vantorel-server has no PostgreSQL support");
#endif
  }
  throw std::invalid_argument("unsupported database URL (use sqlite:PATH or postgresql://...)");
}

}  // namespace vantorel
