/*
 * Checks a submitted benchmark document and turns it into a StoredResult, or into an HTTP status
 * and message. TextKeepingParser builds the JSON tree while recording each floating-point number's
 * original text by slash path. Members then reads typed values with dotted paths for messages,
 * looking up those texts so that digests are computed over the digits as sent. verify_submission
 * dispatches on benchmark.mode to compute_document, precision_document or single_document; each
 * one fills the columns, recomputes the hardware fingerprint and token, and cross-checks derived
 * figures. Any failure throws Refusal, which verify_submission alone catches, resetting the result
 * so that no partly filled record escapes.
 */
#include "server/verify.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "server/conditions.hpp"
#include "server/screen.hpp"
#include "submit/integrity.hpp"

namespace vantorel {
namespace {

using nlohmann::json;

// The refusal of a document; caught once in verify_submission.
struct Refusal {
  // 400 is used for a document of the wrong shape and 422 for one whose figures or digests do not
  // agree.
  int status;
  std::string message;
};

// Being noreturn lets accessors such as Members::member refuse and then dereference without a
// second branch.
[[noreturn]] void refuse(int status, std::string message) {
  throw Refusal{status, std::move(message)};
}

// Builds the document tree and keeps the text of every floating-point number, keyed by its
// path ("results/st_gflops", "results/precision_results/0/gflops_avg"), so that digests are
// computed over the digits as sent. Duplicate member names and deep nesting are refused.
class TextKeepingParser final : public nlohmann::json_sax<json> {
 public:
  json root;
  // Keys are slash paths from the root without a leading slash, for example
  // "results/precision_results/0/gflops_avg".
  std::unordered_map<std::string, std::string> float_texts;
  std::string failure;

