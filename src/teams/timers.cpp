/*
 * Waits on steady-clock deadlines worked out from a session clock that is passed in as a function,
 * so a later step of that clock neither stretches nor shortens a wait already begun.
 */
#include "teams/timers.h"

#include <mutex>

#include "util/sleep.h"

namespace velt::teams {

namespace {

class SteadyTimers final : public Timers {
 public:
  explicit SteadyTimers(std::function<TimePoint()> now) : now_(std::move(now)) {}

  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    return util::SleepUntil(std::move(stop), Steady(deadline));
  }

  void WaitUntil(std::condition_variable_any& cv, util::MutexLock& lock, TimePoint deadline, std::stop_token stop,
                 const std::function<bool()>& ready) override {
    cv.wait_until(lock, stop, Steady(deadline), ready);
  }

 private:
  std::chrono::steady_clock::time_point Steady(TimePoint deadline) const {
    auto left = deadline - now_();
    // A deadline already passed gives no wait: with the clock at 10s, a deadline of 8s becomes now
    // and one of 13s becomes now plus 3s.
    if (left < TimePoint::duration::zero()) left = TimePoint::duration::zero();
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
  }

  std::function<TimePoint()> now_;
};

}  // namespace

std::shared_ptr<Timers> RealTimers(std::function<TimePoint()> now) {
  return std::make_shared<SteadyTimers>(std::move(now));
}

}  // namespace velt::teams
