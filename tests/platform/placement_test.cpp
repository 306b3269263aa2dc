#include "platform/placement.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

using Ids = std::vector<std::int32_t>;
using List = std::vector<std::uint32_t>;

List range(std::uint32_t first, std::uint32_t end) {
  List list(end - first);
  std::iota(list.begin(), list.end(), first);
  return list;
}

Ids ids(std::int32_t first, std::int32_t end) {
  Ids list(static_cast<std::size_t>(end - first));
  std::iota(list.begin(), list.end(), first);
  return list;
}

PlacementTopology hybrid() { return {24, range(0, 16), {}}; }
PlacementTopology two_sockets() {
  return {32, range(0, 32), {{0, range(0, 16)}, {1, range(16, 32)}}};
}

TEST(AffinityStatusName, NamesEveryValue) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "Success"}, {1, "Not Supported"}, {2, "Invalid Core ID"}, {3, "Permission Denied"},
      {4, "Failed"},  {7, "Unknown"},       {-1, "Unknown"},
  };
  for (const auto& [value, name] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(affinity_status_name(static_cast<AffinityStatus>(value)), name);
  }
}

TEST(PreferredProcessorOrder, PerformanceProcessorsFirstOnHybridMachinesOnly) {
  struct Case {
    const char* name;
    List performance;
    std::uint32_t logical;
    Ids expected;
  };
  const Case cases[] = {
      {"16 of 24 performance", range(0, 16), 24, ids(0, 24)},
      {"big cores numbered last", range(4, 8), 8, {4, 5, 6, 7, 0, 1, 2, 3}},
      {"scattered", {1, 3}, 5, {1, 3, 0, 2, 4}},
      {"not hybrid", range(0, 8), 8, {}},
      {"no list", {}, 8, {}},
      {"entries beyond the count are left out", {2, 9}, 4, {2, 0, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(preferred_processor_order(c.performance, c.logical), c.expected);
  }
}

TEST(BuildPlacementPlan, SocketListOrPreferredOrder) {
  struct Case {
    const char* name;
    PlacementTopology topology;
    std::uint32_t threads;
    std::int32_t socket;
    std::int32_t thread_count;
    Ids core_ids;
  };
  const Case cases[] = {
      {"second socket, automatic count", two_sockets(), 0, 1, 16, ids(16, 32)},
      {"second socket, too many threads", two_sockets(), 64, 1, 16, ids(16, 32)},
      {"second socket, 8 threads", two_sockets(), 8, 1, 8, ids(16, 32)},
      {"missing socket acts as none", two_sockets(), 0, 5, 32, {}},
      {"no socket, automatic", two_sockets(), 0, -1, 32, {}},
      {"no socket, 64 threads", two_sockets(), 64, -1, 64, {}},
      {"hybrid, 4 threads", hybrid(), 4, -1, 4, ids(0, 24)},
      {"no package records, socket 0", {4, range(0, 4), {}}, 0, 0, 4, ids(0, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BenchConfig config;
    config.threads = c.threads;
    config.socket = c.socket;
    const PlacementPlan plan = build_placement_plan(config, c.topology);
    EXPECT_EQ(plan.thread_count, c.thread_count);
    EXPECT_EQ(plan.core_ids, c.core_ids);
  }
}

TEST(ComputeSetupFor, SocketListOrPreferredOrder) {
  struct Case {
    const char* name;
    PlacementTopology topology;
    std::uint32_t threads;
    std::int32_t socket;
    std::int32_t thread_count;
    Ids core_ids;
  };
  const Case cases[] = {
      {"hybrid, 4 threads keep the whole order", hybrid(), 4, -1, 4, ids(0, 24)},
      {"hybrid, automatic", hybrid(), 0, -1, 24, ids(0, 24)},
      {"second socket, automatic", two_sockets(), 0, 1, 16, ids(16, 32)},
      {"second socket, too many", two_sockets(), 20, 1, 16, ids(16, 32)},
      {"missing socket keeps no list", two_sockets(), 0, 5, 32, {}},
      {"missing socket, 3 threads", two_sockets(), 3, 5, 3, {}},
      {"count beyond int32 saturates", two_sockets(), 0xFFFFFFFFu, -1, 0x7FFFFFFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ComputeThreadSetup setup = compute_setup_for(c.threads, true, c.socket, c.topology);
    EXPECT_EQ(setup.thread_count, c.thread_count);
    EXPECT_EQ(setup.core_ids, c.core_ids);
    EXPECT_TRUE(setup.high_priority);
    EXPECT_EQ(setup.socket, c.socket);
  }
}

List thread_mask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(set), &set), 0);
  List list;
  for (std::uint32_t p = 0; p < CPU_SETSIZE; ++p) {
    if (CPU_ISSET(p, &set)) list.push_back(p);
  }
  return list;
}

// Runs `body` on a fresh thread, so the test thread's own mask is never changed.
void on_new_thread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(PinCurrentThread, BindsToExactlyThatProcessor) {
  const List allowed = thread_mask();
  const std::uint32_t n = logical_processor_count();
  for (std::uint32_t p : allowed) {
    if (p >= n) continue;
    SCOPED_TRACE(p);
    AffinityStatus status = AffinityStatus::Failed;
    List mask;
    on_new_thread([&] {
      status = pin_current_thread(p);
      mask = thread_mask();
    });
    EXPECT_EQ(status, AffinityStatus::Success);
    EXPECT_EQ(mask, List{p});
  }
}

TEST(SetThreadAffinity, PinsAnotherThreadByHandle) {
  const std::uint32_t p = thread_mask().back();
  std::mutex lock;
  std::condition_variable cv;
  bool pinned = false;
  List mask;
  std::thread worker([&] {
    std::unique_lock<std::mutex> guard(lock);
    cv.wait(guard, [&] { return pinned; });
    mask = thread_mask();
  });
  const AffinityStatus status = set_thread_affinity(worker.native_handle(), p);
  {
    std::lock_guard<std::mutex> guard(lock);
    pinned = true;
  }
  cv.notify_all();
  worker.join();
  EXPECT_EQ(status, AffinityStatus::Success);
  EXPECT_EQ(mask, List{p});
}

TEST(PinCurrentThread, RefusedProcessorsLeaveTheThreadAlone) {
  struct Case {
    const char* name;
    std::function<AffinityStatus()> call;
    AffinityStatus expected;
  };
  const Case cases[] = {
      {"first processor beyond the count",
       [] { return pin_current_thread(logical_processor_count()); }, AffinityStatus::InvalidCoreId},
      {"largest number", [] { return pin_current_thread(0xFFFFFFFFu); },
       AffinityStatus::InvalidCoreId},
      {"id the kernel does not have", [] { return set_thread_affinity(pthread_self(), 4000); },
       AffinityStatus::Failed},
      {"id beyond any kernel", [] { return set_thread_affinity(pthread_self(), 0xFFFFFFFFu); },
       AffinityStatus::InvalidCoreId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List before;
    List after;
    AffinityStatus status = AffinityStatus::Success;
    on_new_thread([&] {
      before = thread_mask();
      status = c.call();
      after = thread_mask();
    });
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(after, before);
  }
}

TEST(RestrictProcessToSocket, ThreadsCreatedAfterwardsInheritThePackage) {
  const List package = socket_processors(0);
  if (thread_mask() != range(0, logical_processor_count())) {
    GTEST_SKIP() << "the test process runs with a narrowed affinity";
  }
  AffinityStatus status = AffinityStatus::Failed;
  AffinityStatus missing = AffinityStatus::Success;
  List inherited;
  on_new_thread([&] {
    missing = restrict_process_to_socket(socket_count() + 4);
    status = restrict_process_to_socket(0);
    on_new_thread([&] { inherited = thread_mask(); });
  });
  EXPECT_EQ(missing, AffinityStatus::InvalidCoreId);
  EXPECT_EQ(status, AffinityStatus::Success);
  EXPECT_EQ(inherited, package);
}

// Exit code of `body` run in a forked child; -1 when the child did not exit normally.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kSkip = 77;

// Whether this process may set nice -10: CAP_SYS_NICE in its effective set (root in a
// container often lacks it), a RLIMIT_NICE that allows it, or a nice value already at or
// below -10 (raising the nice value needs no privilege).
bool may_set_nice_minus_10() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      constexpr int kCapSysNice = 23;
      if ((std::stoull(line.substr(7), nullptr, 16) >> kCapSysNice) & 1u) return true;
    }
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 30)) {
    return true;
  }
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  return errno == 0 && nice <= -10;
}

