// Areas and sections of the special-event months: the Q7X call areas with the JUM continent
// slots, the sixteen CJUM sections with their sweep groups, the section of a call, and the
// band of a spot or sked frequency.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velt::jum {

// Q7X areas in display and sweep order: the ten US call areas, the three US possessions,
// then the six continents that DX members fill (as JUM-AF ... JUM-SA).
inline constexpr std::array<std::string_view, 10> kQ7XCallAreas = {"0", "1", "2", "3", "4",
                                                                   "5", "6", "7", "8", "9"};
inline constexpr std::array<std::string_view, 3> kQ7XPossessions = {"KH6", "KL7", "KP4"};
inline constexpr std::array<std::string_view, 6> kDXContinents = {"AF", "AS", "EU",
                                                                  "NA", "OC", "SA"};
// Only the call areas and possessions count as Q7X areas worked.
bool IsQ7XArea(std::string_view area);

// DXCC codes of the USA, Alaska, Hawaii and Puerto Rico; a member with any other code is a
// DX member.
bool IsDXMemberCode(std::string_view dxcc);

// The sixteen CJUM sections.
inline constexpr std::array<std::string_view, 16> kCJUMSections = {
    "VE0", "VE1", "VE2", "VE3", "VE4", "VE5", "VE6", "VE7",
    "VE8", "VE9", "VO1", "VO2", "VY0", "VY1", "VY2", "VY9"};

// One sweep group: any one of its sections completes it. Label is how a missing group is
// listed ("VO1/VO2").
struct SweepGroup {
  std::string_view label;
  std::array<std::string_view, 2> sections;  // the second may be empty
};
inline constexpr std::array<SweepGroup, 10> kCJUMProvinceGroups = {{
    {"VE1", {"VE1", ""}},
    {"VE2", {"VE2", ""}},
    {"VE3", {"VE3", ""}},
    {"VE4", {"VE4", ""}},
    {"VE5", {"VE5", ""}},
    {"VE6", {"VE6", ""}},
    {"VE7", {"VE7", ""}},
    {"VE9", {"VE9", ""}},
    {"VO1/VO2", {"VO1", "VO2"}},
    {"VY2", {"VY2", ""}},
}};
inline constexpr std::array<SweepGroup, 3> kCJUMTerritoryGroups = {{
    {"VE8", {"VE8", ""}},
    {"VY0", {"VY0", ""}},
    {"VY1", {"VY1", ""}},
}};
inline constexpr std::array<SweepGroup, 1> kCJUMBonusGroups = {{{"VE0/VY9", {"VE0", "VY9"}}}};

// The bands of the progress grids.
inline constexpr std::array<std::string_view, 11> kStandardBands = {
    "160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};

// A Q7X or JUM area named anywhere in a text: "Q7X" or "JUM" in any case, "/" or "-", then a
// digit, KH6, KL7, KP4 or a continent. Both parts come back upper-cased.
struct AreaMatch {
  std::string prefix;  // "Q7X" or "JUM"
  std::string area;
};
std::optional<AreaMatch> FindArea(std::string_view text);

// The section of a province or territory code ("BC" -> "VE7"), empty when none.
std::string_view provinceSection(std::string_view code);

// The CJUM section of a call: a part of the call (split at "/") that is a whole section
// prefix wins, then the first part that begins with one, then the SPC's province. VA counts as
// VE. Empty when none.
std::string CJUMSection(std::string_view call, std::string_view spc);

// The band of a spot or sked frequency in kHz: 5330-5410 kHz is "60m"; otherwise the band
// plan's band when it is one of the RBN bands; else empty.
std::string rbnBandOf(double kHz);

}  // namespace velt::jum
