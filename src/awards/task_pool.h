// One fixed pool of workers for the per-band award computations. A batch hands the pool a list
// of independent jobs; the calling thread works on the batch too, and no job waits for another,
// so a batch finishes even when every worker is busy with other batches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velt::awards {

class TaskPool {
 public:
  // workers 0: every batch runs on the calling thread alone, in order.
  explicit TaskPool(unsigned workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs job(0) ... job(n - 1) and returns when all have finished. Jobs must not throw.
  void RunAll(size_t n, const std::function<void(size_t)>& job);

  unsigned Workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> threads_;
};

// The process's pool for award work: as many workers as the machine has cores, at most 8.
TaskPool& AwardPool();

}  // namespace velt::awards
