/*
 * Tests how threads are placed on processors. It covers affinity status names, putting performance
 * processors first on hybrid machines, building placement plans and compute setups from a thread
 * count, socket and topology, and narrowing to the processors the process may use. It also covers
 * cgroup CPU quota parsing and warnings, pinning threads and restricting the process to a socket,
 * and raising process priority. Pure functions get hand-built PlacementTopology values. Calls that
 * change affinity or priority run on fresh threads or in forked children, so the test process
 * keeps its own mask and nice value. The last test re-runs this binary and the program under a
 * one-processor mask and checks that all their threads stay on it.
 */
#include "platform/placement.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/compute_bench.hpp"
#include "bench/precision_bench.hpp"
#include "exec/worker_pool.hpp"
#include "platform/linux/sysfs.hpp"
#include "support/run_program.hpp"

namespace vantorel {
namespace {

using Ids = std::vector<std::int32_t>;
using List = std::vector<std::uint32_t>;

List range(std::uint32_t first, std::uint32_t end) {
  // Gives first through end - 1 in ascending order.
  List list(end - first);
  std::iota(list.begin(), list.end(), first);
  return list;
}

Ids ids(std::int32_t first, std::int32_t end) {
  Ids list(static_cast<std::size_t>(end - first));
  std::iota(list.begin(), list.end(), first);
  return list;
}

// 24 processors with 0 to 15 in the second list, a shape the preferred-order tests treat as
// hybrid. In two_sockets, by contrast, the second list covers all 32 processors, and the third
// field maps socket 0 and socket 1 to their halves.
PlacementTopology hybrid() { return {24, range(0, 16), {}, {}}; }
PlacementTopology two_sockets() {
  return {32, range(0, 32), {{0, range(0, 16)}, {1, range(16, 32)}}, {}};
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
  // Listed processors come first in the given order, then the rest in ascending order. Worked
  // example: performance {2, 9} with 4 processors drops 9 and gives 2, 0, 1, 3. When every
  // processor is listed, or none is, the machine is not hybrid and the order is empty.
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

// A placement request on a topology, and the thread count and processor list it must give.
struct PlanCase {
  const char* name;
  PlacementTopology topology;
  std::uint32_t threads;
  std::int32_t socket;
  std::int32_t thread_count;
  Ids core_ids;
};

void expect_plan(const PlanCase& c) {
  BenchConfig config;
  // Only threads and socket differ from a default BenchConfig.
  config.threads = c.threads;
  config.socket = c.socket;
  const PlacementPlan plan = build_placement_plan(config, c.topology);
  EXPECT_EQ(plan.thread_count, c.thread_count);
  EXPECT_EQ(plan.core_ids, c.core_ids);
}

TEST(BuildPlacementPlan, SocketListOrPreferredOrder) {
  // A valid socket caps the thread count at its size (64 becomes 16) and lists that socket's
  // processors. A socket that does not exist (5) acts as none: the count falls back to all 32
  // processors and there is no list. Without a socket, an explicit 64 is kept uncapped. A hybrid
  // machine keeps its whole preferred order even for 4 threads.
  const PlanCase cases[] = {
      {"second socket, automatic count", two_sockets(), 0, 1, 16, ids(16, 32)},
      {"second socket, too many threads", two_sockets(), 64, 1, 16, ids(16, 32)},
      {"second socket, 8 threads", two_sockets(), 8, 1, 8, ids(16, 32)},
      {"missing socket acts as none", two_sockets(), 0, 5, 32, {}},
      {"no socket, automatic", two_sockets(), 0, -1, 32, {}},
      {"no socket, 64 threads", two_sockets(), 64, -1, 64, {}},
      {"hybrid, 4 threads", hybrid(), 4, -1, 4, ids(0, 24)},
      {"no package records, socket 0", {4, range(0, 4), {}, {}}, 0, 0, 4, ids(0, 4)},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_plan(c);
  }
}

PlacementTopology restricted(PlacementTopology topology, List usable) {
  topology.usable = std::move(usable);
  return topology;
}

TEST(UsableFromMask, OnlineProcessorsOfTheMask) {
  struct Case {
    const char* name;
    List mask;
    List online;
    std::uint32_t logical;
    List expected;
  };
  // The result is the mask intersected with the online processors. An empty mask means the online
  // list is used, an empty online list means the mask is used in sorted order, and with neither
  // the result is 0 through logical - 1.
  const Case cases[] = {
      {"whole machine", range(0, 4), range(0, 4), 4, range(0, 4)},
      {"taskset -c 1", {1}, range(0, 2), 2, {1}},
      {"cpuset with an offline processor", {0, 2, 3}, {0, 1, 3}, 3, {0, 3}},
      {"unreadable mask", {}, {0, 1, 3}, 3, {0, 1, 3}},
      {"no online list", {5, 2}, {}, 8, {2, 5}},
      {"nothing readable", {}, {}, 3, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(usable_from_mask(c.mask, c.online, c.logical), c.expected);
  }
}

TEST(BuildPlacementPlan, ChoosesOnlyUsableProcessors) {
  // Worked example: hybrid with usable {2, 3, 20, 21} lists the usable performance processors 2
  // and 3 first, then 20 and 21. If only efficient processors are usable, the order has no point
  // and is left empty. A socket whose processors lie outside the mask acts as no socket, and the
  // count is the 2 usable processors.
  const PlanCase cases[] = {
      // Not hybrid: workers take the usable processors by index, so no list is needed.
      {"taskset -c 1, automatic", restricted({2, range(0, 2), {}, {}}, {1}), 0, -1, 1, {}},
      {"taskset -c 1, 8 threads", restricted({2, range(0, 2), {}, {}}, {1}), 8, -1, 8, {}},
      {"hybrid, two performance processors usable", restricted(hybrid(), {2, 3, 20, 21}), 0, -1,
       4, {2, 3, 20, 21}},
      {"hybrid, only efficient processors usable", restricted(hybrid(), {20, 21}), 0, -1, 2, {}},
      {"socket within the mask", restricted(two_sockets(), {14, 15, 16, 17}), 0, 1, 2, {16, 17}},
      {"socket outside the mask acts as none", restricted(two_sockets(), {0, 1}), 0, 1, 2, {}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_plan(c);
    // The compute setup without high priority must agree with the placement plan for the same
    // request.
    const ComputeThreadSetup setup = compute_setup_for(c.threads, false, c.socket, c.topology);
    EXPECT_EQ(setup.thread_count, c.thread_count);
    EXPECT_EQ(setup.core_ids, c.core_ids);
  }
}

TEST(SingleCoreCandidates, PerformanceProcessorsWithinTheAllowedSet) {
  struct Case {
    const char* name;
    List performance;
    List allowed;
    List expected;
  };
  // The result is the performance processors inside the allowed set. When none is inside, the
  // allowed set itself is used in sorted order ({21, 20} gives {20, 21}). An empty allowed set
  // gives the performance list sorted.
  const Case cases[] = {
      {"taskset -c 1 on a plain machine", range(0, 2), {1}, {1}},
      {"hybrid, mask holds one performance processor", range(0, 16), {3, 20}, {3}},
      {"hybrid, mask holds efficient processors only", range(0, 16), {21, 20}, {20, 21}},
      {"second socket", range(0, 32), range(16, 32), range(16, 32)},
      {"nothing allowed given", {5, 1}, {}, {1, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(single_core_candidates(c.performance, c.allowed), c.expected);
  }
}

TEST(CpuQuota, WarnsWhenTheQuotaAllowsFewerCpusThanThreads) {
  struct Case {
    const char* text;
    std::optional<double> cpus;
  };
  // cpu.max holds quota and period, and the result is quota / period CPUs, so 150000 / 100000
  // gives 1.5. max, empty or non-numeric text, a zero period and a negative quota all give no
  // figure.
  const Case parsed[] = {
      {"max 100000", std::nullopt}, {"150000 100000", 1.5}, {"50000 100000\n", 0.5},
      {"200000 100000", 2.0},       {"", std::nullopt},     {"abc 100000", std::nullopt},
      {"100000 0", std::nullopt},   {"-5 100000", std::nullopt},
  };
  for (const Case& c : parsed) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cpu_max_cpus(c.text), c.cpus);
  }
  const CpuQuota one_and_a_half{"150000 100000", 1.5};
  // A warning appears only when the quota allows strictly fewer CPUs than threads: 1.5 against 2
  // warns, while 1.5 against 1 and 2.0 against 2 do not.
  EXPECT_EQ(cpu_quota_warning(one_and_a_half, 2),
            "Warning: the CPU quota of this process (cgroup cpu.max \"150000 100000\") allows "
            "1.50 CPUs, fewer than the 2 threads used; rates are limited by the quota");
  EXPECT_EQ(cpu_quota_warning(one_and_a_half, 1), "");
  EXPECT_EQ(cpu_quota_warning(CpuQuota{"200000 100000", 2.0}, 2), "");
  EXPECT_EQ(cpu_quota_warning(std::nullopt, 64), "");
}

// A throwaway tree with proc/self/cgroup and cpu.max files.
class CgroupTree {
 public:
  CgroupTree() {
    char name[] = "/tmp/vantorel-cgroup-XXXXXX";
    // mkdtemp replaces the X characters in name in place, so on success name holds the created
    // directory. On failure root_ stays empty, which each test asserts against.
    root_ = mkdtemp(name) != nullptr ? name : "";
  }
  ~CgroupTree() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  void write(const std::string& path, const std::string& text) const {
    // The path is appended to the root, so paths that look absolute still land inside the
    // temporary tree.
    const std::filesystem::path file = root_ + path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

TEST(ReadCpuQuota, TightestLimitOnTheCgroupOrItsAncestors) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> text;
  };
  const std::string leaf = "/sys/fs/cgroup/kubepods/pod1/cpu.max";
  const std::string parent = "/sys/fs/cgroup/kubepods/cpu.max";
  const std::string membership = "/proc/self/cgroup";
  // The membership line gives the cgroup path, and read_cpu_quota reads cpu.max there and in its
  // ancestors, keeping the tightest limit (a parent at 1.0 CPU beats a leaf at 4.0). A path of /
  // reads the root file. A cgroup v1 line such as 4:cpu:/ yields nothing even when a cpu.max file
  // exists. Trailing newlines are not part of the returned text.
  const Case cases[] = {
      {"container limit", {{membership, "0::/kubepods/pod1\n"}, {leaf, "150000 100000\n"}},
       "150000 100000"},
      {"ancestor is tighter",
       {{membership, "0::/kubepods/pod1\n"}, {leaf, "400000 100000\n"}, {parent, "100000 100000\n"}},
       "100000 100000"},
      {"no limit", {{membership, "0::/kubepods/pod1\n"}, {leaf, "max 100000\n"}}, std::nullopt},
      {"inside a namespace", {{membership, "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "50000 100000"}},
       "50000 100000"},
      {"cgroup v1 only", {{membership, "4:cpu:/\n"}, {leaf, "150000 100000\n"}}, std::nullopt},
      {"nothing readable", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CgroupTree tree;
    ASSERT_FALSE(tree.root().empty());
    for (const auto& [path, text] : c.files) tree.write(path, text);
    const std::optional<CpuQuota> quota = read_cpu_quota(tree.root());
    ASSERT_EQ(quota.has_value(), c.text.has_value());
    if (quota) {
      EXPECT_EQ(quota->text, *c.text);
    }
  }
}

TEST(ComputeSetupFor, SocketListOrPreferredOrder) {
  // Setups take the same placement rules as plans and carry high_priority and the socket through
  // unchanged. An unsigned count too large for the int32 thread_count is clamped to 0x7FFFFFFF.
  const PlanCase cases[] = {
      {"hybrid, 4 threads keep the whole order", hybrid(), 4, -1, 4, ids(0, 24)},
      {"hybrid, automatic", hybrid(), 0, -1, 24, ids(0, 24)},
      {"second socket, automatic", two_sockets(), 0, 1, 16, ids(16, 32)},
      {"second socket, too many", two_sockets(), 20, 1, 16, ids(16, 32)},
      {"missing socket keeps no list", two_sockets(), 0, 5, 32, {}},
      {"missing socket, 3 threads", two_sockets(), 3, 5, 3, {}},
      {"count beyond int32 saturates", two_sockets(), 0xFFFFFFFFu, -1, 0x7FFFFFFF, {}},
  };
  for (const PlanCase& c : cases) {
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
  // Processors come out in ascending order; a failed read is reported through EXPECT and gives an
  // empty list.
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
    // Entries at or beyond the logical count are skipped, since pin_current_thread refuses them.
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
    // The worker reads its mask only after set_thread_affinity has returned, so the mask it reads
    // is the one that call set.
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
  // Numbers at or past the logical count get InvalidCoreId from pin_current_thread.
  // set_thread_affinity reports Failed for 4000 but InvalidCoreId for the largest number. In every
  // case the thread's mask must stay as it was.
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
  // The expected inherited mask is the package's full list, which only holds if the process starts
  // unrestricted.
  if (thread_mask() != range(0, logical_processor_count())) {
    GTEST_SKIP() << "the test process runs with a narrowed affinity";
  }
  AffinityStatus status = AffinityStatus::Failed;
  AffinityStatus missing = AffinityStatus::Success;
  List inherited;
  on_new_thread([&] {
    // The out-of-range socket is tried first, and the valid socket must still succeed after it.
    missing = restrict_process_to_socket(socket_count() + 4);
    status = restrict_process_to_socket(0);
    // A thread created from the restricted thread must start with the package's processors.
    on_new_thread([&] { inherited = thread_mask(); });
  });
  EXPECT_EQ(missing, AffinityStatus::InvalidCoreId);
  EXPECT_EQ(status, AffinityStatus::Success);
  EXPECT_EQ(inherited, package);
}

// Exit code of `body` run in a forked child; -1 when the child did not exit normally.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  // _exit ends the child with the body's result and runs no exit handlers or destructors of state
  // copied from the parent.
  if (pid == 0) _exit(body());
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child killed by a signal.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit code a child returns when its preparation failed; the parent turns it into a skipped
// test.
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
      // CapEff is a hexadecimal mask, and the CAP_SYS_NICE bit allows lowering the nice value.
      if ((std::stoull(line.substr(7), nullptr, 16) >> kCapSysNice) & 1u) return true;
    }
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0 &&
      (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 30)) {
    return true;
  }
  // getpriority can legitimately return -1, so errno is cleared first and checked to detect a real
  // failure.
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
    // Worked example: PermissionDenied, which is 3, with an unchanged nice value returns 3; the
    // same status with a changed nice value returns 103.
    return static_cast<int>(s) + (consistent ? 0 : 100);
  });
}

TEST(SetProcessPriority, RaisesWithPrivilegeAndIsRefusedWithout) {
  // Levels outside the supported range are refused before anything is changed.
  EXPECT_EQ(set_process_priority(9), AffinityStatus::Failed);
  EXPECT_EQ(set_process_priority(-1), AffinityStatus::Failed);

  const int as_is = raise_in_child([] { return true; });
  EXPECT_EQ(as_is, static_cast<int>(may_set_nice_minus_10() ? AffinityStatus::Success
                                                            : AffinityStatus::PermissionDenied));

  // In the child, every step must succeed and the privilege must really be gone, otherwise the
  // child returns kSkip.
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

namespace vantorel {
namespace {

std::string this_test_program() {
  std::error_code ec;
  // An empty string is returned if the link cannot be read.
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Runs in a copy of this test program started with one processor; skipped otherwise.
TEST(RestrictedMaskChild, EverythingStaysOnTheGivenProcessor) {
  const char* given = std::getenv("VANTOREL_MASK_CHILD");
  if (given == nullptr) GTEST_SKIP() << "runs only inside RestrictedMask";
  // The parent passes the one processor it gave this child, as a decimal number.
  const List only{static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))};
  EXPECT_EQ(usable_processors(), only);
  // With one usable processor, both automatic choices and the single-core candidates must come
  // down to that processor.
  EXPECT_EQ(build_placement_plan(BenchConfig{}).thread_count, 1);
  const ComputeThreadSetup setup = build_compute_setup(0, false, -1);
  EXPECT_EQ(setup.thread_count, 1);
  EXPECT_EQ(single_core_candidates(performance_core_processors(), usable_processors()), only);

  // Pinned and unpinned workers alike (three workers for one processor).
  WorkerPool pool(3);
  std::mutex mutex;
  std::vector<List> seen;
  for (int i = 0; i < 3; ++i) {
    pool.submit([&] {
      const std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(thread_mask());
    });
  }
  pool.wait_all();
  // Every worker, pinned or not, must report a mask of exactly the given processor.
  for (const List& mask : seen) EXPECT_EQ(mask, only);

  // The one-thread test pins this thread and gives its mask back.
  (void)run_scalar_fp64_test(setup, 1, 0.0, true);
  // The thread's mask after the run must be the given processor again.
  EXPECT_EQ(thread_mask(), only);
}

TEST(RestrictedMask, ThreadsStayInsideTheMaskOfTheProcess) {
  const List allowed = thread_mask();
  if (allowed.size() < 2) GTEST_SKIP() << "needs more than one usable processor";
  const std::uint32_t last = allowed.back();
  testing::ProgramOptions options;
  // The child is started on the last processor of this test's own mask, which is known to be
  // usable.
  options.cpus = {last};
  options.env = {{"VANTOREL_MASK_CHILD", std::to_string(last)}};
  options.timeout_sec = 60;
  const testing::ProgramRun child = testing::run_program(
      {this_test_program(), "--gtest_filter=RestrictedMaskChild.*"}, options);
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
  // Exactly one passed test and no skip show that the child really ran its checks rather than
  // skipping for lack of the environment variable.
  EXPECT_EQ(child.out.find("SKIPPED"), std::string::npos) << child.out;

  // The program itself: thread count 0 is one thread per processor it was given.
  options.env.clear();
  // The program runs with the same one-processor mask and the default thread count, and its report
  // must show 1 thread.
  const testing::ProgramRun program = testing::run_vantorel(
      {"--mode=mem", "--precision=float", "--repeats=1", "--no-warmup", "--size=64x64x64",
       "--time=0.2", "--quiet"},
      options);
  EXPECT_EQ(program.exit_code, 0) << program.err;
  EXPECT_NE(program.out.find("| Threads               |                    1 |"),
            std::string::npos)
      << program.out;
}

}  // namespace
}  // namespace vantorel
