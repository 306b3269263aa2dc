/*
 * Reads the current CPU frequency in MHz from Linux sysfs and procfs text under a given root. The
 * helpers parse one number per file and give 0 or nullopt for a missing or malformed file. This
 * lets sample_frequency_mhz fall through from one source to the next until one gives a positive
 * value.
 */
#include <algorithm>
#include <charconv>
#include <optional>
#include <sstream>

#include "platform/frequency.hpp"
#include "platform/linux/sysfs.hpp"

namespace vantorel {

namespace {

// Trims spaces and tabs in front and any trailing whitespace, then requires from_chars to use
// every remaining character: "2400000\n" parses, "2400 kHz" does not.
std::optional<double> parse_double(std::string text) {
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, last - first + 1);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// A kHz file as MHz; 0 when missing or malformed.
double read_khz_as_mhz(const std::string& path) {
  const std::optional<std::string> text = read_text_file(path);
  if (!text) return 0.0;
  const std::optional<double> khz = parse_double(*text);
  // For example, 2400000 kHz gives 2400.0 MHz; zero or a negative value gives 0, so the caller
  // moves on.
  return khz && *khz > 0.0 ? *khz / 1000.0 : 0.0;
}

// Matches only whole whitespace-separated words, so a longer flag that contains the token does not
// count.
bool lists_token(const std::string& words, const std::string& token) {
  std::istringstream in(words);
  std::string word;
  while (in >> word) {
    if (word == token) return true;
  }
  return false;
}

}  // namespace

double cpuinfo_frequency_mhz(const std::string& cpuinfo) {
  std::istringstream lines(cpuinfo);
  std::string line;
  bool measured = false;
  bool flags_seen = false;
  double largest = 0.0;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // Keys are padded before the colon, as in "cpu MHz\t: 2400.000". The value keeps its leading
    // space, which parse_double removes.
    key.erase(key.find_last_not_of(" \t") + 1);
    const std::string value = line.substr(colon + 1);
    // Only the first flags line decides, but every "cpu MHz" line competes for the largest value.
    if (key == "flags" && !flags_seen) {
      flags_seen = true;
      measured = lists_token(value, "aperfmperf");
    } else if (key == "cpu MHz") {
      const std::optional<double> mhz = parse_double(value);
      if (mhz && *mhz > largest) largest = *mhz;
    }
  }
  return measured ? largest : 0.0;
}

double sample_frequency_mhz(const std::string& root) {
  double largest = 0.0;
  // An unreadable CPU gives 0 and never lowers the maximum.
  for (std::uint32_t cpu : read_online_processors(root)) {
    const std::string path = under_root(
        root, "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/scaling_cur_freq");
    largest = std::max(largest, read_khz_as_mhz(path));
  }
  if (largest > 0.0) return largest;

  const std::optional<std::string> cpuinfo = read_text_file(under_root(root, "/proc/cpuinfo"));
  if (cpuinfo) {
    const double mhz = cpuinfo_frequency_mhz(*cpuinfo);
    if (mhz > 0.0) return mhz;
  }
  return read_khz_as_mhz(under_root(root, "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
}

double sample_frequency_mhz() { return sample_frequency_mhz("/"); }

}  // namespace vantorel
