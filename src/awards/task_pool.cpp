/*
 * Runs numbered jobs on a fixed set of worker threads fed from one queue. RunAll shares a batch
 * between queued helpers and the calling thread, which takes jobs itself and so finishes the batch
 * even when every worker is busy. It returns once all jobs are done, not when all helpers have
 * run.
 */
#include "awards/task_pool.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace velt::awards {

TaskPool::TaskPool(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this](std::stop_token st) { work(st); });
}

TaskPool::~TaskPool() {
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  // Joins the workers here, while the mutex and queue they use still exist.
  threads_.clear();
}

void TaskPool::work(std::stop_token stop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      // After a stop request the wait still returns true while tasks are queued, so workers empty
      // the queue before they leave.
      if (!cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void TaskPool::RunAll(size_t n, const std::function<void(size_t)>& job) {
  if (n == 0) return;
  struct Batch {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    size_t n = 0;
    const std::function<void(size_t)>* job = nullptr;
    std::mutex mu;
    std::condition_variable cv;
  };
  auto batch = std::make_shared<Batch>();
  batch->n = n;
  // A helper that starts after RunAll has returned draws a number of at least n and never follows
  // this pointer.
  batch->job = &job;
  // Each helper and the caller take job numbers until none is left; the batch lives until
  // the last helper lets go of it, while the caller waits only for the jobs themselves.
  auto drain = [](Batch& b) {
    for (size_t i; (i = b.next.fetch_add(1)) < b.n;) {
      (*b.job)(i);
      if (b.done.fetch_add(1) + 1 == b.n) {
        // Without the lock, the notification could fall between the caller's test of done and its
        // sleep, and be lost.
        std::lock_guard lock(b.mu);
        b.cv.notify_all();
      }
    }
  };
  const size_t helpers = std::min<size_t>(threads_.size(), n - 1);
  if (helpers > 0) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < helpers; ++i) queue_.emplace_back([batch, drain] { drain(*batch); });
  }
  if (helpers == 1) cv_.notify_one();
  else if (helpers > 1) cv_.notify_all();
  drain(*batch);
  std::unique_lock lock(batch->mu);
  batch->cv.wait(lock, [&] { return batch->done.load() == batch->n; });
}

TaskPool& AwardPool() {
  // hardware_concurrency may return 0, hence the lower bound of one.
  static TaskPool pool(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  return pool;
}

}  // namespace velt::awards
