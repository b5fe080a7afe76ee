/*
 * Scores a sprint in two stages: QSOs are first narrowed by tag, window or both, then
 * computeSprintScore does the arithmetic on what is left. The live path and the bucket path both
 * build the roster look-ups and the theme result beforehand, pass them in, and add the scoring tip
 * afterwards if the theme gave no hint. Rescoring with another bonus station only settles the call
 * and then takes the bucket path. The look-ups hold the plain roster pointer, so the roster must
 * outlive them.
 */
#include "sprints/scoring.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "config/config.h"
#include "model/fields.h"
#include "sprints/codes.h"
#include "model/text.h"

namespace velt::sprints {

namespace {

using ojson = nlohmann::ordered_json;

// Compares exactly, so the band has to go through normalizeCode first.
bool neverScoredBand(std::string_view band) {
  return band == "60M" || band == "30M" || band == "17M" || band == "12M";
}

// A stored 0 means the default, so 0 cannot be used to switch a bonus off.
int orDefault(int v, int d) { return v == 0 ? d : v; }

// The leading decimal digits of the trimmed member number ("1234Tx8" -> "1234").
std::string_view leadingDigits(std::string_view nr) {
  nr = model::TrimView(nr);
  size_t i = 0;
  while (i < nr.size() && nr[i] >= '0' && nr[i] <= '9') ++i;
  return nr.substr(0, i);
}

// Hash sets have no fixed order; sorting makes equal scores compare equal and keeps the JSON
// stable.
template <class Set>
std::vector<std::string> sorted(const Set& s) {
  std::vector<std::string> out(s.begin(), s.end());
  std::sort(out.begin(), out.end());
  return out;
}

template <class T>
ojson listJSON(const std::vector<T>& items) {
  ojson a = ojson::array();
  for (const auto& i : items) a.push_back(ToJSON(i));
  return a;
}

}  // namespace

nlohmann::ordered_json ToJSON(const ScoreboardResult& r) {
  ojson j;
  j["sprintType"] = r.SprintType;
  j["qsoCount"] = r.QSOCount;
  j["multiplierCount"] = r.MultiplierCount;
  j["multipliers"] = r.Multipliers.empty() ? ojson(nullptr) : ojson(r.Multipliers);
  j["bonusPoints"] = r.BonusPoints;
  j["total"] = r.Total;
  if (r.BandsByCall) {
    ojson m = ojson::object();
    for (const auto& [call, bands] : *r.BandsByCall) m[call] = bands;
    j["bandsByCall"] = std::move(m);
  } else {
    j["bandsByCall"] = nullptr;
  }
  j["timeRemainingSec"] = r.TimeRemainingSec;
  // Leaves the key out at zero, so a reader takes a missing key as 0. The fields written directly
  // above appear even when they are 0.
  auto nonZero = [&j](const char* key, int64_t v) {
    if (v != 0) j[key] = v;
  };
  nonZero("cCount", r.CCount);
  nonZero("tCount", r.TCount);
  nonZero("sCount", r.SCount);
  nonZero("cPoints", r.CPoints);
  nonZero("tPoints", r.TPoints);
  nonZero("sPoints", r.SPoints);
  if (!r.BonusCall.empty()) j["bonusCall"] = r.BonusCall;
  if (!r.BonusBands.empty()) j["bonusBands"] = r.BonusBands;
  nonZero("bonusStationPoints", r.BonusStationPoints);
  nonZero("bdBonusMembers", r.BDBonusMembers);
  nonZero("bdBonusPoints", r.BDBonusPoints);
  if (!r.BDBonusCalls.empty()) j["bdBonusCalls"] = r.BDBonusCalls;
  if (!r.ThemeName.empty()) j["themeName"] = r.ThemeName;
  if (!r.ThemeHint.empty()) j["themeHint"] = r.ThemeHint;
  if (r.ThemeSelfScore) j["themeSelfScore"] = ToJSON(*r.ThemeSelfScore);
  nonZero("themeBonusPoints", r.ThemeBonusPoints);
  if (r.ThemeManualOnly) j["themeManualOnly"] = true;
  if (!r.ThemeContribs.empty()) j["themeContribs"] = listJSON(r.ThemeContribs);
  if (!r.ThemeMetrics.empty()) j["themeMetrics"] = listJSON(r.ThemeMetrics);
  if (!r.ThemeChecklists.empty()) j["themeChecklists"] = listJSON(r.ThemeChecklists);
  return j;
}

SprintPoints sprintPointValues(const config::Config* cfg) {
  if (!cfg) return {};
  return {cfg->sprintKestPtsPerBand, cfg->sprintOsprPtsPerBand, cfg->sprintFalPtsPerBand,
          cfg->sprintBonusStationPtsPerBand};
}

ScoreboardResult computeSprintScore(model::QSORange qsos, std::string_view sprintType,
                                    std::string_view bonusCall, Instant sprintStart, const LevelLookup& levelLookup,
                                    const SpcLookup& spcLookup, SprintPoints points, const themeBonusResult& theme) {
  ScoreboardResult r;
  r.SprintType = std::string(sprintType);
  // MIV is only counted: each QSO passed in adds one, duplicates and blank calls included, and
  // neither points nor theme are worked out.
  if (sprintType == kMIV) {
    r.QSOCount = static_cast<int>(qsos.size());
    return r;
  }
  // Per counted call: its bands and the roster's SPC for it, looked up once.
  struct CallEntry {
    std::vector<std::string> bands;
    // Unset means not asked yet; an empty string is a look-up that found nothing and is not
    // repeated.
    std::optional<std::string> rosterSPC;
  };
  std::unordered_map<std::string, CallEntry> calls;
  std::unordered_set<std::string> multipliers, bonusBands, birthdayCalls;
  // The values are views, so a LevelLookup must return text that outlasts this call, such as a
  // literal.
  std::unordered_map<std::string, std::string_view> levels;  // member number -> level letter
  const std::string bonus = model::Normalize(bonusCall);
  const bool birthdays = sprintType == kJORA;

  for (const auto& q : qsos) {
    std::string call = normalizeCode(q.Call);
    std::string band = normalizeCode(q.Band);
    // Skipped before the call gets an entry, so a station worked only on 30M is missing from
    // BandsByCall and earns no birthday mark either.
    if (call.empty() || band.empty() || neverScoredBand(band)) continue;
    // A duplicate still earns the birthday mark.
    if (birthdays && hasBirthdayMark(q.Comment)) birthdayCalls.insert(call);
    CallEntry& entry = calls[call];
    // The same call on 20M, 40M and 20M again counts as two QSOs. The third one stops here, so its
    // SPC and member number are not read.
    if (std::find(entry.bands.begin(), entry.bands.end(), band) != entry.bands.end()) continue;
    entry.bands.push_back(band);
    ++r.QSOCount;
    if (!bonus.empty() && bonus == call) bonusBands.insert(band);

    if (!entry.rosterSPC) entry.rosterSPC = spcLookup ? spcLookup(q.Call) : std::string{};
    std::string m = canonicalMultiplierSPC(*entry.rosterSPC, q.SPC);
    // One set serves all bands, so an SPC worked on both 20M and 40M is one multiplier.
    if (!m.empty() && m != "NONE") multipliers.insert(std::move(m));

    if (levelLookup) {
      // Only the digits identify a member: "1234" and "1234T" are the same one, and the letter
      // sent on the air does not decide the level.
      const std::string_view nr = leadingDigits(q.VELT);
      // One number always has the same level at the start: look it up once.
      if (nr.empty() || levels.contains(std::string(nr))) continue;
      // An empty level is stored too, so an unknown number is not looked up again; it matches no
      // branch in the count below.
      levels.emplace(std::string(nr), levelLookup(nr, sprintStart));
    }
  }

  // A member counts once, however many bands were worked. With the default points, three C, two T
  // and one S members give 15 + 20 + 15 = 50.
  for (const auto& [nr, level] : levels) {
    if (level == "C") ++r.CCount;
    else if (level == "T") ++r.TCount;
    else if (level == "S") ++r.SCount;
  }
  r.CPoints = static_cast<int64_t>(orDefault(points.Kest, 5)) * r.CCount;
  r.TPoints = static_cast<int64_t>(orDefault(points.Ospr, 10)) * r.TCount;
  r.SPoints = static_cast<int64_t>(orDefault(points.Fal, 15)) * r.SCount;
  if (!bonus.empty()) {
    // The result shows the call as it was passed in, while the matching above used the normalised
    // form.
    r.BonusCall = std::string(bonusCall);
    r.BonusBands = sorted(bonusBands);
    // Paid per distinct band: the station worked on three bands gives 3 x 25 = 75 at the default.
    r.BonusStationPoints = static_cast<int64_t>(orDefault(points.BonusStation, 25)) * r.BonusBands.size();
  }
  r.BDBonusCalls = sorted(birthdayCalls);
  // Counted per call and not per band, so one birthday station on four bands still brings 30
  // points.
  r.BDBonusMembers = static_cast<int>(r.BDBonusCalls.size());
  r.BDBonusPoints = 30 * static_cast<int64_t>(r.BDBonusMembers);
  r.Multipliers = sorted(multipliers);
  r.MultiplierCount = static_cast<int>(r.Multipliers.size());
  r.BandsByCall.emplace();
  // The band lists are moved out, so calls must not be read for its bands after this loop.
  for (auto& [call, entry] : calls) {
    std::sort(entry.bands.begin(), entry.bands.end());
    (*r.BandsByCall)[call] = std::move(entry.bands);
  }
  // Has to run before the sums, because ThemeBonusPoints is still 0 until the theme fills it in.
  theme.applyTo(r);
  r.BonusPoints = r.ThemeBonusPoints + r.CPoints + r.TPoints + r.SPoints + r.BonusStationPoints + r.BDBonusPoints;
  // 20 QSOs with 12 multipliers and 75 bonus points give 240 + 75 = 315. Without a multiplier only
  // the bonus points remain. The cast widens the product before it is formed.
  r.Total = static_cast<int64_t>(r.QSOCount) * r.MultiplierCount + r.BonusPoints;
  return r;
}

ScoreboardResult scoreSprintFromBucket(std::string_view sprintType, Instant start, Instant end,
                                       model::QSORange qsos, const ScoringContext& ctx,
                                       std::string_view bonusCall) {
  // Points into the caller's QSOs and keeps each instant, so sorting neither copies QSOs nor works
  // out their times again.
  std::vector<std::pair<Instant, const model::QSO*>> inWindow;
  for (const auto& q : qsos)
    if (const Instant t = qsoDateTimeUTC(q); start <= t && t < end) inWindow.emplace_back(t, &q);
  // The order decides which of two QSOs with one call and band is the counted one. Being stable,
  // the sort keeps the input order when instant and call are both equal.
  std::stable_sort(inWindow.begin(), inWindow.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->Call < b.second->Call;
  });
  std::vector<model::QSO> ordered;
  ordered.reserve(inWindow.size());
  for (const auto& [t, q] : inWindow) ordered.push_back(*q);

