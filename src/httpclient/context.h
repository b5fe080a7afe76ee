// The caller's limits on a piece of outbound work: a stop request and an optional deadline.
// A look-up made for an HTTP request of a window carries the window request's limits down to
// the exchange with the outside service, and a waiter gives up when its own limits end.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace velt::httpclient {

struct Context {
  using Clock = std::chrono::steady_clock;

  std::stop_token stop;
  std::optional<Clock::time_point> deadline;

  // No stop request and no deadline: the work runs until it ends on its own.
  static Context Background() { return {}; }
  static Context WithTimeout(std::chrono::milliseconds d, std::stop_token stop = {}) {
    return Context{std::move(stop), Clock::now() + d};
  }
  // The same stop request with the earlier of the two deadlines.
  Context WithTimeoutCapped(std::chrono::milliseconds d) const {
    Context c = *this;
    auto t = Clock::now() + d;
    if (!c.deadline || t < *c.deadline) c.deadline = t;
    return c;
  }

  bool Cancelled() const { return stop.stop_requested(); }
  bool Expired() const { return deadline && Clock::now() >= *deadline; }
  bool Done() const { return Cancelled() || Expired(); }

  // Why the context ended ("context cancelled" or "context deadline exceeded"); empty while
  // it is live.
  std::string Err() const {
    if (Cancelled()) return "context cancelled";
    if (Expired()) return "context deadline exceeded";
    return {};
  }

  // The time left, at most cap and at least one millisecond (zero means "no limit" to the
  // HTTP client, so an almost spent context still gets a real deadline).
  std::chrono::milliseconds Remaining(std::chrono::milliseconds cap) const {
    if (!deadline) return cap;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(1), cap);
  }
};

}  // namespace velt::httpclient
