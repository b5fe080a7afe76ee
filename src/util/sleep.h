// Waiting that a stop request ends early: a task's pause between rounds, a delay before a retry.
#pragma once

#include <chrono>
#include <stop_token>
#include <utility>

namespace velt::util {

// Waits until the time or until stop is requested; true when the time came without a stop.
bool SleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point t);
// Waits for the duration or until stop is requested; true when it passed without a stop.
inline bool SleepFor(std::stop_token stop, std::chrono::steady_clock::duration d) {
  return SleepUntil(std::move(stop), std::chrono::steady_clock::now() + d);
}

}  // namespace velt::util