  const LevelLookup level = levelLookupFor(ctx.roster);
  const SpcLookup spc = spcLookupFor(ctx.roster);
  // The theme gets the same filtered and sorted list as the score, so both judge the same QSOs.
  const themeBonusResult theme = themeBonusFor(ctx.registry, ContestIDFor(sprintType), start, ordered, spc);
  ScoreboardResult r = computeSprintScore(ordered, sprintType, bonusCall, start, level, spc, ctx.points, theme);
  if (r.ThemeHint.empty()) r.ThemeHint = bonusScoringTip(sprintType);
  return r;
}

std::vector<model::QSO> selectLiveSprintQSOs(model::QSORange log,
                                             const std::optional<SprintParticipation>& active) {
  std::vector<model::QSO> out;
  if (!active || active->ContestID.empty()) return out;
  // Log order is kept and scoreLiveSprint does not sort, so of two QSOs with one call and band the
  // one earlier in the log counts.
  for (const auto& q : log) {
    if (q.VeltEvent != active->ContestID) continue;
    if (const Instant t = qsoDateTimeUTC(q); active->StartUTC <= t && t < active->EndUTC) out.push_back(q);
  }
  return out;
}

ScoreboardResult scoreLiveSprint(const std::optional<SprintParticipation>& active,
                                 model::QSORange selected, const ScoringContext& ctx,
                                 std::chrono::sys_time<std::chrono::milliseconds> now) {
  if (!active) return {};
  const LevelLookup level = levelLookupFor(ctx.roster);
  const SpcLookup spc = spcLookupFor(ctx.roster);
  const themeBonusResult theme = themeBonusFor(ctx.registry, active->ContestID, active->StartUTC, selected, spc);
  ScoreboardResult r = computeSprintScore(selected, active->SprintType, defaultBonusCallFor(active->SprintType),
                                          active->StartUTC, level, spc, ctx.points, theme);
  if (r.ThemeHint.empty()) r.ThemeHint = bonusScoringTip(active->SprintType);
  // computeSprintScore leaves this at 0, and only the live path sets it.
  r.TimeRemainingSec = timeRemainingSec(active->EndUTC, now);
  return r;
}