  bool null() override { return add(json(nullptr)); }
  bool boolean(bool value) override { return add(json(value)); }
  bool number_integer(number_integer_t value) override { return add(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
  bool number_float(number_float_t value, const string_t& text) override {
    // A literal such as 1e999 parses to infinity and is refused here, naming the path it would
    // have had.
    if (!std::isfinite(value)) return fail("number out of range at " + next_path());
    // The path is taken before add(), because for an array next_path uses the current size as the
    // new element's index.
    float_texts.emplace(next_path(), text);
    return add(json(value));
  }
  bool string(string_t& value) override { return add(json(std::move(value))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool key(string_t& name) override {
    // Without this check, a repeated key would silently overwrite the earlier member in the tree.
    if (stack_.back().node->contains(name)) return fail("duplicate member " + name);
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // Only the first message is kept, so a failure recorded by fail() is not replaced by the
    // parser's follow-up error.
    if (failure.empty()) failure = error.what();
    return false;
  }

 private:
  struct Open {
    json* node;
    std::string path;
  };

  // Inside object "results" after key "st_gflops", this gives "results/st_gflops"; inside array
  // "results/precision_results" holding 2 elements, it gives "results/precision_results/2". At the
  // root, it gives "".
  std::string next_path() const {
    if (stack_.empty()) return "";
    const Open& top = stack_.back();
    const std::string prefix = top.path.empty() ? "" : top.path + "/";
    if (top.node->is_object()) return prefix + key_;
    return prefix + std::to_string(top.node->size());
  }

  // The returned pointer into the parent stays valid because only the innermost open container
  // grows while a child is open: objects are node-based maps, and an array gains no element while
  // its last element is still on the stack.
  json* place(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& top = *stack_.back().node;
    if (top.is_object()) {
      // key_ holds the name from the last key() call, which always comes right before a value
      // inside an object.
      json& slot = top[key_];
      slot = std::move(value);
      return &slot;
    }
    top.push_back(std::move(value));
    return &top.back();
  }

  bool add(json value) {
    place(std::move(value));
    return true;
  }

  bool open(json container) {
    // The depth is checked before placing the container, so a document nested kMaxJsonDepth levels
    // is accepted and one level more is refused.
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
      return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    // Computed before place() for the same index reason as in number_float.
    std::string path = next_path();
    json* node = place(std::move(container));
    stack_.push_back(Open{node, std::move(path)});
    return true;
  }

  bool close() {
    // The strict SAX parser pairs every end with a start, so the stack is never empty here.
    stack_.pop_back();
    return true;
  }

  bool fail(std::string message) {
    failure = std::move(message);
    return false;
  }

  std::vector<Open> stack_;
  std::string key_;
};

// Typed access to the members of one object with the member's path in every refusal.
class Members {
 public:
  Members(const json& object, std::string path, const TextKeepingParser& parser)
      : object_(object), path_(std::move(path)), parser_(parser) {}

  // At the root, "cpu" stays "cpu"; inside "cpu" it becomes "cpu.model", which is the form used in
  // refusals.
  std::string path_of(std::string_view name) const {
    return path_.empty() ? std::string(name) : path_ + "." + std::string(name);
  }

  bool has(std::string_view name) const { return object_.contains(name); }

  // A missing member is a 400 refusal naming its dotted path, so every typed accessor below
  // requires the member to be present.
  const json& member(std::string_view name) const {
    const auto found = object_.find(name);
    if (found == object_.end()) refuse(400, "Missing member: " + path_of(name));
    return *found;
  }

  const json& array(std::string_view name) const {
    const json& value = member(name);
    if (!value.is_array()) refuse(400, "Member " + path_of(name) + " must be an array");
    return value;
  }

  std::string text(std::string_view name) const {
    const json& value = member(name);
    if (!value.is_string()) refuse(400, "Member " + path_of(name) + " must be a string");
    return value.get<std::string>();
  }

  bool boolean(std::string_view name) const {
    const json& value = member(name);
    if (!value.is_boolean()) refuse(400, "Member " + path_of(name) + " must be true or false");
    return value.get<bool>();
  }

  // An integer within [low, high]; its decimal text is the text as sent.
  std::int64_t integer(std::string_view name, std::int64_t low, std::int64_t high) const {
    const json& value = member(name);
    // nlohmann counts unsigned values as integers too, so only floats and non-numbers fail here:
    // 4.0 is refused even though it is whole.
    if (!value.is_number_integer()) {
      refuse(400, "Member " + path_of(name) + " must be an integer");
    }
    // An unsigned value above high is refused before get<std::int64_t>, because a value above
    // INT64_MAX cannot be represented as int64.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
      refuse(400, "Member " + path_of(name) + " is out of range");
    }
    const auto number = value.get<std::int64_t>();
    if (number < low) {
      // With low at 0, a negative value gets the "must not be negative" message; any other lower
      // bound gets "out of range".
      refuse(400, low == 0 ? "Member " + path_of(name) + " must not be negative"
                           : "Member " + path_of(name) + " is out of range");
    }
    if (number > high) refuse(400, "Member " + path_of(name) + " is out of range");
    return number;
  }

  // A finite number that is not negative, and its text as it stands in the document.
  std::pair<double, std::string> number(std::string_view name) const {
    const json& value = member(name);
    if (!value.is_number()) refuse(400, "Member " + path_of(name) + " must be a number");
    std::string text;
    if (value.is_number_float()) {
      // Floats use the text recorded by the parser under this object's slash path; integers use
      // dump(), which writes their decimal digits.
      const auto found = parser_.float_texts.find(slash_path(name));
      text = found != parser_.float_texts.end() ? found->second : value.dump();
    } else {
      text = value.dump();
    }
    const double number = value.get<double>();
    // Zero is accepted; callers that need a positive value check that themselves.
    if (!(number >= 0.0)) refuse(400, "Member " + path_of(name) + " must not be negative");
    return {number, text};
  }

  // Setting slash_ to "cache_levels/0" here keeps float lookups inside the element aligned with
  // the parser's keys.
  Members element(const json& array, std::size_t index, std::string_view name) const {
    const json& value = array[index];
    const std::string path = path_of(name) + "[" + std::to_string(index) + "]";
    if (!value.is_object()) refuse(400, "Member " + path + " must be an object");
    Members members(value, path, parser_);
    members.slash_ = slash_path(name) + "/" + std::to_string(index);
    return members;
  }

  Members nested(std::string_view name) const {
    const json& value = member(name);
    if (!value.is_object()) refuse(400, "Member " + path_of(name) + " must be an object");
    Members members(value, path_of(name), parser_);
    members.slash_ = slash_path(name);
    return members;
  }

 private:
  std::string slash_path(std::string_view name) const {
    return slash_.empty() ? std::string(name) : slash_ + "/" + std::string(name);
  }

  const json& object_;
  std::string path_;
  std::string slash_;
  const TextKeepingParser& parser_;
};

// These bounds keep each column within the range its type allows: int32 for counts and scores,
// uint32 for core counts, repeats and some thread counts.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

std::string digest_member(const Members& integrity, std::string_view name) {
  const std::string value = integrity.text(name);
  constexpr std::string_view prefix = "sha256:";
  // Requires exactly 71 characters: "sha256:" followed by 64 digits from 0-9a-f; capitals are
  // refused.
  bool ok = value.size() == prefix.size() + 64 && value.compare(0, prefix.size(), prefix) == 0;
  for (std::size_t i = prefix.size(); ok && i < value.size(); ++i) {
    const char ch = value[i];
    ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
  }
  if (!ok) {
    refuse(400, "Member " + integrity.path_of(name) +
                    " must be \"sha256:\" followed by 64 lower-case hexadecimal digits");
  }
  // Only the 64 hex digits are stored, without the prefix.
  return value.substr(prefix.size());
}

// The columns shared by every kind, and the fingerprint check.
std::string common_columns(const Members& doc, StoredResult& r) {
  // Members read here without keeping their value are still required and type-checked, so a
  // document lacking simd.avx or os.name is refused.
  r.nickname = doc.text("nickname");
  const Members benchmark = doc.nested("benchmark");
  r.mode = benchmark.text("mode");
  r.precision = benchmark.text("precision");
  const Members cpu = doc.nested("cpu");
  r.cpu_arch = cpu.text("arch");
  r.cpu_vendor = cpu.text("vendor");
  r.cpu_model = cpu.text("model");
  r.logical_cores = cpu.integer("logical_cores", 0, kUint32Max);
  r.physical_cores = cpu.integer("physical_cores", 0, kUint32Max);
  r.socket_count = cpu.integer("socket_count", kInt32Min, kInt32Max);
  cpu.integer("selected_socket", kInt32Min, kInt32Max);
  const Members simd = doc.nested("simd");
  for (const char* flag : {"sse2", "avx", "avx2", "avx512f", "neon", "neon_fp16"}) {
    simd.boolean(flag);
  }
  const Members cache = doc.nested("cache");
  for (const char* size : {"l1_data_kb", "l2_kb", "l3_kb"})
    cache.integer(size, kInt32Min, kInt32Max);
  const Members os = doc.nested("os");
  os.text("name");
  os.text("type");
  r.os_version = os.text("version");
  doc.text("client_version");

  const Members integrity = doc.nested("integrity");
  r.fingerprint = digest_member(integrity, "hardware_fingerprint");
  r.token = digest_member(integrity, "token");
  // The fingerprint is recomputed from the cpu members as they were parsed, with core counts as
  // decimal text, and must equal the submitted digest.
  const std::string fingerprint = hardware_fingerprint(
      FingerprintTexts{r.cpu_vendor, r.cpu_model, r.cpu_arch, std::to_string(r.logical_cores),
                       std::to_string(r.physical_cores)});
  if (fingerprint != r.fingerprint) {
    refuse(422, "Integrity check failed: the hardware fingerprint does not match the cpu member");
  }
  // Returned so that each kind's token check can use the fingerprint that was just confirmed.
  return fingerprint;
}

struct Size {
  std::string nx, ny, nz;
  std::int64_t x = 0, y = 0;
};

// Keeps the decimal texts for the token and the numeric Nx and Ny for the FP4 and mem bandwidth
// calculations; Nz is needed only as text.
Size size_texts(const Members& benchmark) {
  const Members size = benchmark.nested("size");
  const std::int64_t x = size.integer("Nx", 0, kInt64Max);
  const std::int64_t y = size.integer("Ny", 0, kInt64Max);
  const std::int64_t z = size.integer("Nz", 0, kInt64Max);
  return Size{std::to_string(x), std::to_string(y), std::to_string(z), x, y};
}

void check_token(const std::string& expected, const StoredResult& r) {
  // The caller computes the expected token; this function only compares it with the submitted one
  // and refuses on a mismatch.
  if (expected != r.token) {
    refuse(422, "Integrity check failed: the token does not match the submitted values");
  }
}

void compute_document(const Members& doc, StoredResult& r) {
  r.kind = "compute";
  const std::string fingerprint = common_columns(doc, r);
  doc.nested("cpu").text("instructions");
  const Members benchmark = doc.nested("benchmark");
  const Size size = size_texts(benchmark);
  // Compute documents cap threads at int32, while precision and single documents allow up to
  // uint32.
  const std::int64_t threads = benchmark.integer("threads", 1, kInt32Max);
  benchmark.integer("repeats", 0, kUint32Max);
  benchmark.integer("iterations", 0, kInt64Max);

  const Members results = doc.nested("results");
  for (const char* name : {"time_avg_sec", "time_min_sec", "time_stddev_sec"}) results.number(name);
  const auto gflops_avg = results.number("gflops_avg");
  const auto gflops_max = results.number("gflops_max");
  results.integer("total_flops", 0, kInt64Max);
  results.number("st_time_sec");
  const auto st_gflops = results.number("st_gflops");
  const std::int64_t st_score = results.integer("st_score", 0, kInt32Max);
  results.integer("st_threads", 1, kInt32Max);
  results.number("mt_time_sec");
  const auto mt_gflops = results.number("mt_gflops");
  const std::int64_t mt_score = results.integer("mt_score", 0, kInt32Max);
  const std::int64_t mt_threads = results.integer("mt_threads", 1, kInt32Max);
  const std::int64_t overall = results.integer("overall_score", 0, kInt32Max);
  results.text("simd_level");
  // The frequency block is optional, but when present all four of its members are required.
  if (results.has("frequency")) {
    const Members frequency = results.nested("frequency");
    for (const char* name : {"min_mhz", "max_mhz", "avg_mhz"}) frequency.number(name);
    frequency.boolean("available");
  }

  check_token(compute_token(ComputeTokenTexts{size.nx, size.ny, size.nz, std::to_string(mt_threads),
                                              st_gflops.second, mt_gflops.second,
                                              std::to_string(st_score), std::to_string(mt_score)},
                            fingerprint),
              r);
  // Members the token does not cover repeat ones it does.
  if (threads != mt_threads) {
    refuse(422, "Integrity check failed: benchmark.threads differs from results.mt_threads");
  }
  // These compare texts, not values, so "12.5" against "12.50" is refused even though the numbers
  // are equal.
  if (gflops_avg.second != mt_gflops.second || gflops_max.second != mt_gflops.second) {
    refuse(422,
           "Integrity check failed: results.gflops_avg and results.gflops_max differ from "
           "results.mt_gflops");
  }
  if (!score_follows_from_gflops(st_score, st_gflops.first)) {
    refuse(422, "Integrity check failed: results.st_score does not follow from results.st_gflops");
  }
  if (!score_follows_from_gflops(mt_score, mt_gflops.first)) {
    refuse(422, "Integrity check failed: results.mt_score does not follow from results.mt_gflops");
  }
  // For mt_score 1000 and st_score 500, the expected overall is trunc(700 + 150) = 850; 851 would
  // be refused.
  const auto expected_overall = static_cast<std::int64_t>(
      std::trunc(static_cast<double>(mt_score) * 0.7 + static_cast<double>(st_score) * 0.3));
  if (overall != expected_overall) {
    refuse(422,
           "Integrity check failed: results.overall_score does not follow from "
           "results.st_score and results.mt_score");
  }
  r.threads = threads;
  r.overall_score = overall;
  r.st_score = st_score;
  r.mt_score = mt_score;
  r.st_gflops = st_gflops.first;
  r.mt_gflops = mt_gflops.first;
  r.gflops = mt_gflops.first;
  // session_id is optional, but when present it must be a string.
  if (doc.has("session_id")) r.session_id = doc.text("session_id");
}

void precision_document(const Members& doc, StoredResult& r) {
  r.kind = "precision";
  const std::string fingerprint = common_columns(doc, r);
  doc.nested("cpu").text("instructions");
  const Members benchmark = doc.nested("benchmark");
  const Size size = size_texts(benchmark);
  const std::int64_t threads = benchmark.integer("threads", 1, kUint32Max);
  benchmark.integer("repeats", 0, kUint32Max);
  benchmark.integer("iterations", 0, kInt64Max);

  const Members results = doc.nested("results");
  const json& list = results.array("precision_results");
  // An empty list would give a token covering no measurements, so it is refused before any entry
  // is read.
  if (list.empty()) refuse(400, "Member results.precision_results must not be empty");
  PrecisionTokenTexts texts{size.nx, size.ny, size.nz, std::to_string(threads), {}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Members entry = results.element(list, i, "precision_results");
    const std::string precision = entry.text("precision");
    // fp16_mode is required only on fp16 entries; on other entries it is not read.
    if (precision == "fp16") entry.text("fp16_mode");
    entry.number("bytes_per_element");
    entry.boolean("is_integer");
    entry.boolean("is_emulated");
    const auto time_min = entry.number("time_min_sec");
    entry.number("time_avg_sec");
    entry.number("time_stddev_sec");
    const auto gflops_avg = entry.number("gflops_avg");
    entry.number("gflops_max");
    entry.integer("total_flops", 0, kInt64Max);
    entry.integer("iterations", 0, kInt64Max);
    // Entries enter the token in document order, so reordering them changes the expected digest.
    texts.entries.push_back(
        PrecisionTokenEntryTexts{precision, gflops_avg.second, time_min.second});

    std::optional<double>* column = nullptr;
    if (precision == "double" || precision == "fp64") column = &r.gflops_fp64;
    if (precision == "float") column = &r.gflops_fp32;
    if (precision == "fp16") column = &r.gflops_fp16;
    if (precision == "int8") column = &r.gflops_int8;
    if (precision == "fp4") column = &r.gflops_fp4;
    // When several entries share a precision, the column keeps the highest gflops_avg; "double"
    // and "fp64" both fill the fp64 column, and unknown names fill none.
    if (column != nullptr && (!*column || **column < gflops_avg.first)) *column = gflops_avg.first;
  }
  check_token(precision_token(texts, fingerprint), r);
  r.threads = threads;
  if (doc.has("session_id")) r.session_id = doc.text("session_id");
}

// Bytes of one element of an array mode's grid; FP4 packs two values a byte with every plane
// on a whole byte. 0 for a type the client does not have.
double grid_bytes_per_element(std::string_view precision, std::int64_t nx, std::int64_t ny) {
  if (precision == "float") return 4.0;
  if (precision == "double" || precision == "fp64") return 8.0;
  if (precision == "fp16") return 2.0;
  if (precision == "int8") return 1.0;
  if (precision == "fp4") {
    const double plane = static_cast<double>(nx) * static_cast<double>(ny);
    // For a 3x3 plane, ceil(9/2)/9 = 5/9, about 0.556 bytes; an empty plane gives 0.
    return plane > 0.0 ? std::ceil(plane / 2.0) / plane : 0.0;
  }
  return 0.0;
}

// The mem mode's bandwidth from members the token covers: every sweep reads and writes its
// three grids once and counts 2 operations an element, so the bytes are 1.5 x the bytes of
// an element per counted operation, over the average repeat as the client reports it.
std::optional<double> mem_bandwidth(std::string_view precision, std::int64_t nx, std::int64_t ny,
                                    std::int64_t total_flops, double time_avg) {
  const double bytes_per_element = grid_bytes_per_element(precision, nx, ny);
  // Any unknown precision, zero flops or a non-positive time yields no bandwidth rather than a
  // refusal.
  if (bytes_per_element <= 0.0 || total_flops <= 0 || !(time_avg > 0.0)) return std::nullopt;
  // For float with 2e9 counted operations over 1 s: 1.5 x 4 x 2e9 / 1 / 1e9 = 12 GB/s.
  const double bandwidth =
      1.5 * bytes_per_element * static_cast<double>(total_flops) / time_avg / 1e9;
  if (!std::isfinite(bandwidth)) return std::nullopt;
  return bandwidth;
}

constexpr const char* kCacheLevelNames[] = {"L1", "L2", "L3", "RAM"};
// A working set or cache beyond a terabyte is no machine's.
constexpr std::int64_t kMaxLevelBytes = std::int64_t{1} << 40;

// Whether `rate`, written with 9 decimals, can be `bytes` / t / 1e9 for the time t that was
// written as `time` with 9 decimals: each text lies within half a unit of its last digit.
bool rate_follows_from_time(double rate, double bytes, double time) {
  constexpr double kHalfDigit = 5e-10;
  // For bytes 1e6 and time 0.0001, the true time lies within plus or minus 5e-10, so low is about
  // 9.99995 and high about 10.00005 GB/s.
  const double low = bytes / (time + kHalfDigit) / 1e9;
  const double high = time > kHalfDigit ? bytes / (time - kHalfDigit) / 1e9
                                        : std::numeric_limits<double>::infinity();
  // The slack allows for the rate's own last-digit rounding plus a relative 1e-12 for
  // floating-point error.
  const double slack = kHalfDigit + 1e-12 * rate;
  return rate >= low - slack && rate <= high + slack;
}

// The "cache_levels" member of a cache result, outside the digests: the four levels in order,
// each a working set of `data_size_bytes` run in `time_min_sec` at its fastest, which gives
// the bandwidth (three float arrays: 12 bytes and 3 operations an element) and the GFLOPS. L1
// repeats the results member, which the token covers. Returns the RAM level's bandwidth.
double cache_levels(const Members& doc, const std::pair<double, std::string>& first_time,
                    const std::pair<double, std::string>& first_gflops) {
  const json& list = doc.array("cache_levels");
  // Exactly four entries are required, and each one's level name must match kCacheLevelNames at
  // its index.
  if (list.size() != 4) {
    refuse(400, "Member cache_levels must hold the four levels L1, L2, L3 and RAM");
  }
  std::int64_t previous_size = 0;
  double ram_bandwidth = 0.0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Members level = doc.element(list, i, "cache_levels");
    const std::string where = "cache_levels[" + std::to_string(i) + "]";
    if (level.text("level") != kCacheLevelNames[i]) {
      refuse(400, "Member " + where + ".level must be \"" + kCacheLevelNames[i] + "\"");
    }
    const std::int64_t data_size = level.integer("data_size_bytes", 1, kMaxLevelBytes);
    level.integer("cache_size_bytes", 1, kMaxLevelBytes);
    const auto positive = [&](const char* name) {
      const auto value = level.number(name);
      if (!(value.first > 0.0)) refuse(400, "Member " + level.path_of(name) + " must be positive");
      return value;
    };
    const auto time_avg = positive("time_avg_sec");
    const auto time_min = positive("time_min_sec");
    const auto bandwidth = positive("bandwidth_gbs");
    const auto gflops = positive("gflops");
    level.boolean("fits_in_cache");

    if (time_min.first > time_avg.first) {
      refuse(422, "Integrity check failed: " + where + ".time_min_sec exceeds its time_avg_sec");
    }
    const auto bytes = static_cast<double>(data_size);
    if (!rate_follows_from_time(bandwidth.first, bytes, time_min.first)) {
      refuse(422, "Integrity check failed: " + where +
                      ".bandwidth_gbs does not follow from its data_size_bytes and time_min_sec");
    }
    // With 12 bytes and 3 operations an element, operations are bytes / 4, so GFLOPS is checked
    // with the same rule as bandwidth.
    if (!rate_follows_from_time(gflops.first, bytes / 4.0, time_min.first)) {
      refuse(422, "Integrity check failed: " + where +
                      ".gflops does not follow from its data_size_bytes and time_min_sec");
    }
    // L1's time_min_sec and gflops texts must equal the token-covered results texts, which ties
    // the uncovered levels to a digest.
    if (i == 0 && (time_min.second != first_time.second || gflops.second != first_gflops.second)) {
      refuse(422,
             "Integrity check failed: cache_levels[0] differs from results.time_min_sec and "
             "results.gflops_avg");
    }
    // Only RAM is compared with the level before it; L1 to L3 sizes are not checked for order.
    if (i == 3 && data_size <= previous_size) {
      refuse(422,
             "Integrity check failed: cache_levels[3].data_size_bytes must exceed the L3 "
             "working set");
    }
    previous_size = data_size;
    ram_bandwidth = bandwidth.first;
  }
  return ram_bandwidth;
}

void single_document(const Members& doc, StoredResult& r) {
  r.kind = "single";
  const std::string fingerprint = common_columns(doc, r);
  const Members benchmark = doc.nested("benchmark");
  const Size size = size_texts(benchmark);
  const std::int64_t threads = benchmark.integer("threads", 1, kUint32Max);
  // Single documents need at least one repeat, unlike compute and precision documents, which
  // accept 0.
  const std::int64_t repeats = benchmark.integer("repeats", 1, kUint32Max);
  benchmark.integer("iterations", 0, kInt64Max);

  const Members results = doc.nested("results");
  const auto time_avg = results.number("time_avg_sec");
  const auto time_min = results.number("time_min_sec");
  results.number("time_stddev_sec");
  const auto gflops_avg = results.number("gflops_avg");
  const auto gflops_max = results.number("gflops_max");
  const std::int64_t total_flops = results.integer("total_flops", 0, kInt64Max);

  // Mode and precision are covered by this token, so changing either one invalidates it.
  check_token(single_token(SingleTokenTexts{r.mode, size.nx, size.ny, size.nz, r.precision,
                                            std::to_string(threads), std::to_string(repeats),
                                            time_avg.second, time_min.second, gflops_avg.second,
                                            gflops_max.second, std::to_string(total_flops)},
                           fingerprint),
              r);
  r.threads = threads;
  r.gflops = gflops_avg.first;

  // Cache results may leave out cache_levels, and then no bandwidth is set; any other mode that
  // includes cache_levels is refused.
  if (r.mode == "cache" && doc.has("cache_levels")) {
    r.bandwidth_gbs = cache_levels(doc, time_min, gflops_avg);
  } else if (doc.has("cache_levels")) {
    refuse(400, "Member cache_levels belongs to cache results only");
  }
  if (r.mode == "mem") {
    r.bandwidth_gbs = mem_bandwidth(r.precision, size.x, size.y, total_flops, time_avg.first);
  }
}

}  // namespace

// The text has 9 decimals, so the client's rate lay within half a unit of its last digit.
bool score_follows_from_gflops(std::int64_t score, double gflops) {
  // The score is floor(gflops x 100), allowing for rounding in the text: for gflops 12.3456, only
  // 1234 passes, while a product sitting within 1e-7 of a whole number lets both neighbouring
  // integers pass.
  const double low = std::floor(gflops * 100.0 - 1e-7);
  const double high = std::floor(gflops * 100.0 + 1e-7);
  const auto value = static_cast<double>(score);
  return value >= low && value <= high;
}

Verification verify_submission(std::string_view body) {
  Verification outcome;
  TextKeepingParser parser;
  // Strict mode refuses trailing text after the value, so a valid document followed by anything
  // else fails.
  const bool parsed = json::sax_parse(body.begin(), body.end(), &parser, json::input_format_t::json,
                                      /*strict=*/true);
  if (!parsed) {
    outcome.status = 400;
    outcome.error = "Malformed JSON: " + (parser.failure.empty() ? "parse error" : parser.failure);
    return outcome;
  }
  if (!parser.root.is_object()) {
    outcome.status = 400;
    outcome.error = "The document must be a JSON object";
    return outcome;
  }
  try {
    const Members doc(parser.root, "", parser);
    // The mode is read from the tree before dispatch, so a missing benchmark or mode is refused
    // with its member path.
    const std::string mode = doc.nested("benchmark").text("mode");
    StoredResult& r = outcome.result;
    if (mode == "compute") {
      compute_document(doc, r);
    } else if (mode == "precision_all") {
      precision_document(doc, r);
    } else if (mode == "mem" || mode == "stencil" || mode == "matmul3d" || mode == "cache") {
      single_document(doc, r);
    } else {
      refuse(400,
             "Member benchmark.mode must be compute, precision_all, mem, stencil, matmul3d "
             "or cache");
    }
    // Digests anyone can compute; the figures must also be ones a real machine reaches.
    if (const auto implausible = screen_document(parser.root)) refuse(422, *implausible);
    ResultConditions conditions;
    if (const auto malformed = read_conditions(parser.root, conditions)) refuse(400, *malformed);
    // Conditions are read only after every digest and plausibility check has passed, so a refused
    // document never carries a disturbed flag.
    r.disturbed = conditions.disturbed;
    r.conditions = conditions.text;
    // The body is stored exactly as sent, which is the text result_view later parses.
    r.document = std::string(body);
  } catch (const Refusal& refusal) {
    outcome.status = refusal.status;
    outcome.error = refusal.message;
    // The result is reset so that a refused document returns no partly filled columns.
    outcome.result = StoredResult{};
  } catch (const json::exception& error) {
    outcome.status = 400;
    outcome.error = std::string("Malformed document: ") + error.what();
    outcome.result = StoredResult{};
  }
  return outcome;
}

}  // namespace vantorel
