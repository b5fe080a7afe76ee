// A one-slot poke that wakes a background task: a poke while one is pending is dropped.
#pragma once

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

 private:
  util::Mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ GUARDED_BY(mu_) = false;
};

}  // namespace velt::app
