#include "app/web/worker_pool.h"

namespace velt::app {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() { End(true); }

void WorkerPool::Post(std::function<void()> task) {
  util::MutexLock lk(mu_);
  if (dropping_) {
    lk.unlock();
    return;  // the task's captures go outside the lock
  }
  queue_.push_back(std::move(task));
  if (!idle_.empty()) {
    Waiter* next = idle_.back();
    idle_.pop_back();
    next->woken = true;
    // Under the lock: the waiter's thread may end as soon as the lock is free.
    next->cv.notify_one();
  }
}

void WorkerPool::Work() {
  Waiter self;
  util::MutexLock lk(mu_);
  for (;;) {
    if (!queue_.empty() && !dropping_) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      task();
      task = nullptr;  // its captures go before the lock is taken again
      lk.lock();
      continue;
    }
    if (ending_) return;
    self.woken = false;
    idle_.push_back(&self);
    self.cv.wait(lk, [&]() REQUIRES(mu_) { return self.woken; });
  }
}

void WorkerPool::Join() { End(false); }

std::size_t WorkerPool::Idle() const {
  util::MutexLock lk(mu_);
  return idle_.size();
}

void WorkerPool::End(bool dropQueued) {
  std::deque<std::function<void()>> dropped;
  {
    util::MutexLock lk(mu_);
    ending_ = true;
    if (dropQueued) {
      dropping_ = true;
      dropped.swap(queue_);
    }
    for (Waiter* w : idle_) {
      w->woken = true;
      w->cv.notify_one();
    }
    idle_.clear();
  }
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace velt::app
