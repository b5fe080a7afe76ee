// The pure parts of the sprint routes: the sprint panel's state, the filter of the sprint QSO
// list, the export request's key and path checks, and the reply records whose keys are left out
// when empty. Each refusal carries the status and the text the route answers.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"
#include "sprints/active.h"
#include "sprints/history.h"
#include "sprints/lifecycle.h"
#include "sprints/participation.h"
#include "sprints/scoring.h"

namespace velt::config {
struct Config;
}

namespace velt::sprints {

// A route's refusal: plain text with a status.
struct Refusal {
  int status = 400;
  std::string text;
  bool operator==(const Refusal&) const = default;
};

struct SprintStateResponse {
  std::optional<SprintParticipation> Active;
  std::optional<ScoreboardResult> Scoreboard;  // with Active only
  std::string WindowOpen;
  bool MIVActive = false;
  std::optional<SprintParticipation> PreWindow;
  std::string JoinableSprintType;
  std::optional<SprintParticipation> JoinablePreWindow;
  std::string ThemeHint;
  std::string ThemeName;
};
// "active" always (null when none); every other key only when set.
nlohmann::ordered_json ToJSON(const SprintStateResponse& s);

// The panel at now; score computes the active sprint's live score (the program picks its QSOs
// under the log's read lock).
SprintStateResponse buildSprintState(const config::Config* cfg, const themes::Registry* reg, Now now,
                                     const std::function<ScoreboardResult(const SprintParticipation&)>& score);

// Which QSOs the sprint QSO list keeps, first match wins: "operator=me" with a known operator
// call (QSOs without an operator or with that one), the active sprint, a live team event's window;
// none: the reply is {"qsos": null} and the log is not read.
struct SprintQSOFilter {
  enum class Kind { None, Operator, Sprint, TeamWindow };
  Kind kind = Kind::None;
  std::string operatorCall;                 // Operator: trimmed, upper-cased
  std::optional<SprintParticipation> sprint;  // Sprint
  SprintWindow window;                      // TeamWindow
};
SprintQSOFilter chooseSprintQSOFilter(std::string_view operatorParam, std::string_view effectiveOperatorCall,
                                      const std::optional<SprintParticipation>& active,
                                      const std::optional<SprintWindow>& teamWindow);
bool keepSprintQSO(const SprintQSOFilter& f, const model::QSO& q);
// Indices of the kept QSOs in log order (the rows' "masterIndex"; "rowNum" is position + 1).
std::vector<size_t> filterSprintQSOs(model::QSORange log, const SprintQSOFilter& f);

// The export request's occurrence: "sprintKey is required", "unknown sprint key" and "unknown
// sprint type", all 400.
struct ExportTarget {
  SprintOccurrence occ;
  std::string contestID;
};
std::expected<ExportTarget, Refusal> resolveExportKey(std::string_view sprintKey, Instant now);

// The path an export may write: the trimmed request path (empty: the suggested file), which must
// end in ".adi" or ".adif" and resolve inside the sprint folder (no "..", no link leading out) or
// equal the path the save dialog has just returned; an existing file there must be an ADIF file.
// Refusals are 400 and write nothing.
std::expected<std::string, Refusal> checkSprintExportPath(std::string_view requested, std::string_view suggested,
                                                          std::string_view sprintDir,
                                                          std::string_view dialogPath);

nlohmann::ordered_json exportResponseJSON(std::string_view path, int qsoCount);
// {"tagged", "removed" (when > 0), "migrated" (when > 0), "total"}.
nlohmann::ordered_json ToJSON(const BackfillCounts& c);
// The 500 text of a backfill whose save failed.
std::string backfillSaveFailedText(std::string_view saveMessage);
// {"entries": the list, or null when empty}.
nlohmann::ordered_json historyResponseJSON(const std::vector<SprintHistoryEntry>& entries);
nlohmann::ordered_json historyResponseJSON(const std::vector<std::shared_ptr<const SprintHistoryEntry>>& entries);
// The join route's type check: 400 "unknown sprint type" when the text names none.
std::optional<Refusal> checkJoinType(std::string_view sprintType);

}  // namespace velt::sprints
