#include "awards/dx.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/request_json.h"
#include "awards/tables.h"
#include "dxcc/entities.h"
#include "model/fields.h"

namespace velt::awards {

using membership::Member;
using membership::MemberDB;

void to_json(nlohmann::json& j, const DXQSOData& d) {
  j = nlohmann::json{{"date", d.Date},       {"timeOn", d.TimeOn},     {"call", d.Call},
                     {"name", d.Name},       {"velt", d.VELT},         {"state", d.State},
                     {"country", d.Country}, {"dxccCode", d.DXCCCode}, {"dxccName", d.DXCCName},
                     {"band", d.Band}};
}

void to_json(nlohmann::json& j, const DXBandStatus& b) {
  j = nlohmann::json{{"band", b.Band},
                     {"memberCount", b.MemberCount},
                     {"achieved", b.Achieved},
                     {"qsos", nlohmann::json::array()}};
  for (const auto& q : b.QSOs) j["qsos"].push_back(q);
}

void to_json(nlohmann::json& j, const DXAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}, {"dxq", nlohmann::json::object()},
                     {"dxc", nlohmann::json::object()}};
  for (const auto& [k, b] : r.DXQ) j["dxq"][k] = b;
  for (const auto& [k, b] : r.DXC) j["dxc"][k] = b;
}

void from_json(const nlohmann::json& j, GenerateDXApplicationInput& in) {
  in.AwardType = requestText(j, "awardType");
  in.Band = requestText(j, "band");
  in.Callsign = requestText(j, "callsign");
  in.FirstName = requestText(j, "firstName");
  in.LastName = requestText(j, "lastName");
  in.VELT = requestText(j, "velt");
  in.QTH = requestText(j, "qth");
  in.SPC = requestText(j, "spc");
  in.OperatorDXCC = requestInt(j, "operatorDxcc");
}

void to_json(nlohmann::json& j, const GenerateDXApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["qsoCount"] = r.QSOCount;
}

int resolveDXCC(const model::QSO& q, const Member* member) {
  if (q.DXCC != 0 || !member) return q.DXCC;
  std::string_view t = model::TrimView(member->DXCode);
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && p == t.data() + t.size() && !t.empty() ? v : 0;
}

namespace {

int32_t startDay(std::string_view key) { return dayNumber(model::DateFromSysDays(*AwardStartDates.find(key))); }

struct DXEligible {
  const model::QSO* qso;
  int code;
  std::string band;
  std::string veltNr;
  AwardIdentity id;
  int32_t date;
};

DXQSOData rowData(const DXEligible& e, std::string_view bandKey) {
  const model::QSO& q = *e.qso;
  return DXQSOData{model::FormatDate(q.Date), model::FormatTime(q.TimeOn), q.Call, e.id.Name, e.id.VELT, e.id.State,
                   q.Country, e.code, dxcc::GetEntityName(e.code), std::string(bandKey)};
}

}  // namespace

