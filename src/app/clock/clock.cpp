// The application clock: the wall clock in UTC plus an atomic skew.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "app/clock/clock.h"

namespace velt::app {

namespace {

Instant WallNow() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Instant::min() stands for the zero instant ("no anchor"): year 1 lies
// outside the nanosecond range of Instant.
bool IsZeroInstant(Instant t) { return t == Instant::min(); }

}  // namespace

// A null pointer or an empty function brings the system clock back. The clock is stored before the
// flag, so a reader that sees the flag newly set also finds the clock.
void Clock::SetWallClock(std::shared_ptr<const WallClock> clock) {
  const bool replaced = clock && *clock;
  wallClock_.store(replaced ? std::move(clock) : nullptr);
  wallClockReplaced_.store(replaced);
}

Instant Clock::wallNow() const {
  // The flag spares the usual case the load of the shared pointer. The pointer is still tested,
  // because a reset may come between the two loads, and the local copy keeps the clock alive
  // during the call.
  if (wallClockReplaced_.load(std::memory_order_acquire)) {
    if (auto c = wallClock_.load()) return (*c)();
  }
  return WallNow();
}

Instant Clock::now() const { return wallNow() + std::chrono::nanoseconds(timeSkewNs.load()); }

// Keeps the distance to the wall clock, not the anchor itself, so app time runs on: anchored to
// 09:00 when the wall shows 12:00, the skew is minus 3 h, and five minutes later now() gives
// 09:05. The zero instant removes the skew.
void Clock::SetTimeAnchor(Instant anchor) {
  if (IsZeroInstant(anchor)) {
    timeSkewNs.store(0);
  } else {
    auto a = anchor.time_since_epoch().count();
    auto w = wallNow().time_since_epoch().count();
    std::int64_t d;
    // Two far-apart instants can differ by more than 64 bits hold; the skew then stops at the
    // nearest limit instead of overflowing.
    if (__builtin_sub_overflow(a, w, &d)) {
      d = a < w ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    timeSkewNs.store(d);
  }
  // Listeners are told after the skew is stored, so a now() call made from them already gives the
  // new time.
  broadcastTimeAnchor();
  if (anchorMoved_) anchorMoved_();
}

void Clock::broadcastTimeAnchor() const {
  if (!broadcast_) return;
  nlohmann::ordered_json p;
  // Integer division drops the part below a millisecond, toward zero: a skew of -1500000 ns is
  // sent as -1.
  p["skewMs"] = timeSkewNs.load() / 1000000;
  broadcast_("time-anchor", p);
}

std::string Clock::FormatNowForLog() const {
  // Read once, so the time and the skew in the line agree even if the anchor moves meanwhile.
  auto skew = timeSkewNs.load();
  auto t = wallNow() + std::chrono::nanoseconds(skew);
  if (skew != 0) return fmt::format("app time = {} (skew {} from wall)", FormatRFC3339(t), FormatDuration(skew));
  return fmt::format("app time = wall time ({})", FormatRFC3339(t));
}

std::string FormatRFC3339(Instant t) {
  // Rounds down, not toward zero, so half a second before 1970 prints as 1969-12-31T23:59:59Z.
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Checks the fixed 19-character date and time, then an optional fraction, then a required zone,
// and returns the instant in UTC or an error text.
std::expected<Instant, std::string> ParseRFC3339(std::string_view s) {
  auto fail = [&] {
    return std::unexpected(fmt::format("parsing time \"{}\" as \"2006-01-02T15:04:05Z07:00\": cannot parse", s));
  };
  auto digits = [&](size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  // The length test comes before the first direct index. Twenty characters is the shortest valid
  // form, 19 plus "Z".
  if (!digits(0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, m) || s[16] != ':' ||
      !digits(17, 2, sec)) {
    return fail();
  }
  size_t pos = 19;
  std::int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped. Shorter fractions are scaled up below: ".25"
      // gives 25, then 250000000 ns.
      if (n < 9) frac = frac * 10 + (s[pos] - '0'), ++n;
      ++pos;
    }
    if (n == 0) return fail();
    while (n < 9) frac *= 10, ++n;
  }
  if (pos >= s.size()) return fail();
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om)) return fail();
    // The offset is subtracted later, so 14:00 with "+02:00" gives 7200 here and 12:00 UTC in the
    // end.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail();
  }
  // Trailing text is refused, and so is a leap second written as 60.
  if (pos != s.size() || M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 59) return fail();
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(M), std::chrono::day(D)};
  // Catches days the month does not have, such as 30 February.
  if (!ymd.ok()) return fail();
  // In seconds first: an instant in nanoseconds holds only the years 1677 to 2262.
  using namespace std::chrono;
  const sys_seconds secs = sys_days(ymd) + hours(h) + minutes(m) + seconds(sec) - seconds(offset);
  // The second of margin at each end leaves room for adding the fraction, and keeps a parsed time
  // from equalling Instant::min(), which means "no anchor".
  constexpr auto kMin = ceil<seconds>(Instant::min().time_since_epoch()) + seconds(1);
  constexpr auto kMax = floor<seconds>(Instant::max().time_since_epoch()) - seconds(1);
  if (secs.time_since_epoch() < kMin || secs.time_since_epoch() > kMax) {
    return std::unexpected(fmt::format("parsing time \"{}\": year out of range", s));
  }
  return Instant(secs.time_since_epoch()) + nanoseconds(frac);
}

// Picks the unit by size and drops trailing zeros: 1500 ns gives "1.5µs", 5400 s gives "1h30m0s".
std::string FormatDuration(std::int64_t ns) {
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negated as unsigned, since the lowest 64-bit value, which SetTimeAnchor can store, has no
  // positive signed counterpart.
  unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  auto fracText = [](unsigned long long whole, unsigned long long frac, int digits) {
    std::string s = std::to_string(whole);
    if (frac) {
      std::string f = std::to_string(frac);
      // Puts back the leading zeros lost by to_string: 1050000 ns has the rest 50000, padded to
      // "050000" and trimmed to "1.05ms".
      f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  std::string out;
  if (u < 1000ULL) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000ULL) {
    out = fracText(u / 1000, u % 1000, 3) + "µs";
  } else if (u < 1000000000ULL) {
    out = fracText(u / 1000000, u % 1000000, 6) + "ms";
  } else {
    unsigned long long totalSec = u / 1000000000ULL;
    unsigned long long fr = u % 1000000000ULL;
    unsigned long long hours = totalSec / 3600, mins = (totalSec / 60) % 60, secs = totalSec % 60;
    if (hours) out += std::to_string(hours) + "h";
    // Minutes are shown after hours even when zero, so 3605 s reads "1h0m5s".
    if (hours || mins) out += std::to_string(mins) + "m";
    out += fracText(secs, fr, 9) + "s";
  }
  return neg ? "-" + out : out;
}

}  // namespace velt::app