// Sets priority level 2 (nice -10) in a forked child and returns the status it got, plus
// 100 when the nice value afterwards does not match it (-10 after Success, else unchanged).
int raise_in_child(const std::function<bool()>& prepare) {
  return in_child([&prepare] {
    if (!prepare()) return kSkip;
    errno = 0;
    const int nice_before = getpriority(PRIO_PROCESS, 0);
    const AffinityStatus s = set_process_priority(2);
    const int nice_after = getpriority(PRIO_PROCESS, 0);
    const bool consistent =
        s == AffinityStatus::Success ? nice_after == -10 : nice_after == nice_before;
    return static_cast<int>(s) + (consistent ? 0 : 100);
  });
}

TEST(SetProcessPriority, RaisesWithPrivilegeAndIsRefusedWithout) {
  EXPECT_EQ(set_process_priority(9), AffinityStatus::Failed);
  EXPECT_EQ(set_process_priority(-1), AffinityStatus::Failed);

  const int as_is = raise_in_child([] { return true; });
  EXPECT_EQ(as_is, static_cast<int>(may_set_nice_minus_10() ? AffinityStatus::Success
                                                            : AffinityStatus::PermissionDenied));

  const int unprivileged = raise_in_child([] {
    // RLIMIT_NICE 0 forbids any raise for an unprivileged process; dropping from root to an
    // ordinary user takes CAP_SYS_NICE away.
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NICE, &none) != 0) return false;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
    return !may_set_nice_minus_10();
  });
  if (unprivileged == kSkip) GTEST_SKIP() << "cannot drop the privilege to raise priority here";
  EXPECT_EQ(unprivileged, static_cast<int>(AffinityStatus::PermissionDenied));
}

}  // namespace
}  // namespace vantorel
