// The QRP award: members worked while the operator sent with at most 5 W (QRPx1), and while
// both sides did (QRPx2); each member once per band, at the band's QRP points.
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

struct QRPBandResult {
  std::string Band;
  int QSOCount = 0;  // distinct members
  double Points = 0;
  bool Achieved = false;
};

struct QRPAwardStatusResult {
  bool Success = false;
  std::string Message;
  std::map<std::string, QRPBandResult> QRPx1;
  std::map<std::string, QRPBandResult> QRPx2;
  int X1TotalQSOs = 0;
  double X1TotalPts = 0;
  int X2TotalQSOs = 0;
  double X2TotalPts = 0;
};
void WriteJSON(util::JSONWriter& w, const QRPAwardStatusResult& r);

QRPAwardStatusResult GetQRPAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                       std::string_view velt);
// The same over a basis worked out for the operator.
QRPAwardStatusResult GetQRPAwardStatusFromBasis(const AwardLogBasis& basis);

// Above 0 and at most 5 W.
bool isQRPPower(double watts);

// The QRP counts of one operator kept while QSOs come and go, as the WAS count tally keeps the
// WAS counts: Counts gives what GetQRPAwardStatusFromBasis gives for the QSOs added and not
// removed, when there is at least one.
class QRPCountTally : public OperatorTally {
 public:
  using OperatorTally::OperatorTally;
  void Add(const ResolvedQSO& r) { change(r, true); }
  void Remove(const ResolvedQSO& r) { change(r, false); }
  QRPAwardStatusResult Counts() const;

 private:
  void change(const ResolvedQSO& r, bool add);
  DenseKeys<std::string> members_;
  DistinctTally tally_{2};  // x1, x2 by member
};

struct GenerateQRPApplicationInput : ApplicantInput {
  std::string AwardType, Band;
};
void from_json(const nlohmann::json& j, GenerateQRPApplicationInput& in);

struct GenerateQRPApplicationResult {
  bool Success = false;
  std::string Message;
  std::string FilePath;
  int QSOCount = 0;
  double TotalPoints = 0;
};
void to_json(nlohmann::json& j, const GenerateQRPApplicationResult& r);

// The first QSO of each member on each band, in log order; "ALL" takes every band, a band
// outside the eleven at 1 point.
std::vector<QRPApplicationQSO> getQualifyingQRPQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                    std::string_view awardType, std::string_view band,
                                                    std::string_view velt);

GenerateQRPApplicationResult GenerateQRPApplication(const GenerateQRPApplicationInput& in,
                                                    model::QSORange qsos,
                                                    const membership::MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now);

}  // namespace velt::awards
