/*
 * Reads the command line into a BenchConfig. Switches set flags directly, and value options go
 * through apply_value_option. The first error stops the loop with a message and, where an option
 * lies within two edits of the argument, a hint. After the loop, validate checks the settings
 * together. A command line with no option that shapes the measurement becomes the full suite. The
 * help and version texts and the rules that decide whether results may be submitted live here too,
 * along with number parsing that throws fixed messages.
 */
#include "app/config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/topology.hpp"
#include "submit/http_client.hpp"

namespace vantorel {

namespace {

// Far beyond any useful run (the default is 5), and small enough that the times of every
// repeat always fit in memory: "--repeats=-1" reads as 4294967295.
constexpr std::uint32_t kMaxRepeats = 100000;
// Ten times the baseline is far beyond any machine's spread; beyond it is a typing error.
constexpr double kMaxFailBelowPercent = 1000.0;

// rfind from position 0 only matches the prefix at the start. On a match, what follows the prefix
// is handed back in `rest`.
bool starts_with(const std::string& text, std::string_view prefix, std::string& rest) {
  if (text.rfind(prefix, 0) != 0) return false;
  rest = text.substr(prefix.size());
  return true;
}

// Each byte is cast to unsigned char before tolower, because passing a negative char to tolower is
// undefined.
std::string lower_case(const std::string& text) {
  std::string lowered = text;
  for (char& ch : lowered) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return lowered;
}

// Reads text such as "256x128x64" into the three extents. Whether the extents are positive and
// small enough is left to validate.
GridSize parse_size(const std::string& text) {
  std::istringstream in(text);
  GridSize size;
  char first = 0;
  char second = 0;
  in >> size.Nx >> first >> size.Ny >> second >> size.Nz;
  if (in.fail() || first != 'x' || second != 'x') {
    throw std::invalid_argument("Invalid size format. Expected NxNxN");
  }
  return size;
}

// Only exact lower-case names are accepted. Unlike --precision, the value is not lowered first.
OutputFormat parse_output(const std::string& text) {
  if (text == "text") return OutputFormat::Text;
  if (text == "json") return OutputFormat::Json;
  if (text == "csv") return OutputFormat::Csv;
  throw std::invalid_argument("Invalid output format: " + text);
}

// Applies one value option (rules 10 to 17 of the argument loop). Returns false when the
// argument is none of them. Conversion errors propagate as standard exceptions.
bool apply_value_option(const std::string& arg, BenchConfig& config, bool& plain_run) {
  std::string rest;
  if (starts_with(arg, "--socket=", rest)) {
    // A negative socket does not throw. It marks the config invalid, and parse_command_line
    // returns straight after this option without a hint.
    const int socket = string_to_int(rest);
    config.socket = socket;
    config.selected_socket = socket;
    if (socket < 0) {
      config.valid = false;
      config.error_message = "Socket number must be non-negative";
    }
  } else if (starts_with(arg, "--mode=", rest)) {
    // Each option that shapes the measurement clears plain_run: mode, size, threads, time,
    // precision and repeats. Output, socket, nickname, results URL, compare and fail-below leave
    // it set, so "--compare=FILE" alone still means the full suite.
    config.mode = parse_mode(rest);
    plain_run = false;
  } else if (starts_with(arg, "--size=", rest)) {
    config.size = parse_size(rest);
    config.size_specified = true;
    plain_run = false;
  } else if (starts_with(arg, "--threads=", rest)) {
    config.threads = string_to_ulong32(rest);
    config.threads_specified = true;
    plain_run = false;
  } else if (starts_with(arg, "--time=", rest)) {
    config.min_time = string_to_double(rest);
    config.time_specified = true;
    plain_run = false;
  } else if (starts_with(arg, "--precision=", rest)) {
    const std::string lowered = lower_case(rest);
    // "all" leaves precision_specified false, so submission_allowed still admits the run. Among
    // several --precision options, the last one wins.
    if (lowered == "all") {
      config.compare_all = true;
      config.precision = PrecisionType::FP64;
      config.precision_specified = false;
    } else {
      config.precision = parse_precision(lowered);
      config.compare_all = false;
      config.precision_specified = true;
    }
    plain_run = false;
  } else if (starts_with(arg, "--repeats=", rest)) {
    config.repeats = string_to_ulong32(rest);
    config.repeats_specified = true;
    plain_run = false;
  } else if (starts_with(arg, "--output=", rest)) {
    config.output = parse_output(rest);
  } else if (starts_with(arg, "--nickname=", rest)) {
    config.nickname = rest;
  } else if (starts_with(arg, "--results-url=", rest)) {
    ParsedUrl parsed;
    // parse_url only checks the URL. The text stored is `rest` exactly as typed.
    if (!parse_url(rest, parsed)) throw std::invalid_argument("Invalid results URL: " + rest);
    config.results_url = rest;
  } else if (starts_with(arg, "--compare=", rest)) {
    // The empty value is refused by throwing, so it takes the same error path as the other options
    // and gets a hint.
    if (rest.empty()) throw std::invalid_argument("Expected a file name or \"server\"");
    config.compare = rest;
  } else if (starts_with(arg, "--fail-below=", rest)) {
    const double percent = string_to_double(rest);
    // Written as a negated comparison so that a NaN is refused as well.
    if (!(percent > 0.0 && percent <= kMaxFailBelowPercent)) {
      throw std::invalid_argument("The percentage must be greater than 0 and at most " +
                                  std::to_string(static_cast<int>(kMaxFailBelowPercent)));
    }
    config.fail_below = percent;
  } else {
    return false;
  }
  return true;
}

// Every long option of the help text, in its order; `value` is the placeholder of a value
// option and empty for a switch.
struct OptionSpelling {
  std::string_view name;
  std::string_view value;
};
// On a tie in edit distance, the earlier entry wins, because option_error_hint replaces its best
// match only on a strictly smaller distance.
constexpr OptionSpelling kHelpOptions[] = {
    {"--mode", "MODE"},
    {"--size", "NxNxN"},
    {"--auto-size", ""},
    {"--no-auto-size", ""},
    {"--threads", "N"},
    {"--time", "T"},
    {"--precision", "P"},
    {"--repeats", "N"},
    {"--output", "FORMAT"},
    {"--socket", "N"},
    {"--no-color", ""},
    {"--force-scalar", ""},
    {"--quiet", ""},
    {"--no-warmup", ""},
    {"--high-priority", ""},
    {"--version", ""},
    {"--help", ""},
    {"--submit", ""},
    {"--no-submit", ""},
    {"--nickname", "NAME"},
    {"--results-url", "URL"},
    {"--compare", "FILE"},
    {"--fail-below", "PERCENT"},
};
// Allows up to two edits: "--thread" is one edit from --threads and gets a suggestion. A name
// three or more edits from every option gets no hint.
constexpr std::size_t kMaxSuggestionDistance = 2;

std::string results_url_hint(const std::string& url) {
  ParsedUrl parsed;
  if (url.find("://") == std::string::npos && parse_url("http://" + url, parsed)) {
    return "Did you mean --results-url=http://" + url + "?";
  }
  return "Expected the form --results-url=http://HOST[:PORT][/PATH]";
}

std::string compiler_name_and_version() {
  std::ostringstream out;
#if defined(__clang__)
  out << "Clang " << __clang_major__ << '.' << __clang_minor__ << '.' << __clang_patchlevel__;
#elif defined(__GNUC__)
  out << "GCC " << __GNUC__ << '.' << __GNUC_MINOR__ << '.' << __GNUC_PATCHLEVEL__;
#else
  out << "unknown compiler";
#endif
  return out.str();
}

}  // namespace

// Checks the rules parsing alone cannot: positive extents, element and byte counts that fit,
// mode-specific shapes, ranges for threads, time and repeats, and how --compare and --fail-below
// pair up. The first rule that fails sets `message` and returns false.
bool BenchConfig::validate(std::string& message) const {
  // Stream input reads "-1" as 2^64 - 1: an extent that would be negative as a signed
  // number was typed with a minus sign.
  const auto not_positive = [](std::uint64_t extent) {
    return extent == 0 || extent > static_cast<std::uint64_t>(INT64_MAX);
  };
  if (not_positive(size.Nx) || not_positive(size.Ny) || not_positive(size.Nz)) {
    message = "Size dimensions must be greater than 0";
    return false;
  }
  try {
    (void)size.total_elements();
    // The arrays of the memory check must have a byte count, or the run fails after it began.
    (void)size.memory_requirement(compare_all ? PrecisionType::FP64 : precision, 3);
  } catch (const std::overflow_error& e) {
    message = std::string("Size overflow: the specified dimensions are too large. ") + e.what();
    return false;
  } catch (const std::invalid_argument&) {
    // An element type outside the table has no byte count; the memory check reports it.
  }
  // 3 is the smallest extent that leaves an interior point between two boundary points on each
  // axis.
  if (mode == BenchMode::Stencil && (size.Nx < 3 || size.Ny < 3 || size.Nz < 3)) {
    message = "Stencil mode requires minimum size 3x3x3";
    return false;
  }
  if (mode == BenchMode::Matmul3D && size.Nx != size.Ny) {
    message = "Matmul3D mode requires square matrices (Nx must equal Ny)";
    return false;
  }
  // The limit is four threads per logical processor; for example, 16 logical processors allow up
  // to 64.
  const std::uint64_t thread_limit = 4ull * logical_processor_count();
  if (threads > thread_limit) {
    message = "Thread count exceeds maximum allowed (" + std::to_string(thread_limit) + ")";
    return false;
  }
  // Written as a negated comparison so that a NaN from "--time=nan" is refused as well.
  if (!(min_time > 0.0)) {
    message = "Minimum time must be greater than 0";
    return false;
  }
  if (repeats == 0) {
    message = "Repeats must be greater than 0";
    return false;
  }
  if (repeats > kMaxRepeats) {
    message = "Repeat count exceeds maximum allowed (" + std::to_string(kMaxRepeats) + ")";
    return false;
  }
  // full_suite is only set when no measurement option was given, such as with --compare=FILE
  // alone.
  if (!compare.empty() && full_suite) {
    message = "--compare needs a single run: add --mode=MODE or --precision=all";
    return false;
  }
  // A fail_below above 0 means the option was given, since apply_value_option refuses any value
  // not greater than 0.
  if (fail_below > 0.0 && compare.empty()) {
    message = "--fail-below needs --compare=FILE or --compare=server";
    return false;
  }
  return true;
}

BenchMode parse_mode(const std::string& text) {
  if (text == "mem") return BenchMode::Mem;
  if (text == "stencil") return BenchMode::Stencil;
  if (text == "matmul3d") return BenchMode::Matmul3D;
  if (text == "compute") return BenchMode::Compute;
  if (text == "cache") return BenchMode::Cache;
  throw std::invalid_argument("Invalid mode: " + text);
}

PrecisionType parse_precision(const std::string& text) {
  if (text == "float") return PrecisionType::Float;
  if (text == "double") return PrecisionType::Double;
  if (text == "fp64") return PrecisionType::FP64;
  if (text == "fp16") return PrecisionType::FP16;
  if (text == "int8") return PrecisionType::INT8;
  if (text == "fp4") return PrecisionType::FP4;
  throw std::invalid_argument("Invalid precision: " + text +
                              ". Valid values: float, double, fp64, fp16, int8, fp4");
}

// Computes the Levenshtein distance: insertions, deletions and substitutions each cost 1. For
// example, "--quite" against "--quiet" is 2, two substitutions.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the distance table at a time: row[j] is the distance from the first i bytes
  // of a to the first j bytes of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the previous row's value at j - 1 before that entry is overwritten in this
    // row.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      // The three choices are a deletion (above + 1), an insertion (row[j - 1] + 1) and a
      // substitution or match.
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Compares only the part before "=" with the help options. Traced cases: "--thred=4" gives "Did
// you mean --threads=4?". "--threads 8" gives "--threads=8", or "--threads=N" when the next
// argument starts with "-". "--quite" gives "--quiet". "--threads=abc" is distance 0 with a value
// and gets no hint.
std::string option_error_hint(const std::string& arg, const char* next) {
  const std::size_t equals = arg.find('=');
  const bool has_value = equals != std::string::npos;
  const std::string_view name =
      has_value ? std::string_view(arg).substr(0, equals) : std::string_view(arg);
  if (has_value && name == "--results-url") return results_url_hint(arg.substr(equals + 1));

  const OptionSpelling* best = nullptr;
  std::size_t best_distance = kMaxSuggestionDistance + 1;
  for (const OptionSpelling& option : kHelpOptions) {
    const std::size_t distance = edit_distance(name, option.name);
    if (distance < best_distance) {
      best = &option;
      best_distance = distance;
    }
  }
  if (best == nullptr) return {};
  const std::string suggested(best->name);
  if (best->value.empty()) return "Did you mean " + suggested + "?";
  // A known value option with its "=" was refused for its value: the message says why.
  if (best_distance == 0 && has_value) return {};
  if (has_value) return "Did you mean " + suggested + arg.substr(equals) + "?";
  const bool next_is_value = next != nullptr && *next != '\0' && *next != '-';
  return "Did you mean " + suggested + "=" + (next_is_value ? next : std::string(best->value)) +
         "?";
}

BenchConfig parse_command_line(int argc, const char* const* argv) {
  BenchConfig config;
  bool plain_run = true;
  for (int i = 1; i < argc; ++i) {
    // A null entry ends the loop, as if the arguments ended there.
    if (argv[i] == nullptr) break;
    const std::string arg = argv[i];
    // Returns before reading later arguments and before validate, so no later option can block
    // help or version.
    if (arg == "--help" || arg == "-h") {
      config.show_help = true;
      return config;
    }
    if (arg == "--version" || arg == "-v") {
      config.show_version = true;
      return config;
    }
    if (arg == "--no-color") {
      config.no_color = true;
    } else if (arg == "--force-scalar") {
      config.force_scalar = true;
    } else if (arg == "--quiet" || arg == "-q") {
      config.quiet = true;
    } else if (arg == "--auto-size") {
      config.auto_size = true;
    } else if (arg == "--no-auto-size") {
      config.auto_size = false;
    } else if (arg == "--no-warmup") {
      config.warmup = false;
    } else if (arg == "--high-priority") {
      config.high_priority = true;
    } else if (arg == "--submit") {
      config.submit = SubmitChoice::Yes;
    } else if (arg == "--no-submit") {
      config.submit = SubmitChoice::No;
    } else {
      bool known = false;
      try {
        known = apply_value_option(arg, config, plain_run);
      } catch (const std::exception& e) {
        config.valid = false;
        config.error_message = "Error parsing argument '" + arg + "': " + e.what();
        config.error_hint = option_error_hint(arg, i + 1 < argc ? argv[i + 1] : nullptr);
        return config;
      }
      if (!known) {
        config.valid = false;
        config.error_message = "Unknown argument: " + arg;
        config.error_hint = option_error_hint(arg, i + 1 < argc ? argv[i + 1] : nullptr);
        return config;
      }
      // valid can only be false here after --socket with a negative number.
      if (!config.valid) return config;
    }
  }
  if (plain_run) config.full_suite = true;
  std::string message;
  if (!config.validate(message)) {
    config.valid = false;
    config.error_message = message;
  }
  return config;
}

// Inserts program_name in the first line and in each example line.
std::string usage_text(const std::string& program_name) {
  std::ostringstream out;
  out << "Usage: " << program_name << " [options]\n"
      << "\n"
         "Running without any options will execute the FULL BENCHMARK SUITE:\n"
         "  - Warmup (2 seconds)\n"
         "  - Compute test (--mode=compute)\n"
         "  - Precision test (--precision=all)\n"
         "  - Memory bandwidth test (--mode=mem)\n"
         "  - Stencil test (--mode=stencil)\n"
         "  - Cache test (--mode=cache)\n"
         "  Results will be submitted to the server after completion.\n"
         "\n"
         "Options:\n"
         "  --mode=MODE       Benchmark mode: mem, stencil, matmul3d, compute, cache\n"
         "                    (default: mem)\n"
         "  --size=NxNxN      3D array size (overrides auto-size)\n"
         "  --auto-size       Auto-detect optimal size based on RAM (default: on)\n"
         "  --no-auto-size    Disable auto-size, use default 128x128x128\n"
         "  --threads=N       Number of threads, 0=auto (default: auto)\n"
         "  --time=T          Minimum measurement time in seconds (default: 3.0)\n"
         "  --precision=P     Precision: float, double, fp64, fp16, int8, fp4, all\n"
         "                    (default: float)\n"
         "  --repeats=N       Number of measurement repeats (default: 5)\n"
         "  --output=FORMAT   Output format: text, json, csv (default: text)\n"
         "  --socket=N        Run benchmark only on CPU socket N (0-based)\n"
         "                    By default, all sockets are used\n"
         "  --no-color        Disable colored output in comparison table\n"
         "  --force-scalar    Force scalar (non-SIMD) kernel implementations\n"
         "  --quiet           Suppress progress output, show only final results\n"
         "  --no-warmup       Skip CPU warmup phase before measurements\n"
         "  --high-priority   Set process to high priority for more accurate results\n"
         "  --version         Show version, build date, and compiler information\n"
         "  --help            Show this help message\n"
         "  --submit          Submit the results without asking (scripts, fleets)\n"
         "  --no-submit       Do not submit and do not ask\n"
         "  --nickname=NAME   Nickname for submitted results (default: asked, or Anonymous)\n"
         "  --results-url=URL Results server base URL (overrides VANTOREL_RESULTS_URL)\n"
         "  --compare=FILE    After the report, compare with a saved --output=json report\n"
         "  --compare=server  Compare with the server's results of this processor model\n"
         "  --fail-below=PERCENT\n"
         "                    Exit with code 5 when a figure is below PERCENT% of the\n"
         "                    baseline, or when the comparison cannot be made\n"
         "\n"
         "Precision Types:\n"
         "  float   - 32-bit single precision (4 bytes)\n"
         "  double  - 64-bit double precision (8 bytes)\n"
         "  fp64    - 64-bit double precision (8 bytes)\n"
         "  fp16    - 16-bit half precision (2 bytes, native or emulated)\n"
         "  int8    - 8-bit integer (1 byte, reports GOPS instead of GFLOPS)\n"
         "  fp4     - 4-bit float emulation (0.5 bytes, 2 values per byte)\n"
         "  all     - Run benchmarks for all precision types and show comparison\n"
         "\n"
         "Multi-Socket Systems:\n"
         "  By default, benchmarks use all available CPU sockets.\n"
         "  Use --socket=N to run on a specific socket only.\n"
         "  Example: --socket=0 runs only on the first CPU socket.\n"
         "\n"
         "Examples:\n"
      << "  " << program_name << "                                    # Run full benchmark suite\n"
      << "  " << program_name << " --mode=stencil --size=256x256x256\n"
      << "  " << program_name << " --mode=matmul3d --precision=fp16 --threads=4\n"
      << "  " << program_name << " --precision=all --output=json\n"
      << "  " << program_name << " --precision=all --no-color\n"
      << "  " << program_name << " --mode=compute --socket=0          # Test only first CPU\n";
  return out.str();
}

void print_usage(const std::string& program_name) { std::cout << usage_text(program_name); }

std::string version_string() {
  std::ostringstream out;
  out << "CPU Benchmark v1.0.0 (built " << __DATE__ << " " << __TIME__ << " with "
      << compiler_name_and_version();
#if defined(__VERSION__)
  out << " (" << __VERSION__ << ")";
#endif
  out << ")";
  return out.str();
}

// submission_block_reason checks the same conditions in the same order and returns an empty string
// exactly when this returns true. Full-suite runs never have precision_specified set. Options such
// as --mode, --socket and --high-priority do not block submission.
bool submission_allowed(const BenchConfig& config) {
  return !config.threads_specified && !config.time_specified && !config.repeats_specified &&
         !config.size_specified && !config.force_scalar && config.warmup &&
         (config.full_suite || !config.precision_specified);
}

std::string submission_block_reason(const BenchConfig& config) {
  if (config.threads_specified) return "custom --threads specified";
  if (config.time_specified) return "custom --time specified";
  if (config.repeats_specified) return "custom --repeats specified";
  if (config.size_specified) return "custom --size specified";
  if (config.force_scalar) return "--force-scalar enabled";
  if (!config.warmup) return "--no-warmup enabled";
  if (config.precision_specified)
    return "single precision mode (use --precision=all for submission)";
  return "";
}

// Rethrows with fixed messages, so error text does not depend on the library's wording. stoi
// itself skips leading whitespace and stops at the first non-digit, so "4abc" reads as 4.
int string_to_int(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoi argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoi argument out of range");
  }
}

double string_to_double(const std::string& text) {
  try {
    return std::stod(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stod argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stod argument out of range");
  }
}

// Counts must read the same as on platforms whose unsigned long is 32 bits wide, so the strtoul
// rules are applied at that width instead of through the 64-bit library call.
std::uint32_t string_to_ulong32(const std::string& text) {
  std::size_t pos = 0;
  // strtoul skips what isspace accepts in the "C" locale.
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  // After whitespace and an optional sign, a digit must follow. An empty text, a lone "+" or " x"
  // throws invalid_argument.
  if (pos >= text.size() || std::isdigit(static_cast<unsigned char>(text[pos])) == 0) {
    throw std::invalid_argument("invalid stoul argument");
  }
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t magnitude = 0;
  for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0; ++pos) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    // The check after every digit keeps the magnitude below ten times 2^32, so the 64-bit
    // accumulator never overflows.
    if (magnitude > kMax32) throw std::out_of_range("stoul argument out of range");
  }
  const auto value = static_cast<std::uint32_t>(magnitude);
  // Negation is done modulo 2^32, as strtoul does at that width: 0u - 1 is 4294967295.
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

}  // namespace vantorel
