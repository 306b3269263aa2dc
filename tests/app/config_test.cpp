/*
 * Checks the command-line parser and the helpers around it by feeding argument lists through
 * parse_command_line and comparing the resulting BenchConfig, or its error_message and error_hint,
 * with expected values. Accepted cases start from a default-constructed record and apply a lambda
 * that sets only the fields that should change. The whole record is then compared as describe()
 * text, so any field changed by mistake shows up. Further tests fix the GridSize overflow checks,
 * the enumeration name tables, the submission rule, the exact help and version text, the
 * string-to-number wrappers, edit distance and the "Did you mean" hints, whose option list is read
 * back from usage_text itself.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/topology.hpp"

namespace vantorel {
namespace {

// Builds argv the way main receives it: the program name, each argument, then a null terminator.
// argc counts the name but not the terminator, so two arguments give argc 3. The c_str pointers
// borrow from args, which outlives the call.
BenchConfig parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"vantorel"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size() + 1), argv.data());
}

// Every field in one text, so that a mismatch shows which fields differ.
std::string describe(const BenchConfig& c) {
  // Enums are printed as their integer values, so a mismatch names the field and both numbers
  // without needing name tables.
  std::ostringstream out;
  out << "mode=" << static_cast<int>(c.mode) << " size=" << c.size.Nx << "," << c.size.Ny << ","
      << c.size.Nz << " threads=" << c.threads << " min_time=" << c.min_time
      << " precision=" << static_cast<int>(c.precision) << " repeats=" << c.repeats
      << " output=" << static_cast<int>(c.output) << " socket=" << c.socket
      << " compare_all=" << c.compare_all << " no_color=" << c.no_color
      << " force_scalar=" << c.force_scalar << " quiet=" << c.quiet << " auto_size=" << c.auto_size
      << " size_specified=" << c.size_specified << " warmup=" << c.warmup
      << " high_priority=" << c.high_priority << " full_suite=" << c.full_suite
      << " selected_socket=" << c.selected_socket << " threads_specified=" << c.threads_specified
      << " time_specified=" << c.time_specified << " repeats_specified=" << c.repeats_specified
      << " precision_specified=" << c.precision_specified << " valid=" << c.valid
      << " show_help=" << c.show_help << " show_version=" << c.show_version << " error_message='"
      << c.error_message << "'";
  return out.str();
}

// Joins the arguments with single spaces for SCOPED_TRACE labels. An empty list gets a visible
// placeholder so the no-argument case can still be told apart in failure output.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text.empty() ? "(no arguments)" : text;
}

// The expectations show which options count as running the full suite. With no options, or only
// display and placement options such as --no-color, --socket, --output, --quiet or --force-scalar,
// full_suite stays true. Any of --mode, --size, --precision, --threads, --time, --repeats, --help
// or --version leaves it false. When an option is given twice, the later value wins:
// --no-auto-size then --auto-size ends at the default, and --mode=cache then --mode=stencil ends
// at Stencil.
TEST(ParseCommandLine, AcceptedArgumentsSetExactlyTheirFields) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(BenchConfig&)> expect;  // applied to a default record
  };
  const Case cases[] = {
      {{}, [](BenchConfig& c) { c.full_suite = true; }},
      {{"--no-color"}, [](BenchConfig& c) { c.no_color = c.full_suite = true; }},
      {{"--socket=1"},
       [](BenchConfig& c) {
         // A socket choice is recorded twice, as the number in socket and as the flag
         // selected_socket; the flag lets socket 0 be told apart from no choice.
         c.socket = c.selected_socket = 1;
         c.full_suite = true;
       }},
      {{"--socket= +2"},
       [](BenchConfig& c) {
         // The value " +2" is accepted as 2. Leading whitespace and a plus sign pass, following
         // the std::stoi rules.
         c.socket = c.selected_socket = 2;
         c.full_suite = true;
       }},
      {{"--output=json"},
       [](BenchConfig& c) {
         c.output = OutputFormat::Json;
         c.full_suite = true;
       }},
      {{"--quiet", "-q", "--force-scalar", "--no-warmup", "--high-priority", "--no-auto-size"},
       [](BenchConfig& c) {
         // -q and --quiet both set quiet, and giving it twice is harmless. --no-warmup and
         // --no-auto-size clear two fields that default to true.
         c.quiet = c.force_scalar = c.high_priority = c.full_suite = true;
         c.warmup = c.auto_size = false;
       }},
      {{"--no-auto-size", "--auto-size"}, [](BenchConfig& c) { c.full_suite = true; }},
      {{"--mode=compute"}, [](BenchConfig& c) { c.mode = BenchMode::Compute; }},
      {{"--mode=cache", "--mode=stencil"}, [](BenchConfig& c) { c.mode = BenchMode::Stencil; }},
      {{"--mode=matmul3d", "--size=64x64x8"},
       [](BenchConfig& c) {
         // Matmul3D only needs Nx equal to Ny; Nz may differ, here 8 against 64.
         c.mode = BenchMode::Matmul3D;
         c.size = {64, 64, 8};
         c.size_specified = true;
       }},
      {{"--mode=stencil", "--size=3x3x3"},
       [](BenchConfig& c) {
         // 3x3x3 is the smallest grid stencil mode accepts; one fewer in any dimension is refused
         // below.
         c.mode = BenchMode::Stencil;
         c.size = {3, 3, 3};
         c.size_specified = true;
       }},
      {{"--size=256x128x64junk"},
       [](BenchConfig& c) {
         // Text after the third number is ignored, so "256x128x64junk" gives 256, 128, 64. A
         // missing third number is refused instead.
         c.size = {256, 128, 64};
         c.size_specified = true;
       }},
      {{"--precision=FP16"},
       [](BenchConfig& c) {
         // The command line matches precision names without regard to case ("FP16"), unlike
         // parse_precision on its own, which expects lower case.
         c.precision = PrecisionType::FP16;
         c.precision_specified = true;
       }},
      {{"--precision=ALL"},
       [](BenchConfig& c) {
         // "all" in any case sets compare_all and precision FP64 but leaves precision_specified
         // false, so the submission rule does not treat it as a single precision.
         c.precision = PrecisionType::FP64;
         c.compare_all = true;
       }},
      {{"--precision=int8", "--precision=all"},
       [](BenchConfig& c) {
         // A later "all" replaces an earlier single precision and also clears precision_specified,
         // so the int8 choice leaves no trace.
         c.precision = PrecisionType::FP64;
         c.compare_all = true;
       }},
      {{"--precision=all", "--precision=Double"},
       [](BenchConfig& c) {
         // In the other order, a later named precision clears compare_all and sets
         // precision_specified again.
         c.precision = PrecisionType::Double;
         c.precision_specified = true;
       }},
      {{"--threads=0"}, [](BenchConfig& c) { c.threads_specified = true; }},
      {{"--threads= +1xyz"},
       [](BenchConfig& c) {
         // " +1xyz" reads as 1: leading space, sign and trailing junk pass as with std::stoul.
         // --threads=0 above only sets threads_specified, because 0 is already the default value.
         c.threads = 1;
         c.threads_specified = true;
       }},
      {{"--time=0.25"},
       [](BenchConfig& c) {
         c.min_time = 0.25;
         c.time_specified = true;
       }},
      {{"--repeats=100000"},
       [](BenchConfig& c) {
         // 100000 is the largest repeat count accepted; 100001 is refused in the next test.
         c.repeats = 100000;
         c.repeats_specified = true;
       }},
      // A leading minus negates modulo 2^32, as a 32-bit strtoul does.
      {{"--repeats=-4294967295"},
       [](BenchConfig& c) {
         // Worked: 4294967295 negated modulo 2^32 is 4294967296 - 4294967295 = 1, which lies in
         // range.
         c.repeats = 1;
         c.repeats_specified = true;
       }},
      {{"--help", "--bogus"}, [](BenchConfig& c) { c.show_help = true; }},
      {{"-h"}, [](BenchConfig& c) { c.show_help = true; }},
      {{"-v", "--mode=Bad", "--help"}, [](BenchConfig& c) { c.show_version = true; }},
      {{"--version"}, [](BenchConfig& c) { c.show_version = true; }},
  };
  // Each case builds a fresh default record, lets the lambda edit it, and compares the whole text.
  // The case without arguments therefore also pins every default value.
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    BenchConfig expected;
    c.expect(expected);
    // "--help --bogus" is valid while "--bogus --help" is refused below. Parsing stops at the
    // first --help or -v, and an earlier bad argument fails before it is reached.
    EXPECT_EQ(describe(parse(c.args)), describe(expected));
  }
}

// Refusals clear valid and keep show_help false, and each leaves exactly one message. Mode and
// output values are matched as given ("Stencil" and "JSON" fail), while a bad precision is
// reported lower-cased ("quad"). Malformed text is wrapped as "Error parsing argument '...'", but
// range checks give bare messages. Time is checked before repeats. Worked overflows: 2^62 elements
// times 4 bytes, or 2^61 times 8 bytes with all precisions, both reach 2^64. 2000000000000000000
// times 4 bytes is 8e18 and still fits, but three arrays need 2.4e19 and do not.
TEST(ParseCommandLine, RefusesWithOneMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--mode=Stencil"}, "Error parsing argument '--mode=Stencil': Invalid mode: Stencil"},
      {{"--mode=fast"}, "Error parsing argument '--mode=fast': Invalid mode: fast"},
      {{"--output=xml"}, "Error parsing argument '--output=xml': Invalid output format: xml"},
      {{"--output=JSON"}, "Error parsing argument '--output=JSON': Invalid output format: JSON"},
      {{"--precision=Quad"},
       "Error parsing argument '--precision=Quad': Invalid precision: quad. Valid values: float, "
       "double, fp64, fp16, int8, fp4"},
      {{"--size=256x256"},
       "Error parsing argument '--size=256x256': Invalid size format. Expected NxNxN"},
      {{"--size=256X256X256"},
       "Error parsing argument '--size=256X256X256': Invalid size format. Expected NxNxN"},
      {{"--size=99999999999999999999x1x1"},
       "Error parsing argument '--size=99999999999999999999x1x1': Invalid size format. Expected "
       "NxNxN"},
      {{"--size=0x10x10"}, "Size dimensions must be greater than 0"},
      {{"--size=4294967296x4294967296x2"},
       "Size overflow: the specified dimensions are too large. Size overflow: Nx * Ny exceeds "
       "SIZE_MAX (4294967296 * 4294967296)"},
      {{"--size=4294967296x4294967295x2"},
       "Size overflow: the specified dimensions are too large. Size overflow: Nx * Ny * Nz "
       "exceeds SIZE_MAX (4294967296 * 4294967295 * 2)"},
      // Stream input reads "-1" as 2^64 - 1; it must not get past validation.
      {{"--size=-1x1x1"}, "Size dimensions must be greater than 0"},
      {{"--mode=stencil", "--size=64x-64x64"}, "Size dimensions must be greater than 0"},
      {{"--size=4611686018427387904x1x1"},
       "Size overflow: the specified dimensions are too large. Size overflow: total_bytes "
       "exceeds SIZE_MAX (4611686018427387904 * 4 bytes)"},
      {{"--precision=all", "--size=2305843009213693952x1x1"},
       "Size overflow: the specified dimensions are too large. Size overflow: total_bytes "
       "exceeds SIZE_MAX (2305843009213693952 * 8 bytes)"},
      {{"--size=2000000000000000000x1x1"},
       "Size overflow: the specified dimensions are too large. Memory requirement overflow: 3 "
       "arrays * 8000000000000000000 bytes"},
      {{"--mode=stencil", "--size=2x64x64"}, "Stencil mode requires minimum size 3x3x3"},
      {{"--mode=stencil", "--size=64x64x2"}, "Stencil mode requires minimum size 3x3x3"},
      {{"--mode=stencil", "--size=0x64x64"}, "Size dimensions must be greater than 0"},
      {{"--mode=matmul3d", "--size=64x32x8"},
       "Matmul3D mode requires square matrices (Nx must equal Ny)"},
      {{"--time=0"}, "Minimum time must be greater than 0"},
      {{"--time=-1"}, "Minimum time must be greater than 0"},
      {{"--time=nan"}, "Minimum time must be greater than 0"},
      {{"--time=0", "--repeats=0"}, "Minimum time must be greater than 0"},
      {{"--repeats=0"}, "Repeats must be greater than 0"},
      {{"--repeats=-1"}, "Repeat count exceeds maximum allowed (100000)"},
      {{"--repeats=100001"}, "Repeat count exceeds maximum allowed (100000)"},
      {{"--time=abc"}, "Error parsing argument '--time=abc': invalid stod argument"},
      {{"--time=1e999"}, "Error parsing argument '--time=1e999': stod argument out of range"},
      {{"--socket=-1"}, "Socket number must be non-negative"},
      {{"--socket=-1", "--help"}, "Socket number must be non-negative"},
      {{"--socket=x"}, "Error parsing argument '--socket=x': invalid stoi argument"},
      {{"--socket=2147483648"},
       "Error parsing argument '--socket=2147483648': stoi argument out of range"},
      {{"--threads=abc"}, "Error parsing argument '--threads=abc': invalid stoul argument"},
      {{"--threads="}, "Error parsing argument '--threads=': invalid stoul argument"},
      {{"--threads=--1"}, "Error parsing argument '--threads=--1': invalid stoul argument"},
      {{"--threads=4294967296"},
       "Error parsing argument '--threads=4294967296': stoul argument out of range"},
      {{"--repeats=-4294967296"},
       "Error parsing argument '--repeats=-4294967296': stoul argument out of range"},
      {{"--mode"}, "Unknown argument: --mode"},
      {{"--socket", "1"}, "Unknown argument: --socket"},
      {{"mem"}, "Unknown argument: mem"},
      {{"--bogus", "--help"}, "Unknown argument: --bogus"},
      {{"--bogus", "--mode=Bad"}, "Unknown argument: --bogus"},
      {{"--mode=Bad", "--bogus"}, "Error parsing argument '--mode=Bad': Invalid mode: Bad"},
  };
  // For every refusal, the message must equal the expected text exactly, and valid and show_help
  // must both stay false.
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const BenchConfig config = parse(c.args);
    EXPECT_FALSE(config.valid);
    EXPECT_EQ(config.error_message, c.message);
    EXPECT_FALSE(config.show_help);
  }
  // Large but with a byte count: refused later by the memory check, not here.
  EXPECT_TRUE(parse({"--size=1000000x1000000x1000"}).valid);
}

// The thread limit is four per logical processor. The limit itself is accepted, one more is
// refused, and "-1" wraps to 4294967295, which is far above any limit.
TEST(ParseCommandLine, ThreadLimitIsFourPerLogicalProcessor) {
  // Computed in 64-bit unsigned so the product and limit + 1 do not wrap.
  const std::uint64_t limit = 4ull * logical_processor_count();
  const std::string refusal =
      "Thread count exceeds maximum allowed (" + std::to_string(limit) + ")";
  struct Case {
    std::string arg;
    std::string message;
  };
  const Case cases[] = {
      {"--threads=" + std::to_string(limit), ""},
      {"--threads=" + std::to_string(limit + 1), refusal},
      // "-1" reads as 4294967295 and is refused, not taken as "auto".
      {"--threads=-1", refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const BenchConfig config = parse({c.arg});
    // A case is expected to be valid exactly when its message is empty, and an accepted run leaves
    // error_message empty.
    EXPECT_EQ(config.valid, c.message.empty());
    EXPECT_EQ(config.error_message, c.message);
  }
}

// total_elements multiplies the dimensions and throws overflow_error naming the step that
// overflowed. A zero anywhere gives 0 with no error, even when Nx * Ny alone would overflow.
// Worked: 4294967296 * 4294967295 = 2^64 - 2^32 = 18446744069414584320, which fits. 2^32 * 2^32 =
// 2^64 fails at the first step. 65536 * 65536 = 2^32 fits, and times 2^32 fails at the second.
TEST(GridSize, TotalElementsChecksOverflow) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    GridSize size;
    std::uint64_t total;
    std::string overflow;  // empty when no overflow is expected
  };
  const Case cases[] = {
      {{128, 128, 128}, 2097152, ""},
      {{0, 5, 5}, 0, ""},
      {{kMax, kMax, 0}, 0, ""},
      {{kMax, 1, 1}, kMax, ""},
      {{4294967296, 4294967295, 1}, 18446744069414584320ull, ""},
      {{4294967296, 4294967296, 1},
       0,
       "Size overflow: Nx * Ny exceeds SIZE_MAX (4294967296 * 4294967296)"},
      {{65536, 65536, 4294967296},
       0,
       "Size overflow: Nx * Ny * Nz exceeds SIZE_MAX (65536 * 65536 * 4294967296)"},
  };
  for (const auto& c : cases) {
    // to_string labels the case; it is safe to call on sizes whose product overflows.
    SCOPED_TRACE(c.size.to_string());
    if (c.overflow.empty()) {
      EXPECT_EQ(c.size.total_elements(), c.total);
      continue;
    }
    // Returning normally is a failure here; only overflow_error is caught, so any other exception
    // ends the test with an error.
    try {
      (void)c.size.total_elements();
      ADD_FAILURE() << "no overflow reported";
    } catch (const std::overflow_error& e) {
      EXPECT_EQ(std::string(e.what()), c.overflow);
    }
  }
}

// Dimensions print as plain decimals joined by a lower-case x, including zero and the full 64-bit
// maximum.
TEST(GridSize, ToStringJoinsPlainDecimalsWithX) {
  EXPECT_EQ((GridSize{128, 64, 3}.to_string()), "128x64x3");
  EXPECT_EQ((GridSize{18446744073709551615ull, 0, 1}.to_string()), "18446744073709551615x0x1");
}

// One integer is cast to both enums. Modes have names for 0 to 4 and precisions for 0 to 5, so 5
// is "unknown" only as a mode, and -1 and 6 are "unknown" for both. The display name takes a flag
// that changes only the FP16 label ("emulated" when true); FP4 is always shown as emulated.
TEST(EnumerationNames, MatchTheirTables) {
  struct Case {
    int value;
    std::string mode;
    std::string key;
    std::string label_emulated;
    std::string label_native;
  };
  const Case cases[] = {
      {0, "mem", "float", "float", "float"},
      {1, "stencil", "double", "double", "double"},
      {2, "matmul3d", "fp64", "FP64", "FP64"},
      {3, "compute", "fp16", "FP16 (emulated)", "FP16 (native)"},
      {4, "cache", "int8", "INT8", "INT8"},
      {5, "unknown", "fp4", "FP4 (emulated)", "FP4 (emulated)"},
      {-1, "unknown", "unknown", "unknown", "unknown"},
      {6, "unknown", "unknown", "unknown", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto type = static_cast<PrecisionType>(c.value);
    EXPECT_EQ(mode_name(static_cast<BenchMode>(c.value)), c.mode);
    EXPECT_EQ(precision_name(type), c.key);
    EXPECT_EQ(precision_display_name(type, true), c.label_emulated);
    EXPECT_EQ(precision_display_name(type, false), c.label_native);
  }
}

// parse_precision and parse_mode are case-sensitive and do not know "all". The case folding and
// the "all" choice seen in parse_command_line happen there, before these functions are called.
TEST(ParsePrecision, ExpectsLowerCaseText) {
  EXPECT_EQ(parse_precision("fp4"), PrecisionType::FP4);
  EXPECT_THROW(parse_precision("FP4"), std::invalid_argument);
  EXPECT_THROW(parse_precision("all"), std::invalid_argument);
  EXPECT_THROW(parse_mode("Mem"), std::invalid_argument);
}

// The block reasons are checked in a fixed order: threads, time, repeats, size, force-scalar,
// no-warmup, then single precision. Each case also adds the option checked next, so the expected
// reason shows which check wins. Mode, "all" and display or placement options never block.
TEST(SubmissionRule, RuleAndFirstBlockingReason) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;  // empty: submission allowed
  };
  const Case cases[] = {
      {{}, ""},
      {{"--mode=compute"}, ""},
      {{"--precision=all"}, ""},
      {{"--no-color", "--quiet", "--high-priority", "--no-auto-size", "--socket=0", "--output=csv"},
       ""},
      {{"--threads=1", "--time=1", "--no-warmup"}, "custom --threads specified"},
      {{"--time=1", "--repeats=1"}, "custom --time specified"},
      {{"--repeats=1", "--size=8x8x8"}, "custom --repeats specified"},
      {{"--size=8x8x8", "--force-scalar"}, "custom --size specified"},
      {{"--force-scalar", "--no-warmup"}, "--force-scalar enabled"},
      {{"--no-warmup", "--precision=fp16"}, "--no-warmup enabled"},
      {{"--precision=fp16"}, "single precision mode (use --precision=all for submission)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const BenchConfig config = parse(c.args);
    // ASSERT rather than EXPECT: the submission result of a refused record would mean nothing.
    ASSERT_TRUE(config.valid) << config.error_message;
    EXPECT_EQ(submission_allowed(config), c.reason.empty());
    EXPECT_EQ(submission_block_reason(config), c.reason);
  }
}

// With full_suite set, a named precision alone does not block, but a custom thread count still
// does.
TEST(SubmissionRule, FullSuiteIgnoresANamedPrecisionButNothingElse) {
  BenchConfig config;
  config.full_suite = true;
  config.precision_specified = true;
  EXPECT_TRUE(submission_allowed(config));
  config.threads_specified = true;
  EXPECT_FALSE(submission_allowed(config));
}

// The help text must match byte for byte. The program name given to usage_text fills the Usage
// line and each example, and every line, including the last, ends with a newline.
TEST(Usage, HelpTextLineByLine) {
  const std::string program = "./build/vantorel";
  const std::vector<std::string> lines = {
      "Usage: " + program + " [options]",
      "",
      "Running without any options will execute the FULL BENCHMARK SUITE:",
      "  - Warmup (2 seconds)",
      "  - Compute test (--mode=compute)",
      "  - Precision test (--precision=all)",
      "  - Memory bandwidth test (--mode=mem)",
      "  - Stencil test (--mode=stencil)",
      "  - Cache test (--mode=cache)",
      "  Results will be submitted to the server after completion.",
      "",
      "Options:",
      "  --mode=MODE       Benchmark mode: mem, stencil, matmul3d, compute, cache",
      "                    (default: mem)",
      "  --size=NxNxN      3D array size (overrides auto-size)",
      "  --auto-size       Auto-detect optimal size based on RAM (default: on)",
      "  --no-auto-size    Disable auto-size, use default 128x128x128",
      "  --threads=N       Number of threads, 0=auto (default: auto)",
      "  --time=T          Minimum measurement time in seconds (default: 3.0)",
      "  --precision=P     Precision: float, double, fp64, fp16, int8, fp4, all",
      "                    (default: float)",
      "  --repeats=N       Number of measurement repeats (default: 5)",
      "  --output=FORMAT   Output format: text, json, csv (default: text)",
      "  --socket=N        Run benchmark only on CPU socket N (0-based)",
      "                    By default, all sockets are used",
      "  --no-color        Disable colored output in comparison table",
      "  --force-scalar    Force scalar (non-SIMD) kernel implementations",
      "  --quiet           Suppress progress output, show only final results",
      "  --no-warmup       Skip CPU warmup phase before measurements",
      "  --high-priority   Set process to high priority for more accurate results",
      "  --version         Show version, build date, and compiler information",
      "  --help            Show this help message",
      "  --submit          Submit the results without asking (scripts, fleets)",
      "  --no-submit       Do not submit and do not ask",
      "  --nickname=NAME   Nickname for submitted results (default: asked, or Anonymous)",
      "  --results-url=URL Results server base URL (overrides VANTOREL_RESULTS_URL)",
      "  --compare=FILE    After the report, compare with a saved --output=json report",
      "  --compare=server  Compare with the server's results of this processor model",
      "  --fail-below=PERCENT",
      "                    Exit with code 5 when a figure is below PERCENT% of the",
      "                    baseline, or when the comparison cannot be made",
      "",
      "Precision Types:",
      "  float   - 32-bit single precision (4 bytes)",
      "  double  - 64-bit double precision (8 bytes)",
      "  fp64    - 64-bit double precision (8 bytes)",
      "  fp16    - 16-bit half precision (2 bytes, native or emulated)",
      "  int8    - 8-bit integer (1 byte, reports GOPS instead of GFLOPS)",
      "  fp4     - 4-bit float emulation (0.5 bytes, 2 values per byte)",
      "  all     - Run benchmarks for all precision types and show comparison",
      "",
      "Multi-Socket Systems:",
      "  By default, benchmarks use all available CPU sockets.",
      "  Use --socket=N to run on a specific socket only.",
      "  Example: --socket=0 runs only on the first CPU socket.",
      "",
      "Examples:",
      "  " + program + "                                    # Run full benchmark suite",
      "  " + program + " --mode=stencil --size=256x256x256",
      "  " + program + " --mode=matmul3d --precision=fp16 --threads=4",
      "  " + program + " --precision=all --output=json",
      "  " + program + " --precision=all --no-color",
      "  " + program + " --mode=compute --socket=0          # Test only first CPU",
  };
  // Guards the expected list itself, so a line dropped or added while editing it is caught before
  // the text comparison.
  ASSERT_EQ(lines.size(), 63u);
  std::string expected;
  // Rebuilds the exact output: every line, including the empty ones and the last, gets a trailing
  // newline.
  for (const auto& line : lines) expected += line + "\n";
  EXPECT_EQ(usage_text(program), expected);
}

// The version line must be a single line with a fixed version number, a build stamp laid out like
// the standard __DATE__ and __TIME__ macros (day padded with a space), and a GCC or Clang
// three-part version followed by a parenthesised detail.
TEST(Version, LineHasVersionBuildStampAndCompiler) {
  const std::string line = version_string();
  const std::regex form(
      R"(CPU Benchmark v1\.0\.0 \(built [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} )"
      R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9] with (GCC|Clang) [0-9]+\.[0-9]+\.[0-9]+ \(.+\)\))");
  EXPECT_TRUE(std::regex_match(line, form)) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The wrappers keep the std::stoi, std::stod and std::stoul parsing rules: leading whitespace and
// a sign are allowed and trailing junk is ignored. Their error messages are fixed strings rather
// than library-dependent what() text. string_to_ulong32 works in a 32-bit range: "-1" wraps to
// 4294967295, and leading zeros do not count against the range.
TEST(Conversions, KeepTheStandardRulesWithPortableMessages) {
  EXPECT_EQ(string_to_int(" -42abc"), -42);
  EXPECT_EQ(string_to_double("1.5e3x"), 1500.0);
  EXPECT_EQ(string_to_ulong32("\t7"), 7u);
  EXPECT_EQ(string_to_ulong32("-1"), 4294967295u);
  EXPECT_EQ(string_to_ulong32("-0"), 0u);
  EXPECT_EQ(string_to_ulong32("00000000004294967295"), 4294967295u);
  struct Case {
    std::function<void()> convert;
    std::string message;
  };
  // Failure cases: out of range for the type, a sign with no digits, an empty string, a space
  // between the sign and the digits, and a leading letter.
  const Case cases[] = {
      {[] { string_to_int("-2147483649"); }, "stoi argument out of range"},
      {[] { string_to_int("+"); }, "invalid stoi argument"},
      {[] { string_to_double(""); }, "invalid stod argument"},
      {[] { string_to_ulong32("99999999999999999999999"); }, "stoul argument out of range"},
      {[] { string_to_ulong32("- 1"); }, "invalid stoul argument"},
      {[] { string_to_ulong32("x1"); }, "invalid stoul argument"},
  };
  // Each conversion must throw; the exact what() text is compared, so any std::exception type
  // passes if the message matches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.convert();
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// Submission options do not change the kind of run. full_suite is still decided by the other
// options, the later of --submit and --no-submit wins, the default choice is Ask, and
// submission_allowed stays true.
TEST(ParseCommandLine, SubmissionOptionsKeepTheRunKind) {
  struct Case {
    std::vector<std::string> args;
    SubmitChoice submit;
    std::string nickname;
    std::string results_url;
    bool full_suite;
  };
  const Case cases[] = {
      {{"--submit"}, SubmitChoice::Yes, "", "", true},
      {{"--no-submit", "--mode=cache"}, SubmitChoice::No, "", "", false},
      {{"--submit", "--no-submit"}, SubmitChoice::No, "", "", true},
      {{"--mode=cache", "--submit", "--nickname=me"}, SubmitChoice::Yes, "me", "", false},
      {{"--results-url=http://10.0.0.5:8080/bench"}, SubmitChoice::Ask, "",
       "http://10.0.0.5:8080/bench", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const BenchConfig config = parse(c.args);
    EXPECT_TRUE(config.valid) << config.error_message;
    EXPECT_EQ(config.submit, c.submit);
    EXPECT_EQ(config.nickname, c.nickname);
    EXPECT_EQ(config.results_url, c.results_url);
    EXPECT_EQ(config.full_suite, c.full_suite);
    EXPECT_TRUE(submission_allowed(config));
  }
}

TEST(ParseCommandLine, RefusesAResultsUrlTheClientCannotUse) {
  struct Case {
    std::string url;
    std::string hint;
  };
  const Case cases[] = {
      {"localhost:8080", "Did you mean --results-url=http://localhost:8080?"},
      {"http://host:99999", "Expected the form --results-url=http://HOST[:PORT][/PATH]"},
      {"host:99999", "Expected the form --results-url=http://HOST[:PORT][/PATH]"},
      {"x", "Did you mean --results-url=http://x?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const BenchConfig config = parse({"--results-url=" + c.url});
    EXPECT_FALSE(config.valid);
    EXPECT_EQ(config.error_message, "Error parsing argument '--results-url=" + c.url +
                                        "': Invalid results URL: " + c.url);
    EXPECT_EQ(config.error_hint, c.hint);
  }
}

// The expected values are plain Levenshtein distance, where insertion, deletion and substitution
// each cost 1. Swapping two adjacent letters costs 2, as "--sumbit" against "--submit" shows. Each
// pair is also checked reversed to require symmetry.
TEST(EditDistance, KnownAnswers) {
  struct Case {
    std::string a;
    std::string b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "abc", 0},
      {"kitten", "sitting", 3},
      {"flaw", "lawn", 2},
      {"--sumbit", "--submit", 2},
      {"--mod", "--mode", 1},
      {"mode=x", "--mode=x", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance);
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance);
  }
}

// option_error_hint gets the refused argument and the next one, or null. A value option written
// without "=" is joined with the next argument, unless that argument is empty or starts with '-',
// in which case a placeholder is shown. Near misses keep their value, a flag given a value is
// suggested without it, and a difference in letter case counts as a near miss. An argument that
// already holds "=" with a known name gets no hint, even when a next argument exists.
TEST(OptionErrorHint, SpaceFormsNearMissesAndFarMisses) {
  struct Case {
    std::vector<std::string> args;  // the refused argument, then the one after it, if any
    std::string hint;
  };
  const Case cases[] = {
      // A value option written with a space, or with nothing after it.
      {{"--mode", "compute"}, "Did you mean --mode=compute?"},
      {{"--threads", "4"}, "Did you mean --threads=4?"},
      {{"--results-url", "http://10.0.0.5:8080"},
       "Did you mean --results-url=http://10.0.0.5:8080?"},
      {{"--mode"}, "Did you mean --mode=MODE?"},
      {{"--mode", ""}, "Did you mean --mode=MODE?"},
      {{"--output", "--quiet"}, "Did you mean --output=FORMAT?"},
      {{"--socket", "-1"}, "Did you mean --socket=N?"},
      {{"--mod", "compute"}, "Did you mean --mode=compute?"},
      // Near misses: the value is kept.
      {{"--thread=4"}, "Did you mean --threads=4?"},
      {{"--nick-name=lab 7"}, "Did you mean --nickname=lab 7?"},
      {{"--results_url=http://h:1"}, "Did you mean --results-url=http://h:1?"},
      {{"mode=compute"}, "Did you mean --mode=compute?"},
      {{"--no-warmp"}, "Did you mean --no-warmup?"},
      {{"--sumbit"}, "Did you mean --submit?"},
      {{"--Quiet"}, "Did you mean --quiet?"},
      {{"--quiet=yes"}, "Did you mean --quiet?"},
      {{"--no-submit=1", "x"}, "Did you mean --no-submit?"},
      // Far misses and refused values of known options: nothing to suggest.
      {{"--bogus"}, ""},
      {{"--frobnicate=3"}, ""},
      {{"mem"}, ""},
      {{"-x"}, ""},
      {{"--quickly"}, ""},
      {{"--mode=Stencil"}, ""},
      {{"--threads=abc", "4"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Null stands for "no next argument", as when the refused option is last on the command line.
    const char* next = c.args.size() > 1 ? c.args[1].c_str() : nullptr;
    EXPECT_EQ(option_error_hint(c.args[0], next), c.hint);
  }
}

// Every option of the help text, misspelled by one letter, is suggested: the suggestions
// cannot fall behind the options.
TEST(OptionErrorHint, CoversEveryOptionOfTheHelp) {
  // Reads the real help text, so an option added to the help without a matching suggestion fails
  // here.
  std::istringstream help(usage_text("vantorel"));
  int options = 0;
  // Matches only lines that begin with exactly two spaces and "--"; indented continuation lines
  // and example lines are skipped. Group 2 records whether the option takes a value.
  const std::regex option_line("^  (--[a-z-]+)(=?)");
  for (std::string line; std::getline(help, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, option_line)) continue;
    ++options;
    const std::string name = match[1].str();
    // Dropping the last letter gives distance 1, for example "--quiet" becomes "--quie".
    const std::string typo = name.substr(0, name.size() - 1);
    // Value options are probed with "=v" appended, and the hint must keep that value.
    const bool value = !match[2].str().empty();
    SCOPED_TRACE(name);
    EXPECT_EQ(option_error_hint(value ? typo + "=v" : typo, nullptr),
              "Did you mean " + name + (value ? "=v" : "") + "?");
  }
  // A lower bound on the count keeps the test from passing when the pattern stops matching the
  // help layout.
  EXPECT_GE(options, 20);
}

// The hint belongs to the argument where parsing stopped. "--mode=fast --mode" gets no hint
// because the refused value comes first, and a validation failure such as --time=0 carries none.
TEST(ParseCommandLine, RefusalCarriesTheHintOfTheArgumentItStoppedAt) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string hint;
  };
  const Case cases[] = {
      {{"--mode", "compute"}, "Unknown argument: --mode", "Did you mean --mode=compute?"},
      {{"--quiet", "--thraeds=2", "--mode"},
       "Unknown argument: --thraeds=2",
       "Did you mean --threads=2?"},
      {{"--threads=8", "--mode"}, "Unknown argument: --mode", "Did you mean --mode=MODE?"},
      {{"--mode=fast", "--mode"}, "Error parsing argument '--mode=fast': Invalid mode: fast", ""},
      {{"--time=0"}, "Minimum time must be greater than 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const BenchConfig config = parse(c.args);
    EXPECT_FALSE(config.valid);
    EXPECT_EQ(config.error_message, c.message);
    EXPECT_EQ(config.error_hint, c.hint);
  }
}

}  // namespace
}  // namespace vantorel
