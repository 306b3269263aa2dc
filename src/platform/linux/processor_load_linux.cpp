#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/sysfs.hpp"
#include "platform/processor_load.hpp"

namespace vantorel {
namespace {

// The whole of /proc/stat with plain read(2) calls into one buffer: the kernel builds the
// text on the first read, and a stream would add a copy and an allocation per line.
std::string read_proc_stat(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  std::size_t used = 0;
  text.resize(16384);
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

double seconds_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

LoadSnapshot read_load_snapshot(const std::string& root) {
  LoadSnapshot snapshot;
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    snapshot.own_cpu_sec = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks > 0) snapshot.ticks_per_sec = static_cast<double>(ticks);
  snapshot.processors = parse_proc_stat(read_proc_stat(under_root(root, "/proc/stat")));
  return snapshot;
}

}  // namespace vantorel
