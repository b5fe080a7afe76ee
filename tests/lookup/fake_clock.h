// A clock the test moves by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace velt::lookup::testing {

struct FakeClock {
  using TimePoint = std::chrono::system_clock::time_point;
  std::atomic<TimePoint::rep> ticks{
      TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)).time_since_epoch().count()};
  TimePoint Now() const { return TimePoint(TimePoint::duration(ticks.load())); }
  void Advance(std::chrono::nanoseconds d) { ticks += std::chrono::duration_cast<TimePoint::duration>(d).count(); }
  // Moves the clock forward to t (never back).
  void AdvanceTo(TimePoint t) {
    auto want = t.time_since_epoch().count();
    auto cur = ticks.load();
    while (cur < want && !ticks.compare_exchange_weak(cur, want)) {
    }
  }
  std::function<TimePoint()> Fn() {
    return [this] { return Now(); };
  }
};

}  // namespace velt::lookup::testing
