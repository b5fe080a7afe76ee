// Threads of the test process, for tests that check a component leaves none behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <thread>

namespace velt::testing {

inline int CountThreads() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// A joined thread can stay listed for a moment after the join returns: waits (up to the
// limit) for the count to come down to at most `want`, and returns the last count.
inline int WaitForThreadCount(int want, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int n = CountThreads();
  while (n > want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = CountThreads();
  }
  return n;
}

}  // namespace velt::testing
