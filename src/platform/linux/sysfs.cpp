/*
 * Turns Linux sysfs, procfs and os-release text into topology, cache, quota and system-name
 * records. Every path is built by under_root, so a captured tree can stand in for "/". Small
 * readers and parsers (trim, parse_number, parse_cpu_list, parse_size_text) feed the record
 * builders. read_topology_records reads the online processor list first, then builds the core,
 * package and cache records from it. Missing or malformed files give empty lists, 0 or nullopt
 * rather than errors.
 */
#include "platform/linux/sysfs.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace vantorel {

namespace {

// Ids beyond any kernel's CPU limit are corrupt input, not a reason to build huge lists.
constexpr std::uint32_t kMaxCpuId = 1u << 16;

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

template <typename T>
std::optional<T> parse_number(const std::string& text) {
  T value{};
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // Leading blanks, a sign on an unsigned type and trailing text all fail, so " 5" and "5K" give
  // nothing; callers trim first.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<std::string> read_trimmed(const std::string& path) {
  std::optional<std::string> text = read_text_file(path);
  if (!text) return std::nullopt;
  return trim(*text);
}

std::string cpu_dir(const std::string& root, std::uint32_t cpu) {
  return under_root(root, "/sys/devices/system/cpu/cpu" + std::to_string(cpu));
}

std::vector<std::uint32_t> read_cpu_list_file(const std::string& path) {
  const std::optional<std::string> text = read_text_file(path);
  return text ? parse_cpu_list(*text) : std::vector<std::uint32_t>{};
}

// Rank of each core's capacity among the distinct capacities, lowest 0; all 0 when the
// capacities do not differ or are not reported.
void rank_by_capacity(const std::string& root, std::vector<CoreRecord>& cores) {
  std::vector<std::optional<std::uint64_t>> capacity(cores.size());
  std::set<std::uint64_t> distinct;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    // Each core is read through its first processor; read_core_records never builds a core with an
    // empty processor list.
    const std::optional<std::string> text =
        read_trimmed(cpu_dir(root, cores[i].processors.front()) + "/cpu_capacity");
    if (text) capacity[i] = parse_number<std::uint64_t>(*text);
    if (capacity[i]) distinct.insert(*capacity[i]);
  }
  if (distinct.size() < 2) return;
  for (std::size_t i = 0; i < cores.size(); ++i) {
    if (!capacity[i]) continue;
    // The class is the position of the capacity in the ascending set: capacities 1024, 512 and
    // 1024 give classes 1, 0 and 1. Cores with no reading keep the class they already had.
    cores[i].efficiency_class =
        static_cast<std::uint32_t>(std::distance(distinct.begin(), distinct.find(*capacity[i])));
  }
}

}  // namespace

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that opens but is empty gives an empty string; only a failed open or a read error gives
  // nullopt.
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::string under_root(const std::string& root, const std::string& path) {
  // Trailing slashes are dropped so that root "/" adds nothing: "/" with "/proc/stat" gives
  // "/proc/stat", and "tree/" gives "tree/proc/stat".
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

std::vector<std::uint32_t> parse_cpu_list(const std::string& text) {
  std::set<std::uint32_t> ids;
  std::stringstream pieces(trim(text));
  std::string piece;
  // "0-3,8,10-11\n" gives 0, 1, 2, 3, 8, 10, 11. The set sorts and removes repeats, so "3,1-2,2"
  // gives 1, 2, 3.
  while (std::getline(pieces, piece, ',')) {
    piece = trim(piece);
    const std::size_t dash = piece.find('-');
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> last;
    if (dash == std::string::npos) {
      first = last = parse_number<std::uint32_t>(piece);
    } else {
      first = parse_number<std::uint32_t>(piece.substr(0, dash));
      last = parse_number<std::uint32_t>(piece.substr(dash + 1));
    }
    // A reversed range such as "5-2", an unparsable piece or an id from kMaxCpuId upward is
    // dropped alone; the rest of the list is kept.
    if (!first || !last || *first > *last || *last >= kMaxCpuId) continue;
    for (std::uint32_t id = *first; id <= *last; ++id) ids.insert(id);
  }
  return {ids.begin(), ids.end()};
}

std::uint64_t parse_size_text(const std::string& text) {
  std::string digits = trim(text);
  std::uint64_t unit = 1;
  if (!digits.empty()) {
    // Only a final upper-case K, M or G is a binary multiplier: "48K" gives 49152 and "8M" gives
    // 8388608. Any other trailing letter stays in place and makes the parse fail.
    switch (digits.back()) {
      case 'K':
        unit = 1ull << 10;
        break;
      case 'M':
        unit = 1ull << 20;
        break;
      case 'G':
        unit = 1ull << 30;
        break;
      default:
        break;
    }
    if (unit != 1) digits.pop_back();
  }
  const std::optional<std::uint64_t> value = parse_number<std::uint64_t>(digits);
  if (!value || *value > UINT64_MAX / unit) return 0;
  return *value * unit;
}

std::vector<std::uint32_t> read_online_processors(const std::string& root) {
  const std::string cpu_root = under_root(root, "/sys/devices/system/cpu");
  std::vector<std::uint32_t> online = read_cpu_list_file(cpu_root + "/online");
  // The directory scan below is used only when the online file is missing or holds no valid id.
  if (!online.empty()) return online;
  std::error_code ec;
  std::filesystem::directory_iterator it(cpu_root, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // "cpufreq" and "cpuidle" pass the prefix test but fail the numeric parse, so only "cpuN"
    // folders count.
    if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0) continue;
    const std::optional<std::uint32_t> id = parse_number<std::uint32_t>(name.substr(3));
    if (id && *id < kMaxCpuId) online.push_back(*id);
  }
  // Directory order is unspecified, so the ids are sorted to match the ascending online-list form.
  std::sort(online.begin(), online.end());
  return online;
}

