#include "exec/worker_pool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "exec/clock.hpp"
#include "platform/placement.hpp"
#include "platform/topology.hpp"

namespace vantorel {

namespace {

constexpr std::int64_t kWaitSpinNs = 20'000;
// Back-to-back batches (repeats, cache passes) reach a worker within this time, so it picks
// them up without a wake-up; beyond it an idle worker would only take CPU time from others.
constexpr std::int64_t kIdleSpinNs = 50'000;

}  // namespace

std::vector<IndexRange> split_range(std::uint64_t n, std::uint32_t workers) {
  const std::uint64_t slots = workers == 0 ? 1 : workers;
  const std::uint64_t base = n / slots;
  const std::uint64_t rem = n % slots;
  // With fewer items than slots only the first n ranges are non-empty.
  const std::uint64_t emitted = n < slots ? n : slots;
  std::vector<IndexRange> ranges;
  ranges.reserve(static_cast<std::size_t>(emitted));
  std::uint64_t begin = 0;
  for (std::uint64_t i = 0; i < emitted; ++i) {
    const std::uint64_t size = base + (i < rem ? 1 : 0);
    ranges.push_back({begin, begin + size});
    begin += size;
  }
  return ranges;
}

WorkerPool::WorkerPool(std::uint32_t threads, std::vector<std::int32_t> core_ids)
    : core_ids_(std::move(core_ids)),
      usable_(usable_processors()),
      processor_count_(logical_processor_count()) {
  std::uint32_t count = threads;
  if (count == 0) {
    count = static_cast<std::uint32_t>(core_ids_.empty() ? usable_.size() : core_ids_.size());
  }
  worker_count_ = count == 0 ? 1 : count;

  queues_.reserve(worker_count_);
  for (std::uint32_t i = 0; i < worker_count_; ++i) {
    queues_.push_back(std::make_unique<TaskQueue>());
  }
  threads_.reserve(worker_count_);
  try {
    for (std::uint32_t i = 0; i < worker_count_; ++i) {
      threads_.emplace_back(&WorkerPool::worker_loop, this, i);
    }
  } catch (const std::system_error&) {
    // The destructor will not run for a half-built pool, and its threads use this object.
    shutdown();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "Failed to start worker thread");
  } catch (...) {
    shutdown();
    throw;
  }
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::shutdown() {
  running_.store(false, std::memory_order_seq_cst);
  {
    // Under the lock: a worker between its last look at `running_` and its wait is woken too.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_cv_.notify_all();
  }
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::submit(Task task) {
  if (!task) throw std::invalid_argument("WorkerPool::submit: empty task");
  // Counted before it becomes visible to workers, so wait_all cannot see 0 while it waits.
  pending_.fetch_add(1, std::memory_order_relaxed);
  const std::uint32_t target = next_queue_.fetch_add(1, std::memory_order_relaxed) % worker_count_;
  TaskQueue& queue = *queues_[target];
  queued_.fetch_add(1, std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.tasks.push_back(std::move(task));
    queue.size.store(queue.tasks.size(), std::memory_order_release);
  }
  if (parked_.load(std::memory_order_seq_cst) != 0) {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_cv_.notify_one();
  }
}

void WorkerPool::park() {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  parked_.fetch_add(1, std::memory_order_seq_cst);
  wake_cv_.wait(lock, [this] {
    return !running_.load(std::memory_order_seq_cst) ||
           queued_.load(std::memory_order_seq_cst) > 0;
  });
  parked_.fetch_sub(1, std::memory_order_relaxed);
}

void WorkerPool::wait_all() {
  // Short batches finish within microseconds; a futex wake-up and reschedule of this thread
  // would cost more than the batch. Spin for a bounded time, then block.
  const std::int64_t spin_until = clock_now_ns() + kWaitSpinNs;
  while (pending_.load(std::memory_order_acquire) != 0) {
    _mm_pause();
    if (clock_now_ns() >= spin_until) break;
  }
  std::unique_lock<std::mutex> lock(done_mutex_);
  done_cv_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
}

std::vector<IndexRange> WorkerPool::split_range(std::uint64_t n) const {
  return vantorel::split_range(n, worker_count_);
}

bool WorkerPool::take_task(std::uint32_t index, Task& task) {
  {
    TaskQueue& own = *queues_[index];
    if (own.size.load(std::memory_order_acquire) != 0) {
      std::lock_guard<std::mutex> lock(own.mutex);
      if (!own.tasks.empty()) {
        task = std::move(own.tasks.back());
        own.tasks.pop_back();
        own.size.store(own.tasks.size(), std::memory_order_release);
        queued_.fetch_sub(1, std::memory_order_relaxed);
        return true;
      }
    }
  }
  for (std::uint32_t k = 1; k < worker_count_; ++k) {
    TaskQueue& other = *queues_[(index + k) % worker_count_];
    if (other.size.load(std::memory_order_acquire) == 0) continue;
    std::lock_guard<std::mutex> lock(other.mutex);
    if (!other.tasks.empty()) {
      task = std::move(other.tasks.front());
      other.tasks.pop_front();
      other.size.store(other.tasks.size(), std::memory_order_release);
      queued_.fetch_sub(1, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

std::int64_t WorkerPool::pin_target(std::uint32_t index) const {
  if (!affinity_supported()) return -1;
  const std::int64_t target = index < core_ids_.size() ? core_ids_[index]
                              : index < usable_.size() ? std::int64_t{usable_[index]}
                                                       : -1;
  // A negative or absent processor leaves the worker unpinned.
  return target >= 0 && target < processor_count_ ? target : -1;
}

std::vector<std::uint32_t> WorkerPool::processors() const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < worker_count_; ++i) {
    const std::int64_t target = pin_target(i);
    if (target < 0) return usable_;
    out.push_back(static_cast<std::uint32_t>(target));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void WorkerPool::worker_loop(std::uint32_t index) {
  const std::int64_t target = pin_target(index);
  if (target >= 0) (void)pin_current_thread(static_cast<std::uint32_t>(target));

  Task task;
  // A new worker has had no work yet: it blocks until the first task.
  std::int64_t spin_until = 0;
  while (running_.load(std::memory_order_acquire)) {
    if (!take_task(index, task)) {
      if (clock_now_ns() < spin_until) {
        _mm_pause();
      } else {
        park();
        spin_until = clock_now_ns() + kIdleSpinNs;
      }
      continue;
    }
    task();
    task = nullptr;  // Release the closure's captures before the batch counts as done.
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(done_mutex_);
      done_cv_.notify_all();
    }
    spin_until = clock_now_ns() + kIdleSpinNs;
  }
}

}  // namespace vantorel
