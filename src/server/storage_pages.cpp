/*
 * Serves the result pages from the results database: StoragePageSource turns each page request
 * into ResultQuery calls on Storage and converts every StoredResult into row or detail views
 * through result_row_view and result_view. result_view reads extra figures from the stored JSON
 * document through lenient accessors that fall back to defaults. A CPU model ranking built from
 * all CPU summaries, and the counts of unfiltered lists, are cached under one mutex for ttl_ms, so
 * repeated leaderboard pages reuse them until they expire. The source holds Storage by reference,
 * so the storage must outlive the object returned by make_storage_page_source.
 */
#include "server/storage_pages.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "server/conditions.hpp"

namespace vantorel {
namespace {

using nlohmann::json;

// Members of the stored document, or the given fallback where the document lacks them: a
// document passed verification, but the pages never trust its shape.
const json* member(const json& document, const char* pointer) {
  // The pointers passed here are literals in this file, such as "/cache/l2_kb"; contains() with a
  // json_pointer also returns false when a step along the path is missing or has the wrong type.
  const json::json_pointer path(pointer);
  return document.contains(path) ? &document.at(path) : nullptr;
}
double number_at(const json& document, const char* pointer) {
  const json* value = member(document, pointer);
  // Integers count as numbers here too, so 3 and 3.0 both yield 3.0; a missing member, a string or
  // null all yield 0.0.
  return value && value->is_number() ? value->get<double>() : 0.0;
}
std::int64_t integer_at(const json& document, const char* pointer, std::int64_t fallback = 0) {
  const json* value = member(document, pointer);
  if (!value) return fallback;
  // A negative or in-range integer converts directly, while a floating-point value such as 4.0
  // falls through to the fallback, not a truncation.
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    // Unsigned values above INT64_MAX are clamped rather than converted, so a stored 2^64-1 shows
    // as INT64_MAX.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value->get<std::uint64_t>(), INT64_MAX));
  }
  return fallback;
}
std::string text_at(const json& document, const char* pointer) {
  const json* value = member(document, pointer);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}
bool flag_at(const json& document, const char* pointer) {
  const json* value = member(document, pointer);
  return value && value->is_boolean() && value->get<bool>();
}

// Maps a page's sort key to the storage sort; leaderboard falls back to ResultSort::Overall for
// any unknown or empty key.
std::optional<ResultSort> storage_sort(const std::string& key) {
  if (key == "overall_score") return ResultSort::Overall;
  if (key == "st_score") return ResultSort::SingleThread;
  if (key == "mt_score") return ResultSort::MultiThread;
  if (key == "gflops_fp64") return ResultSort::Fp64;
  if (key == "gflops_fp32") return ResultSort::Fp32;
  if (key == "gflops_fp16") return ResultSort::Fp16;
  if (key == "gflops_int8") return ResultSort::Int8;
  if (key == "gflops_fp4") return ResultSort::Fp4;
  if (key == "bandwidth_gbs") return ResultSort::Bandwidth;
  if (key == "received") return ResultSort::Newest;
  return std::nullopt;
}

// Takes its copy by value so sorting leaves the caller's vector untouched. Callers pass only
// non-empty vectors; for {3,1,2} it returns 2, and for {4,1,3,2} it returns (2+3)/2 = 2.5.
double median(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return static_cast<double>(values[n / 2]);
  return (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2.0;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  // Folds ASCII capitals only, so "intel" matches "Intel Core" but bytes outside A..Z compare
  // exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

class StoragePageSource final : public PageSource {
 public:
  StoragePageSource(Storage& storage, std::int64_t ttl_ms) : storage_(storage), ttl_ms_(ttl_ms) {}

  LeaderboardView leaderboard(const LeaderboardQuery& q) override {
    LeaderboardView view;
    view.query = q;
    ResultQuery query;
    // The Precision tab lists "precision" results, the Memory tab lists "single" results that
    // carry a bandwidth, and every other tab lists "compute" results.
    const bool compute_tab = q.tab != LeaderboardTab::Precision && q.tab != LeaderboardTab::Memory;
    query.kind = q.tab == LeaderboardTab::Precision ? "precision"
                 : q.tab == LeaderboardTab::Memory  ? "single"
                                                    : "compute";
    query.with_bandwidth = q.tab == LeaderboardTab::Memory;
    query.cpu = q.cpu;
    query.cpu_vendor = q.vendor;
    query.min_cores = q.min_cores;
    query.nickname = q.nickname;
    query.clean_only = q.clean_only;
    query.sort = storage_sort(q.sort).value_or(ResultSort::Overall);
    // The sort direction is inverted here because the query stores ascending while the page stores
    // descending.
    query.ascending = !q.descending;
    query.limit = q.page_size;
    // Pages count from 1: page 1 gives offset 0, and page 3 with 50 rows a page gives offset 100.
    query.offset = (q.page - 1) * q.page_size;
    for (const StoredResult& r : storage_.query(query)) view.rows.push_back(result_row_view(r));
    const std::shared_ptr<const Ranking> ranking = current_ranking();
    // Counting every result of a tab is the dearest part of a page without filters: the
    // count is kept as long as the ranking (the ranking has the compute tab's count with
    // disturbed runs already).
    const bool unfiltered =
        q.cpu.empty() && q.vendor.empty() && q.min_cores == 0 && q.nickname.empty();
    // Only the compute tab that includes disturbed runs can reuse the ranking's total; other
    // unfiltered lists use the per-key cached count, and any filter forces a fresh count from
    // storage.
    if (unfiltered && compute_tab && !q.clean_only) {
      view.total = ranking->compute_results;
    } else if (unfiltered) {
      view.total = kept_count(query);
    } else {
      view.total = storage_.count(query);
    }

    view.vendors = ranking->vendors;
    constexpr std::size_t kModelsShown = 25;
    // Models arrive best median first, so the first 25 that pass the vendor (exact) and CPU
    // (case-insensitive substring) filters are the best 25 shown.
    for (const CpuModelSummaryView& model : ranking->models) {
      if (!q.vendor.empty() && model.vendor != q.vendor) continue;
      if (!q.cpu.empty() && !contains_ignoring_case(model.model, q.cpu)) continue;
      view.models.push_back(model);
      if (view.models.size() == kModelsShown) break;
    }
    return view;
  }

  std::optional<ResultView> result(const std::string& id) override {
    const std::optional<StoredResult> stored = storage_.get(id);
    // The pages show no held result, to anyone.
    if (!stored || stored->held) return std::nullopt;
    ResultView view = result_view(*stored);
    if (!stored->session_id.empty()) {
      // The partner is the first other result of the same session as storage returns them; a
      // session with only this result leaves partner_id unset.
      for (const StoredResult& other : storage_.session_results(stored->session_id)) {
        if (other.id == stored->id) continue;
        view.partner_id = other.id;
        view.partner_kind = other.kind;
        break;
      }
    }
    // The median and count cover every overall score storage has for this vendor and model, this
    // result included.
    const std::vector<std::int64_t> scores =
        storage_.overall_scores(stored->cpu_vendor, stored->cpu_model);
    if (!scores.empty()) {
      view.model_median_overall = median(scores);
      view.model_count = static_cast<std::int64_t>(scores.size());
    }
    return view;
  }

  std::optional<CpuModelView> cpu_model(const std::string& vendor,
                                        const std::string& model) override {
    CpuModelView view;
    view.vendor = vendor;
    view.model = model;
    ResultQuery query;
    query.kind = "compute";
    query.cpu_vendor = vendor;
    query.cpu_model = model;
    query.sort = ResultSort::Overall;
    // All compute results of the model are fetched in one page of kMaxResultLimit rows, sorted by
    // overall score.
    query.limit = kMaxResultLimit;
    for (const StoredResult& r : storage_.query(query)) view.results.push_back(result_row_view(r));
    const std::vector<std::int64_t> scores = storage_.overall_scores(vendor, model);
    // A model is reported as not found only when it has neither scores nor listed results.
    if (scores.empty() && view.results.empty()) return std::nullopt;
    view.overall_scores.reserve(scores.size());
    for (const std::int64_t s : scores) view.overall_scores.push_back(static_cast<double>(s));
    if (!scores.empty()) view.median_overall = median(scores);
    // total counts the scores, which can differ from the number of listed rows.
    view.total = static_cast<std::int64_t>(scores.size());
    return view;
  }

 private:
  struct Ranking {
    std::int64_t compute_results = 0;  // results that carry scores
    std::vector<std::string> vendors;
    std::vector<CpuModelSummaryView> models;  // by median overall score, best first
  };

  // The count of a list without filters (its kind, sort key and clean flag alone).
  std::int64_t kept_count(const ResultQuery& query) {
    // The key encodes every query field an unfiltered count depends on; for example, the Memory
    // tab with clean_only gives "single/", the sort's number, "/b/c".
    const std::string key = query.kind + '/' + std::to_string(static_cast<int>(query.sort)) +
                            (query.with_bandwidth ? "/b" : "/-") + (query.clean_only ? "/c" : "/-");
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      const auto found = counts_.find(key);
      // An entry older than ttl_ms_ is recounted; with ttl_ms_ at 0 or below, every call counts
      // afresh.
      if (found != counts_.end() &&
          now - found->second.second < std::chrono::milliseconds(ttl_ms_)) {
        return found->second.first;
      }
    }
    // The mutex is released while counting, so a slow count does not block cached lookups; two
    // callers missing the same key may both count, and the later write stands.
    const std::int64_t total = storage_.count(query);
    std::lock_guard lock(mutex_);
    counts_[key] = {total, now};
    return total;
  }

  std::shared_ptr<const Ranking> current_ranking() {
    const auto now = std::chrono::steady_clock::now();
    // The lock is held through the whole rebuild, so concurrent callers wait for one rebuild
    // instead of each reading every summary.
    std::lock_guard lock(mutex_);
    if (ranking_ && now - ranking_time_ < std::chrono::milliseconds(ttl_ms_)) return ranking_;
    // A fresh Ranking is built and swapped in, and callers get a shared_ptr, so a page still using
    // the previous ranking keeps it alive after replacement.
    auto ranking = std::make_shared<Ranking>();
    std::set<std::string> vendors;
    for (const CpuSummary& s : storage_.cpu_summaries()) {
      // The std::set removes duplicate vendors, skips empty ones and leaves the vendor list in
      // sorted order.
      if (!s.cpu_vendor.empty()) vendors.insert(s.cpu_vendor);
      ranking->compute_results += s.compute_count;
      // Every summary adds to the result count, but only models with an overall score summary
      // enter the ranking.
      if (!s.overall) continue;
      ranking->models.push_back(
          {s.cpu_vendor, s.cpu_model, s.compute_count, s.overall->median, s.overall->best});
    }
    // stable_sort keeps storage's order among models with equal medians, so ties do not reshuffle
    // between rebuilds.
    std::stable_sort(ranking->models.begin(), ranking->models.end(),
                     [](const CpuModelSummaryView& a, const CpuModelSummaryView& b) {
                       return a.median_overall > b.median_overall;
                     });
    ranking->vendors.assign(vendors.begin(), vendors.end());
    ranking_ = std::move(ranking);
    ranking_time_ = now;
    return ranking_;
  }

  Storage& storage_;
  const std::int64_t ttl_ms_;
  std::mutex mutex_;
  // Empty until the first leaderboard call; ranking_time_ is only meaningful once ranking_ is set.
  std::shared_ptr<const Ranking> ranking_;
  std::chrono::steady_clock::time_point ranking_time_;
  // Maps each kept_count key to its count and the time it was taken.
  std::map<std::string, std::pair<std::int64_t, std::chrono::steady_clock::time_point>> counts_;
};

}  // namespace

ResultRowView result_row_view(const StoredResult& r) {
  ResultRowView row;
  row.id = r.id;
  row.kind = r.kind;
  row.mode = r.mode;
  row.nickname = r.nickname;
  row.cpu_vendor = r.cpu_vendor;
  row.cpu_model = r.cpu_model;
  row.physical_cores = r.physical_cores;
  row.logical_cores = r.logical_cores;
  // Missing scores show as 0 on the row rather than as absent.
  row.st_score = r.st_score.value_or(0);
  row.mt_score = r.mt_score.value_or(0);
  row.overall_score = r.overall_score.value_or(0);
  const std::optional<double>* rates[] = {&r.gflops_fp64, &r.gflops_fp32, &r.gflops_fp16,
                                          &r.gflops_int8, &r.gflops_fp4};
  // The five rates are copied in fp64, fp32, fp16, int8, fp4 order, so precision_gflops indexes
  // follow that order.
  for (std::size_t i = 0; i < kPagePrecisionCount; ++i) row.precision_gflops[i] = *rates[i];
  row.bandwidth_gbs = r.bandwidth_gbs;
  row.os_version = r.os_version;
  // Integer division truncates to whole seconds: 1500 ms becomes 1.
  row.received_unix = r.received_at_ms / 1000;
  row.disturbed = r.disturbed;
  // The conditions note is built only for disturbed results and stays empty otherwise.
  if (r.disturbed) row.disturbed_note = conditions_note(r.conditions);
  return row;
}

ResultView result_view(const StoredResult& r) {
  ResultView v;
  v.row = result_row_view(r);
  v.cpu_arch = r.cpu_arch;
  v.socket_count = r.socket_count;
  v.session_id = r.session_id;
  v.mode = r.mode;
  v.precision = r.precision;
  v.threads = r.threads;
  // Parsing with exceptions off yields a discarded value for bad text, so a damaged document still
  // produces the view built from the columns above.
  const json document = json::parse(r.document, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return v;

  // -1 rather than 0 is the fallback, so a missing selected_socket is distinguishable from socket
  // 0.
  v.selected_socket = integer_at(document, "/cpu/selected_socket", -1);
  v.instructions = text_at(document, "/cpu/instructions");
  v.l1_data_kb = integer_at(document, "/cache/l1_data_kb");
  v.l2_kb = integer_at(document, "/cache/l2_kb");
  v.l3_kb = integer_at(document, "/cache/l3_kb");
  v.client_version = text_at(document, "/client_version");
  v.size_x = integer_at(document, "/benchmark/size/Nx");
  v.size_y = integer_at(document, "/benchmark/size/Ny");
  v.size_z = integer_at(document, "/benchmark/size/Nz");
  v.repeats = integer_at(document, "/benchmark/repeats");

  v.st_time_sec = number_at(document, "/results/st_time_sec");
  v.st_gflops = number_at(document, "/results/st_gflops");
  v.st_threads = integer_at(document, "/results/st_threads");
  v.mt_time_sec = number_at(document, "/results/mt_time_sec");
  v.mt_gflops = number_at(document, "/results/mt_gflops");
  v.mt_threads = integer_at(document, "/results/mt_threads");
  v.simd_level = text_at(document, "/results/simd_level");
  v.frequency_available = flag_at(document, "/results/frequency/available");
  v.min_mhz = number_at(document, "/results/frequency/min_mhz");
  v.max_mhz = number_at(document, "/results/frequency/max_mhz");
  v.avg_mhz = number_at(document, "/results/frequency/avg_mhz");

  v.time_avg_sec = number_at(document, "/results/time_avg_sec");
  v.time_min_sec = number_at(document, "/results/time_min_sec");
  v.time_stddev_sec = number_at(document, "/results/time_stddev_sec");
  v.gflops_avg = number_at(document, "/results/gflops_avg");
  v.gflops_max = number_at(document, "/results/gflops_max");

  // Array entries that are not objects are skipped; each remaining entry becomes a row with
  // defaults for any missing member.
  const json* entries = member(document, "/results/precision_results");
  if (entries && entries->is_array()) {
    for (const json& e : *entries) {
      if (!e.is_object()) continue;
      PrecisionRowView p;
      p.precision = text_at(e, "/precision");
      p.fp16_mode = text_at(e, "/fp16_mode");
      p.bytes_per_element = number_at(e, "/bytes_per_element");
      p.is_integer = flag_at(e, "/is_integer");
      p.is_emulated = flag_at(e, "/is_emulated");
      p.time_min_sec = number_at(e, "/time_min_sec");
      p.time_avg_sec = number_at(e, "/time_avg_sec");
      p.time_stddev_sec = number_at(e, "/time_stddev_sec");
      p.gflops_avg = number_at(e, "/gflops_avg");
      p.gflops_max = number_at(e, "/gflops_max");
      v.precision_rows.push_back(std::move(p));
    }
  }
  const json* levels = member(document, "/cache_levels");
  if (levels && levels->is_array()) {
    for (const json& e : *levels) {
      if (!e.is_object()) continue;
      CacheLevelView level;
      level.level = text_at(e, "/level");
      level.data_size_bytes = integer_at(e, "/data_size_bytes");
      level.cache_size_bytes = integer_at(e, "/cache_size_bytes");
      level.time_avg_sec = number_at(e, "/time_avg_sec");
      level.time_min_sec = number_at(e, "/time_min_sec");
      level.bandwidth_gbs = number_at(e, "/bandwidth_gbs");
      level.gflops = number_at(e, "/gflops");
      level.fits_in_cache = flag_at(e, "/fits_in_cache");
      v.cache_levels.push_back(std::move(level));
    }
  }
  return v;
}

std::unique_ptr<PageSource> make_storage_page_source(Storage& storage,
                                                     std::int64_t ranking_ttl_ms) {
  // The returned PageSource owns the StoragePageSource but only refers to storage.
  return std::make_unique<StoragePageSource>(storage, ranking_ttl_ms);
}

}  // namespace vantorel
