// Waits for a condition the test cannot be told about: checked every few milliseconds until it
// holds or the limit has passed.
#pragma once

#include <chrono>
#include <thread>

namespace velt::testing {

// True as soon as pred holds; false when the limit passed first.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velt::testing
