// The application clock: the wall clock in UTC plus an atomic skew (the time
// anchor an end-to-end run may set). QSOs are tagged and sprint work is dated
// by now().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velt::app {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  // The wall clock under now(): the system clock, or a source a test installs (the time anchor
  // stays on top of it). Null puts the system clock back.
  using WallClock = std::function<Instant()>;
  void SetWallClock(std::shared_ptr<const WallClock> clock);
  Instant wallNow() const;
  Instant now() const;
  // Instant::min() (the zero instant) clears it. The windows learn the new skew and the anchor
  // listener is told.
  void SetTimeAnchor(Instant anchor);
  // Sends "time-anchor" with the skew in milliseconds to every window.
  void broadcastTimeAnchor() const;
  std::int64_t SkewNs() const { return timeSkewNs.load(); }
  std::string FormatNowForLog() const;

  // Set by the composition root before anything moves the anchor: how a message reaches every
  // window, and who else follows the anchor (the sprint scheduler).
  using Broadcaster = std::function<void(std::string_view type, const nlohmann::ordered_json& payload)>;
  void SetBroadcaster(Broadcaster broadcast) { broadcast_ = std::move(broadcast); }
  void OnAnchorMoved(std::function<void()> f) { anchorMoved_ = std::move(f); }

  std::atomic<std::int64_t> timeSkewNs{0};
  std::atomic<bool> wallClockReplaced_{false};
  std::atomic<std::shared_ptr<const WallClock>> wallClock_;

 private:
  Broadcaster broadcast_;
  std::function<void()> anchorMoved_;
};

// RFC 3339 with seconds and "Z", e.g. 2026-01-07T20:00:00Z.
std::string FormatRFC3339(Instant t);
// Reads an RFC 3339 instant with any offset; the error text otherwise.
std::expected<Instant, std::string> ParseRFC3339(std::string_view s);
// A duration the way the log shows it: 1h30m0s, 1.5ms, -250ns.
std::string FormatDuration(std::int64_t ns);

}  // namespace velt::app
