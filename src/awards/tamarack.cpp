/*
 * Works out the Tamarack award from one operator's eligible QSOs in three ways: a full status with
 * QSO lists, a running count, and the rows of an application. All three pass each QSO through
 * tamarackLite, so band, entity and start date are judged alike. The full status counts its band
 * lists on the task pool, the running count reads them from a DistinctTally, and both hand them to
 * putBands, which derives the tiers. The application path picks one QSO per row key and passes the
 * rows to the writer.
 */
#include "awards/tamarack.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/prefix.h"
#include "awards/qrp.h"
#include "awards/request_json.h"
#include "awards/tables.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "util/json_writer.h"

namespace velt::awards {

namespace {

void WriteTier(util::JSONWriter& w, std::string_view key, const TamarackTierStatus& t) {
  w.Key(key);
  w.BeginObject();
  w.Field("achieved", t.Achieved);
  w.Field("progress", t.Progress);
  w.Field("target", t.Target);
  w.Field("toGo", t.ToGo);
  w.EndObject();
}

}  // namespace

void WriteJSON(util::JSONWriter& w, const TamarackAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Key("bands");
  WriteJSON(w, r.Bands);
  WriteTier(w, "gold", r.Gold);
  WriteTier(w, "orange", r.Orange);
  w.Key("qrpBands");
  WriteJSON(w, r.QRPBands);
  WriteTier(w, "red", r.Red);
  WriteTier(w, "yellow", r.Yellow);
  w.EndObject();
}

void from_json(const nlohmann::json& j, GenerateTamarackApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.Tier = requestText(j, "tier");
  in.Band = requestText(j, "band");
}

void to_json(nlohmann::json& j, const GenerateTamarackApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  // The key is left out, not sent empty, when no file was written.
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["entityCount"] = r.EntityCount;
  j["contactCount"] = r.ContactCount;
}

std::string tamarackSPCWithFallback(std::string_view state, const membership::Member* member) {
  std::string s = model::Normalize(state);
  // Any non-blank state on the QSO wins, even one that names no entity; the member's SPC is
  // consulted only for a blank one, and a null member then leaves the result empty.
  if (s.empty() && member) s = model::Normalize(member->SPC);
  return s;
}

namespace {

struct TamarackLite {
  // Points into the caller's log, so an entry must not outlive the QSOs it was built from.
  const model::QSO* qso;
  TamarackEntity entity;
  bool qrp;
  std::string band;  // normalised, one of the nine
};

// The entry of an eligible QSO of the member m: none off the nine bands, without an entity or
// before the entity's start date.
std::optional<TamarackLite> tamarackLite(const model::QSO& q, const membership::Member* m) {
  static const int32_t early = dayNumber(model::DateFromSysDays(TamarackStartDate));
  static const int32_t late = dayNumber(model::DateFromSysDays(TamarackLateStartDate));
  std::string band = qsoBandKey(q);
  if (!ValidTamarackBands.contains(band)) return std::nullopt;
  auto entity = ResolveTamarackEntity(q.Call, tamarackSPCWithFallback(q.State, m));
  if (!entity) return std::nullopt;
  const bool isLate =
      std::find(TamarackLateEntities.begin(), TamarackLateEntities.end(), *entity) != TamarackLateEntities.end();
  // The start day itself counts: an NT QSO of 31 December 2013 is dropped and one of 1 January
  // 2014 is kept, while an ON QSO needs only 1 September 2009.
  if (dayNumber(q.Date) < (isLate ? late : early)) return std::nullopt;
  return TamarackLite{&q, *entity, isQRPPower(q.TXPower), std::move(band)};
}

std::vector<TamarackLite> buildTamarackLite(std::span<const EligibleQSO> eligible) {
  std::vector<TamarackLite> out;
  for (const auto& e : eligible)
    if (auto l = tamarackLite(*e.qso, e.member)) out.push_back(std::move(*l));
  return out;
}

// Keeps the first QSO of each entity in list order, so Progress equals the length of the QSO list.
AwardBand countEntities(const std::vector<TamarackLite>& list, std::string_view band, bool qrpOnly) {
  std::set<std::string_view> seen;
  AwardBand b;
  b.Target = 10;
  for (const auto& l : list) {
    if (qrpOnly && !l.qrp) continue;
    if (band != "ALL" && l.band != band) continue;
    // This must come after the power and band tests; otherwise a QSO that does not count here
    // would claim its entity and hide a later one that does.
    if (!seen.insert(l.entity).second) continue;
    const model::QSO& q = *l.qso;
    b.QSOs.push_back(AwardQSOData{model::FormatDate(q.Date), model::FormatTime(q.TimeOn), q.Call.str(), q.Name.str(),
                                  q.VELT.str(), q.Band.str(), std::string(l.entity), q.QTH.str()});
  }
  b.Progress = static_cast<int>(seen.size());
  b.Achieved = b.Progress >= 10;
  return b;
}

TamarackTierStatus tier(int progress, int target) {
  return TamarackTierStatus{progress >= target, progress, target, std::max(0, target - progress)};
}

int cappedSum(const BandMap& bands) {
  int sum = 0;
  // Each band gives at most ten, so a surplus on one cannot make up for another: 16 entities on
  // 20m and 4 on 40m add up to 14, not 20. at() throws if a band is absent, so the map must be
  // filled first.
  for (auto b : TamarackBands) sum += std::min(10, bands.at(std::string(b)).Progress);
  return sum;
}

constexpr size_t kTamarackBands = TamarackBandsWithAll.size();

// The bands by list (all power, QRP) then band position, the tiers from them and the message.
void putBands(TamarackAwardStatusResult& r, std::array<AwardBand, 2 * kTamarackBands>&& out);

TamarackAwardStatusResult tamarackStatus(const std::vector<TamarackLite>& list, bool noQSOs, TaskPool& pool) {
  TamarackAwardStatusResult r;
  r.Success = true;
  if (noQSOs) {
    // Returns before putBands, so both band maps stay empty and the tier targets stay 0.
    r.Message = "No QSOs loaded";
    return r;
  }
  std::array<AwardBand, 2 * kTamarackBands> out{};
  // Slots 0 to 9 are all power and 10 to 19 QRP, so slot 12 is QRP on 80m. Each job writes only
  // its own slot and reads the shared list, which needs no lock; RunAll returns after the last
  // job, so the captured references stay valid.
  pool.RunAll(out.size(), [&](size_t i) {
    out[i] = countEntities(list, TamarackBandsWithAll[i % kTamarackBands], i >= kTamarackBands);
  });
  putBands(r, std::move(out));
  return r;
}

void putBands(TamarackAwardStatusResult& r, std::array<AwardBand, 2 * kTamarackBands>&& out) {
  for (size_t i = 0; i < out.size(); ++i)
    (i < kTamarackBands ? r.Bands : r.QRPBands)[std::string(TamarackBandsWithAll[i % kTamarackBands])] = std::move(out[i]);
  int best = 0;
  // "ALL" is left out of this loop because Orange needs ten entities on one single band.
  for (auto b : TamarackBands) best = std::max(best, r.Bands.at(std::string(b)).Progress);
  // Ten entities on each of nine bands: 90.
  const int full = static_cast<int>(10 * TamarackBands.size());
  r.Yellow = tier(r.Bands.at("ALL").Progress, 10);
  r.Orange = tier(best, 10);
  r.Red = tier(cappedSum(r.Bands), full);
  r.Gold = tier(cappedSum(r.QRPBands), full);
  r.Message = "Canadian Tamarack award status calculated successfully";
}

}  // namespace

TamarackAwardStatusResult GetTamarackAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                                 std::string_view velt, TaskPool& pool) {
  // Tests the whole log, not the eligible QSOs: a log with none eligible still gets every band at
  // zero and real tier targets.
  if (qsos.empty()) return tamarackStatus({}, true, pool);
  return tamarackStatus(buildTamarackLite(awardEligibleQSOs(qsos, db, velt, pool)), false, pool);
}

