#include "app/tasks/coalescer.h"

#include <optional>

#include "util/background.h"
#include "util/sleep.h"

namespace velt::app {

void Coalescer::Request() {
  {
    util::MutexLock lk(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

void Coalescer::Run(std::stop_token stop) {
  util::MutexLock lk(mu_);
  std::optional<std::chrono::steady_clock::time_point> lastStart;
  for (;;) {
    cv_.wait(lk, stop, [&]() REQUIRES(mu_) { return pending_; });
    if (!pending_) return;  // stopped with nothing left to do
    // Too soon after the last run: wait with the request still pending, so that every request
    // made meanwhile joins this run. A stop ends the wait.
    if (lastStart && minSpacing_ > std::chrono::milliseconds::zero()) {
      lk.unlock();
      util::SleepUntil(stop, *lastStart + minSpacing_);
      lk.lock();
    }
    lastStart = std::chrono::steady_clock::now();
    pending_ = false;
    running_ = true;
    lk.unlock();
    // A failed run is reported and the next request still runs.
    util::RunWithRecover(name_, work_);
    lk.lock();
    running_ = false;
    cv_.notify_all();
  }
}

void Coalescer::WaitIdle() {
  util::MutexLock lk(mu_);
  cv_.wait(lk, [&]() REQUIRES(mu_) { return !pending_ && !running_; });
}

}  // namespace velt::app
