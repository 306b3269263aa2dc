/*
 * Reads per-processor tick counters out of /proc/stat text and turns two snapshots into the share
 * of the chosen processors' time that other work and the hypervisor took. parse_proc_stat splits
 * the text into lines and each line into fields with next_field and parse_number. load_between
 * looks up each requested processor in both snapshots with find_processor, keeps it only when no
 * counter went back, and sums the differences.
 */
#include "platform/processor_load.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace vantorel {
namespace {

// Skips leading spaces and returns the run up to the next space, leaving `rest` at that space; an
// empty or all-space rest is emptied and yields an empty field, which callers take as the end of
// the line. Only spaces separate fields.
std::string_view next_field(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

// Accepts only a whole unsigned decimal field: empty text, a sign, trailing characters ("12a"
// stops at 'a') or a value beyond 64 bits give false.
bool parse_number(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

std::uint64_t total_of(const ProcessorTimes& t) {
  return t.user + t.nice + t.system + t.idle + t.iowait + t.irq + t.softirq + t.steal;
}

// Counters only grow while a processor stays online; one that went back (offline and online
// again in between) tells nothing about the span.
bool advanced_monotonically(const ProcessorTimes& a, const ProcessorTimes& b) {
  return b.user >= a.user && b.nice >= a.nice && b.system >= a.system && b.idle >= a.idle &&
         b.iowait >= a.iowait && b.irq >= a.irq && b.softirq >= a.softirq && b.steal >= a.steal;
}

// Linear search for the first entry with that number; the pointer lives only as long as the
// snapshot is unchanged.
const ProcessorTimes* find_processor(const LoadSnapshot& snapshot, std::uint32_t processor) {
  for (const ProcessorTimes& t : snapshot.processors) {
    if (t.processor == processor) return &t;
  }
  return nullptr;
}

}  // namespace

std::vector<ProcessorTimes> parse_proc_stat(const std::string& text) {
  std::vector<ProcessorTimes> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    // Taking at most the rest's size lets a last line with no newline end the loop.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // Requiring a digit after "cpu" drops the aggregate "cpu " line and other lines such as
    // "ctxt".
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') {
      continue;
    }
    std::string_view fields = line.substr(3);
    std::uint64_t id = 0;
    // Numbers above 32 bits would not fit ProcessorTimes::processor, so the line is skipped.
    if (!parse_number(next_field(fields), id) || id > 0xFFFFFFFFu) continue;
    std::uint64_t values[8] = {};
    bool ok = true;
    int count = 0;
    // At most eight fields are read; any further ones on the line are ignored.
    for (; count < 8; ++count) {
      const std::string_view field = next_field(fields);
      if (field.empty()) break;
      if (!parse_number(field, values[count])) {
        ok = false;
        break;
      }
    }
    // user, nice, system and idle are in every kernel's line.
    if (!ok || count < 4) continue;
    ProcessorTimes t;
    t.processor = static_cast<std::uint32_t>(id);
    t.user = values[0];
    t.nice = values[1];
    t.system = values[2];
    t.idle = values[3];
    t.iowait = values[4];
    t.irq = values[5];
    t.softirq = values[6];
    t.steal = values[7];
    out.push_back(t);
  }
  return out;
}

PhaseLoad load_between(const LoadSnapshot& before, const LoadSnapshot& after,
                       const std::vector<std::uint32_t>& processors) {
  PhaseLoad load;
  std::uint64_t total = 0;
  std::uint64_t busy = 0;
  std::uint64_t steal = 0;
  std::vector<std::uint32_t> seen;
  for (const std::uint32_t p : processors) {
    // A processor listed twice is counted once.
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    seen.push_back(p);
    const ProcessorTimes* a = find_processor(before, p);
    const ProcessorTimes* b = find_processor(after, p);
    if (a == nullptr || b == nullptr || !advanced_monotonically(*a, *b)) continue;
    // Each counter advanced, so every subtraction here and below is non-negative.
    total += total_of(*b) - total_of(*a);
    busy += (b->user - a->user) + (b->nice - a->nice) + (b->system - a->system) +
            (b->irq - a->irq) + (b->softirq - a->softirq);
    steal += b->steal - a->steal;
    ++load.processors;
  }
  // No counted processor, or no tick elapsed, leaves the load unknown with a processor count of 0.
  if (total == 0 || load.processors == 0) {
    load.processors = 0;
    return load;
  }
  const double ticks = after.ticks_per_sec > 0.0 ? after.ticks_per_sec : 100.0;
  // Own time is counted over the whole process while busy covers only the listed processors, so
  // the difference is clamped at 0. Example at 100 ticks/s: own 0.5 s is 50 ticks; busy 400 over 4
  // processors gives others 400 - 50 - 4 = 346, and a total of 800 gives others_share 0.4325.
  const double own = std::max(0.0, after.own_cpu_sec - before.own_cpu_sec) * ticks;
  const double others =
      std::max(0.0, static_cast<double>(busy) - own - static_cast<double>(load.processors));
  load.known = true;
  load.others_share = std::min(1.0, others / static_cast<double>(total));
  load.steal_share = static_cast<double>(steal) / static_cast<double>(total);
  return load;
}

}  // namespace vantorel
