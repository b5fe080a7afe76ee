#include "awards/palaver.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/levels.h"
#include "awards/request_json.h"
#include "awards/tables.h"
#include "model/fields.h"
#include "util/json_writer.h"

namespace velt::awards {

int calculateDuration(const std::optional<model::TimeOfDay>& on, const std::optional<model::TimeOfDay>& off) {
  if (!on || !off) return 0;
  int d = off->seconds - on->seconds;
  if (d < 0) d += 86400;
  return d / 60;
}

namespace {

// A band -> number object, null when there is none.
void WriteCounts(util::JSONWriter& w, const std::optional<std::map<std::string, int>>& counts) {
  if (!counts) return w.Null();
  w.BeginObject();
  for (const auto& [band, n] : *counts) w.Field(band, n);
  w.EndObject();
}

}  // namespace

void WriteJSON(util::JSONWriter& w, const PalaverAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Key("bandLevels");
  WriteCounts(w, r.BandLevels);
  w.Key("bandTotals");
  WriteCounts(w, r.BandTotals);
  w.Field("level", r.Level);
  w.Field("longQsoCount", r.LongQSOCount);
  w.Field("qsoCount", r.QSOCount);
  w.Key("qsos");
  w.BeginArray();
  for (const auto& q : r.QSOs) {
    w.BeginObject();
    w.Field("band", q.Band);
    w.Field("call", q.Call);
    w.Field("date", q.Date);
    w.Field("longQso", q.LongQSO);
    w.Field("minutes", q.Minutes);
    w.Field("name", q.Name);
    w.Field("state", q.State);
    w.Field("timeOff", q.TimeOff);
    w.Field("timeOn", q.TimeOn);
    w.Field("totalMinutes", q.TotalMinutes);
    w.Field("velt", q.VELT);
    w.EndObject();
  }
  w.EndArray();
  w.Field("totalMinutes", r.TotalMinutes);
  w.EndObject();
}

void from_json(const nlohmann::json& j, GeneratePalaverApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.Band = requestText(j, "band");
}

void to_json(nlohmann::json& j, const GeneratePalaverApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["qsoCount"] = r.QSOCount;
  j["totalMinutes"] = r.TotalMinutes;
  j["longQsoCount"] = r.LongQSOCount;
}

namespace {

template <class Eligible>
std::vector<PalaverQualified> qualifyingPalaverQSOs(Eligible&& eligible) {
  const int32_t start = dayNumber(model::DateFromSysDays(*AwardStartDates.find("Palaver")));
  struct Kept {
    PalaverQualified row;
    size_t pos;
  };
  std::vector<Kept> kept;
  for (auto&& e : eligible) {
    const model::QSO& q = *e.qso;
    if (dayNumber(q.Date) < start || !q.TimeOff) continue;
    const int minutes = calculateDuration(q.TimeOn, q.TimeOff);
    if (minutes < 30) continue;
    AwardIdentity id = awardIdentity(q, e.member, e.veltNr);
    // Moved out of a list of its own, copied out of a shared (const) one.
    kept.push_back(Kept{PalaverQualified{&q, std::move(id.VELT), std::move(e.veltNr), std::move(id.Name),
                                         std::move(id.State), minutes},
                        e.pos});
  }
  // Equal date and time fall back to the call and the log position, so the rows that merge
  // and their order never vary between runs.
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    const model::QSO &x = *a.row.qso, &y = *b.row.qso;
    if (x.Date != y.Date) return x.Date < y.Date;
    if (x.TimeOn != y.TimeOn) return x.TimeOn < y.TimeOn;  // as HH:MM:SS text; none first
    if (x.Call != y.Call) return x.Call < y.Call;
    return a.pos < b.pos;
  });
  std::vector<PalaverQualified> out;
  for (auto& k : kept) {
    if (!out.empty() && out.back().veltNr == k.row.veltNr) {
      if (k.row.minutes > out.back().minutes) out.back() = std::move(k.row);
      continue;
    }
    out.push_back(std::move(k.row));
  }
  return out;
}

