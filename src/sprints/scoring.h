// Sprint scoring: one occurrence's score from a list of QSOs (distinct call and band pairs,
// multipliers, member-level, bonus-station, birthday and theme bonuses), and the pure cores of
// the live score and of the rescoring with a bonus station chosen by the user. The open log and
// the roster are read by the caller; these functions only compute.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "membership/member_db.h"
#include "model/qso.h"
#include "sprints/calendar.h"
#include "sprints/participation.h"
#include "sprints/theme_bonus.h"
#include "themes/registry.h"

namespace velt::sprints {

struct ScoreboardResult {
  std::string SprintType;
  int QSOCount = 0;
  int MultiplierCount = 0;
  std::vector<std::string> Multipliers;  // sorted; JSON null when empty
  int64_t BonusPoints = 0;
  int64_t Total = 0;
  // Every counted call with its sorted bands; none (JSON null) for MIV and the empty live score.
  std::optional<std::map<std::string, std::vector<std::string>>> BandsByCall;
  int64_t TimeRemainingSec = 0;
  int CCount = 0;
  int TCount = 0;
  int SCount = 0;
  int64_t CPoints = 0;
  int64_t TPoints = 0;
  int64_t SPoints = 0;
  std::string BonusCall;
  std::vector<std::string> BonusBands;
  int64_t BonusStationPoints = 0;
  int BDBonusMembers = 0;
  int64_t BDBonusPoints = 0;
  std::vector<std::string> BDBonusCalls;
  std::string ThemeName;
  std::string ThemeHint;
  std::optional<sprints::ThemeSelfScore> ThemeSelfScore;
  int64_t ThemeBonusPoints = 0;
  bool ThemeManualOnly = false;
  std::vector<ThemeContribution> ThemeContribs;
  std::vector<ThemeMetric> ThemeMetrics;
  std::vector<ThemeChecklist> ThemeChecklists;

  bool operator==(const ScoreboardResult&) const = default;
};
nlohmann::ordered_json ToJSON(const ScoreboardResult& r);

// The member's level letter at an instant ("S", "T", "C" or ""); empty function: no roster.
using LevelLookup = std::function<std::string_view(std::string_view memberNumber, Instant at)>;

// Points per member level and per band of the bonus station; 0 stands for the default.
struct SprintPoints {
  int Kest = 5;
  int Ospr = 10;
  int Fal = 15;
  int BonusStation = 25;
};
// The four settings values as stored (0 allowed); the defaults without a settings snapshot.
SprintPoints sprintPointValues(const config::Config* cfg);

// What a score reads besides the QSOs: the theme registry, the roster and the point values; the
// registry and the roster may be absent.
struct ScoringContext {
  const themes::Registry* registry = nullptr;
  const membership::MemberDB* roster = nullptr;
  SprintPoints points;
};

// The arithmetic of one score; the level instant is the sprint start. Pure.
ScoreboardResult computeSprintScore(model::QSORange qsos, std::string_view sprintType,
                                    std::string_view bonusCall, Instant sprintStart, const LevelLookup& levelLookup,
                                    const SpcLookup& spcLookup, SprintPoints points, const themeBonusResult& theme);

// The score of any occurrence from a QSO list: keeps the QSOs in [start, end), sorts them by
// instant (then call), scores them with the month's theme and the type's scoring tip.
ScoreboardResult scoreSprintFromBucket(std::string_view sprintType, Instant start, Instant end,
                                       model::QSORange qsos, const ScoringContext& ctx,
                                       std::string_view bonusCall);

// The QSOs of the open log that the live score counts, in log order: the active sprint's tag and
// window. Meant to run under the log's read lock; scoring runs after it is released.
std::vector<model::QSO> selectLiveSprintQSOs(model::QSORange log,
                                             const std::optional<SprintParticipation>& active);
// The live score of the active sprint over the QSOs selectLiveSprintQSOs chose; all zero without
// an active sprint. now is finer than a second so that the time left truncates correctly.
ScoreboardResult scoreLiveSprint(const std::optional<SprintParticipation>& active,
                                 model::QSORange selected, const ScoringContext& ctx,
                                 std::chrono::sys_time<std::chrono::milliseconds> now);

// The QSOs of the open log tagged with a contest id, any time; none for an empty id.
std::vector<model::QSO> selectEventQSOs(model::QSORange log, std::string_view contestID);
// The rescoring of an occurrence with a bonus station call typed by the user (trimmed and
// upper-cased; empty: the type's default) over the QSOs selectEventQSOs chose.
ScoreboardResult scoreSprintBonusStation(const SprintOccurrence& occ, std::string_view call,
                                         model::QSORange eventQSOs, const ScoringContext& ctx);

// The date of the QSO with the clock of its time on; year 1 without a date.
Instant qsoDateTimeUTC(const model::QSO& q);
// The instants t with start <= t < end.
int countTimesInWindow(std::span<const Instant> times, Instant start, Instant end);
// Whole seconds from now to end, truncated; 0 once now has reached end.
int64_t timeRemainingSec(Instant end, std::chrono::sys_time<std::chrono::milliseconds> now);

// Look-ups into a roster; empty functions when there is none.
LevelLookup levelLookupFor(const membership::MemberDB* roster);
SpcLookup spcLookupFor(const membership::MemberDB* roster);

// "QX0VLT" for ZAV and VQP, empty for the other types.
std::string_view defaultBonusCallFor(std::string_view sprintType);
// 1 for "C", 2 for "T", 3 for "S", 0 otherwise.
int rankLevel(std::string_view level);
// The JOR-A birthday mark: "/", any white space, then "BD" ending a word, in any case.
bool hasBirthdayMark(std::string_view comment);

}  // namespace velt::sprints
