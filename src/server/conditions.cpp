/*
 * Checks and normalizes the optional conditions member of a submitted document, and turns the
 * stored form back into a short readable note. read_conditions checks each phase's figures through
 * figure and converts percentages to shares for disturbance_of and clock_ratio. It then stores a
 * compact JSON text holding the given figures, the recomputed clock ratio and the disturbed flags.
 * conditions_note reads that stored text and, for each phase flagged disturbed, lists the figures
 * that reached the core limits.
 */
#include "server/conditions.hpp"

#include <cmath>
#include <vector>

#include "core/measurement_conditions.hpp"

namespace vantorel {
namespace {

using nlohmann::json;

// The figure `name` of a phase: nothing for null or absent, else a number within [low, high].
std::optional<std::string> figure(const json& phase, const char* name, const std::string& where,
                                  double low, double high, bool low_open,
                                  std::optional<double>& value) {
  // value is cleared first, so a null, absent or refused figure never leaves an earlier value
  // behind. The return is the refusal text, or nullopt when the figure is accepted.
  value.reset();
  const auto found = phase.find(name);
  if (found == phase.end() || found->is_null()) return std::nullopt;
  const std::string path = "Member " + where + "." + name;
  if (!found->is_number()) return path + " must be a number or null";
  const double v = found->get<double>();
  // low_open makes the low bound exclusive, so a clock of 0 MHz is refused while 0 percent is
  // allowed. NaN and infinities are refused whatever the range.
  if (!std::isfinite(v) || v < low || v > high || (low_open && v <= low)) {
    return path + " is out of range";
  }
  value = v;
  return std::nullopt;
}

json optional_number(const std::optional<double>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

std::optional<std::string> read_conditions(const json& document, ResultConditions& out) {
  // out is reset first, so a document without conditions leaves disturbed false and text empty.
  out = ResultConditions{};
  const auto member = document.find("conditions");
  if (member == document.end()) return std::nullopt;
  if (!member->is_object()) return "Member conditions must be an object";
  const auto phases = member->find("phases");
  if (phases == member->end() || !phases->is_array()) {
    return "Member conditions.phases must be an array";
  }
  if (phases->size() > kMaxConditionPhases) {
    return "Member conditions.phases must hold at most " + std::to_string(kMaxConditionPhases) +
           " phases";
  }
  json stored_phases = json::array();
  for (std::size_t i = 0; i < phases->size(); ++i) {
    const json& phase = (*phases)[i];
    const std::string where = "conditions.phases[" + std::to_string(i) + "]";
    if (!phase.is_object()) return "Member " + where + " must be an object";
    const auto name = phase.find("phase");
    // The phase name must be a non-empty string of at most 40 bytes, as counted by size().
    if (name == phase.end() || !name->is_string() || name->get<std::string>().empty() ||
        name->get<std::string>().size() > 40) {
      return "Member " + where + ".phase must be a text of 1 to 40 characters";
    }
    std::optional<double> processors, others, steal, before, after, spread;
    // All six figures are read before any error is checked, and the first refusal in this list's
    // order is returned.
    for (const auto& error : {
             figure(phase, "processors", where, 0.0, 1048576.0, false, processors),
             figure(phase, "others_percent", where, 0.0, 100.0, false, others),
             figure(phase, "steal_percent", where, 0.0, 100.0, false, steal),
             figure(phase, "clock_before_mhz", where, 0.0, 100000.0, true, before),
             figure(phase, "clock_after_mhz", where, 0.0, 100000.0, true, after),
             figure(phase, "spread_percent", where, 0.0, 1e6, false, spread),
         }) {
      if (error) return error;
    }
    PhaseConditions p;
    p.phase = name->get<std::string>();
    // Load counts as known only when both the others and steal percentages were given. An absent
    // one is read as a share of 0.
    p.load.known = others.has_value() && steal.has_value();
    p.load.others_share = others.value_or(0.0) / 100.0;
    p.load.steal_share = steal.value_or(0.0) / 100.0;
    p.clock_before_mhz = before.value_or(0.0);
    p.clock_after_mhz = after.value_or(0.0);
    // A percentage becomes a share, so 40 gives 0.4. An absent spread is stored as -1.0.
    p.spread = spread ? *spread / 100.0 : -1.0;
    const bool disturbed = disturbance_of(p).any();
    // A single disturbed phase marks the whole result as disturbed.
    out.disturbed = out.disturbed || disturbed;
    const double ratio = clock_ratio(p);
    // Only the members written here are stored, so unknown members of the submission never reach
    // storage. A clock ratio that is not positive is stored as null.
    stored_phases.push_back(json{{"phase", p.phase},
                                 {"processors", optional_number(processors)},
                                 {"others_percent", optional_number(others)},
                                 {"steal_percent", optional_number(steal)},
                                 {"clock_before_mhz", optional_number(before)},
                                 {"clock_after_mhz", optional_number(after)},
                                 {"clock_ratio", ratio > 0.0 ? json(ratio) : json(nullptr)},
                                 {"spread_percent", optional_number(spread)},
                                 {"disturbed", disturbed}});
  }
  out.text = json{{"disturbed", out.disturbed}, {"phases", stored_phases}}.dump();
  return std::nullopt;
}

std::string conditions_note(const std::string& conditions_text) {
  // Parsing runs with exceptions off. Text that does not parse, or is not an object with a phases
  // array, gives an empty note.
  const json conditions = json::parse(conditions_text, nullptr, false);
  const auto phases = conditions.is_object() ? conditions.find("phases") : conditions.end();
  if (phases == conditions.end() || !phases->is_array()) return {};
  const auto number = [](const json& phase, const char* name) -> std::optional<double> {
    const auto found = phase.find(name);
    if (found == phase.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
  };
  // lround gives whole percentages, so 47.6 reads "48%".
  const auto percent = [](double value) { return std::to_string(std::lround(value)) + "%"; };
  std::string note;
  for (const json& phase : *phases) {
    // Phases whose stored disturbed flag is missing or false are skipped.
    if (!phase.is_object() || !phase.value("disturbed", false)) continue;
    std::string figures;
    const auto add = [&figures](const std::string& text) {
      figures += (figures.empty() ? "" : ", ") + text;
    };
    const auto others = number(phase, "others_percent");
    const auto steal = number(phase, "steal_percent");
    const auto ratio = number(phase, "clock_ratio");
    const auto spread = number(phase, "spread_percent");
    // Stored figures are percentages and the limits are shares, hence the factor of 100. A figure
    // is listed only when it reaches its limit. A clock ratio of 0.8 shows as "clock fell 20%"
    // when 0.8 is at or below 1 − kClockDropLimit.
    if (others && *others >= kOthersShareLimit * 100.0) add("other work " + percent(*others));
    if (steal && *steal >= kStealShareLimit * 100.0) add("steal " + percent(*steal));
    if (ratio && *ratio <= 1.0 - kClockDropLimit) {
      add("clock fell " + percent((1.0 - *ratio) * 100.0));
    }
    if (spread && *spread >= kSpreadLimit * 100.0) add("repeats spread " + percent(*spread));
    // Phases are joined by "; ", and a missing name shows as "?". A phase flagged disturbed with
    // no figure over a limit still appears, with nothing after its colon.
    note += (note.empty() ? "" : "; ") + phase.value("phase", std::string("?")) + ": " + figures;
  }
  // The prefix is added only when at least one phase was listed.
  return note.empty() ? note : "Measured while disturbed. " + note;
}

}  // namespace vantorel
