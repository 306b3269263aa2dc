#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vantorel {

// What a result's "conditions" member says, as stored: the figures of each phase and whether
// any phase was disturbed, decided here from the figures by the client's own limits.
struct ResultConditions {
  bool disturbed = false;
  std::string text;  // {"disturbed":..,"phases":[..]}, compact; empty: the document had none
};

// Most phases a document may list (a compute run has four, a precision run five).
inline constexpr std::size_t kMaxConditionPhases = 16;

// Reads the optional "conditions" member of a submitted document: an object whose "phases"
// array holds objects with a "phase" name and the figures "processors", "others_percent",
// "steal_percent" (0 to 100), "clock_before_mhz", "clock_after_mhz" (above 0) and
// "spread_percent" (0 or more), each a number or null. Members beyond these are dropped; the
// ratio and the flags are recomputed. Returns the refusal text for a malformed member.
std::optional<std::string> read_conditions(const nlohmann::json& document, ResultConditions& out);

// The title of a disturbed result's badge: each disturbed phase of stored conditions text with
// its figures, e.g. "Measured while disturbed. Single-Core: other work 48%; L2: repeats
// spread 40%". Empty for text without a disturbed phase.
std::string conditions_note(const std::string& conditions_text);

}  // namespace vantorel
