/*
 * Holds the one reference processor that scores are measured against. It turns a user's score into
 * a percentage difference from that reference, a three-way status, a one-line message and a JSON
 * member. compare_to_reference sets the status first and then builds the message from it with
 * format_reference_message, so the message always agrees with the status. format_reference_json
 * writes both, with the status spelled through status_text.
 */
#include "report/reference.hpp"

#include <cmath>
#include <sstream>

#include "report/text_format.hpp"
#include "core/json_escape.hpp"

namespace vantorel {

namespace {

const char* status_text(ComparisonStatus status) {
  switch (status) {
    case ComparisonStatus::Above: return "above";
    case ComparisonStatus::Below: return "below";
    case ComparisonStatus::Equal: return "equal";
  }
  // Reached only for a value outside the three named enumerators, which an enum class with an
  // int32 base can still hold.
  return "unknown";
}

}  // namespace

const ReferenceTable& reference_table() {
  // A function-local static, built on the first call. The fields follow ReferenceEntry's order:
  // name, vendor, cores, threads, score, single-thread GFLOPS, multi-thread GFLOPS, memory GB/s.
  static const ReferenceTable table{
      ReferenceEntry{"AMD Ryzen 5 5600", "AMD", 6, 12, 1000, 83.35, 141.42, 40.0}};
  return table;
}

ReferenceComparison compare_to_reference(std::int32_t user_score,
                                         const ReferenceEntry& reference) {
  ReferenceComparison comparison;
  comparison.available = true;
  comparison.reference_name = reference.name;
  comparison.reference_score = reference.score;
  comparison.user_score = user_score;
  // When the reference score is 0, the percentage stays 0.0 and the status becomes Equal.
  if (reference.score != 0) {
    // Widened so that extreme scores cannot overflow the subtraction.
    const std::int64_t difference =
        static_cast<std::int64_t>(user_score) - static_cast<std::int64_t>(reference.score);
    // For example, a user score of 1125 against 1000 gives 125 / 1000 × 100 = 12.5, which is
    // Above.
    comparison.percentage_difference =
        static_cast<double>(difference) / static_cast<double>(reference.score) * 100.0;
  }
  // The bounds are strict, so exactly +1.0 or -1.0 percent still counts as Equal.
  if (comparison.percentage_difference > 1.0) {
    comparison.status = ComparisonStatus::Above;
  } else if (comparison.percentage_difference < -1.0) {
    comparison.status = ComparisonStatus::Below;
  } else {
    comparison.status = ComparisonStatus::Equal;
  }
  comparison.message = format_reference_message(comparison);
  return comparison;
}

std::string format_reference_message(const ReferenceComparison& comparison) {
  if (!comparison.available) return "Reference comparison unavailable";
  // The absolute value is used because the words "faster" and "slower" carry the sign.
  const std::string magnitude = format_fixed(std::fabs(comparison.percentage_difference), 1);
  switch (comparison.status) {
    case ComparisonStatus::Above: return magnitude + "% faster than " + comparison.reference_name;
    case ComparisonStatus::Below: return magnitude + "% slower than " + comparison.reference_name;
    case ComparisonStatus::Equal: break;
  }
  return "Equal to " + comparison.reference_name;
}

std::string format_reference_json(const ReferenceComparison& comparison) {
  std::ostringstream out;
  out << "  \"reference_comparison\": {\n";
  out << "    \"available\": " << (comparison.available ? "true" : "false") << ",\n";
  // An unavailable comparison writes only "available" and a fixed message; no score members are
  // written.
  if (comparison.available) {
    out << "    \"reference_name\": \"" << json_escape(comparison.reference_name) << "\",\n";
    out << "    \"reference_score\": " << comparison.reference_score << ",\n";
    out << "    \"user_score\": " << comparison.user_score << ",\n";
    out << "    \"percentage_difference\": " << format_fixed(comparison.percentage_difference, 2)
        << ",\n";
    out << "    \"status\": \"" << status_text(comparison.status) << "\",\n";
    out << "    \"message\": \"" << json_escape(comparison.message) << "\"\n";
  } else {
    out << "    \"message\": \"Reference comparison unavailable\"\n";
  }
  out << "  }\n";
  return out.str();
}

}  // namespace vantorel
