/*
 * Turns short user-style text into values without throwing for bad input: a failed split gives
 * empty strings, a failed time an error text, a missing key no value. Times go through one reader
 * that moves a single index forward and must end exactly at the end of the text.
 */
#include "util/parsers.h"

#include <algorithm>

#include "model/fields.h"
#include "model/text.h"
#include "util/quote.h"

namespace velt::util {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True for empty text too, so callers rule that out first.
bool AllDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), IsDigit); }

// Reads "H" or "HH" (0..23), ":MM" and, when withSeconds, ":SS" with an
// optional ".ddd"; nothing may follow.
std::expected<model::TimeOfDay, std::string> ReadTime(std::string_view s, bool withSeconds) {
  auto fail = [&](std::string_view why) {
    return std::unexpected("parsing time " + Quote(s) + ": " + std::string(why));
  };
  size_t i = 0;
  // Moves i only on success, and needs exactly two digits: "12:5" fails.
  auto two = [&](int& v) {
    if (i + 2 > s.size() || !IsDigit(s[i]) || !IsDigit(s[i + 1])) return false;
    v = (s[i] - '0') * 10 + (s[i + 1] - '0');
    i += 2;
    return true;
  };
  int h = 0, m = 0, sec = 0;
  if (i >= s.size() || !IsDigit(s[i])) return fail("cannot read hour");
  h = s[i++] - '0';
  if (i < s.size() && IsDigit(s[i])) h = h * 10 + (s[i++] - '0');
  if (h > 23) return fail("hour out of range");
  if (i >= s.size() || s[i] != ':') return fail("cannot read minute");
  ++i;
  if (!two(m)) return fail("cannot read minute");
  if (m > 59) return fail("minute out of range");
  if (withSeconds) {
    if (i >= s.size() || s[i] != ':') return fail("cannot read second");
    ++i;
    if (!two(sec)) return fail("cannot read second");
    if (sec > 59) return fail("second out of range");
    // A dot without a digit after it is not consumed, so "12:30:45." ends as extra text.
    if (i < s.size() && s[i] == '.' && i + 1 < s.size() && IsDigit(s[i + 1])) {
      ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
    }
  }
  if (i != s.size()) return fail("extra text " + Quote(s.substr(i)));
  // Seconds since midnight: "1:02:03" gives 3600 + 120 + 3 = 3723.
  return model::TimeOfDay{h * 3600 + m * 60 + sec};
}

}  // namespace

std::pair<std::string, std::string> parseVELT(std::string_view s) {
  s = model::TrimView(s);
  if (s.empty()) return {};
  if (AllDigits(s)) return {std::string(s), ""};
  // Without the size check a lone "T" would pass, its digit part being empty.
  if (s.size() >= 2 && AllDigits(s.substr(0, s.size() - 1)))
    return {std::string(s.substr(0, s.size() - 1)), std::string(s.substr(s.size() - 1))};
  return {};
}

std::string parseCall(std::string_view s) { return model::ParseCall(model::ToUpper(s)); }

std::expected<model::TimeOfDay, std::string> parseTimeWithSeconds(std::string_view s) {
  // When both forms fail, the caller sees the second error: "12:30:99" reports extra text ":99".
  if (auto t = ReadTime(s, true)) return t;
  return ReadTime(s, false);
}

std::optional<int> mapPtr(const std::map<std::string, int>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace velt::util
