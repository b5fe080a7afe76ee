// The club's award rosters: who holds which award, at which level, with which band
// endorsements. Each award has a page on the club's server; the pages are text in lines of
// "|"-separated columns after one header line, for example (Kestrel, keyed by member number):
//
//   Level|Call|VELT#|Name|SPC|Date|Cert|Endorsements
//   Kestrel x2|W1AW|1234|Hiram|CT|2024-01-05|12|40M, 20Mx2
//   Kestrel|K1ABC|567C|Ann|MA|2024-02-01|13|
//
// A set of rosters is built once and never changed; a newer set may share Roster tables with
// an older one.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velt::roster {

using AwardType = std::string;
using TimePoint = std::chrono::system_clock::time_point;

// Band ("20m") to endorsement count.
using BandCounts = std::map<std::string, int>;

struct MemberAward {
  int Level = 1;
  // An empty table when the line has no endorsement column, none when the column gave no
  // usable item.
  std::optional<BandCounts> Endorsements = BandCounts{};

  bool operator==(const MemberAward&) const = default;
};

// Member number or call, exactly as the page prints it (blanks around it removed).
using Roster = std::map<std::string, MemberAward>;

struct AllRosters {
  std::map<AwardType, std::shared_ptr<const Roster>> Rosters;
  // The Last-Modified time the server gave for each roster page.
  std::map<AwardType, TimePoint> LastModified;
  // Start of the last download in which at least one roster was fetched or confirmed.
  TimePoint UpdatedAt{};

  // The holder's entry; none when the key is empty, the award has no roster or the key is not
  // in it.
  std::optional<MemberAward> Lookup(std::string_view award, std::string_view key) const;
  // The sum of the entry counts of all rosters.
  int TotalMembers() const;
};

// The same look-up on a set that may be missing.
std::optional<MemberAward> Lookup(const AllRosters* set, std::string_view award, std::string_view key);

struct RosterDef {
  std::string_view Award;
  std::string_view URL;  // below the club's award roster base address
  bool UseVELTKey;       // keyed by member number (third column), else by call (second)
};

inline constexpr std::array<RosterDef, 18> kRosterDefs{{
    {"Kestrel", "awards/kestrel/kestrel.txt", true},
    {"Osprey", "awards/osprey/osprey.txt", true},
    {"Falcon", "awards/falcon/falcon.txt", true},
    {"WAS", "awards/was/was.txt", false},
    {"WASC", "awards/was-c/was-c.txt", false},
    {"WAST", "awards/was-t/was-t.txt", false},
    {"WASS", "awards/was-s/was-s.txt", false},
    {"Prefix", "awards/pfx/prefix.txt", false},
    {"DXQ", "awards/dx/dxq.txt", true},
    {"DXC", "awards/dx/dxc.txt", true},
    {"QRP1x", "awards/qrp_awards/qrp_x1.txt", true},
    {"QRP2x", "awards/qrp_awards/qrp_x2.txt", true},
    {"QVR", "awards/quiver/quiver.txt", true},
    {"Palaver", "awards/pal_aver/palaver.txt", true},
    {"TMKY", "awards/tamarack/tmk_y.txt", true},  // Tamarack Yellow, Orange, Red and Gold
    {"TMKO", "awards/tamarack/tmk_o.txt", true},
    {"TMKR", "awards/tamarack/tmk_r.txt", true},
    {"TMKG", "awards/tamarack/tmk_g.txt", true},
}};

// Lines longer than this are not read.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

struct ParsedPage {
  Roster roster;
  int longLines = 0;  // lines skipped for their length
};

// Reads a roster page: the header line skipped, then one entry per usable line.
ParsedPage ParsePage(std::string_view body, bool useVELTKey);

// "Kestrel x3" gives 3; anything without " x" and a whole number after it gives 1.
int parseLevel(std::string_view text);
// "20Mx2" gives ("20M", 2), "40M" ("40M", 1); none without an M.
std::optional<std::pair<std::string, int>> parseBandLevel(std::string_view piece);
// "40M, 20Mx2" gives {40m: 1, 20m: 2}; none when no item is usable.
std::optional<BandCounts> ParseEndorsements(std::string_view text);

}  // namespace velt::roster
