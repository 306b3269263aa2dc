#pragma once
#include <cstdint>
#include <string>

namespace vantorel {

// The run records every layer shares: what the command line asked for, named as the
// reports and payloads name it.
enum class BenchMode : std::int32_t { Mem = 0, Stencil = 1, Matmul3D = 2, Compute = 3, Cache = 4 };
enum class PrecisionType : std::int32_t {
  Float = 0,
  Double = 1,
  FP64 = 2,
  FP16 = 3,
  INT8 = 4,
  FP4 = 5
};
enum class OutputFormat : std::int32_t { Text = 0, Json = 1, Csv = 2 };
// The submission answer given on the command line; Ask keeps the questions.
enum class SubmitChoice : std::int32_t { Ask = 0, Yes = 1, No = 2 };

struct GridSize {
  std::uint64_t Nx = 128;
  std::uint64_t Ny = 128;
  std::uint64_t Nz = 128;

  // Product of the extents; 0 when any is 0; std::overflow_error when it does not fit.
  std::uint64_t total_elements() const;
  // "NxNyNz" joined by a lower-case x.
  std::string to_string() const;
  // The two sizing rules are defined with the auto-size in app/sizing.cpp.
  // Bytes of three arrays of this grid for auto-size (double arithmetic, truncated).
  std::uint64_t sizing_bytes(PrecisionType type) const;
  // Bytes of `arrays` arrays; throws std::invalid_argument / std::overflow_error.
  std::uint64_t memory_requirement(PrecisionType type, std::int32_t arrays) const;
};

struct BenchConfig {
  BenchMode mode = BenchMode::Mem;
  GridSize size{};
  std::uint32_t threads = 0;
  double min_time = 3.0;
  PrecisionType precision = PrecisionType::Float;
  std::uint32_t repeats = 5;
  OutputFormat output = OutputFormat::Text;
  std::int32_t socket = -1;
  bool compare_all = false;
  bool no_color = false;
  bool force_scalar = false;
  bool quiet = false;
  bool auto_size = true;
  bool size_specified = false;
  bool warmup = true;
  bool high_priority = false;
  bool full_suite = false;
  std::int32_t selected_socket = -1;
  bool threads_specified = false;
  bool time_specified = false;
  bool repeats_specified = false;
  bool precision_specified = false;
  bool valid = true;
  bool show_help = false;
  bool show_version = false;
  std::string error_message;
  // A second line for error_message, or empty: the spelling the user probably meant, or the
  // form a value must take.
  std::string error_hint;
  SubmitChoice submit = SubmitChoice::Ask;  // --submit / --no-submit
  std::string nickname;                     // --nickname=NAME; empty: asked, or Anonymous
  std::string results_url;                  // --results-url=URL; empty: environment or built-in
  // --compare=FILE or --compare=server: the baseline of the comparison printed after the
  // report; empty: no comparison.
  std::string compare;
  // --fail-below=PERCENT: a figure below this percent of the baseline's fails the run;
  // 0: not given.
  double fail_below = 0.0;

  // Runs the validation rules in order; on failure writes the message and returns false.
  // Defined with the command line in app/config.cpp: the thread limit needs the platform.
  bool validate(std::string& message) const;
};

std::string mode_name(BenchMode mode);
std::string precision_name(PrecisionType type);
std::string precision_display_name(PrecisionType type, bool fp16_emulated);

}  // namespace vantorel
