// The Palaver award: minutes spent in QSOs of at least 30 minutes with members, from
// 2013-07-01; levels follow the minutes (GetPVLevel), a band endorsement needs 300 minutes on
// the band.
#pragma once

#include "model/qso_list.h"

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "awards/basis.h"
#include "awards/request_json.h"

namespace velt::awards {

// Whole minutes from time on to time off, wrapping past midnight (the date off is not used);
// 0 when either is missing.
int calculateDuration(const std::optional<model::TimeOfDay>& on, const std::optional<model::TimeOfDay>& off);

struct PalaverQualified {
  const model::QSO* qso = nullptr;
  std::string velt;    // with the level letter on the QSO date
  std::string veltNr;  // bare
  std::string name;
  std::string state;
  int minutes = 0;
};
// The qualifying QSOs by date and time on (ties by call, then log position), consecutive QSOs
// with one member merged into the longest.
std::vector<PalaverQualified> collectQualifyingPalaverQSOs(model::QSORange qsos,
                                                           const membership::MemberDB* db, std::string_view velt);

struct PalaverQSOResult {
  std::string Date, TimeOn, TimeOff, Call, Name, VELT, State, Band;
  int Minutes = 0;
  int TotalMinutes = 0;
  bool LongQSO = false;  // above 120 minutes
};

struct PalaverAwardStatusResult {
  bool Success = false;
  std::string Message;
  int TotalMinutes = 0;
  int QSOCount = 0;
  int Level = 0;
  std::vector<PalaverQSOResult> QSOs;
  std::optional<std::map<std::string, int>> BandTotals;  // by band text as logged; null when none
  std::optional<std::map<std::string, int>> BandLevels;
  int LongQSOCount = 0;
};
void WriteJSON(util::JSONWriter& w, const PalaverAwardStatusResult& r);

PalaverAwardStatusResult GetPalaverAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                               std::string_view velt);
// The same over a basis worked out for the operator.
PalaverAwardStatusResult GetPalaverAwardStatusFromBasis(const AwardLogBasis& basis);

struct GeneratePalaverApplicationInput : ApplicantInput {
  std::string Band;
};
void from_json(const nlohmann::json& j, GeneratePalaverApplicationInput& in);

struct GeneratePalaverApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int QSOCount = 0;
  int TotalMinutes = 0;
  int LongQSOCount = 0;
};
void to_json(nlohmann::json& j, const GeneratePalaverApplicationResult& r);

GeneratePalaverApplicationResult GeneratePalaverApplication(const GeneratePalaverApplicationInput& in,
                                                            model::QSORange qsos,
                                                            const membership::MemberDB* db,
                                                            const std::filesystem::path& folder,
                                                            Clock::time_point now);

}  // namespace velt::awards
