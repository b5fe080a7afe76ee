// One RBN telnet line read as a CW spot, and the spotted call's normal form.
//
//   DX de W3LPL-#:   14025.0  K1ABC/P      CW    12 dB  22 WPM  CQ      1234Z
//   field 1  2   3          4         5      6     7  8   9  10   11...    last
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velt::skimmer {

struct Spot {
  std::string Zulu;            // the time field as received, e.g. "1234Z"
  std::string Spotter;         // the skimmer's call without "-#:"
  double FrequencyKHz = 0;
  std::string CallSign;        // up to the first "/", case kept
  std::string CallSignSuffix;  // after the first "/", upper-cased; empty without "/"
  int DB = 0;
  int WPM = 0;
};

// A CW skimmer spot, or none for anything else (other modes, human spots, beacons, junk).
std::optional<Spot> ParseSpot(std::string_view line);

// The time field: one or two hour digits (00-23), two minute digits, "Z".
bool matchesZulu(std::string_view field);

// Trimmed and upper-cased; of A/B, B when A is KH6, KL7, KP4 or at most 3 bytes long (a
// prefix before the call), else A (a portable ending after it). B keeps any further "/".
std::string extractCallsign(std::string_view call);

}  // namespace velt::skimmer
