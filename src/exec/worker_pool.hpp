#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel {

// A task must not throw: an exception leaving it ends the process.
using Task = std::function<void()>;

struct IndexRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool operator==(const IndexRange&) const = default;
};

// Fixed set of pinned worker threads with per-worker queues and work stealing.
// Worker count: `threads` when non-zero, else the length of `core_ids`, else the number of
// usable processors, and at least 1. Worker i pins itself to core_ids[i] (or to the i-th
// usable processor when the list is shorter) if that processor exists. A worker that ran out
// of work spins for a few tens of microseconds, then blocks until a task is queued; a new
// worker blocks at once, so a pool that gets no work takes no CPU time from the thread that
// owns it. Throws std::system_error when a thread cannot be started, after stopping the ones
// already running.
class WorkerPool {
 public:
  explicit WorkerPool(std::uint32_t threads, std::vector<std::int32_t> core_ids = {});
  // Stops and joins the workers in index order; tasks still queued are dropped unrun.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::uint32_t worker_count() const { return worker_count_; }
  // The processors the workers are pinned to, ascending; the usable processors when the
  // workers are not pinned.
  std::vector<std::uint32_t> processors() const;
  // Queues the task round-robin; the caller's object is left empty.
  // Throws std::invalid_argument for an empty task, which could not be run.
  void submit(Task task);
  // Returns once every task submitted so far has finished (spins briefly, then blocks).
  void wait_all();
  std::vector<IndexRange> split_range(std::uint64_t n) const;

 private:
  struct TaskQueue {
    std::mutex mutex;
    std::deque<Task> tasks;
    // Mirror of tasks.size(), written under the mutex, so idle workers can look for work
    // without taking locks that a submitter would then have to wait for.
    std::atomic<std::size_t> size{0};
  };

  void worker_loop(std::uint32_t index);
  // The processor worker `index` pins itself to; -1 for none.
  std::int64_t pin_target(std::uint32_t index) const;
  bool take_task(std::uint32_t index, Task& task);
  // Blocks until a task is queued or the pool shuts down.
  void park();
  void shutdown();

  std::vector<std::thread> threads_;
  std::uint32_t worker_count_ = 1;
  std::vector<std::int32_t> core_ids_;
  std::vector<std::uint32_t> usable_;
  std::uint32_t processor_count_ = 1;
  std::vector<std::unique_ptr<TaskQueue>> queues_;
  std::atomic<bool> running_{true};
  std::atomic<std::int64_t> pending_{0};
  std::atomic<std::uint32_t> next_queue_{0};
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  // Tasks queued and not yet taken, and workers blocked in park(); both sequentially
  // consistent, so a submitter either sees a parking worker or that worker sees the task.
  std::atomic<std::int64_t> queued_{0};
  std::atomic<std::uint32_t> parked_{0};
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
};

// Calls work(i) once for every worker index i of `pool`, each on its own worker, and returns
// when all have finished. With several workers the calling thread only waits: the pool's idle
// workers spin, so work run here would share a core with a spinning worker whenever the pool
// fills the machine. With one worker the calling thread runs it. `work` must not throw.
template <class Work>
void run_on_every_worker(WorkerPool& pool, const Work& work) {
  const std::uint32_t workers = pool.worker_count();
  if (workers == 1) {
    work(0u);
    return;
  }
  for (std::uint32_t w = 0; w < workers; ++w) pool.submit([&work, w] { work(w); });
  pool.wait_all();
}

// Ranges of n items over `workers` slots, as WorkerPool::split_range: the first n mod
// workers ranges are one item longer, empty ranges are left out. 0 workers counts as 1.
std::vector<IndexRange> split_range(std::uint64_t n, std::uint32_t workers);

}  // namespace vantorel
