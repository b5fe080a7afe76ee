#include "awardengine/full_progress.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <mutex>
#include <set>

#include <boost/unordered/unordered_flat_map.hpp>

#include "awardengine/awards.h"
#include "awardengine/contest.h"
#include "awardengine/engine_qsos.h"
#include "awards/levels.h"
#include "awards/tables.h"
#include "awards/task_pool.h"
#include "membership/member_db.h"
#include "awards/basis.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"
#include "roster/rosters.h"
#include "util/huge_pages.h"

namespace velt::awardengine {

namespace {

int dxLevel(int64_t n) {
  return n < 10 ? 0 : n < 25 ? 10 : n < 50 ? 25 : static_cast<int>(50 + 25 * ((n - 50) / 25));
}
int dxNext(int l) { return l < 10 ? 10 : l < 25 ? 25 : l < 50 ? 50 : 75 + 25 * ((l - 50) / 25); }
int wasLevel(int64_t n) { return n >= 50 ? 1 : 0; }

EndorsementCounts fromBandMap(const awards::BandMap& m) {
  EndorsementCounts out;
  for (const auto& [band, b] : m) out[band] = b.Progress;
  return out;
}

}  // namespace

const std::vector<EndorsementSpec>& endorsementSpecs() {
  using namespace awards;
  static const std::vector<EndorsementSpec> specs = {
      {"C", 100, [](int64_t n) { return CalculateAwardLevel(n, 100); }, NextAwardLevel,
       [](int l) { return RequiredForLevel(l, 100); }, "Kestrel", false},
      {"T", 50, [](int64_t n) { return CalculateAwardLevel(n, 50); }, NextAwardLevel,
       [](int l) { return RequiredForLevel(l, 50); }, "Osprey", false},
      {"S", 200, CalculateFalconLevel, NextFalconLevel, [](int l) { return int64_t{200} * l; }, "Falcon", false},
      {"WAS", 50, wasLevel, [](int) { return 1; }, [](int) { return int64_t{50}; }, "WAS", true},
      {"WASC", 50, wasLevel, [](int) { return 1; }, [](int) { return int64_t{50}; }, "WASC", true},
      {"WAST", 50, wasLevel, [](int) { return 1; }, [](int) { return int64_t{50}; }, "WAST", true},
      {"WASS", 50, wasLevel, [](int) { return 1; }, [](int) { return int64_t{50}; }, "WASS", true},
      {"PREFIX", 500000, GetPrefixLevel, NextAwardLevel, prefixRequired, "Prefix", true},
      {"DXC", 10, dxLevel, dxNext, [](int l) { return int64_t{l}; }, "DXC", false},
      {"DXQ", 10, dxLevel, dxNext, [](int l) { return int64_t{l}; }, "DXQ", false},
      {"QRPx1", 300, [](int64_t n) { return static_cast<int>(n / 300); }, [](int l) { return l + 1; },
       [](int l) { return int64_t{300} * l; }, "QRP1x", false},
      {"QRPx2", 150, [](int64_t n) { return static_cast<int>(n / 150); }, [](int l) { return l + 1; },
       [](int l) { return int64_t{150} * l; }, "QRP2x", false},
      {"PV", 300, GetPVLevel, NextPVLevel, RequiredForPV, "Palaver", false},
  };
  return specs;
}

std::vector<BandProgress> buildBandProgress(const EndorsementSpec& spec, const EndorsementCounts& counts,
                                            std::string_view memberKey, const roster::AllRosters* rosters) {
  std::optional<roster::MemberAward> entry;
  if (!memberKey.empty()) entry = roster::Lookup(rosters, spec.RosterType, memberKey);
  std::vector<BandProgress> out;
  for (auto it = awards::AwardBands.rbegin(); it != awards::AwardBands.rend(); ++it) {
    const auto c = counts.find(*it);
    if (c == counts.end() || c->second <= 0) continue;
    const int64_t n = c->second;
    BandProgress b;
    b.Band = std::string(*it);
    b.Progress = n;
    b.Target = spec.Target;
    b.QualifiedLevel = spec.Level(n);
    if (entry && entry->Endorsements) {
      const auto e = entry->Endorsements->find(b.Band);
      if (e != entry->Endorsements->end()) b.AwardedLevel = e->second;
    }
    b.NextLevel = spec.Next(std::max(b.QualifiedLevel, b.AwardedLevel));
    b.NextRequired = spec.Required(b.NextLevel);
    b.Remaining = std::max<int64_t>(0, b.NextRequired - n);
    b.IsNew = b.AwardedLevel < b.QualifiedLevel && b.QualifiedLevel > 0;
    out.push_back(std::move(b));
  }
  return out;
}

EndorsementCounts endorsementCounts(std::string_view key, const EndorsementStatuses& s) {
  if (key == "C") return fromBandMap(s.KOF.Kestrel);
  if (key == "T") return fromBandMap(s.KOF.Osprey);
  if (key == "S") return fromBandMap(s.KOF.Falcon);
  if (key == "WAS") return fromBandMap(s.WAS.WAS);
  if (key == "WASC") return fromBandMap(s.WAS.WASC);
  if (key == "WAST") return fromBandMap(s.WAS.WAST);
  if (key == "WASS") return fromBandMap(s.WAS.WASS);
  if (key == "PREFIX") return fromBandMap(s.Prefix.Prefix);
  EndorsementCounts out;
  if (key == "DXC" || key == "DXQ") {
    for (const auto& [band, b] : key == "DXC" ? s.DX.DXC : s.DX.DXQ) out[band] = b.MemberCount;
  } else if (key == "QRPx1" || key == "QRPx2") {
    for (const auto& [band, b] : key == "QRPx1" ? s.QRP.QRPx1 : s.QRP.QRPx2)
      out[band] = static_cast<int64_t>(b.Points);  // cut toward zero
  } else if (key == "PV" && s.Palaver.BandTotals) {
    // Totals are keyed by the band as logged: "20M" and "20m" are one band.
    for (const auto& [band, minutes] : *s.Palaver.BandTotals) out[model::NormalizeBand(band)] += minutes;
  }
  return out;
}

void attachBandEndorsements(std::vector<AwardProgress>& rows, const EndorsementStatuses& s, std::string_view number,
                            std::string_view callKey, const roster::AllRosters* rosters) {
  std::map<std::string_view, AwardProgress*> byKey;
  for (auto& r : rows) byKey[r.Key] = &r;
  for (const EndorsementSpec& spec : endorsementSpecs()) {
    const auto it = byKey.find(spec.Key);
    if (it == byKey.end()) continue;
    it->second->Bands =
        buildBandProgress(spec, endorsementCounts(spec.Key, s), spec.ByCall ? callKey : number, rosters);
  }
}

int endorsementDXCC(std::string_view dxCode) {
  int v = 0;
  const auto [ptr, ec] = std::from_chars(dxCode.data(), dxCode.data() + dxCode.size(), v);
  if (ec != std::errc() || ptr != dxCode.data() + dxCode.size() || v == 0) return 291;
  return v;
}

nlohmann::ordered_json ToJSON(const TamarackProgressData& t) {
  nlohmann::ordered_json tiers = nlohmann::ordered_json::array();
  for (const auto& r : t.Tiers) {
    nlohmann::ordered_json j{{"tier", r.Tier},         {"progress", r.Progress}, {"target", r.Target},
                             {"toGo", r.ToGo},         {"achieved", r.Achieved}, {"awarded", r.Awarded}};
    if (!r.Band.empty()) j["band"] = r.Band;
    tiers.push_back(std::move(j));
  }
  nlohmann::ordered_json j{{"tiers", std::move(tiers)}};
  if (!t.MissingEntities.empty()) j["missingEntities"] = t.MissingEntities;
  j["entityTotal"] = t.EntityTotal;
  return j;
}

std::vector<TamarackTierProgress> tamarackOrangeRows(const awards::TamarackAwardStatusResult& status,
                                                     const roster::AllRosters* rosters, std::string_view number) {
  std::optional<roster::MemberAward> entry;
  if (!number.empty()) entry = roster::Lookup(rosters, "TMKO", number);
  auto make = [&](std::string band, int n) {
    TamarackTierProgress r;
    r.Tier = "Orange";
    r.Progress = n;
    r.Target = 10;
    r.ToGo = std::max(0, 10 - n);
    r.Achieved = n >= 10;
    if (band.empty()) {
      r.Awarded = entry.has_value();
    } else if (entry && entry->Endorsements) {
      const auto e = entry->Endorsements->find(band);
      r.Awarded = e != entry->Endorsements->end() && e->second > 0;
    }
    r.Band = std::move(band);
    return r;
  };
  std::vector<TamarackTierProgress> out;
  for (std::string_view band : awards::TamarackBands) {
    const auto it = status.Bands.find(std::string(band));
    if (it != status.Bands.end() && it->second.Progress > 0) out.push_back(make(std::string(band), it->second.Progress));
  }
  if (out.empty()) out.push_back(make("", 0));
  return out;
}

TamarackProgressData tamarackProgress(const awards::TamarackAwardStatusResult& status,
                                      std::span<const awards::TamarackEntity> worked,
                                      const roster::AllRosters* rosters, std::string_view number) {
  TamarackProgressData d;
  auto tier = [&](std::string name, std::string_view rosterType, const awards::TamarackTierStatus& t) {
    TamarackTierProgress r;
    r.Tier = std::move(name);
    r.Achieved = t.Achieved;
    r.Progress = t.Progress;
    r.Target = t.Target;
    r.ToGo = t.ToGo;
    r.Awarded = !number.empty() && roster::Lookup(rosters, rosterType, number).has_value();
    d.Tiers.push_back(std::move(r));
  };
  tier("Yellow", "TMKY", status.Yellow);
  for (auto& r : tamarackOrangeRows(status, rosters, number)) d.Tiers.push_back(std::move(r));
  tier("Red", "TMKR", status.Red);
  tier("Gold", "TMKG", status.Gold);
  for (std::string_view e : awards::TamarackEntities)
    if (std::find(worked.begin(), worked.end(), e) == worked.end()) d.MissingEntities.emplace_back(e);
  d.EntityTotal = static_cast<int>(awards::TamarackEntities.size());
  return d;
}

const std::vector<std::string>& defaultProgressGoals() {
  static const std::vector<std::string> goals = {"C", "T", "S",  "WAS", "WAS-C", "WAS-T", "WAS-S",
                                                 "P", "DX", "PV", "QVR", "QRP",  "VAUNT", "TAMARACK"};
  return goals;
}

std::vector<std::string> progressGoals(const std::optional<std::vector<std::string>>& stored) {
  return stored ? *stored : defaultProgressGoals();
}

nlohmann::ordered_json ToJSON(const FullAwardProgressResult& r) {
  nlohmann::ordered_json j{{"success", true}, {"message", r.Message}};
  if (r.Awards && !r.Awards->empty()) {  // no rows (no member) is null too
    j["awards"] = nlohmann::ordered_json::array();
    for (const auto& a : *r.Awards) j["awards"].push_back(ToJSON(a));
  } else {
    j["awards"] = nullptr;
  }
  if (r.QVR) j["qvr"] = ToJSON(*r.QVR);
  if (r.VAUNT) j["vaunt"] = ToJSON(*r.VAUNT);
  if (r.Tamarack) j["tamarack"] = ToJSON(*r.Tamarack);
  j["goals"] = r.Goals ? nlohmann::ordered_json(*r.Goals) : nlohmann::ordered_json(nullptr);
  j["rosterLoaded"] = r.RosterLoaded;
  j["rosterStale"] = r.RosterStale;
  return j;
}

FullAwardProgressResult noQSOsProgress() {
  FullAwardProgressResult r;
  r.Message = "No QSOs loaded";
  return r;
}

std::vector<uint32_t> sameRecordPositions(model::QSORange before, model::QSORange now) {
  std::vector<uint32_t> at(now.size(), kNewRecord);
  // Between two panels the log mostly keeps its order with a record added, changed or removed
  // here and there: the two lists are walked side by side, and a record out of step is looked
  // up by its address (the table is made at the first one).
  boost::unordered_flat_map<const model::QSO*, uint32_t> where;
  auto find = [&](const model::QSO* q) -> uint32_t {
    if (where.empty()) {
      where.reserve(before.size());
      for (size_t k = 0; k < before.size(); ++k) where.emplace(&before[k], static_cast<uint32_t>(k));
    }
    const auto it = where.find(q);
    return it == where.end() ? kNewRecord : it->second;
  };
  size_t i = 0;
  for (size_t j = 0; j < now.size(); ++j) {
    const model::QSO* q = &now[j];
    if (i < before.size() && &before[i] == q) {
      at[j] = static_cast<uint32_t>(i++);
      continue;
    }
    // Past the last panel's records with none looked up yet: taken as added (records added at
    // the end of a log need no table of the whole log).
    if (i >= before.size() && where.empty()) continue;
    const bool nextInStep = j + 1 < now.size() && i < before.size() && &now[j + 1] == &before[i];
    if (nextInStep) continue;  // a record added here
    if (i + 1 < before.size() && &before[i + 1] == q) {  // the one record before it removed
      at[j] = static_cast<uint32_t>(i + 1);
      i += 2;
      continue;
    }
    if (i + 1 < before.size() && j + 1 < now.size() && &before[i + 1] == &now[j + 1]) {  // replaced
      ++i;
      continue;
    }
    if (const uint32_t k = find(q); k != kNewRecord) {
      at[j] = k;
      i = k + 1;
    }
  }
  return at;
}

FullAwardProgressResult computeFullAwardProgress(const FullAwardProgressInput& in) {
  if (in.qsos.empty()) return noQSOsProgress();
  FullAwardProgressResult r;
  r.Message = "Award progress calculated";
  r.RosterLoaded = in.rosters != nullptr;
  r.RosterStale = !in.rosters || in.rosterStale;
  r.Goals = progressGoals(in.storedGoals);
  const std::string call = model::AsciiUpper(model::TrimView(in.stationCall));
  if (!in.db || call.empty()) return r;

  // The engine's rows, the six status results and the Tamarack status read the same log and
  // nothing of each other: they run side by side on the award pool, and are put together after.
  std::shared_ptr<const MemberIndex> members =
      in.members ? in.members->index(in.db)
                 : BuildMemberIndex(std::make_shared<const Members>(buildSkimmerMemberMap(*in.db)));
  const Member* me = nullptr;
  std::optional<AwardProcessor> engine;
  if (members) {
    if (const auto it = members->members->find(call); it != members->members->end()) {
      if (auto made = NewAwardProcessor(members, call)) {
        me = &it->second;
        engine.emplace(std::move(*made));
        engine->SetStrict(true);
      }
    }
  }
  const membership::Member* m = in.db->LookupCall(call);
  const std::string number = m ? m->VELTNr : std::string();
  // The endorsements are attached to the engine's rows only: without them no status is needed.
  const bool statuses = engine && m;

  // The look-ups the last panel made of the records still in the log, by their position now.
  PanelMemo* const memo = in.memo && in.log && in.log->size() == in.qsos.size() ? in.memo : nullptr;
  std::vector<uint32_t> before;
  if (memo && memo->log) before = sameRecordPositions(*memo->log, *in.log);
  auto kept = [&](const auto& list) { return !before.empty() && list.size() == memo->log->size(); };

  std::vector<AwardProcessor::RowCredit> credits;
  if (memo && engine) {
    util::resizeOnHugePages(credits, in.qsos.size());
    if (memo->index == members && kept(memo->credits))
      for (size_t j = 0; j < before.size(); ++j)
        if (before[j] != kNewRecord) credits[j] = memo->credits[before[j]];
  }
  std::vector<const awards::ResolvedQSO*> knownResolved;
  if (memo && m && memo->db == in.db && memo->resolvedFor == number && kept(memo->resolved)) {
    knownResolved.assign(in.qsos.size(), nullptr);
    for (size_t j = 0; j < before.size(); ++j)
      if (before[j] != kNewRecord) knownResolved[j] = &memo->resolved[before[j]];
  }
  std::vector<awards::ResolvedQSO> resolved;  // the basis's look-ups, for the memo
  // The statuses' counts the last panel kept follow the records gone from the log and the new
  // ones; without them (a first panel, a new roster or operator) they count the whole log.
  StatusTallies tallies;
  std::vector<uint32_t> gone;  // positions in the last panel's log of the records no longer in it
  const bool follow = !knownResolved.empty();
  if (memo) {
    const membership::MemberDB* db = in.db.get();
    const int dxcc = m ? endorsementDXCC(m->DXCode) : 0;
    // A tally this panel does not bring up to the log is not kept for the next; one that fails
    // leaves none behind half followed.
    auto take = [&](auto& kept, auto& into, bool used, auto serves) {
      if (used && follow && kept && serves(*kept)) into = std::move(kept);
      kept.reset();
    };
    auto servesOperator = [&](const auto& t) { return t.Serves(db, number); };
    StatusTallies& k = memo->tallies;
    take(k.kof, tallies.kof, statuses, servesOperator);
    take(k.was, tallies.was, statuses, servesOperator);
    take(k.dx, tallies.dx, statuses, [&](const awards::DXCountTally& t) { return t.Serves(db, number, dxcc); });
    take(k.prefix, tallies.prefix, statuses, servesOperator);
    take(k.qrp, tallies.qrp, statuses, servesOperator);
    take(k.tamarack, tallies.tamarack, m != nullptr, servesOperator);
    // Palaver holds its QSOs in an order that falls back on log positions: it follows a log
    // whose kept records are still in their order (not after a sort).
    bool inOrder = true;
    uint32_t last = 0;
    for (size_t j = 0; j < before.size() && inOrder; ++j)
      if (before[j] != kNewRecord) {
        inOrder = before[j] >= last;
        last = before[j];
      }
    take(k.palaver, tallies.palaver, statuses && inOrder, servesOperator);
    if (m && follow) {
      std::vector<bool> still(memo->log->size());
      for (const uint32_t at : before)
        if (at != kNewRecord) still[at] = true;
      for (size_t at = 0; at < still.size(); ++at)
        if (!still[at]) gone.push_back(static_cast<uint32_t>(at));
    }
  }
  std::optional<awards::TamarackAwardStatusResult> tamarack;
  std::vector<awards::TamarackEntity> tamarackWorked;
  EndorsementStatuses s;
  std::vector<std::function<void()>> jobs;
  // With a memo the engine's rows count the marks of the log's records: each record's mark is
  // the last panel's when it was made for the same operator and members, else made now.
  std::vector<AwardMark> marks;
  if (memo && engine) {
    jobs.emplace_back([&] {
      util::resizeOnHugePages(marks, in.qsos.size());
      std::vector<uint32_t> fresh;
      const bool keep = memo->index == members && memo->markedFor == call && kept(memo->marks);
      for (size_t j = 0; j < marks.size(); ++j) {
        if (keep && before[j] != kNewRecord) marks[j] = memo->marks[before[j]];
        else fresh.push_back(static_cast<uint32_t>(j));
      }
      constexpr size_t kPiece = 2048;
      awards::AwardPool().RunAll((fresh.size() + kPiece - 1) / kPiece, [&](size_t c) {
        std::vector<QSO> qsos;
        std::vector<size_t> rowOf;
        const size_t last = std::min(fresh.size(), (c + 1) * kPiece);
        for (size_t f = c * kPiece; f < last;) {  // each run of consecutive records at once
          size_t to = f + 1;
          while (to < last && fresh[to] == fresh[to - 1] + 1) ++to;
          qsos.clear();
          rowOf.clear();
          engineQSOsOfRange(in.qsos, fresh[f], fresh[to - 1] + 1, qsos, &rowOf);
          for (size_t k = 0; k < qsos.size(); ++k) marks[rowOf[k]] = engine->Mark(qsos[k], credits[rowOf[k]]);
          f = to;
        }
      });
      const AwardCounts counts = CountAwardMarks(marks, *members);
      r.Awards = buildProgressFromCounts(counts, *me, in.rosters);
      r.QVR = buildQVRData(counts, *me, in.rosters);
    });
  } else if (engine) {
    jobs.emplace_back([&] {
      // The log goes to the engine in pieces, each converted and processed on the pool: a list
      // of the whole log in the engine's form is tens of megabytes of fresh memory, whose page
      // faults cost more than the conversion itself.
      engine->ProcessInPieces(
          in.qsos.size(), awards::AwardPool(),
          [&](size_t from, size_t to, std::vector<QSO>& out, std::vector<size_t>& rowOf) {
            engineQSOsOfRange(in.qsos, from, to, out, &rowOf);
          },
          credits);
      // The rows read the buckets where the processed list holds them: no QSO is copied.
      const std::vector<ProcessedQSO>& processed = engine->processedQSOs();
      const AwardPicks picks = ExtractAwardPicks(processed);
      const AwardCounts counts = CountAwardPicks(picks, processed);
      r.Awards = buildProgressFromCounts(counts, *me, in.rosters);
      r.QVR = buildQVRData(counts, *me, in.rosters);
    });
  }
  if (engine) jobs.emplace_back([&] { r.VAUNT = in.vaunt ? *in.vaunt : buildVAUNTData(in.qsos, in.now); });
  // A job that throws must not end a pool thread or leave the batch early: the first error is
  // kept and raised here, after every job has finished.
  std::mutex errorMu;
  std::exception_ptr error;
  auto runAll = [&](const std::vector<std::function<void()>>& batch) {
    awards::AwardPool().RunAll(batch.size(), [&](size_t i) {
      try {
        batch[i]();
      } catch (...) {
        std::lock_guard lk(errorMu);
        if (!error) error = std::current_exception();
      }
    });
  };
  if (m) {
    // The statuses and Tamarack read the log as resolved against the roster once for them all.
    jobs.emplace_back([&] {
      const membership::MemberDB* db = in.db.get();
      // With a memo every status counts from the resolved QSOs alone: no eligible list is made.
      awards::AwardLogBasis basis;
      if (memo) basis.resolved = awards::resolveAwardLog(in.qsos, db, number, knownResolved);
      else basis = awards::awardLogBasis(in.qsos, db, number);
      // The tally kept, brought up to the log, or a new one of the whole log.
      auto update = [&](auto& tally, auto make) -> decltype(*tally)& {
        if (!tally) {
          tally.emplace(make());
          for (const awards::ResolvedQSO& r : basis.resolved) tally->Add(r);
          return *tally;
        }
        for (const uint32_t k : gone) tally->Remove(memo->resolved[k]);
        for (size_t j = 0; j < before.size(); ++j)
          if (before[j] == kNewRecord) tally->Add(basis.resolved[j]);
        return *tally;
      };
      // What the parts read lives until they have all run, past the block that adds them.
      const int dxcc = endorsementDXCC(m->DXCode);
      std::vector<std::function<void()>> parts;
      if (statuses) {
        // The panel reads the counts of each band only: no QSO lists are built.
        // Without a memo nothing is kept: each status counts the log on the pool.
        parts.emplace_back([&] {
          if (!memo) s.KOF = awards::GetKOFAwardCountsFromBasis(basis, db, number);
          else s.KOF = update(tallies.kof, [&] { return awards::KOFCountTally(db, number); }).Counts();
        });
        parts.emplace_back([&] {
          if (!memo) s.WAS = awards::GetWASAwardStatusFromBasis(basis);
          else s.WAS = update(tallies.was, [&] { return awards::WASCountTally(db, number); }).Counts();
        });
        parts.emplace_back([&] {
          if (!memo) s.DX = awards::GetDXAwardCountsFromBasis(basis, dxcc);
          else s.DX = update(tallies.dx, [&] { return awards::DXCountTally(db, number, dxcc); }).Counts();
        });
        parts.emplace_back([&] {
          if (!memo) s.Prefix = awards::GetPrefixAwardStatusFromBasis(basis, db);
          else s.Prefix = update(tallies.prefix, [&] { return awards::PrefixCountTally(db, number); }).Counts();
        });
        parts.emplace_back([&] {
          if (!memo) s.QRP = awards::GetQRPAwardStatusFromBasis(basis);
          else s.QRP = update(tallies.qrp, [&] { return awards::QRPCountTally(db, number); }).Counts();
        });
        parts.emplace_back([&] {
          if (!memo) {
            s.Palaver = awards::GetPalaverAwardStatusFromBasis(basis);
            return;
          }
          std::optional<awards::PalaverCountTally>& t = tallies.palaver;
          auto whole = [&] {  // the log in log order: positions order equal QSOs
            t.emplace(db, number);
            for (size_t j = 0; j < basis.resolved.size(); ++j) t->Add(basis.resolved[j], j);
          };
          if (!t) {
            whole();
          } else {
            for (const uint32_t k : gone) t->Remove(memo->resolved[k]);
            for (size_t j = 0; j < before.size(); ++j)
              if (before[j] == kNewRecord && !t->AddLater(basis.resolved[j])) {
                whole();
                break;
              }
          }
          s.Palaver = t->Counts();
        });
      }
      parts.emplace_back([&] {
        if (!memo) {
          tamarack = awards::GetTamarackAwardStatusFromBasis(basis);
          tamarackWorked = awards::workedTamarackEntities(*tamarack);
          return;
        }
        const auto& t = update(tallies.tamarack, [&] { return awards::TamarackCountTally(db, number); });
        tamarack = t.Counts();
        tamarackWorked = t.Worked();
      });
      runAll(parts);
      if (memo) resolved = std::move(basis.resolved);
    });
  }
  runAll(jobs);
  if (error) std::rethrow_exception(error);
  if (memo) {
    // The old look-ups go before the list they were made for.
    memo->credits = std::move(credits);
    memo->index = engine ? members : nullptr;
    memo->marks = std::move(marks);
    memo->markedFor = engine ? call : std::string();
    memo->resolved = std::move(resolved);
    memo->db = m ? in.db : nullptr;
    memo->resolvedFor = number;
    memo->tallies = std::move(tallies);
    memo->log = in.log;
  }

  if (!m) return r;
  if (statuses && r.Awards && !r.Awards->empty())
    attachBandEndorsements(*r.Awards, s, number, model::AsciiUpper(m->Call), in.rosters);
  r.Tamarack = tamarackProgress(*tamarack, tamarackWorked, in.rosters, number);
  return r;
}

namespace {

// The (Osprey, Falcon) counts on all bands of the member number in operatorNumber, from kof
// (called with the bare number) when the roster knows the member.
template <class KOFCounts>
std::pair<int, int> statusBarProgress(const membership::MemberDB* db, std::string_view operatorNumber,
                                      KOFCounts kof) {
  const std::string number = model::ParseVELTNumber(operatorNumber);
  if (number.empty() || !awards::resolveOperatorDates(db, number)) return {0, 0};
  const awards::KOFAwardStatusResult counts = kof(number);
  auto all = [](const awards::BandMap& m) {
    const auto it = m.find("ALL");
    return it == m.end() ? 0 : it->second.Progress;
  };
  return {all(counts.Osprey), all(counts.Falcon)};
}

}  // namespace

std::pair<int, int> awardStatusBarProgress(model::QSORange qsos, const membership::MemberDB* db,
                                           std::string_view operatorNumber) {
  return statusBarProgress(db, operatorNumber,
                           [&](const std::string& number) { return awards::GetKOFAwardCounts(qsos, db, number); });
}

std::pair<int, int> awardStatusBarProgress(std::shared_ptr<const awards::KOFMemberLookup> lookup,
                                           std::string_view operatorNumber) {
  const membership::MemberDB* db = lookup->Roster();
  return statusBarProgress(db, operatorNumber, [&](const std::string& number) {
    return awards::RunKOFAwardStatus(std::move(lookup), number).Counts();
  });
}

}  // namespace velt::awardengine