TamarackAwardStatusResult GetTamarackAwardStatusFromBasis(const AwardLogBasis& basis, TaskPool& pool) {
  if (basis.resolved.empty()) return tamarackStatus({}, true, pool);
  return tamarackStatus(buildTamarackLite(basis.eligible), false, pool);
}

std::vector<TamarackEntity> workedTamarackEntities(const TamarackAwardStatusResult& status) {
  std::vector<TamarackEntity> out;
  const auto all = status.Bands.find("ALL");
  // The status of an empty log has no "ALL" entry.
  if (all == status.Bands.end()) return out;
  for (TamarackEntity e : TamarackEntities)
    if (std::any_of(all->second.QSOs.begin(), all->second.QSOs.end(), [&](const AwardQSOData& q) { return q.State == e; }))
      out.push_back(e);
  return out;
}

// Add and Remove run the same tests, so a QSO must be removed with the same data it was added
// with; otherwise another count goes down, or the tally throws for a key it does not hold.
void TamarackCountTally::change(const ResolvedQSO& r, bool add) {
  if (!eligible(r)) return;
  const auto l = tamarackLite(*r.qso, r.member);
  if (!l) return;
  // The position in TamarackEntities, 0 to 15; "ON" gives 3. Worked turns it back into the entity.
  const auto key = static_cast<uint32_t>(std::find(TamarackEntities.begin(), TamarackEntities.end(), l->entity) -
                                         TamarackEntities.begin());
  const uint8_t band = awardBandIndex(l->band);  // the nine bands are award bands
  // A QRP QSO counts in both lists, any other in list 0 only.
  for (size_t list = 0; list < (l->qrp ? 2u : 1u); ++list) {
    tally_.Change(list, band, key, add);
  }
}

