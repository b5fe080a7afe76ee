// The Worked All States awards: WAS (any member), WAS-C, WAS-T and WAS-S (members who held the
// Kestrel, Osprey or Falcon level on the QSO date), per band over the fifty states, and the
// QSO selection of a WAS application. The District of Columbia counts as Maryland.
#pragma once

#include "model/qso_list.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "awards/basis.h"
#include "awards/request_json.h"
#include "awards/tally.h"
#include "awards/task_pool.h"

namespace velt::awards {

struct WASAwardStatusResult {
  bool Success = false;
  std::string Message;
  BandMap WAS;
  BandMap WASC;
  BandMap WAST;
  BandMap WASS;
};
void WriteJSON(util::JSONWriter& w, const WASAwardStatusResult& r);

WASAwardStatusResult GetWASAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                       std::string_view velt, TaskPool& pool = AwardPool());
// The same over a basis worked out for the operator.
WASAwardStatusResult GetWASAwardStatusFromBasis(const AwardLogBasis& basis, TaskPool& pool = AwardPool());

// The WAS counts of one operator kept while QSOs come and go, for a caller that knows which
// records of its log are new and which are gone since the last counts (the progress panel).
// Add and Remove take a QSO resolved against the tally's roster (Remove one that was added);
// Counts gives the Progress, Target and Achieved of every band GetWASAwardStatusFromBasis gives
// for the QSOs added and not removed, when there is at least one, without the QSO lists.
class WASCountTally : public OperatorTally {
 public:
  using OperatorTally::OperatorTally;
  void Add(const ResolvedQSO& r) { change(r, true); }
  void Remove(const ResolvedQSO& r) { change(r, false); }
  WASAwardStatusResult Counts() const;

 private:
  void change(const ResolvedQSO& r, bool add);
  DistinctTally tally_{4};  // WAS, WASC, WAST, WASS; keys: places in ValidUSStates
};

// What sets WAS-C, WAS-T and WAS-S apart: the first counting day and the worked member's level
// date.
struct WASVariantConfig {
  OptDate startDate;
  OptDate membership::Member::*memberDateField;
};
extern const WASVariantConfig kWASC, kWAST, kWASS;

// One application row per state (the QSO with the smallest log index), sorted by state.
using WASQualifier = std::vector<ApplicationQSO> (*)(model::QSORange, const membership::MemberDB*,
                                                     std::string_view band, std::string_view own);
std::vector<ApplicationQSO> getQualifyingWASQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                 std::string_view band, std::string_view own);
std::vector<ApplicationQSO> getQualifyingWASCQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                  std::string_view band, std::string_view own);
std::vector<ApplicationQSO> getQualifyingWASTQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                  std::string_view band, std::string_view own);
std::vector<ApplicationQSO> getQualifyingWASSQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                  std::string_view band, std::string_view own);
// The application award types ("WAS", "WASC", "WAST", "WASS") and their selections.
const WASQualifier* wasQualifier(std::string_view awardType);

struct GenerateWASApplicationInput : ApplicantInput {
  std::string AwardType, Band;
};
void from_json(const nlohmann::json& j, GenerateWASApplicationInput& in);

struct GenerateWASApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int StateCount = 0;
};
void to_json(nlohmann::json& j, const GenerateWASApplicationResult& r);

GenerateWASApplicationResult GenerateWASApplication(const GenerateWASApplicationInput& in,
                                                    model::QSORange qsos,
                                                    const membership::MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now);

}  // namespace velt::awards