DXAwardStatusResult GetDXAwardStatus(std::span<const model::QSO> qsos, const MemberDB* db, std::string_view velt,
                                     int operatorDXCC) {
  DXAwardStatusResult r;
  if (qsos.empty()) {
    r.Message = "No log file loaded";
    return r;
  }
  std::vector<DXEligible> kept;
  for (auto& e : awardEligibleQSOs(qsos, db, velt)) {
    const int code = resolveDXCC(*e.qso, e.member);
    if (code == 0) continue;
    std::string band = qsoBandKey(*e.qso);
    if (!ValidAwardBands.contains(band)) continue;
    AwardIdentity id = awardIdentity(*e.qso, e.member, e.veltNr);
    kept.push_back(DXEligible{e.qso, code, std::move(band), std::move(e.veltNr), std::move(id), dayNumber(e.qso->Date)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const DXEligible& a, const DXEligible& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.qso->TimeOn < b.qso->TimeOn;
  });

  const int32_t dxqStart = startDay("DXQ"), dxcStart = startDay("DXC");
  // Per band key: the first QSO of each member (DXQ) or entity (DXC), in the sorted order.
  std::map<std::string, std::vector<const DXEligible*>> dxqRows, dxcRows;
  std::map<std::string, std::unordered_map<std::string_view, bool>> dxqSeen;
  std::map<std::string, std::unordered_map<int, bool>> dxcSeen;
  for (const DXEligible& e : kept) {
    for (const std::string& key : {std::string("ALL"), e.band}) {
      if (e.date >= dxqStart && e.code != operatorDXCC && dxqSeen[key].emplace(e.veltNr, true).second)
        dxqRows[key].push_back(&e);
      if (e.date >= dxcStart && dxcSeen[key].emplace(e.code, true).second) dxcRows[key].push_back(&e);
    }
  }
  for (auto key : AwardBandsWithAll) {
    const std::string k(key);
    auto fill = [&](std::vector<const DXEligible*> rows, bool byCode) {
      DXBandStatus b;
      b.Band = k;
      b.MemberCount = static_cast<int>(rows.size());
      b.Achieved = b.MemberCount >= 1;
      if (byCode) {
        std::stable_sort(rows.begin(), rows.end(), [](auto* x, auto* y) { return x->code < y->code; });
      } else {
        std::stable_sort(rows.begin(), rows.end(), [](auto* x, auto* y) { return x->date < y->date; });
      }
      for (const auto* e : rows) b.QSOs.push_back(rowData(*e, k));
      return b;
    };
    r.DXQ[k] = fill(dxqRows[k], false);
    r.DXC[k] = fill(dxcRows[k], true);
  }
  r.Success = true;
  r.Message = "DX award status calculated successfully";
  return r;
}

std::vector<DXApplicationQSO> getQualifyingDXQSOs(std::span<const model::QSO> qsos, const MemberDB* db,
                                                  std::string_view awardType, std::string_view band,
                                                  std::string_view velt, int operatorDXCC) {
  const bool dxc = awardType == "DXC";
  const int32_t start = startDay(dxc ? "DXC" : "DXQ");
  std::vector<DXApplicationQSO> rows;
  std::unordered_map<std::string, size_t> byKey;
  for (const auto& e : awardEligibleQSOs(qsos, db, velt)) {
    const model::QSO& q = *e.qso;
    if (dayNumber(q.Date) < start) continue;
    if (band != "ALL" && qsoBandKey(q) != band) continue;
    const int code = resolveDXCC(q, e.member);
    if (code == 0 || (!dxc && code == operatorDXCC)) continue;
    DXApplicationQSO row{q.Date, q.Call, dxcc::GetEntityName(code), e.veltNr,
                         q.Name.empty() && e.member ? e.member->Name : q.Name, q.Band, code};
    auto [it, added] = byKey.try_emplace(dxc ? std::to_string(code) : e.veltNr, rows.size());
    if (added) rows.push_back(std::move(row));
    else if (!dxc && q.Date < rows[it->second].Date) rows[it->second] = std::move(row);
  }
  return rows;
}

GenerateDXApplicationResult GenerateDXApplication(const GenerateDXApplicationInput& in,
                                                  std::span<const model::QSO> qsos, const MemberDB* db,
                                                  const std::filesystem::path& folder, Clock::time_point now) {
  GenerateDXApplicationResult r;
  if (in.AwardType != "DXQ" && in.AwardType != "DXC") {
    r.Message = "Invalid award type: must be DXQ or DXC";
    return r;
  }
  const auto band = applicationBand(in.Band);
  if (!band) {
    r.Message = fmt::format("Invalid band: {}", in.Band);
    return r;
  }
  const auto rows = getQualifyingDXQSOs(qsos, db, in.AwardType, *band, in.VELT, in.OperatorDXCC);
  if (rows.empty()) {
    r.Message = "No qualifying DX QSOs found";
    return r;
  }
  ApplicationOperator op;
  op.Callsign = in.Callsign;
  op.FirstName = in.FirstName;
  op.LastName = in.LastName;
  op.VELT = in.VELT;
  op.QTH = in.QTH;
  op.SPC = in.SPC;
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
