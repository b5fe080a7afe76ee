/*
 * Turns typed text into values or verdicts: most functions trim or fold the text, pass it to a
 * small strict reader, then check ranges or a table. Frequencies and powers share ReadFloat, and
 * ParseTime and parseTimeToSeconds share ReadTimeFields, so a change to either reader shifts
 * several rules at once. Bands are looked up in kBands by name or by MHz. ParseDate does no
 * trimming, so a caller with raw text trims it first, as ValidDateAt does.
 */
#include "model/fields.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <re2/re2.h>

namespace velt::model {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Holds for an empty text too, so callers that need a digit test the length themselves.
bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// A floating-point number as a whole text: optional sign, decimal digits, point and exponent,
// or nan/inf. No surrounding blanks.
std::optional<double> ReadFloat(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  // from_chars takes no leading plus, so the sign is peeled off here and applied at the end. A
  // second sign is refused, because from_chars would accept the minus in "+-5".
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  }
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Checked before the error code: for an out-of-range number from_chars still reports where the
  // number stopped, so "1e999x" is refused here while "1e999" goes on to become infinity.
  if (p != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero, as a general reader does.
    bool tiny = false;
    for (char c : s) {
      if (c == 'e' || c == 'E') {
        tiny = s.find('-', 0) != std::string_view::npos;
        break;
      }
    }
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Seconds of the day of "HHMM"/"HHMMSS" after trimming, upper-casing, dropping one trailing
// "Z" and every ":"; the three two-digit fields, unchecked.
std::optional<std::array<int, 3>> ReadTimeFields(std::string_view s) {
  // "12:34z" becomes "12:34Z", "12:34", "1234" and, with seconds filled in, "123400", which gives
  // 12, 34 and 0.
  std::string t = AsciiUpper(TrimView(s));
  if (t.empty()) return std::nullopt;
  if (t.back() == 'Z') t.pop_back();
  std::erase(t, ':');
  if (t.size() == 4) t += "00";
  if (t.size() != 6 || !AllDigits(t)) return std::nullopt;
  return std::array<int, 3>{(t[0] - '0') * 10 + (t[1] - '0'), (t[2] - '0') * 10 + (t[3] - '0'),
                            (t[4] - '0') * 10 + (t[5] - '0')};
}

}  // namespace

std::string NormalizeBand(std::string_view s) {
  std::string b = ToLower(TrimView(s));
  // A name already ending in "m", such as "70cm", is left alone. The suffix goes only onto digits
  // and points; a text like "abc" stays as it is and later matches no table entry.
  if (!b.empty() && b.back() != 'm') {
    bool numeric = true;
    for (char c : b)
      if (!IsDigit(c) && c != '.') numeric = false;
    if (numeric) b.push_back('m');
  }
  return b;
}

std::string NormalizeAwardBand(std::string_view s) {
  if (AsciiUpper(TrimView(s)) == "ALL") return "ALL";
  return NormalizeBand(s);
}

bool ValidBand(std::string_view s) {
  std::string b = NormalizeBand(s);
  for (const BandRange& r : kBands)
    if (r.Name == b) return true;
  return false;
}

// The bands do not overlap, so the first hit is the sole one. NaN fails both comparisons and finds
// no band. The returned view points into the constant table and stays valid.
std::string_view BandForMHz(double mhz) {
  for (const BandRange& r : kBands)
    if (mhz >= r.FromMHz && mhz <= r.ToMHz) return r.Name;
  return {};
}

std::optional<double> parseFreqString(std::string_view s) {
  std::string text(s);
  const size_t p1 = s.find('.');
  const size_t p2 = p1 == std::string_view::npos ? p1 : s.find('.', p1 + 1);
  // Needs exactly two points: "14.025.500" splits into 14, 025 and 500 and is read as 14.025500.
  // Otherwise, or with an empty group as in "14..5", the text goes unchanged to ReadFloat, which
  // refuses a second point.
  if (p2 != std::string_view::npos && s.find('.', p2 + 1) == std::string_view::npos) {
    std::string_view a = s.substr(0, p1), b = s.substr(p1 + 1, p2 - p1 - 1), c = s.substr(p2 + 1);
    if (!a.empty() && !b.empty() && !c.empty() && AllDigits(a) && AllDigits(b) && AllDigits(c))
      text = std::string(a) + "." + std::string(b) + std::string(c);
  }
  return ReadFloat(text);
}

FreqCheck ValidFreq(std::string_view freq, std::string_view band) {
  std::string_view f = TrimView(freq);
  if (f.empty()) {
    if (!band.empty()) return {true, std::string(band)};
    return {false, ""};
  }
  std::optional<double> mhz = parseFreqString(f);
  if (!mhz) return {false, ""};
  double v = *mhz;
  // The threshold equals the top of the highest band, so 1300 itself still counts as MHz, while
  // 14025 becomes 14.025. NaN and infinity get past this step but lie in no band.
  if (v > kKHzThreshold) v /= 1000;
  std::string_view b = BandForMHz(v);
  if (b.empty()) return {false, ""};
  return {true, std::string(b)};
}

std::string NormalizeFreq(std::string_view s) {
  std::string_view f = TrimView(s);
  if (f.empty()) return "";
  std::optional<double> mhz = parseFreqString(f);
  // nan and inf read as numbers but are no frequency: treated like unreadable text.
  if (!mhz || !std::isfinite(*mhz)) return "";
  double v = *mhz;
  if (v > kKHzThreshold) v /= 1000;
  return fmt::format("{:.6f}", v);
}

bool ValidDateAt(std::string_view date, std::chrono::system_clock::time_point now) {
  std::optional<Date> d = ParseDate(TrimView(date));
  if (!d) return false;
  // In whole seconds: a date's midnight in nanoseconds overflows outside 1677-2262.
  using namespace std::chrono;
  // With now at 18:00 on the 10th, the limit is 18:00 on the 11th: the 11th passes and the 12th
  // does not.
  return sys_seconds(ToSysDays(*d)) <= floor<seconds>(now) + hours(24);
}

bool ValidTime(std::string_view s) { return ParseTime(s).has_value(); }

// Out-of-range fields are added up as they are: "2575" gives 25 * 3600 + 75 * 60 = 94500, past the
// end of a day. -1 keeps failure apart from midnight, which is 0.
int parseTimeToSeconds(std::string_view s) {
  auto f = ReadTimeFields(s);
  if (!f) return -1;
  return (*f)[0] * 3600 + (*f)[1] * 60 + (*f)[2];
}

std::optional<double> ParsePowerLenient(std::string_view s) {
  // Compiled once, on the first call. It admits no exponent, plus sign, nan or inf; the minus is
  // let through so that ValidatePower answers "-5" with the range message.
  static const RE2 pattern(R"(^\s*(-?(?:\d+\.?\d*|\.\d+))\s*[Ww]?\s*$)");
  std::string number;
  if (!RE2::FullMatch(s, pattern, &number)) return std::nullopt;
  return ReadFloat(number);
}

std::string ValidatePower(std::string_view s) {
  std::string_view t = TrimView(s);
  if (t.empty()) return "";
  std::optional<double> w = ParsePowerLenient(t);
  if (!w) return "Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)";
  if (*w < 0 || *w > kMaxPowerWatts)
    return fmt::format("Power must be between 0 and {} watts", static_cast<int>(kMaxPowerWatts));
  return "";
}

bool ValidGrid(std::string_view s) {
  std::string_view g = TrimView(s);
  if (g.empty()) return true;
  if (g.size() != 4 && g.size() != 6) return false;
  auto field = [](char c) {
    c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return c >= 'A' && c <= 'R';
  };
  auto sub = [](char c) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return c >= 'a' && c <= 'x';
  };
  if (!field(g[0]) || !field(g[1]) || !IsDigit(g[2]) || !IsDigit(g[3])) return false;
  // The length test comes first, so the fifth and sixth characters are read only when they exist.
  return g.size() == 4 || (sub(g[4]) && sub(g[5]));
}

