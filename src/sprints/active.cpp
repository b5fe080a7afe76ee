/*
 * Works out what the banner shows from the clock value passed in, keeping no state between calls.
 * GetActiveSprint returns the first answer that applies: a forced test type, a window of this
 * month or the last, or the countdown to a joined sprint. The scheduler edges come from the same
 * window calculation but skip the enabled check, so a wake-up may change nothing on the banner.
 * The last functions carry the point settings between the config and the dialog.
 */
#include "sprints/active.h"

#include <algorithm>

#include "config/config.h"
#include "jum/season.h"
#include "model/text.h"
#include "sprints/participation.h"
#include "sprints/scoring.h"
#include "sprints/theme_bonus.h"

namespace velt::sprints {

using namespace std::chrono;

nlohmann::ordered_json ToJSON(const ActiveSprintResult& r) {
  nlohmann::ordered_json j = {{"active", r.Active},
                              {"sprintType", r.SprintType},
                              {"message", r.Message},
                              {"endTime", r.EndTime},
                              {"secondsRemaining", r.SecondsRemaining}};
  if (r.PreWindow) j["preWindow"] = true;
  if (!r.StartTime.empty()) j["startTime"] = r.StartTime;
  if (r.SecondsToStart != 0) j["secondsToStart"] = r.SecondsToStart;
  if (!r.ThemeName.empty()) j["themeName"] = r.ThemeName;
  return j;
}

std::string sprintTestType(std::string_view option) {
  return model::AsciiNormalize(option);
}

ActiveSprintResult checkSprintPeriod(const config::Config* cfg, const themes::Registry* reg, Now now, int month,
                                     int year) {
  for (std::string_view type : calendarSprintTypes) {
    if (!IsEventEnabled(cfg, type)) continue;
    auto w = sprintWindowFor(type, month, year);
    // The end is exclusive: at the exact end instant the sprint is already over. The first type
    // that matches wins when windows overlap.
    if (!w || !(w->start <= now && now < w->end)) continue;
    ActiveSprintResult r;
    r.Active = true;
    r.SprintType = std::string(type);
    r.EndTime = FormatRFC3339(w->end);
    r.SecondsRemaining = timeRemainingSec(w->end, now);
    if (type == kZAV) r.ThemeName = themeNameFor(reg, type, w->start);
    return r;
  }
  return {};
}

ActiveSprintResult GetActiveSprint(const config::Config* cfg, const themes::Registry* reg, std::string_view sprintTest,
                                   Now now) {
  if (!sprintTest.empty()) {
    ActiveSprintResult r;
    r.Active = true;
    r.SprintType = sprintTest == "JORA" ? std::string(kJORA) : sprintTest == "JORE" ? std::string(kJORE)
                                                                                     : std::string(sprintTest);
    // Counted from the current call, so the end moves along with now and the test sprint never
    // runs out.
    r.EndTime = FormatRFC3339(floor<seconds>(now + hours{1}));
    r.SecondsRemaining = 3600;
    return r;
  }
  const Instant nowSec = floor<seconds>(now);
  const YearMonth here = yearMonthOf(nowSec);
  if (auto r = checkSprintPeriod(cfg, reg, now, here.month, here.year); r.Active) return r;
  // A window that opened late last month can still be running after the month has changed.
  const YearMonth before = addMonths(here, -1);
  if (auto r = checkSprintPeriod(cfg, reg, now, before.month, before.year); r.Active) return r;
  if (auto p = joinedFutureSprintInfo(cfg, nowSec)) {
    const int64_t ms = duration_cast<milliseconds>(p->StartUTC - now).count();
    // For example 1499 ms gives 1 and 1500 ms gives 2; 499 ms gives 0, which falls through to the
    // inactive result.
    const int64_t s = ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);  // halves away from zero
    if (s > 0) {
      ActiveSprintResult r;
      r.PreWindow = true;
      r.SprintType = p->SprintType;
      r.StartTime = FormatRFC3339(p->StartUTC);
      r.SecondsToStart = s;
      if (p->SprintType == kZAV) r.ThemeName = themeNameFor(reg, p->SprintType, p->StartUTC);
      return r;
    }
  }
  return {};
}

std::vector<Instant> sprintBoundaries(Instant now) {
  std::vector<Instant> out;
  const YearMonth here = yearMonthOf(now);
  // Next month is included so that late in a month there is still an edge ahead.
  for (const YearMonth ym : {here, addMonths(here, 1)}) {
    for (std::string_view type : calendarSprintTypes) {
      auto w = sprintWindowFor(type, ym.month, ym.year);
      if (!w) continue;
      out.push_back(w->start);
      out.push_back(w->end);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

Instant nextSprintTransition(Instant now) {
  // Strictly later, so a scheduler that wakes exactly on an edge moves on to the next one.
  for (Instant t : sprintBoundaries(now))
    if (t > now) return t;
  return now + hours{1};
}

Instant nextSchedulerEdge(Instant now) {
  const Instant next = nextSprintTransition(now);
  const Instant season = floor<seconds>(jum::NextEventBoundary(system_clock::time_point{now}));
  // A season edge that is not after now is ignored; returning it would give a wake-up time already
  // reached.
  return season > now && season < next ? season : next;
}

nlohmann::ordered_json ToJSON(const SprintSettings& s) {
  return {{"bonusStationCallsign", s.BonusStationCallsign},
          {"additionalBonusPoints", s.AdditionalBonusPoints},
          {"kestrelPtsPerBand", s.KestrelPtsPerBand},
          {"ospreyPtsPerBand", s.OspreyPtsPerBand},
          {"falconPtsPerBand", s.FalconPtsPerBand},
          {"bonusStationPtsPerBand", s.BonusStationPtsPerBand}};
}

SprintSettings sprintSettingsForDisplay(const config::Config* cfg, std::string_view bonusStation, int addlPoints) {
  const SprintPoints defaults;
  const SprintPoints stored = sprintPointValues(cfg);
  auto shown = [](int v, int def) { return v == 0 ? def : v; };
  // Filled by position: the order must match the fields of SprintSettings, and swapped ints would
  // still compile.
  return {std::string(bonusStation),
          addlPoints,
          shown(stored.Kest, defaults.Kest),
          shown(stored.Ospr, defaults.Ospr),
          shown(stored.Fal, defaults.Fal),
          shown(stored.BonusStation, defaults.BonusStation)};
}

void applySprintPointSettings(config::Config& cfg, const SprintSettings& s) {
  const SprintPoints defaults;
  // Only negatives are replaced: -3 for the osprey value is stored as 10, while 0 is kept and
  // sprintSettingsForDisplay shows it as 10.
  auto stored = [](int v, int def) { return v < 0 ? def : v; };
  cfg.sprintKestPtsPerBand = stored(s.KestrelPtsPerBand, defaults.Kest);
  cfg.sprintOsprPtsPerBand = stored(s.OspreyPtsPerBand, defaults.Ospr);
  cfg.sprintFalPtsPerBand = stored(s.FalconPtsPerBand, defaults.Fal);
  cfg.sprintBonusStationPtsPerBand = stored(s.BonusStationPtsPerBand, defaults.BonusStation);
}

}  // namespace velt::sprints
