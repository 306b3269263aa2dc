#pragma once
#include <cstdint>
#include <string>

namespace vantorel {

struct ReferenceEntry {
  std::string name;
  std::string vendor;
  std::int32_t cores = 0;
  std::int32_t threads = 0;
  std::int32_t score = 0;
  double single_thread_gflops = 0.0;
  double multi_thread_gflops = 0.0;
  double memory_bandwidth_gbs = 0.0;
};

// The processor every score is measured against; its score is 1000.
struct ReferenceTable {
  ReferenceEntry baseline;
};

enum class ComparisonStatus : std::int32_t { Above = 0, Below = 1, Equal = 2 };

struct ReferenceComparison {
  bool available = false;
  std::string reference_name;
  std::int32_t reference_score = 0;
  std::int32_t user_score = 0;
  double percentage_difference = 0.0;
  ComparisonStatus status = ComparisonStatus::Equal;
  std::string message;
};

// Process-wide, built on first use (thread-safe).
const ReferenceTable& reference_table();

// Within one percent either side of the reference counts as Equal.
ReferenceComparison compare_to_reference(std::int32_t user_score, const ReferenceEntry& reference);

// "12.5% slower than <name>", "1.1% faster than <name>", "Equal to <name>", or
// "Reference comparison unavailable".
std::string format_reference_message(const ReferenceComparison& comparison);

// The "reference_comparison" member of the single-run JSON document: from its key line at
// two spaces of indentation to its closing brace and line end, with no trailing comma.
std::string format_reference_json(const ReferenceComparison& comparison);

}  // namespace vantorel
