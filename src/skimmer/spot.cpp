/*
 * Reads one telnet line into a Spot by splitting it at white space and checking fixed field
 * positions, so a line with a shifted or missing field is refused whole. ParseSpot fills the
 * result only once the layout, the time and the numbers have all passed. It cuts the call at the
 * first slash but does not normalise it; extractCallsign does that as a separate step for the
 * caller.
 */
#include "skimmer/spot.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "model/text.h"

namespace velt::skimmer {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer with an optional sign that fits an int.
std::optional<int> ParseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (neg) v = -v;
  // The sign is applied before this test because the limits differ by one: with a 32-bit int,
  // "-2147483648" is read as 2147483648 and fits only once negated.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

// A finite decimal number with an optional sign.
std::optional<double> ParseFloat(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // std::from_chars takes a minus sign itself, so without this test "--5" would lose one sign
  // above and come out as 5.
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // std::from_chars also reads "inf" and "nan"; isfinite refuses them.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return neg ? -v : v;
}

}  // namespace

bool matchesZulu(std::string_view f) {
  if (f.size() == 4)
    return IsDigit(f[0]) && f[1] >= '0' && f[1] <= '5' && IsDigit(f[2]) && f[3] == 'Z';
  if (f.size() == 5) {
    bool hour = (f[0] == '0' || f[0] == '1') ? IsDigit(f[1]) : (f[0] == '2' && f[1] >= '0' && f[1] <= '3');
    return hour && f[2] >= '0' && f[2] <= '5' && IsDigit(f[3]) && f[4] == 'Z';
  }
  return false;
}

std::optional<Spot> ParseSpot(std::string_view line) {
  if (line.size() < 6 || !line.starts_with("DX de ")) return std::nullopt;

  // Fields 1-10 are kept; the rest only need the last one and the beacon test, which covers
  // fields 11 up to the one before the last.
  std::array<std::string_view, 10> f;
  size_t n = 0;
  std::string_view last;
  std::string_view prev;  // the field before the current one, once past field 11
  bool beacon = false;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && model::IsAsciiSpace(line[i])) ++i;
    if (i == line.size()) break;
    size_t start = i;
    while (i < line.size() && !model::IsAsciiSpace(line[i])) ++i;
    std::string_view tok = line.substr(start, i - start);
    ++n;
    if (n <= f.size()) f[n - 1] = tok;
    // Tests the previous field before prev moves on, so the last field is never tested. With "WPM
    // BEACON 1234Z", BEACON is field 11 and is caught when field 12, the time, is read.
    if (n >= 12 && (prev == "BEACON" || prev == "NCDXF")) beacon = true;
    if (n >= 11) prev = tok;
    last = tok;
  }
  if (n < 12 || beacon) return std::nullopt;
  if (f[0] != "DX" || f[1] != "de" || f[5] != "CW" || f[7] != "dB" || f[9] != "WPM") return std::nullopt;
  std::string_view spotter = f[2];
  if (spotter.size() <= 2 || !spotter.ends_with("-#:")) return std::nullopt;
  if (!matchesZulu(last)) return std::nullopt;
  auto db = ParseInt(f[6]);
  auto wpm = ParseInt(f[8]);
  auto khz = ParseFloat(f[3]);
  if (!db || !wpm || !khz) return std::nullopt;

  Spot s;
  s.Zulu = std::string(last);
  s.Spotter = std::string(spotter.substr(0, spotter.size() - 3));
  s.FrequencyKHz = *khz;
  s.DB = *db;
  s.WPM = *wpm;
  std::string_view call = f[4];
  // "KH6/K1ABC/P" splits into "KH6" and "K1ABC/P"; which part is the real call is not decided
  // here.
  if (size_t slash = call.find('/'); slash != std::string_view::npos) {
    s.CallSign = std::string(call.substr(0, slash));
    s.CallSignSuffix = model::AsciiUpper(call.substr(slash + 1));
  } else {
    s.CallSign = std::string(call);
  }
  return s;
}

std::string extractCallsign(std::string_view call) {
  std::string c = model::AsciiNormalize(call);
  size_t slash = c.find('/');
  if (slash == std::string::npos) return c;
  std::string_view a = std::string_view(c).substr(0, slash);
  std::string_view b = std::string_view(c).substr(slash + 1);
  // "KH6/K1ABC/P" gives "K1ABC/P" and "K1ABC/P" gives "K1ABC". The views point into c, so the
  // result is copied out.
  if (a == "KH6" || a == "KL7" || a == "KP4" || a.size() <= 3) return std::string(b);
  return std::string(a);
}

}  // namespace velt::skimmer

