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

// Balances the three QVR key-type lists (one entry per member each): a member found in two or
// three lists is taken out of all but one. `members` lists the members of every QVR QSO in
// order of first appearance; each member in that order is taken out of the larger of its
// open lists, with a fixed tie rule for each combination of lists.
void removeQVRDuplicates(std::vector<ProcessedQSO>& sk, std::vector<ProcessedQSO>& bug,
                         std::vector<ProcessedQSO>& ss, std::span<const std::string> members);

}  // namespace velt::awardengine