std::vector<CoreRecord> read_core_records(const std::string& root,
                                          const std::vector<std::uint32_t>& online) {
  std::vector<CoreRecord> cores;
  std::set<std::vector<std::uint32_t>> seen;
  for (std::uint32_t cpu : online) {
    const std::string topology = cpu_dir(root, cpu) + "/topology";
    std::vector<std::uint32_t> siblings = read_cpu_list_file(topology + "/core_cpus_list");
    if (siblings.empty()) siblings = read_cpu_list_file(topology + "/thread_siblings_list");
    // A processor without topology files is a core of its own.
    if (siblings.empty()) siblings = {cpu};
    // Processors of one core report the same sibling list, so the first one creates the core and
    // the rest are skipped: cpu0 and cpu4 both reading "0,4" give a single core with smt set.
    if (!seen.insert(siblings).second) continue;
    CoreRecord core;
    core.smt = siblings.size() > 1;
    core.processors = std::move(siblings);
    cores.push_back(std::move(core));
  }
  if (cores.empty()) return cores;

  const std::vector<std::uint32_t> atom =
      read_cpu_list_file(under_root(root, "/sys/devices/cpu_atom/cpus"));
  // A cpu_atom list marks a hybrid layout. A core with any processor in the cpu_core list gets
  // class 1, every other core gets 0, and capacity ranking is skipped.
  if (!atom.empty()) {
    const std::vector<std::uint32_t> big =
        read_cpu_list_file(under_root(root, "/sys/devices/cpu_core/cpus"));
    const std::set<std::uint32_t> big_set(big.begin(), big.end());
    for (CoreRecord& core : cores) {
      const bool is_big = std::any_of(core.processors.begin(), core.processors.end(),
                                      [&](std::uint32_t p) { return big_set.count(p) != 0; });
      core.efficiency_class = is_big ? 1 : 0;
    }
    return cores;
  }
  rank_by_capacity(root, cores);
  return cores;
}

std::vector<PackageRecord> read_package_records(const std::string& root,
                                                const std::vector<std::uint32_t>& online) {
  std::map<std::int32_t, std::vector<std::uint32_t>> by_id;
  for (std::uint32_t cpu : online) {
    std::int32_t id = 0;
    const std::optional<std::string> text =
        read_trimmed(cpu_dir(root, cpu) + "/topology/physical_package_id");
    if (text) {
      const std::optional<std::int32_t> parsed = parse_number<std::int32_t>(*text);
      // Only positive ids are kept, so -1, 0, a missing file and malformed text all fall into
      // package 0.
      if (parsed && *parsed > 0) id = *parsed;
    }
    by_id[id].push_back(cpu);
  }
  std::vector<PackageRecord> packages;
  // The map yields ids in ascending order. Each package's processors are sorted in case the given
  // list was not.
  for (auto& [id, processors] : by_id) {
    std::sort(processors.begin(), processors.end());
    packages.push_back(PackageRecord{id, std::move(processors)});
  }
  return packages;
}

