// Two small callsign rules of the awards: the award prefix of a call and the Tamarack entity
// of a worked station.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "awards/tables.h"

namespace velt::awards {

// The prefix of a callsign, trimmed and upper-cased first: of the longest "/" piece (the
// leftmost of equally long ones) the piece itself when it has two bytes or fewer, else its first
// three bytes when the third is a digit, else its first two. Blank input gives "".
//   QX1ABC/P -> QX1, VE3/Q1ABC -> Q1, QX/QY -> QX, /P -> P
std::string ExtractPrefix(std::string_view call);

// The Tamarack entity of a station: VE0, VO1, VO2 or VY9 by the call's prefix, which always
// wins; else one of the twelve province and territory codes by the SPC (trimmed, upper-cased).
// "NL" is no entity: Newfoundland and Labrador count only through VO1 and VO2 calls.
std::optional<TamarackEntity> ResolveTamarackEntity(std::string_view call, std::string_view spc);

}  // namespace velt::awards
