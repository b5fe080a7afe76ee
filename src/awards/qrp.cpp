#include "awards/qrp.h"

#include <array>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/request_json.h"
#include "awards/tables.h"
#include "model/fields.h"
#include "util/json_writer.h"

namespace velt::awards {

namespace {

void WriteQRPBands(util::JSONWriter& w, const std::map<std::string, QRPBandResult>& bands) {
  w.BeginObject();
  for (const auto& [k, b] : bands) {
    w.Key(k);
    w.BeginObject();
    w.Field("achieved", b.Achieved);
    w.Field("band", b.Band);
    w.Field("points", b.Points);
    w.Field("qsoCount", b.QSOCount);
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace

void WriteJSON(util::JSONWriter& w, const QRPAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Key("qrpx1");
  WriteQRPBands(w, r.QRPx1);
  w.Key("qrpx2");
  WriteQRPBands(w, r.QRPx2);
  w.Field("x1TotalPts", r.X1TotalPts);
  w.Field("x1TotalQSOs", r.X1TotalQSOs);
  w.Field("x2TotalPts", r.X2TotalPts);
  w.Field("x2TotalQSOs", r.X2TotalQSOs);
  w.EndObject();
}

void from_json(const nlohmann::json& j, GenerateQRPApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.AwardType = requestText(j, "awardType");
  in.Band = requestText(j, "band");
}

void to_json(nlohmann::json& j, const GenerateQRPApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["qsoCount"] = r.QSOCount;
  j["totalPoints"] = r.TotalPoints;
}

bool isQRPPower(double watts) { return watts > 0 && watts <= 5; }

namespace {

QRPAwardStatusResult qrpStatus(std::span<const EligibleQSO> eligible, bool noQSOs) {
  QRPAwardStatusResult r;
  r.Success = true;
  if (noQSOs) {
    r.Message = "No QSOs loaded";
    return r;
  }
  constexpr size_t kBands = AwardBandsWithAll.size();
  std::array<std::set<std::string>, kBands> x1, x2;  // by awardBandIndex; 0 is "ALL"
  for (const auto& e : eligible) {
    const model::QSO& q = *e.qso;
    const uint8_t band = awardBandIndex(qsoBandKey(q));
    if (band == 0 || !isQRPPower(q.TXPower)) continue;
    x1[band].insert(e.veltNr);
    x1[0].insert(e.veltNr);
    if (isQRPPower(q.RXPower)) {
      x2[band].insert(e.veltNr);
      x2[0].insert(e.veltNr);
    }
  }
  auto fill = [&](const auto& sets, auto& out, int& totalQSOs, double& totalPts) {
    for (size_t i = 1; i < kBands; ++i) {
      const std::string band(AwardBandsWithAll[i]);
      const int count = static_cast<int>(sets[i].size());
      const double pts = count * *QRPBandPoints.find(band);
      out[band] = QRPBandResult{band, count, pts, count > 0};
      totalQSOs += count;
      totalPts += pts;
    }
    const int all = static_cast<int>(sets[0].size());
    out["ALL"] = QRPBandResult{"ALL", all, totalPts, all > 0};
  };
  fill(x1, r.QRPx1, r.X1TotalQSOs, r.X1TotalPts);
  fill(x2, r.QRPx2, r.X2TotalQSOs, r.X2TotalPts);
  r.Message = "QRP award status calculated successfully";
  return r;
}

}  // namespace

QRPAwardStatusResult GetQRPAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                       std::string_view velt) {
  if (qsos.empty()) return qrpStatus({}, true);
  return qrpStatus(awardEligibleQSOs(qsos, db, velt), false);
}

QRPAwardStatusResult GetQRPAwardStatusFromBasis(const AwardLogBasis& basis) {
  return qrpStatus(basis.eligible, basis.resolved.empty());
}

std::vector<QRPApplicationQSO> getQualifyingQRPQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                    std::string_view awardType, std::string_view band,
                                                    std::string_view velt) {
  const bool both = awardType == "QRPx2";
  std::vector<QRPApplicationQSO> rows;
  std::unordered_set<std::string> seen;
  for (const auto& e : awardEligibleQSOs(qsos, db, velt)) {
    const model::QSO& q = *e.qso;
    if (!isQRPPower(q.TXPower) || (both && !isQRPPower(q.RXPower))) continue;
    std::string b = qsoBandKey(q);
    if (band != "ALL" && b != band) continue;
    if (!seen.insert(e.veltNr + ":" + b).second) continue;
    const double* pts = QRPBandPoints.find(b);
    rows.push_back(QRPApplicationQSO{q.Date, q.TimeOn ? model::FormatTimeCompact(*q.TimeOn) : "000000", q.Call,
                                     e.veltNr, b, pts ? *pts : 1.0, q.TXPower, q.RXPower});
  }
  return rows;
}

GenerateQRPApplicationResult GenerateQRPApplication(const GenerateQRPApplicationInput& in,
                                                    model::QSORange qsos,
                                                    const membership::MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now) {
  GenerateQRPApplicationResult r;
  if (in.AwardType != "QRPx1" && in.AwardType != "QRPx2") {
    r.Message = "Invalid award type: must be QRPx1 or QRPx2";
    return r;
  }
  const auto band = applicationBand(in.Band);
  if (!band) {
    r.Message = fmt::format("Invalid band: {}", in.Band);
    return r;
  }
  const auto rows = getQualifyingQRPQSOs(qsos, db, in.AwardType, *band, in.VELT);
  if (rows.empty()) {
    r.Message = "No qualifying QRP QSOs found";
    return r;
  }
  double total = 0;
  for (const auto& row : rows) total += row.Points;
  ApplicationOperator op = applicantOperator(in);
  auto written = GenerateQRPApplication(op, in.AwardType, *band, rows, folder, now);
  if (!written) {
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  const int n = static_cast<int>(rows.size());
  r.Success = true;
  r.Message = fmt::format("Application generated successfully with {} {}, {:.1f} total points", n,
                          n == 1 ? "QSO" : "QSOs", total);
  r.FilePath = *written;
  r.QSOCount = n;
  r.TotalPoints = total;
  return r;
}

}  // namespace velt::awards
