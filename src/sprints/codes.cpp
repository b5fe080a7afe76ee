#include "sprints/codes.h"

#include <algorithm>
#include <array>

#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::sprints {

namespace {

bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Every code is two letters: a table of the 26 x 26 pairs.
const std::array<bool, 26 * 26>& codeTable() {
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
  if (!std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return model::Normalize(s);
  while (!s.empty() && asciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && asciiSpace(s.back())) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool isUSCACode(std::string_view n) {
  if (n.size() == 2 && n[0] >= 'A' && n[0] <= 'Z' && n[1] >= 'A' && n[1] <= 'Z')
    return codeTable()[static_cast<size_t>((n[0] - 'A') * 26 + (n[1] - 'A'))];
  return !n.empty() && n.size() != 2 && model::IsValidUSCAState(n);
}

}  // namespace velt::sprints
