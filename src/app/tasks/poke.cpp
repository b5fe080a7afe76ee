/*
 * A flag under a lock carries the poke and the call that takes it clears it, so three offers
 * before a wait wake it once.
 */
#include "app/tasks/poke.h"

#include <utility>

namespace velt::app {

void Poke::Offer() {
  {
    util::MutexLock lk(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool Poke::Wait(std::stop_token stop) {
  util::MutexLock lk(mu_);
  // A poke already pending when the stop comes is still taken and gives true.
  if (!cv_.wait(lk, stop, [&]() REQUIRES(mu_) { return pending_; })) return false;
  pending_ = false;
  return true;
}

bool Poke::TryTake() {
  util::MutexLock lk(mu_);
  return std::exchange(pending_, false);
}

Poke::WaitEnd Poke::WaitFor(std::stop_token stop, std::chrono::nanoseconds d) {
  util::MutexLock lk(mu_);
  const bool poked = cv_.wait_for(lk, stop, d, [&]() REQUIRES(mu_) { return pending_; });
  // Here a stop wins, and the poke stays pending.
  if (stop.stop_requested()) return WaitEnd::kStopped;
  if (!poked) return WaitEnd::kTimedOut;
  pending_ = false;
  return WaitEnd::kPoked;
}

}  // namespace velt::app
