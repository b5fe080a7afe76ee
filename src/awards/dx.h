// The DX awards: DXQ counts distinct members worked outside the operator's own DXCC entity,
// DXC distinct DXCC entities worked with members; per band and over all bands, and the QSO
// selection of a DXQ or DXC application.
#pragma once

#include "model/qso_list.h"

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "awards/basis.h"
#include "awards/request_json.h"
#include "awards/tally.h"

namespace velt::awards {

struct DXQSOData {
  std::string Date;    // YYYY-MM-DD
  std::string TimeOn;  // HH:MM:SS or empty
  std::string Call;
  std::string Name;
  std::string VELT;
  std::string State;
  std::string Country;  // as logged
  int DXCCCode = 0;
  std::string DXCCName;  // from the entity table, empty for an unknown code
  std::string Band;      // the band key of its list ("ALL" in the "ALL" list)
};

struct DXBandStatus {
  std::string Band;
  int MemberCount = 0;  // members for DXQ, entities for DXC
  bool Achieved = false;
  std::vector<DXQSOData> QSOs;  // an empty JSON array when none
};

struct DXAwardStatusResult {
  bool Success = false;
  std::string Message;
  std::map<std::string, DXBandStatus> DXQ;
  std::map<std::string, DXBandStatus> DXC;
};
void WriteJSON(util::JSONWriter& w, const DXAwardStatusResult& r);

// The DX status of the operator (member number velt, own DXCC entity operatorDXCC).
DXAwardStatusResult GetDXAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                     std::string_view velt, int operatorDXCC);
// The same over a basis worked out for the operator.
DXAwardStatusResult GetDXAwardStatusFromBasis(const AwardLogBasis& basis, int operatorDXCC);
// Only the count of each band (MemberCount, Achieved): no QSO lists, as the progress panel reads it.
DXAwardStatusResult GetDXAwardCountsFromBasis(const AwardLogBasis& basis, int operatorDXCC);

// The DX counts of one operator kept while QSOs come and go, as the WAS count tally keeps the
// WAS counts: Counts gives what GetDXAwardCountsFromBasis gives for the QSOs added and not
// removed, when there is at least one.
class DXCountTally : public OperatorTally {
 public:
  DXCountTally(const membership::MemberDB* db, std::string_view velt, int operatorDXCC)
      : OperatorTally(db, velt), operatorDXCC_(operatorDXCC) {}
  bool Serves(const membership::MemberDB* db, std::string_view velt, int operatorDXCC) const {
    return OperatorTally::Serves(db, velt) && operatorDXCC_ == operatorDXCC;
  }
  void Add(const ResolvedQSO& r) { change(r, true); }
  void Remove(const ResolvedQSO& r) { change(r, false); }
  DXAwardStatusResult Counts() const;

 private:
  void change(const ResolvedQSO& r, bool add);
  int operatorDXCC_;
  DenseKeys<std::string> members_;
  DenseKeys<int> entities_;
  DistinctTally tally_{2};  // DXQ by member, DXC by entity
};

// The QSO's DXCC code, else the member's DX code (0 when it is not a whole number in range).
int resolveDXCC(const model::QSO& q, const membership::Member* member);

struct GenerateDXApplicationInput : ApplicantInput {
  std::string AwardType, Band;
  int OperatorDXCC = 0;
};
// Keys match in any letter case ("operatorDxcc" and "operatorDXCC").
void from_json(const nlohmann::json& j, GenerateDXApplicationInput& in);

struct GenerateDXApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int QSOCount = 0;
};
void to_json(nlohmann::json& j, const GenerateDXApplicationResult& r);

// One row per member (DXQ: its earliest QSO) or per entity (DXC: its first QSO in log order),
// in no fixed order. "ALL" takes QSOs of every band, also outside the eleven award bands.
std::vector<DXApplicationQSO> getQualifyingDXQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                  std::string_view awardType, std::string_view band,
                                                  std::string_view velt, int operatorDXCC);

GenerateDXApplicationResult GenerateDXApplication(const GenerateDXApplicationInput& in,
                                                  model::QSORange qsos, const membership::MemberDB* db,
                                                  const std::filesystem::path& folder, Clock::time_point now);

}  // namespace velt::awards
