// The QVR (Quiver) award: members worked with each of the club's three key types, straight key
// (SK), bug (BUG) and sideswiper (SS), from 2018-11-10. A member worked with several key types
// counts for one of them, chosen so that the three counts stay as even as possible.
//
// This balancing rule (smallest set at each member's turn, members in ascending number order)
// is the QVR status's own; the award engine's removeQVRDuplicates balances its QVR buckets
// with a different rule for the progress panel and the spot flags. Both are kept as they are.
#pragma once

#include "model/qso_list.h"

#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "awards/basis.h"
#include "awards/request_json.h"

namespace velt::awards {

inline constexpr int kQVRSK = 1, kQVRBUG = 2, kQVRSS = 4;
// The flag of a key type trimmed and upper-cased ("SK", "BUG", "SS"); 0 for any other text.
int qvrFlagForKeyType(std::string_view keyType);

struct QVRAssignment {
  std::set<std::string> SK, BUG, SS;
};
// Every member in exactly one set: members with several key types, in ascending member number,
// stay in the smallest of their sets at their turn (on a tie SS before SK before BUG).
QVRAssignment dedupQVRKeyAssignments(const std::map<std::string, int>& flags);

struct QVRMemberResult {
  std::string VELT, Call, Name, State;
  std::vector<std::string> KeyTypes;  // in the order BUG, SK, SS
  std::string AssignedKey;
};

struct QVRAwardStatusResult {
  bool Success = false;
  std::string Message;
  int UniqueMembersLogged = 0;
  int UniqueBugMembers = 0;
  int UniqueSKMembers = 0;
  int UniqueSSMembers = 0;
  int QVRBugCount = 0;
  int QVRSKCount = 0;
  int QVRSSCount = 0;
  int QVRCount = 0;
  std::vector<QVRMemberResult> QVRMembers;
};
void WriteJSON(util::JSONWriter& w, const QVRAwardStatusResult& r);

QVRAwardStatusResult GetQVRAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                       std::string_view velt);

struct GenerateQVRApplicationInput : ApplicantInput {};
void from_json(const nlohmann::json& j, GenerateQVRApplicationInput& in);

struct GenerateQVRApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int QSOCount = 0;
};
void to_json(nlohmann::json& j, const GenerateQVRApplicationResult& r);

// One row per member, of its assigned key type: BUG rows, then SK, then SS.
std::vector<QVRApplicationQSO> getQualifyingQVRQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                    std::string_view velt);

GenerateQVRApplicationResult GenerateQVRApplication(const GenerateQVRApplicationInput& in,
                                                    model::QSORange qsos,
                                                    const membership::MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now);

}  // namespace velt::awards
