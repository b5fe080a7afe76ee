// What the operator still needs a member for ("YOU need them for": goals) and what the member
// still needs the operator for ("THEY need you for": targets), from the award results
// condensed once per spot processor into an index.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "awardengine/award_types.h"

namespace velt::skimmer {

// Start dates the targets use (UTC midnight).
awardengine::Date OspreyStartDate();  // 2007-03-01
awardengine::Date FalconStartDate();  // 2013-08-01

// A set below is absent when its award key was missing from the results or held a value of
// another type; a count is the length of the award list, not the number of distinct keys.
struct AwardGoalIndex {
  std::optional<awardengine::StringSet> WorkedC, WorkedT, WorkedS, WorkedDXQ;
  std::optional<awardengine::StringSet> WorkedQVRSK, WorkedQVRBUG, WorkedQVRSS;
  std::optional<awardengine::StringSet> WorkedWAS, WorkedWASC, WorkedWAST, WorkedWASS;
  awardengine::StringSet WorkedTamarack;
  // Keyed by normalised band ("20m").
  std::unordered_map<std::string, awardengine::StringSet> TamarackByBand;
  std::unordered_map<std::string, awardengine::StringSet> TamarackQRPByBand;
  std::unordered_map<std::string, int> TamarackBandCount;
  int CountTamarack = 0;
  bool TamarackYellowDone = false;
  std::optional<awardengine::StringSet> WorkedDXC;  // three-digit entity codes
  std::optional<std::unordered_map<std::string, awardengine::ProcessedQSO>> PrefixWorked;
  long long TotalPrefixPoints = 0;
  int CountC = 0, CountT = 0, CountS = 0;
  int CountWAS = 0, CountWASC = 0, CountWAST = 0, CountWASS = 0;
  int CountDXC = 0, CountDXQ = 0;
  int CountQVRSK = 0, CountQVRBUG = 0, CountQVRSS = 0;
  std::optional<awardengine::StringSet> VauntDedup;
  std::optional<awardengine::SprintContext> SprintCtx;
  std::string SprintType;
  std::optional<awardengine::BandSets> CJUMWorked;
  std::optional<awardengine::BandSets> Q7XWorked;
};

AwardGoalIndex buildAwardGoalIndex(const awardengine::AwardResults* awards);

// A non-empty all-digit code left-padded with "0" to three characters; anything else as is.
std::string normalizeDXCC(std::string_view code);
// One of the fifty US state codes (exact).
bool isUSState(std::string_view spc);
// The sprint type (trimmed, upper-cased) is set and is none of Q7X, MIV, CJUM.
bool sprintTypeBlocksWARC(std::string_view type);
// JOR, ZAV, JOR-A or JOR-E.
bool sprintTypeExcludesVAUNT(std::string_view type);

std::string formatKOFAwardLevel(std::string_view code, long long count, awardengine::Date ownDate, long long base);
std::string formatDXAwardLevel(std::string_view code, long long count);
std::string formatPrefixAwardLevel(long long totalPoints, std::string_view memberNumber,
                                   const awardengine::ProcessedQSO* existing);
// bandNorm is a normalised band ("20m") or empty.
std::string tamarackGoalFor(const AwardGoalIndex& idx, std::string_view entity,
                            std::string_view bandNorm, bool qrpChosen);

struct OperatorLevels {
  awardengine::Date myCDate, myTDate, mySDate;
  std::string myDXCode;
};

// The goal labels for a member on a band ("20M" style, or empty), in the fixed rule order.
std::vector<std::string> buildAwardGoalsWithBand(std::string_view call, std::string_view band,
                                                 std::string_view number, std::string_view spc,
                                                 const awardengine::Member& member, const AwardGoalIndex& idx,
                                                 const OperatorLevels& me,
                                                 const std::vector<std::string>& goals);

// No label when the member holds the level, or when some QSO with the member is on or after
// both since dates.
std::optional<std::string> checkKOFTarget(std::string_view label, awardengine::Date levelDate, awardengine::Date since1,
                                          awardengine::Date since2, const std::vector<awardengine::Date>* qsoDates);

struct MemberNumber {
  std::string number;
  std::string suffix;  // "C", "T", "Tx8", "Sx2" ... or empty
};
MemberNumber getFullMemberNumber(std::string_view call, const awardengine::Member* member, const awardengine::Rosters& rosters);
// "(%5s %-4s %-9s %3s)" of number, suffix, name cut to 9 bytes, SPC; empty without a member.
std::string buildMemberInfo(std::string_view call, const awardengine::Member* member, const awardengine::Rosters& rosters);

}  // namespace velt::skimmer
