/*
 * Counts the members worked at low power in two lists: x1 where the operator's power qualifies and
 * x2 where both powers do, so a QSO in x2 is in x1 as well. fillCounts turns member counts into
 * points and totals, for the pass over a log and for the running tally alike. The application
 * route uses the same power test, keeps the first QSO per member and band, and passes the rows on
 * to be written as a file.
 */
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

// An empty map, as for a log without QSOs, gives an empty object.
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

// Award type and band are taken as sent; GenerateQRPApplication checks them before the log is
// scanned.
void from_json(const nlohmann::json& j, GenerateQRPApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.AwardType = requestText(j, "awardType");
  in.Band = requestText(j, "band");
}

void to_json(nlohmann::json& j, const GenerateQRPApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  // The key is left out when there is no file, unlike in the Prefix reply, which sends an empty
  // path.
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["qsoCount"] = r.QSOCount;
  j["totalPoints"] = r.TotalPoints;
}

// Exactly 5 W passes, while 0 W and 5.1 W fail. A NaN fails too, since comparisons with it are
// false.
bool isQRPPower(double watts) { return watts > 0 && watts <= 5; }

namespace {

constexpr size_t kQRPBands = AwardBandsWithAll.size();

// The bands, totals and message of r from the count of members of each list (0: x1, 1: x2)
// and band position.
template <class Count>
void fillCounts(QRPAwardStatusResult& r, Count count) {
  auto fill = [&](size_t list, auto& out, int& totalQSOs, double& totalPts) {
    // Starts at 1 because position 0 is "ALL", which is filled after the loop.
    for (size_t i = 1; i < kQRPBands; ++i) {
      const std::string band(AwardBandsWithAll[i]);
      const int n = count(list, i);
      // The result of find is dereferenced directly, so QRPBandPoints needs an entry for each band
      // after position 0.
      const double pts = n * *QRPBandPoints.find(band);
      out[band] = QRPBandResult{band, n, pts, n > 0};
      totalQSOs += n;
      totalPts += pts;
    }
    // Members are distinct across bands here, while the totals add up the bands. One member worked
    // on two bands gives "ALL" a QSOCount of 1, but a total of 2 QSOs and the points of both
    // bands. This must follow the loop, which completes totalPts.
    const int all = count(list, 0);
    out["ALL"] = QRPBandResult{"ALL", all, totalPts, all > 0};
  };
  fill(0, r.QRPx1, r.X1TotalQSOs, r.X1TotalPts);
  fill(1, r.QRPx2, r.X2TotalQSOs, r.X2TotalPts);
  r.Message = "QRP award status calculated successfully";
}

QRPAwardStatusResult qrpStatus(std::span<const EligibleQSO> eligible, bool noQSOs) {
  QRPAwardStatusResult r;
  r.Success = true;
  if (noQSOs) {
    r.Message = "No QSOs loaded";
    return r;
  }
  std::array<std::set<std::string>, kQRPBands> x1, x2;  // by awardBandIndex; 0 is "ALL"
  for (const auto& e : eligible) {
    const model::QSO& q = *e.qso;
    const uint8_t band = awardBandIndex(qsoBandKey(q));
    // Index 0 is the slot of "ALL" and not a band, so a QSO with that index is left out altogether
    // and does not count for "ALL" either.
    if (band == 0 || !isQRPPower(q.TXPower)) continue;
    // Sets of member numbers make further QSOs with the same member on a band count once.
    x1[band].insert(e.veltNr);
    x1[0].insert(e.veltNr);
    if (isQRPPower(q.RXPower)) {
      x2[band].insert(e.veltNr);
      x2[0].insert(e.veltNr);
    }
  }
  fillCounts(r, [&](size_t list, size_t band) { return static_cast<int>((list == 0 ? x1 : x2)[band].size()); });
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

// Applies the same band and power tests as qrpStatus, which keeps the two in agreement. A QSO must
// be removed with the band, powers and number it was added with, or other counts would be lowered
// than were raised.
void QRPCountTally::change(const ResolvedQSO& r, bool add) {
  if (!eligible(r)) return;
  const model::QSO& q = *r.qso;
  const uint8_t band = awardBandIndex(qsoBandKey(q));
  if (band == 0 || !isQRPPower(q.TXPower)) return;
  const uint32_t key = members_(r.veltNr);
  // List 0 is x1 and list 1 is x2; the second is reached when the other side's power qualifies
  // too.
  for (size_t list = 0; list < (isQRPPower(q.RXPower) ? 2u : 1u); ++list) tally_.Change(list, band, key, add);
}

QRPAwardStatusResult QRPCountTally::Counts() const {
  QRPAwardStatusResult r;
  r.Success = true;
  // fillCounts also asks for band 0, while change passes the QSO's own band, so the count across
  // bands is left to tally_.
  fillCounts(r, [&](size_t list, size_t band) { return tally_.Distinct(list, static_cast<uint8_t>(band)); });
  return r;
}

std::vector<QRPApplicationQSO> getQualifyingQRPQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                                    std::string_view awardType, std::string_view band,
                                                    std::string_view velt) {
  // Any text other than "QRPx2" is handled as QRPx1; GenerateQRPApplication has checked it by
  // then.
  const bool both = awardType == "QRPx2";
  std::vector<QRPApplicationQSO> rows;
  std::unordered_set<std::string> seen;
  for (const auto& e : awardEligibleQSOs(qsos, db, velt)) {
    const model::QSO& q = *e.qso;
    if (!isQRPPower(q.TXPower) || (both && !isQRPPower(q.RXPower))) continue;
    std::string b = qsoBandKey(q);
    if (band != "ALL" && b != band) continue;
    // Member 123 on two bands gives two rows, and a repeat on one band gives none. The key is
    // entered after the power and band tests, so an earlier QSO at high power does not take the
    // member's place.
    if (!seen.insert(e.veltNr + ":" + b).second) continue;
    // With "ALL", a band without a points entry still makes a row, at 1 point, whereas the status
    // leaves out QSOs of band index 0. The two totals can therefore differ.
    const double* pts = QRPBandPoints.find(b);
    rows.push_back(QRPApplicationQSO{q.Date, q.TimeOn ? model::FormatTimeCompact(*q.TimeOn) : "000000", q.Call.str(),
                                     e.veltNr, b, pts ? *pts : 1.0, q.TXPower, q.RXPower});
  }
  return rows;
}

// Award type, band, selection and writing are handled in turn, and an early return leaves Success
// false and the counts at 0.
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