bool ValidRST(std::string_view s) {
  std::string_view r = TrimView(s);
  if (r.empty()) return true;
  if (r.size() != 2 && r.size() != 3) return false;
  if (!AllDigits(r)) return false;
  if (r[0] < '1' || r[0] > '5') return false;
  // AllDigits has already capped the digit at 9, so a lower bound is enough: "599" passes, "509"
  // does not.
  if (r[1] < '1') return false;
  return r.size() == 2 || r[2] >= '1';
}

bool ValidDXCC(std::string_view s) {
  std::string_view t = TrimView(s);
  if (t.empty()) return true;
  if (!AllDigits(t)) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || p != t.data() + t.size()) return false;
  // Writing the number back refuses leading zeros: "0291" gives "291", which differs, while "0"
  // matches itself.
  return std::to_string(v) == t;
}

std::string ParseCall(std::string_view s) {
  std::string_view t = TrimView(s);
  if (t.empty() || t.find('/') == std::string_view::npos) return std::string(t);
  std::string_view best;
  bool first = true;
  size_t start = 0;
  while (true) {
    size_t slash = t.find('/', start);
    std::string_view part = t.substr(start, slash == std::string_view::npos ? t.npos : slash - start);
    if (first || part.size() > best.size()) best = part;
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(best);
}

std::optional<Date> ParseDate(std::string_view s) {
  std::string digits;
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    digits = std::string(s.substr(0, 4)) + std::string(s.substr(5, 2)) + std::string(s.substr(8, 2));
  } else if (s.size() == 8) {
    digits = std::string(s);
  } else {
    return std::nullopt;
  }
  // Must come before the conversions: std::stoi throws on letters and would accept a sign or a
  // leading blank.
  if (!AllDigits(digits)) return std::nullopt;
  Date d{std::stoi(digits.substr(0, 4)), std::stoi(digits.substr(4, 2)), std::stoi(digits.substr(6, 2))};
  using namespace std::chrono;
  const year_month_day ymd{year{d.year}, month{static_cast<unsigned>(d.month)},
                           day{static_cast<unsigned>(d.day)}};
  if (!ymd.ok()) return std::nullopt;
  return d;
}

