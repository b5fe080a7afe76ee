// Generated rosters for tests and benchmarks: member i (1-based) has number i, call QG<i>A
// (letters from the number), one other call, a level and dates.
#pragma once

#include <string>

namespace velt::testing {

inline std::string GeneratedCall(int i) {
  std::string s = "Q";
  for (int n = i; n > 0; n /= 26) s.push_back(static_cast<char>('A' + n % 26));
  return s + std::to_string(i % 10) + "ZZ";
}

// count members numbered 1..count, skipping the numbers in [skipFrom, skipFrom+skip).
inline std::string GenerateRoster(int count, int skipFrom = 0, int skip = 0) {
  std::string out = "VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n";
  int nr = 0;
  for (int i = 0; i < count; ++i) {
    ++nr;
    if (skip > 0 && nr == skipFrom) nr += skip;
    const char* level = nr % 3 == 0 ? "T" : nr % 3 == 1 ? "C" : "";
    out += std::to_string(nr) + level + "|" + GeneratedCall(nr) + "|Name" + std::to_string(nr) + "|Town|" +
           (nr % 2 ? "ON" : "CA") + "|X" + GeneratedCall(nr) + "|" + std::to_string(nr) + "|" +
           (nr % 2 ? "1" : "291") + "|05 Mar 2019|2020-01-10||||" + (nr % 2 ? "Canada" : "United States") +
           "||Last\n";
  }
  return out;
}

}  // namespace velt::testing
