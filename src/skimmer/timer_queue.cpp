#include "skimmer/timer_queue.h"

#include <pthread.h>

#include "skimmer/task_log.h"

namespace velt::skimmer {

TimerQueue::TimerQueue(std::string taskName) : taskName_(std::move(taskName)) {}

TimerQueue::~TimerQueue() {
  Stop();
  if (task_.joinable()) {
    // A callback that dropped the last owner of the queue cannot wait for itself.
    if (task_.get_id() == std::this_thread::get_id()) task_.detach();
    else task_.join();
  }
}

std::uint64_t TimerQueue::After(Clock::duration delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return 0;
  std::uint64_t id = nextID_++;
  auto when = Clock::now() + delay;
  timers_.emplace(std::pair{when, id}, std::move(fn));
  deadlines_.emplace(id, when);
  if (!task_.joinable()) task_ = std::jthread([this](std::stop_token st) { Run(st); });
  cv_.notify_all();
  return id;
}

bool TimerQueue::Cancel(std::uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = deadlines_.find(id);
  if (it == deadlines_.end()) return false;
  timers_.erase(std::pair{it->second, id});
  deadlines_.erase(it);
  return true;
}

void TimerQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    timers_.clear();
    deadlines_.clear();
  }
  task_.request_stop();
  cv_.notify_all();
}

void TimerQueue::Run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), taskName_.substr(0, 15).c_str());
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (timers_.empty()) {
      cv_.wait(lock, stop, [&] { return !timers_.empty(); });
      continue;
    }
    auto first = timers_.begin();
    if (auto deadline = first->first.first; Clock::now() < deadline) {
      // Wakes at the deadline, or when an earlier timer arrives or this one is cancelled.
      cv_.wait_until(lock, stop, deadline, [&] {
        return timers_.empty() || timers_.begin()->first.first != deadline;
      });
      continue;
    }
    auto fn = std::move(first->second);
    deadlines_.erase(first->first.second);
    timers_.erase(first);
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      LogTaskFailure(taskName_, e.what());
    }
    lock.lock();
  }
}

}  // namespace velt::skimmer