std::optional<TimeOfDay> ParseTime(std::string_view s) {
  auto f = ReadTimeFields(s);
  if (!f) return std::nullopt;
  auto [h, m, sec] = *f;
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return TimeOfDay{h * 3600 + m * 60 + sec};
}

std::string FormatDate(const Date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }
std::string FormatDateCompact(const Date& d) { return fmt::format("{:04}{:02}{:02}", d.year, d.month, d.day); }
std::string FormatTime(const TimeOfDay& t) {
  return fmt::format("{:02}:{:02}:{:02}", t.hour(), t.minute(), t.second());
}
std::string FormatTimeCompact(const TimeOfDay& t) {
  return fmt::format("{:02}{:02}{:02}", t.hour(), t.minute(), t.second());
}
std::string FormatDate(const std::optional<Date>& d) { return d ? FormatDate(*d) : std::string(); }
std::string FormatTime(const std::optional<TimeOfDay>& t) { return t ? FormatTime(*t) : std::string(); }

// Expects a date that exists, as ParseDate returns: for a month outside 1-12 the library leaves
// the result unspecified.
std::chrono::sys_days ToSysDays(const Date& d) {
  using namespace std::chrono;
  return sys_days{year_month_day{year{d.year}, month{static_cast<unsigned>(d.month)},
                                 day{static_cast<unsigned>(d.day)}}};
}

Date DateFromSysDays(std::chrono::sys_days days) {
  const std::chrono::year_month_day ymd{days};
  return Date{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
              static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

Date DateOf(std::chrono::system_clock::time_point t) {
  // Rounds down, not toward zero, so an instant one hour before 1970 falls on 1969-12-31 and not
  // on 1970-01-01.
  return DateFromSysDays(std::chrono::floor<std::chrono::days>(t));
}

TimeOfDay TimeOfDayOf(std::chrono::system_clock::time_point t) {
  // Subtracting the floored day keeps the result within 0 to 86399 even before 1970: one hour
  // before the epoch gives 82800.
  const auto since = std::chrono::floor<std::chrono::seconds>(t - std::chrono::floor<std::chrono::days>(t));
  return TimeOfDay{static_cast<int>(since.count())};
}

}  // namespace velt::model
