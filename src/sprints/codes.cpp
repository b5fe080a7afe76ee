/*
 * Looks up two-letter codes in a table with one flag per letter pair and leaves texts of other
 * lengths to the model's check.
 */
#include "sprints/codes.h"

#include <algorithm>
#include <array>

#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::sprints {

namespace {

// Every code is two letters: a table of the 26 x 26 pairs.
const std::array<bool, 26 * 26>& codeTable() {
  // Built once, on the first call, and only read afterwards.
  static const std::array<bool, 26 * 26> table = [] {
    std::array<bool, 26 * 26> t{};
    for (auto list : {model::USStateCodes(), model::CanadianCodes()})
      for (std::string_view c : list)
        if (c.size() == 2) t[static_cast<size_t>((c[0] - 'A') * 26 + (c[1] - 'A'))] = true;
    return t;
  }();
  return table;
}

}  // namespace

std::string normalizeCode(std::string_view s) {
  return model::Normalize(s);
}

bool isUSCACode(std::string_view n) {
  // The letter test keeps the index within 0..675: "CA" gives 2 * 26 + 0 = 52.
  if (n.size() == 2 && n[0] >= 'A' && n[0] <= 'Z' && n[1] >= 'A' && n[1] <= 'Z')
    return codeTable()[static_cast<size_t>((n[0] - 'A') * 26 + (n[1] - 'A'))];
  return !n.empty() && n.size() != 2 && model::IsValidUSCAState(n);
}

}  // namespace velt::sprints