std::vector<model::QSO> selectEventQSOs(model::QSORange log, std::string_view contestID) {
  std::vector<model::QSO> out;
  if (contestID.empty()) return out;
  for (const auto& q : log)
    if (q.VeltEvent == contestID) out.push_back(q);
  return out;
}

ScoreboardResult scoreSprintBonusStation(const SprintOccurrence& occ, std::string_view call,
                                         model::QSORange eventQSOs, const ScoringContext& ctx) {
  std::string bonus = model::Normalize(call);
  // A type without a default leaves the call empty, and the score then has no bonus station part.
  if (bonus.empty()) bonus = defaultBonusCallFor(occ.type);
  return scoreSprintFromBucket(occ.type, occ.start, occ.end, eventQSOs, ctx, bonus);
}

// A missing time counts as midnight. A QSO without a date lands in year 1 and so drops out of the
// window tests above.
Instant qsoDateTimeUTC(const model::QSO& q) {
  const std::chrono::sys_days day =
      q.Date ? model::ToSysDays(*q.Date) : std::chrono::floor<std::chrono::days>(kZeroTime);
  return day + std::chrono::seconds{q.TimeOn ? q.TimeOn->seconds : 0};
}

int countTimesInWindow(std::span<const Instant> times, Instant start, Instant end) {
  return static_cast<int>(std::count_if(times.begin(), times.end(), [&](Instant t) { return start <= t && t < end; }));
}

