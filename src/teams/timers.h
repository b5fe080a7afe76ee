// Waiting in the timeline of a session's clock. The session sleeps between reconnects and
// paces its resends through SleepUntil, and its connection loop waits for frames or its next
// tick through WaitUntil; both take deadlines on the session's clock (Config::Now), so a test
// can drive the session with a clock of its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <stop_token>

#include "teams/frames.h"
#include "util/thread_annotations.h"

namespace velt::teams {

class Timers {
 public:
  virtual ~Timers() = default;
  // Sleeps until the clock reaches deadline; false when stop was requested first.
  virtual bool SleepUntil(TimePoint deadline, std::stop_token stop) = 0;
  // With lock held, waits on cv until ready() holds, the clock reaches deadline or stop is
  // requested; lock is held again on return. Whoever makes ready() true notifies cv.
  virtual void WaitUntil(std::condition_variable_any& cv, util::MutexLock& lock, TimePoint deadline,
                         std::stop_token stop, const std::function<bool()>& ready) = 0;
};

// Real time: a deadline on the clock is turned into a steady-clock deadline when the wait
// begins, so a clock that runs with an offset (the application clock) waits the right span.
std::shared_ptr<Timers> RealTimers(std::function<TimePoint()> now);

}  // namespace velt::teams
