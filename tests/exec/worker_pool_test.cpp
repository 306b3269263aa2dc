/*
 * Tests a work-stealing thread pool and the helper that splits an item count into contiguous
 * ranges, one per worker. The tests cover how many workers a pool starts from a thread count and a
 * processor list, and that every submitted task runs exactly once. They check that wait_all makes
 * the tasks' plain writes visible, that idle workers block rather than spin and still wake for new
 * work, and that submit moves a task and refuses an empty one. They also cover the order in which
 * a worker takes from its own queue and steals from another, per-worker pinning, and how a failed
 * thread start is reported. Several tests keep workers busy inside tasks, using atomic counters
 * and wait_until, so that each worker holds exactly one task before any is released.
 */
#include "exec/worker_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/placement.hpp"
#include "platform/topology.hpp"

namespace vantorel {
namespace {

// Yields until another thread has raised the counter to at least target. There is no timeout, so
// an increment that never happens hangs the test.
void wait_until(const std::atomic<int>& value, int target) {
  while (value.load() < target) std::this_thread::yield();
}

TEST(SplitRange, CoversTheItemsInAscendingRanges) {
  struct Case {
    std::uint64_t n;
    std::uint32_t workers;
    std::vector<IndexRange> expected;
  };
  // Worked example: 10 items over 4 workers gives sizes 3, 3, 2, 2, because the first 10 % 4 = 2
  // ranges take one extra item. 3 items over 8 workers yields three one-item ranges and no empty
  // ones. 0 workers behaves like 1. The UINT64_MAX case checks that the bounds do not overflow;
  // the odd count gives the first range the extra item.
  const Case cases[] = {
      {10, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
      {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
      {0, 4, {}},
      {8, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
      {5, 1, {{0, 5}}},
      {5, 0, {{0, 5}}},
      {UINT64_MAX, 2, {{0, UINT64_MAX / 2 + 1}, {UINT64_MAX / 2 + 1, UINT64_MAX}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " over " + std::to_string(c.workers));
    EXPECT_EQ(split_range(c.n, c.workers), c.expected);
  }
  WorkerPool pool(4);
  // The member form uses the pool's own worker count, so it must match the free function called
  // with 4.
  EXPECT_EQ(pool.split_range(10), split_range(10, 4));
}

TEST(WorkerPool, DecidesItsWorkerCount) {
  struct Case {
    std::uint32_t threads;
    std::vector<std::int32_t> core_ids;
    std::uint32_t expected;
  };
  // An explicit thread count wins over the list length (2 with six entries gives 2). Zero threads
  // takes the list length with duplicates counted (6). Zero threads with no list takes the number
  // of usable processors.
  const Case cases[] = {
      {3, {}, 3},
      {2, {0, 1, 0, 1, 0, 1}, 2},
      {0, {0, 1, 0, 1, 0, 1}, 6},
      {0, {}, static_cast<std::uint32_t>(usable_processors().size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.core_ids.size()) +
                 " processors");
    WorkerPool pool(c.threads, c.core_ids);
    EXPECT_EQ(pool.worker_count(), c.expected);
  }
}

TEST(WorkerPool, WaitAllWithoutTasksReturns) {
  WorkerPool pool(2);
  pool.wait_all();
  // A second call with nothing pending must also return at once, so the pending count has to stay
  // at zero between calls.
  pool.wait_all();
}

TEST(WorkerPool, RunsEveryTaskExactlyOnce) {
  constexpr int kTasks = 100'000;
  // One counter per task, so a task that runs twice is caught as well as one that never runs.
  std::vector<std::atomic<int>> runs(kTasks);
  WorkerPool pool(2);
  for (int i = 0; i < kTasks; ++i) {
    pool.submit([&runs, i] { runs[static_cast<std::size_t>(i)].fetch_add(1); });
  }
  pool.wait_all();
  const auto wrong = std::find_if(runs.begin(), runs.end(), [](auto& r) { return r.load() != 1; });
  // The streamed figures print 0 when no slot is wrong, so the message never dereferences end().
  EXPECT_EQ(wrong, runs.end()) << "task " << (wrong - runs.begin()) << " ran "
                               << (wrong == runs.end() ? 0 : wrong->load()) << " times";
}

TEST(WorkerPool, WaitAllSeesEveryRoundsResults) {
  // Plain (non-atomic) result slots: wait_all must publish what the tasks wrote.
  WorkerPool pool(2);
  std::vector<int> slots(2, 0);
  // Many rounds give a missing ordering between a task's write and wait_all's return many chances
  // to show; the first mismatch ends the test so the output is not flooded.
  for (int round = 1; round <= 20'000; ++round) {
    pool.submit([&slots, round] { slots[0] = round; });
    pool.submit([&slots, round] { slots[1] = round; });
    pool.wait_all();
    if (slots[0] != round || slots[1] != round) {
      ADD_FAILURE() << "round " << round << " saw " << slots[0] << ", " << slots[1];
      return;
    }
  }
}

TEST(WorkerPool, ManyShortLivedPoolsWithIdleWorkers) {
  // Pools that are created and destroyed while their workers still wait for a first task check
  // that shutdown reaches blocked workers without hanging.
  for (int i = 0; i < 1000; ++i) {
    WorkerPool pool(2);
  }
}

// CPU time a thread has used, by its clock id.
double cpu_seconds(clockid_t clock) {
  timespec ts{};
  // -1.0 marks a clock that could not be read.
  if (clock_gettime(clock, &ts) != 0) return -1.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST(WorkerPool, IdleWorkersBlockAndWakeForTheNextTask) {
  constexpr int kWorkers = 2;
  WorkerPool pool(kWorkers);
  std::vector<clockid_t> clocks(kWorkers);
  std::atomic<int> arrived{0};
  for (int i = 0; i < kWorkers; ++i) {
    pool.submit([&] {
      // The slot index comes from the arrival order. Because each task then waits for both
      // arrivals, the two tasks must run on two different workers, and both worker clocks get
      // recorded.
      const int slot = arrived.fetch_add(1);
      pthread_getcpuclockid(pthread_self(), &clocks[static_cast<std::size_t>(slot)]);
      wait_until(arrived, kWorkers);  // one task per worker
    });
  }
  pool.wait_all();

  std::vector<double> before;
  for (clockid_t c : clocks) before.push_back(cpu_seconds(c));
  // After wait_all, both workers are idle; during this 300 ms sleep the CPU time of a blocked
  // thread should barely move.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    SCOPED_TRACE(i);
    // A spinning worker would have used most of the 300 ms, even on a busy machine.
    EXPECT_LT(cpu_seconds(clocks[i]) - before[i], 0.05);
  }

  // Blocked workers still take new work (a lost wake-up hangs here).
  std::atomic<int> ran{0};
  // The occasional 2 ms sleep lets workers go back to blocking between some rounds, so wake-ups
  // are tested both from a blocked state and right after a task.
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < kWorkers; ++i) pool.submit([&ran] { ran.fetch_add(1); });
    pool.wait_all();
    if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // 200 rounds of 2 tasks each should give 400 runs.
  EXPECT_EQ(ran.load(), 200 * kWorkers);
}

TEST(WorkerPool, SubmitMovesTheTaskAndRefusesAnEmptyOne) {
  WorkerPool pool(1);
  auto owned = std::make_shared<int>(7);
  std::atomic<int> seen{0};
  // The task captures a shared_ptr, so use_count afterwards shows whether any copy of the task is
  // still alive.
  Task task = [owned, &seen] { seen = *owned; };
  pool.submit(std::move(task));
  pool.wait_all();
  // The test expects submit to have moved out of task, leaving the caller's std::function empty.
  EXPECT_FALSE(task);
  EXPECT_EQ(seen.load(), 7);
  EXPECT_EQ(owned.use_count(), 1);  // the queue and the worker kept no copy
  EXPECT_THROW(pool.submit(Task{}), std::invalid_argument);
  // This would hang if the refused task had been added to the pending count.
  pool.wait_all();  // the refused task was not counted
}

TEST(WorkerPool, IdleWorkerStealsFromTheFrontOfAnotherQueue) {
  WorkerPool pool(2);
  std::atomic<int> started{0};
  std::atomic<bool> release[2] = {false, false};
  std::thread::id runner[2];
  // The two blockers occupy both workers, and each one records which thread runs it so the later
  // tasks can be traced to a worker.
  for (int b = 0; b < 2; ++b) {
    pool.submit([&, b] {
      runner[b] = std::this_thread::get_id();
      started.fetch_add(1);
      while (!release[b].load()) std::this_thread::yield();
    });
  }
  wait_until(started, 2);  // each worker now holds one blocker

  // Round robin puts tasks 2 and 4 in queue 0, tasks 3 and 5 in queue 1.
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread::id> ran_on;
  std::atomic<int> done{0};
  // Tasks 2 to 5 are queued while both workers are still busy, so none of them can start before a
  // blocker is released.
  for (int t = 2; t <= 5; ++t) {
    pool.submit([&, t] {
      {
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(t);
        ran_on.push_back(std::this_thread::get_id());
      }
      done.fetch_add(1);
    });
  }
  release[0] = true;
  // Only blocker 0 is released, so its worker has to run all four tasks: its own queue, then the
  // other queue by stealing, while the second worker stays busy.
  wait_until(done, 4);  // the other worker is still blocked
  release[1] = true;
  pool.wait_all();

  for (const auto& id : ran_on) EXPECT_EQ(id, runner[0]);
  // Own queue newest first, then the other queue oldest first.
  const std::vector<int> from_queue0 = {4, 2, 3, 5};
  // Either order is accepted because the worker that ran blocker 0 may own either queue. With
  // queue 0, it takes 4 then 2 newest first, then steals 3 then 5 oldest first.
  const std::vector<int> from_queue1 = {5, 3, 2, 4};
  EXPECT_TRUE(order == from_queue0 || order == from_queue1)
      << order[0] << order[1] << order[2] << order[3];
}

std::set<int> affinity_of_current_thread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<int> cpus;
  // An empty set is returned when the mask cannot be read.
  if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
  }
  return cpus;
}

TEST(WorkerPool, PinsEachWorkerToItsProcessorWhenItExists) {
  if (!affinity_supported() || logical_processor_count() < 2) {
    GTEST_SKIP() << "needs two processors and thread affinity";
  }
  const std::set<int> unpinned = affinity_of_current_thread();
  // The expected masks below name processors 0 and 1, so the test needs both in its own mask.
  if (unpinned.count(0) == 0 || unpinned.count(1) == 0) {
    GTEST_SKIP() << "the test process may not run on processors 0 and 1";
  }
  // A processor number past the machine's count, so it names no processor.
  const int absent = static_cast<int>(logical_processor_count()) + 3;
  struct Case {
    std::vector<std::int32_t> core_ids;
    std::multiset<std::set<int>> expected;
  };
  // Worked cases: with no list, worker i pins to processor i. With {1, 0}, the workers pin to 1
  // and 0. With {1}, worker 0 takes entry 1 and worker 1, having no entry, takes its own index 1.
  // A missing or negative entry leaves that worker with the unpinned mask. A multiset is used so
  // the comparison ignores which worker ran which task.
  const Case cases[] = {
      {{}, {{0}, {1}}},
      {{1, 0}, {{0}, {1}}},
      {{1}, {{1}, {1}}},  // worker 1 has no entry and takes processor 1
      {{absent}, {unpinned, {1}}},
      {{-1, 0}, {unpinned, {0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.core_ids.empty() ? std::string("no list")
                                    : "first entry " + std::to_string(c.core_ids[0]));
    WorkerPool pool(2, c.core_ids);
    std::mutex mutex;
    std::multiset<std::set<int>> seen;
    std::atomic<int> arrived{0};
    for (int i = 0; i < 2; ++i) {
      pool.submit([&] {
        {
          std::lock_guard<std::mutex> lock(mutex);
          seen.insert(affinity_of_current_thread());
        }
        // Hold this worker until the other one has run its task too.
        arrived.fetch_add(1);
        // Holding each task until both have arrived forces the two tasks onto different workers,
        // so both masks get sampled.
        wait_until(arrived, 2);
      });
    }
    pool.wait_all();
    EXPECT_EQ(seen, c.expected);
  }
}

std::uint64_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  // The first field of statm is the total program size in pages; an unreadable file leaves 0.
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs in a child process whose address space leaves room for only a few thread stacks.
[[noreturn]] void start_pool_with_little_address_space() {
  // Worked numbers: 48u << 20 is 48 MiB of room above the current size. The exit codes mean 3 when
  // the limit cannot be set, 4 when all 64 threads started, 0 for the expected
  // resource_unavailable_try_again error, and 5 or 6 for any other error. std::_Exit skips
  // destructors and exit handlers.
  const std::uint64_t limit = address_space_bytes() + (48u << 20);
  const rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
  try {
    WorkerPool pool(64);
    std::_Exit(4);
  } catch (const std::system_error& e) {
    std::_Exit(e.code() == std::errc::resource_unavailable_try_again ? 0 : 5);
  } catch (...) {
    std::_Exit(6);
  }
}

TEST(WorkerPool, FailureToStartAThreadStopsTheOthersAndReportsIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer shadow memory does not fit under an address-space limit";
#endif
  // The threadsafe style re-executes the test program for the death-test child instead of only
  // forking this multi-threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Threads left running would abort the child when the half-built pool unwinds.
  EXPECT_EXIT(start_pool_with_little_address_space(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantorel
