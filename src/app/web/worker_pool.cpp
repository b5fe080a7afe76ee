#include "app/web/worker_pool.h"

#include <utility>

namespace velt::app {

WorkerPool::WorkerPool(std::size_t threads) {
  waiters_.reserve(threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    Waiter& w = *waiters_.emplace_back(std::make_unique<Waiter>());
    threads_.emplace_back([this, &w] { Work(w); });
  }
}

WorkerPool::~WorkerPool() { End(true); }

void WorkerPool::Post(std::function<void()> task) {
  Waiter* next = nullptr;
  {
    util::MutexLock lk(mu_);
    if (dropping_) {
      lk.unlock();
      return;  // the task's captures go outside the lock
    }
    if (idle_.empty()) {
      queue_.push_back(std::move(task));
      return;
    }
    next = idle_.back();
    idle_.pop_back();
    next->task = std::move(task);
  }
  next->Wake();
}

void WorkerPool::Work(Waiter& self) {
  std::function<void()> task;
  for (;;) {
    {
      util::MutexLock lk(mu_);
      if (!queue_.empty() && !dropping_) {
        task = std::move(queue_.front());
        queue_.pop_front();
      } else if (ending_) {
        return;
      } else {
        idle_.push_back(&self);
      }
    }
    if (!task) {
      self.Wait();
      task = std::exchange(self.task, nullptr);  // none when woken to end
      // A task handed over just before the pool began dropping is dropped
      // like those still queued.
      if (task && dropNow_.load(std::memory_order_acquire)) task = nullptr;
      if (!task) continue;
    }
    task();
    task = nullptr;  // its captures go before the lock is taken again
  }
}

void WorkerPool::Join() { End(false); }

std::size_t WorkerPool::Idle() const {
  util::MutexLock lk(mu_);
  return idle_.size();
}

void WorkerPool::End(bool dropQueued) {
  std::deque<std::function<void()>> dropped;
  std::vector<Waiter*> woken;
  {
    util::MutexLock lk(mu_);
    ending_ = true;
    if (dropQueued) {
      dropping_ = true;
      dropNow_.store(true, std::memory_order_release);
      dropped.swap(queue_);
    }
    woken.swap(idle_);
  }
  for (Waiter* w : woken) w->Wake();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace velt::app