int64_t timeRemainingSec(Instant end, std::chrono::sys_time<std::chrono::milliseconds> now) {
  if (now >= end) return 0;
  // With 1.9 s left this gives 1, and with 0.4 s left it is already 0 although the sprint still
  // runs.
  return std::chrono::duration_cast<std::chrono::seconds>(end - now).count();
}

LevelLookup levelLookupFor(const membership::MemberDB* roster) {
  if (!roster) return {};
  return [roster](std::string_view nr, Instant at) -> std::string_view {
    const membership::Member* m = roster->LookupVELT(nr);
    if (!m) return {};
    // A level counts from 00:00 UTC of its day.
    const std::string level =
        membership::GetVELTSuffix(*m, model::DateFromSysDays(std::chrono::floor<std::chrono::days>(at)));
    // level is a local string, so a view of it would dangle after the return; the literals stay
    // valid.
    if (level == "S") return "S";
    if (level == "T") return "T";
    if (level == "C") return "C";
    return {};
  };
}

SpcLookup spcLookupFor(const membership::MemberDB* roster) {
  if (!roster) return {};
  return [roster](std::string_view call) -> std::string {
    const membership::Member* m = roster->LookupCall(call);
    return m ? m->SPC : std::string{};
  };
}

std::string_view defaultBonusCallFor(std::string_view sprintType) {
  // Reads as (ZAV or VQP) ? call : empty, since ?: binds more loosely than ||.
  return sprintType == kZAV || sprintType == kVQP ? "QX0VLT" : "";
}

int rankLevel(std::string_view level) {
  if (level == "C") return 1;
  if (level == "T") return 2;
  if (level == "S") return 3;
  return 0;
}

bool hasBirthdayMark(std::string_view comment) {
  // Built on the first call and shared afterwards; the language makes that first construction
  // happen once even with several threads.
  static const TokenMatcher mark = TokenMatcher::AfterSlash("bd");
  return mark.Matches(comment);
}

}  // namespace velt::sprints
