// The Canadian Tamarack award: the sixteen Canadian entities worked with members on the nine
// counting bands, with all power and QRP only, and its four tiers (Yellow, Orange, Red, Gold).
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

struct TamarackTierStatus {
  bool Achieved = false;
  int Progress = 0;
  int Target = 0;
  int ToGo = 0;
};

struct TamarackAwardStatusResult {
  bool Success = false;
  std::string Message;
  BandMap Bands;     // all power, by TamarackBandsWithAll key
  BandMap QRPBands;  // QRP QSOs only
  TamarackTierStatus Yellow, Orange, Red, Gold;
};
void WriteJSON(util::JSONWriter& w, const TamarackAwardStatusResult& r);

TamarackAwardStatusResult GetTamarackAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                                 std::string_view velt, TaskPool& pool = AwardPool());
// The same over a basis worked out for the operator.
TamarackAwardStatusResult GetTamarackAwardStatusFromBasis(const AwardLogBasis& basis,
                                                          TaskPool& pool = AwardPool());

// The entities the status counts on all bands ("ALL"), in TamarackEntities order.
std::vector<TamarackEntity> workedTamarackEntities(const TamarackAwardStatusResult& status);

// The Tamarack counts of one operator kept while QSOs come and go, as the WAS count tally keeps
// the WAS counts: Counts gives what GetTamarackAwardStatusFromBasis gives for the QSOs added and
// not removed, when there is at least one, without the QSO lists; Worked gives the entities
// workedTamarackEntities reads from those lists.
class TamarackCountTally : public OperatorTally {
 public:
  using OperatorTally::OperatorTally;
  void Add(const ResolvedQSO& r) { change(r, true); }
  void Remove(const ResolvedQSO& r) { change(r, false); }
  TamarackAwardStatusResult Counts() const;
  std::vector<TamarackEntity> Worked() const;

 private:
  void change(const ResolvedQSO& r, bool add);
  DistinctTally tally_{2};  // all power, QRP; keys: places in TamarackEntities
};

// The QSO's state trimmed and upper-cased, else the member's SPC the same way.
std::string tamarackSPCWithFallback(std::string_view state, const membership::Member* member);

struct GenerateTamarackApplicationInput : ApplicantInput {
  std::string Tier, Band;
};
void from_json(const nlohmann::json& j, GenerateTamarackApplicationInput& in);

struct GenerateTamarackApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int EntityCount = 0;
  int ContactCount = 0;
};
void to_json(nlohmann::json& j, const GenerateTamarackApplicationResult& r);

// Rows per entity (Yellow, Orange) or per entity and band (Red, Gold; Gold QRP only), each the
// QSO with the smallest log index; State holds the entity code.
std::vector<ApplicationQSO> getQualifyingTamarackQSOs(model::QSORange qsos,
                                                      const membership::MemberDB* db, std::string_view tier,
                                                      std::string_view band, std::string_view velt);

GenerateTamarackApplicationResult GenerateTamarackApplication(const GenerateTamarackApplicationInput& in,
                                                              model::QSORange qsos,
                                                              const membership::MemberDB* db,
                                                              const std::filesystem::path& folder,
                                                              Clock::time_point now);

}  // namespace velt::awards
