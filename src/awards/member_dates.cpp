// The dates of an application request, read in the forms the awards window and the roster
// write them.
#include <algorithm>
#include <array>
#include <chrono>

#include "awards/basis.h"
#include "model/text.h"

namespace velt::awards {

namespace {

// Both lengths are inclusive. Signs and blanks fail, so num can convert what passes without checks
// of its own.
bool digits(std::string_view s, size_t minLen, size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int num(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// The range check comes first so that the casts to unsigned see only small positive values; ok()
// then rejects days the month lacks, such as 29 February 2019.
OptDate makeDate(int y, int m, int d) {
  using namespace std::chrono;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return model::Date{y, m, d};
}

// Gives 1 to 12, or 0 for anything else, which the caller takes as no match. Upper-casing first
// lets "mar" and "Mar" both give 3.
int monthOf(std::string_view abbr) {
  static constexpr std::array<std::string_view, 12> kAbbr = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (abbr.size() != 3) return 0;
  const std::string up = model::AsciiUpper(abbr);
  for (size_t i = 0; i < kAbbr.size(); ++i)
    if (kAbbr[i] == up) return static_cast<int>(i) + 1;
  return 0;
}

}  // namespace

OptDate parseMemberDateStr(std::string_view text) {
  // Only blanks are trimmed, as the forms are written with blanks between their parts.
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;

  // "05 Mar 2019" and "5 Mar 2019".
  if (size_t s1 = text.find(' '); s1 != std::string_view::npos) {
    const size_t s2 = text.find(' ', s1 + 1);
    if (s2 != std::string_view::npos) {
      std::string_view d = text.substr(0, s1), m = text.substr(s1 + 1, s2 - s1 - 1), y = text.substr(s2 + 1);
      if (digits(d, 1, 2) && digits(y, 4, 4) && monthOf(m)) return makeDate(num(y), monthOf(m), num(d));
    }
    // A text with a blank inside is tried in no other form. Two blanks in a row leave the month
    // empty, so "5  Mar 2019" ends here.
    return std::nullopt;
  }
  // "20190305" splits into 2019, 03 and 05.
  if (digits(text, 8, 8)) return makeDate(num(text.substr(0, 4)), num(text.substr(4, 2)), num(text.substr(6, 2)));
  // The size test must stay first, as it makes the two index reads valid.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (digits(y, 4, 4) && digits(m, 2, 2) && digits(d, 2, 2)) return makeDate(num(y), num(m), num(d));
    return std::nullopt;
  }
  // "03/05/2019" and "3/5/2019": month first.
  const size_t a = text.find('/');
  // Without a first slash the second search is skipped, as npos + 1 would wrap to 0.
  const size_t b = a == std::string_view::npos ? a : text.find('/', a + 1);
  if (b != std::string_view::npos) {
    // The year takes all that follows the second slash, so a third slash fails the digit check.
    std::string_view m = text.substr(0, a), d = text.substr(a + 1, b - a - 1), y = text.substr(b + 1);
    if (digits(m, 1, 2) && digits(d, 1, 2) && digits(y, 4, 4)) return makeDate(num(y), num(m), num(d));
  }
  return std::nullopt;
}

}  // namespace velt::awards