std::vector<CacheRecord> read_cache_records(const std::string& root, bool& present) {
  const std::string cache_dir = under_root(root, "/sys/devices/system/cpu/cpu0/cache");
  std::error_code ec;
  // present is set before the folder is listed, so a folder that exists but cannot be listed still
  // reports true with no records.
  present = std::filesystem::is_directory(cache_dir, ec);
  if (!present) return {};

  std::map<std::uint32_t, std::string> indexes;  // numeric order: index10 after index9
  std::filesystem::directory_iterator it(cache_dir, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= 5 || name.compare(0, 5, "index") != 0) continue;
    const std::optional<std::uint32_t> n = parse_number<std::uint32_t>(name.substr(5));
    if (n) indexes[*n] = it->path().string();
  }

  std::vector<CacheRecord> records;
  for (const auto& [n, dir] : indexes) {
    CacheRecord rec;
    const std::optional<std::string> level = read_trimmed(dir + "/level");
    if (level) rec.level = parse_number<std::uint32_t>(*level).value_or(0);
    const std::string type = read_trimmed(dir + "/type").value_or("");
    // Any type text other than these three, including the empty text of a missing file, becomes
    // Other; a missing size file likewise gives 0.
    rec.kind = type == "Data"          ? CacheKind::Data
               : type == "Instruction" ? CacheKind::Instruction
               : type == "Unified"     ? CacheKind::Unified
                                       : CacheKind::Other;
    rec.size = parse_size_text(read_trimmed(dir + "/size").value_or(""));
    const std::optional<std::string> line = read_trimmed(dir + "/coherency_line_size");
    if (line) rec.line_size = parse_number<std::uint64_t>(*line).value_or(0);
    records.push_back(rec);
  }
  return records;
}

TopologyRecords read_topology_records(const std::string& root) {
  TopologyRecords records;
  const std::vector<std::uint32_t> online = read_online_processors(root);
  records.logical_count =
      online.empty() ? logical_processor_count() : static_cast<std::uint32_t>(online.size());
  records.cores = read_core_records(root, online);
  records.packages = read_package_records(root, online);
  records.caches = read_cache_records(root, records.has_cache_records);
  return records;
}

std::optional<CpuQuota> read_cpu_quota(const std::string& root) {
  const std::optional<std::string> membership =
      read_text_file(under_root(root, "/proc/self/cgroup"));
  if (!membership) return std::nullopt;
  std::istringstream lines(*membership);
  std::string line;
  std::string path;
  bool unified = false;
  while (std::getline(lines, line)) {
    // Only the cgroup v2 entry "0::" is used; membership text without it gives nullopt.
    if (line.rfind("0::", 0) == 0) {
      path = trim(line.substr(3));
      unified = true;
      break;
    }
  }
  if (!unified || path.find("..") != std::string::npos) return std::nullopt;
  std::optional<CpuQuota> tightest;
  // Each pass reads one level and then cuts the last component. For "/a/b" it reads a/b/cpu.max,
  // then a/cpu.max, then the cpu.max at the top of sys/fs/cgroup, and then stops. Trailing slashes
  // are cut first, so "/" reads only the top.
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    const std::optional<std::string> text =
        read_trimmed(under_root(root, "/sys/fs/cgroup" + path + "/cpu.max"));
    const std::optional<double> cpus = text ? cpu_max_cpus(*text) : std::nullopt;
    // The smallest CPU figure wins. "max 100000" gives no figure and is skipped, while "200000
    // 100000" gives 2.0. The raw text of the winner is kept with its figure.
    if (cpus && (!tightest || *cpus < tightest->cpus)) tightest = CpuQuota{*text, *cpus};
    if (path.empty()) break;
    const std::size_t parent = path.rfind('/');
    path.erase(parent == std::string::npos ? 0 : parent);
  }
  return tightest;
}

std::string parse_os_release_pretty_name(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string value;
  bool found = false;
  while (std::getline(lines, line)) {
    line = trim(line);
    // Lines are trimmed first, so an indented assignment still counts.
    if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
    value = line.substr(12);
    found = true;  // the last assignment wins, as in a shell
  }
  if (!found) return {};
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    // Inside double quotes a backslash makes the next character literal, so "A \"B\"" becomes A
    // "B". Single-quoted text is kept as written, and quotes come off only when the same mark
    // opens and closes the value.
    if (quote == '"') {
      std::string plain;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        plain += value[i];
      }
      value = plain;
    }
  }
  return value;
}

std::string read_os_pretty_name(const std::string& root) {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    const std::optional<std::string> text = read_text_file(under_root(root, path));
    if (!text) continue;
    const std::string name = parse_os_release_pretty_name(*text);
    // A file that exists but names nothing falls through to the next path.
    if (!name.empty()) return name;
  }
  return {};
}

}  // namespace vantorel