TamarackAwardStatusResult TamarackCountTally::Counts() const {
  TamarackAwardStatusResult r;
  r.Success = true;
  std::array<AwardBand, 2 * kTamarackBands> out{};
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string_view band = TamarackBandsWithAll[i % kTamarackBands];
    // The tally is laid out by the award bands, which include 60m and 6m, so a position in
    // TamarackBandsWithAll would read the wrong band; only "ALL" is 0 in both.
    const int n = tally_.Distinct(i / kTamarackBands, band == "ALL" ? uint8_t{0} : awardBandIndex(band));
    out[i] = AwardBand{n, 10, n >= 10, {}};
  }
  putBands(r, std::move(out));
  return r;
}

std::vector<TamarackEntity> TamarackCountTally::Worked() const {
  std::vector<TamarackEntity> out;
  for (size_t k = 0; k < TamarackEntities.size(); ++k)
    if (tally_.Has(0, 0, static_cast<uint32_t>(k))) out.push_back(TamarackEntities[k]);
  return out;
}

std::vector<ApplicationQSO> getQualifyingTamarackQSOs(model::QSORange qsos,
                                                      const membership::MemberDB* db, std::string_view tier,
                                                      std::string_view band, std::string_view velt) {
  const bool perBand = tier == "Red" || tier == "Gold";
  std::map<std::string, ApplicationQSO> rows;
  for (const auto& l : buildTamarackLite(awardEligibleQSOs(qsos, db, velt))) {
    if (tier == "Gold" && !l.qrp) continue;
    if (band != "ALL" && l.band != band) continue;
    std::string key(l.entity);
    // Yellow and Orange keep one row for "ON"; Red and Gold keep "ON|20m" and "ON|40m" apart.
    if (perBand) key += "|" + l.band;
    const int index = l.qso->OriginalIndex;
    auto it = rows.find(key);
    if (it != rows.end()) {
      const int stored = it->second.Index;
      // The smallest non-negative index wins and a negative one ranks last: 3 replaces 7, 5
      // replaces -1, and -1 replaces nothing. On a tie the stored row stays.
      if (index < 0 || (stored >= 0 && index >= stored)) continue;
    }
    ApplicationQSO row = qsoToApplicationQSO(db, *l.qso, index, false);
    // Replaces the logged state, since GenerateTamarackApplication counts distinct entities by
    // this field.
    row.State = std::string(l.entity);
    rows[key] = std::move(row);
  }
  std::vector<ApplicationQSO> out;
  // The map yields the rows sorted by key, so alphabetically by entity code and not in
  // TamarackEntities order.
  for (auto& [k, r] : rows) out.push_back(std::move(r));
  return out;
}

GenerateTamarackApplicationResult GenerateTamarackApplication(const GenerateTamarackApplicationInput& in,
                                                              model::QSORange qsos,
                                                              const membership::MemberDB* db,
                                                              const std::filesystem::path& folder,
                                                              Clock::time_point now) {
  GenerateTamarackApplicationResult r;
  const std::string tierName = model::Trim(in.Tier);
  // Blanks around the tier are forgiven but case is not: " Gold " passes, "gold" is refused.
  if (std::find(TamarackTiers.begin(), TamarackTiers.end(), tierName) == TamarackTiers.end()) {
    r.Message = "Invalid Tamarack tier: " + in.Tier;
    return r;
  }
  std::string band = "ALL";
  // Only Orange reads the requested band; the other tiers take rows from all nine.
  if (tierName == "Orange") {
    band = model::NormalizeBand(model::NormalizeAwardBand(in.Band));
    if (!ValidTamarackBands.contains(band)) {
      r.Message = "Orange Tamarack is awarded per band; choose one of the nine counting bands (160m-10m)";
      return r;
    }
  }
  const auto rows = getQualifyingTamarackQSOs(qsos, db, tierName, band, model::ParseVELTNumber(in.VELT));
  if (rows.empty()) {
    r.Message = "No qualifying QSOs found for this award";
    return r;
  }
  ApplicationOperator op = applicantOperator(in);
  auto written = GenerateTamarackApplication(op, tierName, band, rows, folder, now);
  if (!written) {
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  std::set<std::string_view> entities;
  // The set views the texts in rows, which stays alive and unchanged here. ON on 20m and 40m for
  // Red makes two contacts but one entity.
  for (const auto& row : rows) entities.insert(row.State);
  r.Success = true;
  r.EntityCount = static_cast<int>(entities.size());
  r.ContactCount = static_cast<int>(rows.size());
  r.Message = fmt::format("Application generated with {} contacts across {} entities", r.ContactCount, r.EntityCount);
  r.FilePath = *written;
  return r;
}

}  // namespace velt::awards
