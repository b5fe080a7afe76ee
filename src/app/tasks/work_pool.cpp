/*
 * Runs jobs on worker threads that are started on demand. TrySubmit puts a job in queue_ and may
 * start a thread; Work loops there, taking jobs from the front and running them without mu_. Stop
 * empties the queue and signals the threads, and StopAndJoin then waits for them.
 */
#include "app/tasks/work_pool.h"

#include "util/background.h"

namespace velt::app {

WorkPool::WorkPool(std::string name, unsigned workers, std::size_t queueLimit)
    : name_(std::move(name)), workers_(workers), queueLimit_(queueLimit) {}

bool WorkPool::TrySubmit(Job job) {
  {
    util::MutexLock lk(mu_);
    if (stopped_ || queue_.size() >= queueLimit_) return false;
    queue_.push_back(std::move(job));
    // idle_ still counts a thread that was notified but has not woken, so it is compared with the
    // whole queue: with one idle thread and two queued jobs, 1 < 2 starts another thread.
    if (idle_ < queue_.size() && threads_.size() < workers_) {
      threads_.push_back(util::StartTask(name_, [this](std::stop_token st) { Work(st); }));
    }
  }
  cv_.notify_one();
  return true;
}

void WorkPool::Work(std::stop_token stop) {
  util::MutexLock lk(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lk, stop, [&]() REQUIRES(mu_) { return !queue_.empty(); });
    --idle_;
    // Checked before taking a job, so a stop wins even if the queue has work.
    if (stop.stop_requested()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    // A job that throws is reported and the thread takes the next one.
    util::RunWithRecover(name_, [&] { job(stop); });
    // Destroys the job's captures while mu_ is free, so a destructor among them may call back into
    // the pool.
    job = nullptr;
    lk.lock();
  }
}

void WorkPool::Stop() {
  // Declared outside the locked block so that the dropped jobs are destroyed after mu_ is
  // released.
  std::deque<Job> dropped;
  {
    util::MutexLock lk(mu_);
    stopped_ = true;
    dropped.swap(queue_);
    for (auto& t : threads_) t.request_stop();
  }
  cv_.notify_all();
}

void WorkPool::StopAndJoin() {
  Stop();
  // The threads are joined from a local list without mu_, because a worker has to take mu_ again
  // before it can see the stop and return.
  std::vector<std::jthread> threads;
  {
    util::MutexLock lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::size_t WorkPool::Threads() const {
  util::MutexLock lk(mu_);
  return threads_.size();
}

std::size_t WorkPool::Queued() const {
  util::MutexLock lk(mu_);
  return queue_.size();
}

}  // namespace velt::app
