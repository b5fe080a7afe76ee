// The award buckets: the award engine's counting QSOs grouped into one list per award key,
// each list holding at most one QSO per bucket key (a member, a state, an entity per band, a
// prefix ...). The spot pipeline adds keys of its own to the same map.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "awardengine/award_types.h"

namespace velt::awardengine {

struct MemberIndex;

// The keys ExtractAwards always fills, each with a list of ProcessedQSO (possibly empty).
inline constexpr std::array<std::string_view, 17> kEngineAwardKeys = {
    "C",   "T",   "S",  "WAS", "WAS-C", "WAS-T", "WAS-S", "TAMARACK", "TAMARACK_QRP",
    "P",   "QRP", "DXC", "DXQ", "PV",   "QVR_SK", "QVR_BUG", "QVR_SS"};

// Groups a ProcessQSOs result into the seventeen buckets. Reads nothing but its argument;
// equal sort keys fall back to the call and then to the position in `processed`, so the same
// input always gives the same lists.
AwardResults ExtractAwards(std::span<const ProcessedQSO> processed);

// The same buckets as positions in `processed`, for a reader that only looks at them while the
// processed list is there: no QSO is copied.
using AwardPicks = std::map<std::string, std::vector<uint32_t>, std::less<>>;
AwardPicks ExtractAwardPicks(std::span<const ProcessedQSO> processed);

// What the award rows and the QVR data read of the buckets: their counts.
struct AwardCounts {
  int64_t kestrel = 0, osprey = 0, falcon = 0;  // members of C, T and S
  struct States {
    int64_t worked = 0;
    std::vector<std::string> missing;  // of the fifty, ascending
  };
  std::array<States, 4> was;  // WAS, WAS-C, WAS-T, WAS-S
  int64_t prefixPoints = 0;   // the sum of each prefix's highest points
  int64_t dxc = 0, dxq = 0;
  int64_t palaverMinutes = 0;  // the sum of each conversation's longest QSO
  double qrpX1 = 0, qrpX2 = 0;  // band points of the QRP picks, all and 2xQRP
  std::array<int, 3> qvr{};     // SK, BUG and SS lists, balanced
  int qvrUnique = 0;
};

// The counts of the buckets ExtractAwardPicks makes, from the marks of the log's QSOs in log
// order (members are places in index.byNumber).
AwardCounts CountAwardMarks(std::span<const AwardMark> marks, const MemberIndex& index);

// Balances the three QVR key-type lists (one entry per member each): a member found in two or
// three lists is taken out of all but one. `members` lists the members of every QVR QSO in
// order of first appearance; each member in that order is taken out of the larger of its
// open lists, with a fixed tie rule for each combination of lists.
void removeQVRDuplicates(std::vector<ProcessedQSO>& sk, std::vector<ProcessedQSO>& bug,
                         std::vector<ProcessedQSO>& ss, std::span<const std::string> members);

}  // namespace velt::awardengine
