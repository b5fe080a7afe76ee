// A one-slot poke that wakes a background task: a poke while one is pending is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <stop_token>

#include "util/thread_annotations.h"

namespace velt::app {

class Poke {
 public:
  void Offer();
  // Waits for a poke or a stop request; false when stopped.
  bool Wait(std::stop_token stop);
  // Takes a pending poke without waiting; false when none was pending.
  bool TryTake();
  enum class WaitEnd { kPoked, kTimedOut, kStopped };
  // Waits at most d for a poke (and takes it) or a stop request.
  WaitEnd WaitFor(std::stop_token stop, std::chrono::nanoseconds d);

 private:
  util::Mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ GUARDED_BY(mu_) = false;
};

}  // namespace velt::app
