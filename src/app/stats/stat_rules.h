// How a QSO counts in the statistics: its member number and level, and its SPC.
#pragma once

#include <cctype>
#include <string>

#include "model/member_numbers.h"
#include "model/qso.h"
#include "model/text.h"
#include "util/parsers.h"

namespace velt::app::stats {

// The member number of a QSO and its level letter (upper-cased); empty number: no member.
struct Member {
  std::string number;
  char level = 0;      // 'C', 'T', 'S' or 0
  std::string letter;  // as entered
};

inline Member MemberOf(const model::QSO& q) {
  auto [num, letter] = util::parseVELT(q.VELT);
  Member m{std::move(num), 0, letter};
  if (letter.size() == 1) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    if (c == 'C' || c == 'T' || c == 'S') m.level = c;
  }
  return m;
}

// The SPC that counts for a QSO, upper-cased; empty when it does not count.
inline std::string CountedSPC(const model::QSO& q) {
  std::string s = model::ComputeSPC(q.State, q.Country);
  if (s.empty() || s == "UNK") return {};
  return model::AsciiUpper(s);
}

inline int LevelIndex(char level) { return level == 'C' ? 0 : level == 'T' ? 1 : level == 'S' ? 2 : -1; }

}  // namespace velt::app::stats
