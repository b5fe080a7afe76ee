/*
 * Counts the DX awards from an operator's eligible QSOs by two routes that must agree. The status
 * route gives members and entities dense slots, sorts the QSOs by date and time, and walks them
 * once, so that the first QSO of a member or entity in a band becomes its row. The tally route
 * puts one QSO at a time through the same tests as it is added or removed, and keeps counts
 * without rows. Applications select their rows separately, straight from the log, once award type
 * and band have been checked.
 */
#include "awards/dx.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/request_json.h"
#include "awards/tables.h"
#include "dxcc/entities.h"
#include "model/fields.h"
#include "util/json_writer.h"

namespace velt::awards {

using membership::Member;
using membership::MemberDB;

namespace {

// Field names go out in byte order, kept by hand here, so a new field belongs at its sorted place;
// the map already yields the bands in that order. The array is opened even for a band without
// rows, which gives [] and not null.
void WriteBands(util::JSONWriter& w, const std::map<std::string, DXBandStatus>& bands) {
  w.BeginObject();
  for (const auto& [k, b] : bands) {
    w.Key(k);
    w.BeginObject();
    w.Field("achieved", b.Achieved);
    w.Field("band", b.Band);
    w.Field("memberCount", b.MemberCount);
    w.Key("qsos");
    w.BeginArray();
    for (const auto& q : b.QSOs) {
      w.BeginObject();
      w.Field("band", q.Band);
      w.Field("call", q.Call);
      w.Field("country", q.Country);
      w.Field("date", q.Date);
      w.Field("dxccCode", q.DXCCCode);
      w.Field("dxccName", q.DXCCName);
      w.Field("name", q.Name);
      w.Field("state", q.State);
      w.Field("timeOn", q.TimeOn);
      w.Field("velt", q.VELT);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace

void WriteJSON(util::JSONWriter& w, const DXAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Key("dxc");
  WriteBands(w, r.DXC);
  w.Key("dxq");
  WriteBands(w, r.DXQ);
  w.EndObject();
}

void from_json(const nlohmann::json& j, GenerateDXApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.AwardType = requestText(j, "awardType");
  in.Band = requestText(j, "band");
  in.OperatorDXCC = requestInt(j, "operatorDxcc");
}

void to_json(nlohmann::json& j, const GenerateDXApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  // The path is set only after a successful write, so a failure reply has no filePath key but
  // still a qsoCount of 0.
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["qsoCount"] = r.QSOCount;
}

int resolveDXCC(const model::QSO& q, const Member* member) {
  if (q.DXCC != 0 || !member) return q.DXCC;
  std::string_view t = model::TrimView(member->DXCode);
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole trimmed text must be one number that fits an int: "291" gives 291, while "291A", an
  // empty text or an overflowing number gives 0, which callers treat as no entity.
  return ec == std::errc() && p == t.data() + t.size() && !t.empty() ? v : 0;
}

namespace {

// The key must be in AwardStartDates, since the entry found is read without a test.
int32_t startDay(std::string_view key) { return dayNumber(model::DateFromSysDays(*AwardStartDates.find(key))); }

// Borrows from the log, the roster and the caller's eligible list, so it must not outlive them;
// rowData copies out the texts a result keeps.
struct DXEligible {
  const model::QSO* qso;
  const Member* member;
  int code;
  uint8_t band;           // awardBandIndex, 1 to 11
  uint32_t memberSlot;    // dense index of the member number
  uint32_t entitySlot;    // dense index of the code
  int32_t date;
  int64_t time;  // seconds of the time on; unset before every time
  const std::string* veltNr;
};

DXQSOData rowData(const DXEligible& e, std::string_view bandKey) {
  const model::QSO& q = *e.qso;
  AwardIdentity id = awardIdentity(q, e.member, *e.veltNr);
  return DXQSOData{awardDateText(q.Date), awardTimeText(q.TimeOn), q.Call.str(), std::move(id.Name),
                   std::move(id.VELT),        std::move(id.State),         q.Country.str(), e.code,
                   dxcc::GetEntityName(e.code), std::string(bandKey)};
}

}  // namespace

namespace {

// A band's count of members (DXQ) or entities (DXC).
DXBandStatus bandCount(const std::string& band, int n) { return DXBandStatus{band, n, n >= 1, {}}; }

void calculated(DXAwardStatusResult& r) {
  r.Success = true;
  r.Message = "DX award status calculated successfully";
}

DXAwardStatusResult dxStatus(std::span<const EligibleQSO> eligible, bool noQSOs, int operatorDXCC,
                             bool lists = true) {
  DXAwardStatusResult r;
  // An empty log fails with no bands at all, while a log without eligible QSOs goes on and
  // succeeds with a zero count in every band.
  if (noQSOs) {
    r.Message = "No log file loaded";
    return r;
  }
  std::vector<DXEligible> kept;
  kept.reserve(eligible.size());
  std::unordered_map<std::string_view, uint32_t> memberSlots;
  std::unordered_map<int, uint32_t> entitySlots;
  for (const auto& e : eligible) {
    const int code = resolveDXCC(*e.qso, e.member);
    if (code == 0) continue;
    const uint8_t band = awardBandIndex(qsoBandKey(*e.qso));
    // A QSO outside the award bands is dropped here altogether, so it does not reach "ALL" either.
    if (band == 0) continue;
    // The size is read before the insertion, so a new key takes the next index and a known one
    // keeps its own: members 12, 7, 12 get slots 0, 1, 0.
    const uint32_t ms = memberSlots.try_emplace(e.veltNr, static_cast<uint32_t>(memberSlots.size())).first->second;
    const uint32_t es = entitySlots.try_emplace(code, static_cast<uint32_t>(entitySlots.size())).first->second;
    const auto& on = e.qso->TimeOn;
    kept.push_back(DXEligible{e.qso, e.member, code, band, ms, es, dayNumber(e.qso->Date),
                              on ? int64_t{on->seconds} : INT64_MIN, &e.veltNr});
  }
  // The keys sit in the entries: the sort never reaches into the QSOs.
  std::stable_sort(kept.begin(), kept.end(), [](const DXEligible& a, const DXEligible& b) {
    // QSOs equal in date and time stay in log order, as the sort is stable. An unset time comes
    // before 00:00:00.
    if (a.date != b.date) return a.date < b.date;
    return a.time < b.time;
  });

  const int32_t dxqStart = startDay("DXQ"), dxcStart = startDay("DXC");
  constexpr size_t kBands = AwardBandsWithAll.size();
  // Per band key: the first QSO of each member (DXQ) or entity (DXC), in the sorted order.
  std::array<std::vector<const DXEligible*>, kBands> dxqRows, dxcRows;
  std::array<std::vector<bool>, kBands> dxqSeen, dxcSeen;
  for (size_t b = 0; b < kBands; ++b) {
    dxqSeen[b].resize(memberSlots.size());
    dxcSeen[b].resize(entitySlots.size());
  }
  for (const DXEligible& e : kept) {
    for (const size_t b : {size_t{0}, size_t{e.band}}) {
      // Only a QSO that passes every test marks the member as seen, so one in the operator's own
      // entity does not use the member up. With operatorDXCC 291, a member worked first under 291
      // and later under 230 gets the DXQ row from the later QSO, while DXC can take both codes.
      if (e.date >= dxqStart && e.code != operatorDXCC && !dxqSeen[b][e.memberSlot]) {
        dxqSeen[b][e.memberSlot] = true;
        dxqRows[b].push_back(&e);
      }
      if (e.date >= dxcStart && !dxcSeen[b][e.entitySlot]) {
        dxcSeen[b][e.entitySlot] = true;
        dxcRows[b].push_back(&e);
      }
    }
  }
  for (size_t b = 0; b < kBands; ++b) {
    const std::string k(AwardBandsWithAll[b]);
    auto fill = [&](std::vector<const DXEligible*>& rows, bool byCode) {
      DXBandStatus s = bandCount(k, static_cast<int>(rows.size()));
      // The count is already set, so a call without lists reports the same MemberCount and
      // Achieved as one with them.
      if (!lists) return s;
      // Rows come in date order already; DXC lists them by code.
      if (byCode) std::stable_sort(rows.begin(), rows.end(), [](auto* x, auto* y) { return x->code < y->code; });
      s.QSOs.reserve(rows.size());
      for (const auto* e : rows) s.QSOs.push_back(rowData(*e, k));
      return s;
    };
    r.DXQ[k] = fill(dxqRows[b], false);
    r.DXC[k] = fill(dxcRows[b], true);
  }
  calculated(r);
  return r;
}

}  // namespace

DXAwardStatusResult GetDXAwardStatus(model::QSORange qsos, const MemberDB* db, std::string_view velt,
                                     int operatorDXCC) {
  if (qsos.empty()) return dxStatus({}, true, operatorDXCC);
  // The temporary list lives until dxStatus returns, which is as long as the pointers and views
  // into it are used.
  return dxStatus(awardEligibleQSOs(qsos, db, velt), false, operatorDXCC);
}

DXAwardStatusResult GetDXAwardStatusFromBasis(const AwardLogBasis& basis, int operatorDXCC) {
  // Emptiness is judged by resolved, which has an entry per log QSO; eligible can be empty for a
  // loaded log too.
  return dxStatus(basis.eligible, basis.resolved.empty(), operatorDXCC);
}

DXAwardStatusResult GetDXAwardCountsFromBasis(const AwardLogBasis& basis, int operatorDXCC) {
  return dxStatus(basis.eligible, basis.resolved.empty(), operatorDXCC, false);
}

// Repeats the tests of dxStatus, and a change to either must be made in both. Which QSO came first
// does not matter here, because only distinct keys are counted. A removal must bring the same
// resolved data as its addition, or it would not undo it.
void DXCountTally::change(const ResolvedQSO& r, bool add) {
  if (!eligible(r)) return;
  const int code = resolveDXCC(*r.qso, r.member);
  if (code == 0) return;
  const uint8_t band = awardBandIndex(qsoBandKey(*r.qso));
  if (band == 0) return;  // counted under no band, "ALL" included
  const int32_t date = dayNumber(r.qso->Date);
  static const int32_t dxqStart = startDay("DXQ"), dxcStart = startDay("DXC");
  // Group 0 holds DXQ by member and group 1 DXC by entity, the numbers Counts reads back. An
  // undated QSO lies before both start dates and changes neither.
  if (date >= dxqStart && code != operatorDXCC_) tally_.Change(0, band, members_(r.veltNr), add);
  if (date >= dxcStart) tally_.Change(1, band, entities_(code), add);
}

DXAwardStatusResult DXCountTally::Counts() const {
  DXAwardStatusResult r;
  for (size_t b = 0; b < AwardBandsWithAll.size(); ++b) {
    const std::string k(AwardBandsWithAll[b]);
    r.DXQ[k] = bandCount(k, tally_.Distinct(0, static_cast<uint8_t>(b)));
    r.DXC[k] = bandCount(k, tally_.Distinct(1, static_cast<uint8_t>(b)));
  }
  calculated(r);
  return r;
}

std::vector<DXApplicationQSO> getQualifyingDXQSOs(model::QSORange qsos, const MemberDB* db,
                                                  std::string_view awardType, std::string_view band,
                                                  std::string_view velt, int operatorDXCC) {
  const bool dxc = awardType == "DXC";
  const int32_t start = startDay(dxc ? "DXC" : "DXQ");
  std::vector<DXApplicationQSO> rows;
  // Maps a member number or entity code to a position in rows; positions stay valid while the
  // vector grows.
  std::unordered_map<std::string, size_t> byKey;
  for (const auto& e : awardEligibleQSOs(qsos, db, velt)) {
    const model::QSO& q = *e.qso;
    // Undated QSOs fall out here too, so the date comparison below sees only set dates.
    if (dayNumber(q.Date) < start) continue;
    if (band != "ALL" && qsoBandKey(q) != band) continue;
    const int code = resolveDXCC(q, e.member);
    if (code == 0 || (!dxc && code == operatorDXCC)) continue;
    DXApplicationQSO row{q.Date, q.Call.str(), dxcc::GetEntityName(code), e.veltNr,
                         q.Name.empty() && e.member ? e.member->Name : q.Name.str(), q.Band.str(), code};
    // For DXQ a strictly earlier date replaces the row in place: a member logged on 2019-03-05 and
    // further down on 2018-07-01 ends with the 2018 row. On equal dates the first in the log
    // stays, whatever the times.
    auto [it, added] = byKey.try_emplace(dxc ? std::to_string(code) : e.veltNr, rows.size());
    if (added) rows.push_back(std::move(row));
    else if (!dxc && q.Date < rows[it->second].Date) rows[it->second] = std::move(row);
  }
  return rows;
}

GenerateDXApplicationResult GenerateDXApplication(const GenerateDXApplicationInput& in,
                                                  model::QSORange qsos, const MemberDB* db,
                                                  const std::filesystem::path& folder, Clock::time_point now) {
  GenerateDXApplicationResult r;
  // The selection below treats anything but "DXC" as DXQ, so other texts, lower case included,
  // must be stopped here.
  if (in.AwardType != "DXQ" && in.AwardType != "DXC") {
    r.Message = "Invalid award type: must be DXQ or DXC";
    return r;
  }
  const auto band = applicationBand(in.Band);
  if (!band) {
    r.Message = fmt::format("Invalid band: {}", in.Band);
    return r;
  }
  // Passes the checked band and not in.Band, because the selection compares it directly with
  // normalised band keys.
  const auto rows = getQualifyingDXQSOs(qsos, db, in.AwardType, *band, in.VELT, in.OperatorDXCC);
  if (rows.empty()) {
    r.Message = "No qualifying DX QSOs found";
    return r;
  }
  ApplicationOperator op = applicantOperator(in);
  op.DXCCCode = std::to_string(in.OperatorDXCC);
  auto written = GenerateDXApplication(op, in.AwardType, *band, rows, folder, now);
  if (!written) {
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  const int n = static_cast<int>(rows.size());
  r.Success = true;
  r.Message = fmt::format("Application generated successfully with {} {}", n, n == 1 ? "QSO" : "QSOs");
  r.FilePath = *written;
  r.QSOCount = n;
  return r;
}

}  // namespace velt::awards
