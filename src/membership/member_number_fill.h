// Adding member numbers to a whole log: every CW QSO with a member gets the member's number with
// the level letter held on the QSO date (a stored number's letter is added or raised, never
// lowered), QSOs with no member are marked "NONE", and name, state, SPC, country and DXCC are
// completed from the roster. The transformation works on the QSO list alone; its owner marks the
// changed rows edited and journals them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "membership/member_db.h"
#include "model/kept.h"
#include "model/qso.h"

namespace velt::membership {

struct AddVELTNumbersResult {
  bool Success = true;
  std::string Message;
  int Processed = 0;
  int Updated = 0;
  std::vector<int> UpdatedIndices;  // the changed rows, in log order
  int SkippedNonCW = 0;
  int SkippedNone = 0;
  int SkippedNotFound = 0;  // kept in the reply; nothing counts it
  int NonMemberNone = 0;
  int SkippedNonVELT = 0;
  int SuffixAdded = 0;
  int SuffixUnchanged = 0;
  int SuffixKestrelCount = 0;
  int SuffixOspreyCount = 0;
  int SuffixFalconCount = 0;
  int NoSuffixCount = 0;
  int BeforeQSOCount = 0;
  int AfterQSOCount = 0;
  int BeforeSPCCount = 0;
  int AfterSPCCount = 0;
  model::Kept kept;  // what keeps the changes on disk (the open log's answer)
};

// "all-cw" processes every CW QSO; "velt-only" fills numbers only into QSOs logged as club
// exchanges (stored numbers and "NONE" marks are handled alike in both).
enum class VELTFillScope { AllCW, VELTOnly };
// "velt-only" is VELTOnly; any other text AllCW.
VELTFillScope ParseVELTFillScope(std::string_view text);

// The fields of a changed row as they were, enough to rebuild the row before the change.
struct VELTFillChange {
  int Index = 0;
  std::string VELT, Name, State, Country, SPC;
  int DXCC = 0;
  bool Modified = false;
};
// The row as it was before the change, from the row as it is now.
model::QSO QSOBeforeFill(const model::QSO& now, const VELTFillChange& change);

// Runs over every QSO once. Changed QSOs get their Modified flag; when changes is given, each
// changed row's previous fields are appended to it, in log order. A null roster changes nothing.
AddVELTNumbersResult AddVELTNumbersToLog(std::span<model::QSO> qsos, const MemberDB* db, VELTFillScope scope,
                                         std::vector<VELTFillChange>* changes = nullptr);
AddVELTNumbersResult AddVELTNumbersToLog(model::QSOList& qsos, const MemberDB* db, VELTFillScope scope,
                                         std::vector<VELTFillChange>* changes = nullptr);

// The member's number with the level held on the QSO date, and the name, state, SPC, country and
// DXCC the QSO lacks; advances the suffix counter of the letter written.
void fillQSOFromMember(model::QSO& q, const Member& m, AddVELTNumbersResult& r);
// The Silent Key who released the call, unless the call is ambiguous.
const Member* resolveSKPastMember(const MemberDB* db, std::string_view call);

struct StoredStats {
  int MemberQSOs = 0;  // distinct (band, member number) pairs
  int SPCs = 0;        // distinct SPCs of member QSOs
};
StoredStats countStoredStats(model::QSORange qsos);
// "; suffixes: 1 C, 1 none, 1 non-members", or empty when nothing was written.
std::string suffixBreakdownSuffix(const AddVELTNumbersResult& r);

void to_json(nlohmann::ordered_json& j, const AddVELTNumbersResult& r);

}  // namespace velt::membership
