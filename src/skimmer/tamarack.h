// The Tamarack award's entity of a worked station and its counting bands, as the needed-for
// flags use them.
#pragma once

#include <string>
#include <string_view>

namespace velt::skimmer {

// The award prefix of a call: of the longest "/" piece (the first of equal ones), the piece
// itself when 2 bytes or shorter, else its first 3 bytes when the third is a digit, else 2.
std::string ExtractPrefix(std::string_view call);

struct TamarackMatch {
  std::string entity;
  bool found = false;
};
// The prefix entities VE0, VO1, VO2 and VY9 by the call's prefix first, then the twelve
// provinces and territories by the SPC (trimmed, upper-cased).
TamarackMatch ResolveTamarackEntity(std::string_view call, std::string_view spc);

// "160m" ... "10m" without 60 m and 6 m (normalised band names).
bool IsTamarackBand(std::string_view band);

}  // namespace velt::skimmer
