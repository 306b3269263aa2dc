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

using Task = std::function<void()>;

struct IndexRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool operator==(const IndexRange&) const = default;
};

// Fixed set of pinned, spinning worker threads with per-worker queues and work stealing.
class WorkerPool {
 public:
  explicit WorkerPool(std::uint32_t threads, std::vector<std::int32_t> core_ids = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::uint32_t worker_count() const { return worker_count_; }
  void submit(Task task);
  void wait_all();
  std::vector<IndexRange> split_range(std::uint64_t n) const;

 private:
  struct TaskQueue {
    std::mutex mutex;
    std::deque<Task> tasks;
  };

  void worker_loop(std::uint32_t index);
  void shutdown();

  std::vector<std::thread> threads_;
  std::uint32_t worker_count_ = 1;
  std::vector<std::int32_t> core_ids_;
  std::vector<std::unique_ptr<TaskQueue>> queues_;
  std::atomic<bool> running_{true};
  std::atomic<std::int64_t> pending_{0};
  std::atomic<std::uint32_t> next_queue_{0};
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
};

// Ranges of n items over `workers` slots, as WorkerPool::split_range.
std::vector<IndexRange> split_range(std::uint64_t n, std::uint32_t workers);

}  // namespace vantorel
