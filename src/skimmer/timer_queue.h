// One-shot timers served by one task, started on first use. A cancelled timer never runs;
// callbacks run one at a time on the timer task, never under the queue's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velt::skimmer {

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TimerQueue(std::string taskName);
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs fn once after the delay; returns its id (0 after Stop, when nothing is scheduled).
  std::uint64_t After(Clock::duration delay, std::function<void()> fn);
  // True when the timer was still waiting and now never runs.
  bool Cancel(std::uint64_t id);
  // Drops every waiting timer and refuses new ones; the task ends after a running callback.
  void Stop();

 private:
  // Shared with the task, which may outlive the queue by one callback when that callback
  // dropped the queue's last owner.
  struct State {
    std::string taskName;
    std::mutex mu;
    std::condition_variable_any cv;
    // (deadline, id) -> callback
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> timers;
    std::map<std::uint64_t, Clock::time_point> deadlines;
    std::uint64_t nextID = 1;
    bool stopped = false;
  };
  static void Run(const std::shared_ptr<State>& state, std::stop_token stop);

  std::shared_ptr<State> state_;
  std::jthread task_;  // started under state_->mu
};

}  // namespace velt::skimmer
