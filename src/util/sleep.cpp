#include "util/sleep.h"

#include <condition_variable>
#include <mutex>

namespace velt::util {

bool SleepUntil(std::stop_token stop, std::chrono::steady_clock::time_point t) {
  // Nothing notifies this condition variable: only the time or the stop request wakes it.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, stop, t, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace velt::util