PalaverAwardStatusResult palaverStatus(const std::vector<PalaverQualified>& qualified, bool noQSOs) {
  PalaverAwardStatusResult r;
  r.Success = true;
  if (noQSOs) {
    r.Message = "No QSOs loaded";
    return r;
  }
  r.BandTotals.emplace();
  r.BandLevels.emplace();
  for (const auto& p : qualified) {
    const model::QSO& q = *p.qso;
    (*r.BandTotals)[q.Band] += p.minutes;
    r.TotalMinutes += p.minutes;
    const bool isLong = p.minutes > 120;
    if (isLong) ++r.LongQSOCount;
    r.QSOs.push_back(PalaverQSOResult{model::FormatDate(q.Date), model::FormatTime(q.TimeOn),
                                      model::FormatTime(q.TimeOff), q.Call, p.name, p.velt, p.state, q.Band,
                                      p.minutes, r.TotalMinutes, isLong});
  }
  for (const auto& [band, minutes] : *r.BandTotals) (*r.BandLevels)[band] = GetPVLevel(minutes);
  r.QSOCount = static_cast<int>(r.QSOs.size());
  r.Level = GetPVLevel(r.TotalMinutes);
  r.Message = "Palaver award status calculated successfully";
  return r;
}

}  // namespace

std::vector<PalaverQualified> collectQualifyingPalaverQSOs(model::QSORange qsos,
                                                           const membership::MemberDB* db, std::string_view velt) {
  return qualifyingPalaverQSOs(awardEligibleQSOs(qsos, db, velt));
}

PalaverAwardStatusResult GetPalaverAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                               std::string_view velt) {
  if (qsos.empty()) return palaverStatus({}, true);
  return palaverStatus(collectQualifyingPalaverQSOs(qsos, db, velt), false);
}

PalaverAwardStatusResult GetPalaverAwardStatusFromBasis(const AwardLogBasis& basis) {
  if (basis.resolved.empty()) return palaverStatus({}, true);
  return palaverStatus(qualifyingPalaverQSOs(basis.eligible), false);
}

GeneratePalaverApplicationResult GeneratePalaverApplication(const GeneratePalaverApplicationInput& in,
                                                            model::QSORange qsos,
                                                            const membership::MemberDB* db,
                                                            const std::filesystem::path& folder,
                                                            Clock::time_point now) {
  GeneratePalaverApplicationResult r;
  std::string band = model::TrimView(in.Band).empty() ? "ALL" : model::NormalizeAwardBand(in.Band);
  if (band != "ALL" && std::find(AwardBands.begin(), AwardBands.end(), band) == AwardBands.end()) {
    r.Message = "Invalid band: " + in.Band;
    return r;
  }
  auto rows = collectQualifyingPalaverQSOs(qsos, db, in.VELT);
  if (rows.empty()) {
    r.Message = "No qualifying Palaver QSOs found (30+ minute QSOs required)";
    return r;
  }
  if (band != "ALL") {
    std::erase_if(rows, [&](const PalaverQualified& p) { return model::NormalizeBand(p.qso->Band) != band; });
    int minutes = 0;
    for (const auto& p : rows) minutes += p.minutes;
    if (minutes < 300) {
      r.Message = fmt::format("{} has {} qualifying {}; a band endorsement needs {}", model::AsciiUpper(band), minutes,
                              minutes == 1 ? "minute" : "minutes", 300);
      return r;
    }
  }
  std::vector<PalaverApplicationQSO> appRows;
  for (const auto& p : rows) {
    const model::QSO& q = *p.qso;
    appRows.push_back(PalaverApplicationQSO{q.Date, model::FormatTime(q.TimeOn), model::FormatTime(q.TimeOff), q.Call,
                                            p.veltNr, p.name, p.state, q.Band, p.minutes});
    r.TotalMinutes += p.minutes;
    if (p.minutes > 120) ++r.LongQSOCount;
  }
  ApplicationOperator op = applicantOperator(in);
  auto written = GeneratePalaverApplication(op, band, appRows, folder, now);
  if (!written) {
    r = {};
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  const int n = static_cast<int>(appRows.size());
  r.Success = true;
  r.Message = fmt::format("Application generated successfully with {} {}, {} total {}", n, n == 1 ? "QSO" : "QSOs",
                          r.TotalMinutes, r.TotalMinutes == 1 ? "minute" : "minutes");
  r.FilePath = *written;
  r.QSOCount = n;
  return r;
}

}  // namespace velt::awards
