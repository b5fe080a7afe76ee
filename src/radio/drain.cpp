/*
 * Discards input waiting on a transport, either until it falls quiet or for a set time. Both
 * functions leave their short read timeout set, so a caller must set its own before reading on.
 */
#include <chrono>
#include <thread>

#include "radio/interfaces.h"

namespace velt::radio {

void drainPending(Transport& t) {
  (void)t.SetReadTimeout(std::chrono::milliseconds(1));
  std::uint8_t buf[64];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  for (int i = 0; i < 100 && std::chrono::steady_clock::now() < end; ++i) {
    auto n = t.Read(buf);
    if (!n || *n == 0) break;
  }
}

void drainPendingAggressive(Transport& t, int totalMs, int readTimeoutMs) {
  (void)t.SetReadTimeout(std::chrono::milliseconds(readTimeoutMs));
  std::uint8_t buf[256];
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
  while (std::chrono::steady_clock::now() < end) {
    // Silence or an error does not end this loop; the pause keeps it from spinning.
    auto n = t.Read(buf);
    if (!n || *n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace velt::radio
