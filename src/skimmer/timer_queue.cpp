#include "skimmer/timer_queue.h"

#include <pthread.h>

#include "skimmer/task_log.h"
#include "util/background.h"

namespace velt::skimmer {

TimerQueue::TimerQueue(std::string taskName) : state_(std::make_shared<State>()) {
  state_->taskName = std::move(taskName);
}

TimerQueue::~TimerQueue() {
  Stop();
  std::jthread task;
  {
    std::lock_guard lock(state_->mu);
    task = std::move(task_);
  }
  if (!task.joinable()) return;
  // A callback that dropped the last owner of the queue cannot wait for itself: its task
  // ends after that callback, on the state it shares, and is joined later.
  if (task.get_id() == std::this_thread::get_id())
    util::ReleaseFromOwnThread(std::move(task));
  else
    task.join();
}

std::uint64_t TimerQueue::After(Clock::duration delay, std::function<void()> fn) {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return 0;
  std::uint64_t id = state_->nextID++;
  auto when = Clock::now() + delay;
  state_->timers.emplace(std::pair{when, id}, std::move(fn));
  state_->deadlines.emplace(id, when);
  if (!task_.joinable()) task_ = std::jthread([state = state_](std::stop_token st) { Run(state, st); });
  state_->cv.notify_all();
  return id;
}

bool TimerQueue::Cancel(std::uint64_t id) {
  std::lock_guard lock(state_->mu);
  auto it = state_->deadlines.find(id);
  if (it == state_->deadlines.end()) return false;
  state_->timers.erase(std::pair{it->second, id});
  state_->deadlines.erase(it);
  return true;
}

void TimerQueue::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    state_->timers.clear();
    state_->deadlines.clear();
    task_.request_stop();
  }
  state_->cv.notify_all();
}

void TimerQueue::Run(const std::shared_ptr<State>& state, std::stop_token stop) {
  pthread_setname_np(pthread_self(), state->taskName.substr(0, 15).c_str());
  auto& s = *state;
  std::unique_lock lock(s.mu);
  while (!stop.stop_requested()) {
    if (s.timers.empty()) {
      s.cv.wait(lock, stop, [&] { return !s.timers.empty(); });
      continue;
    }
    auto first = s.timers.begin();
    if (auto deadline = first->first.first; Clock::now() < deadline) {
      // Wakes at the deadline, or when an earlier timer arrives or this one is cancelled.
      s.cv.wait_until(lock, stop, deadline, [&] {
        return s.timers.empty() || s.timers.begin()->first.first != deadline;
      });
      continue;
    }
    auto fn = std::move(first->second);
    s.deadlines.erase(first->first.second);
    s.timers.erase(first);
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      LogTaskFailure(s.taskName, e.what());
    }
    fn = nullptr;  // what the callback held goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace velt::skimmer
