// How the team is doing in the event it operates: the sprint score of the shared team log,
// scored exactly as a single operator's sprint, or for a VAUNT month the team's member count
// with each operator's share.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"
#include "sprints/scoring.h"
#include "teams/frames.h"

namespace velt::teams {

struct TeamsVauntOperator {
  std::string Operator;  // trimmed, upper case; may be empty
  int TotalQsos = 0;
  int MemberQsos = 0;
  int NonMemberQsos = 0;
  int VauntCount = 0;
  bool operator==(const TeamsVauntOperator&) const = default;
};

struct TeamsVauntProgress {
  std::string YearMonth;
  int TotalQsos = 0;
  int NonMemberQsos = 0;
  int VauntCount = 0;
  std::vector<TeamsVauntOperator> Operators;
  bool operator==(const TeamsVauntProgress&) const = default;
};
nlohmann::ordered_json ToJSON(const TeamsVauntProgress& p);

struct TeamsScoreboardResult {
  bool Available = false;
  bool Stale = false;
  std::string Station;
  std::string Label;
  std::string SprintType;
  std::optional<sprints::ScoreboardResult> Scoreboard;
  std::optional<TeamsVauntProgress> Vaunt;
};
nlohmann::ordered_json ToJSON(const TeamsScoreboardResult& r);

// The QSOs whose instant is at or after start and before end, in list order; the list shares
// the records it was given.
model::QSOList teamsWindowQSOs(model::QSOList qsos, TimePoint start, TimePoint end);

// The window's QSOs of the team log file at path; an unreadable file gives an error (logged as
// "teams: team log unreadable: ...").
std::expected<model::QSOList, std::string> teamsReadTeamLogFile(const std::string& path, TimePoint start,
                                                                TimePoint end);

// The month's member count: QSOs dated in year and month; member QSOs inside the month's JOR-E,
// JOR-A, ZAV and JOR windows count as QSOs but not toward the VAUNT counts. Operators sort by
// VAUNT count, then QSOs (both descending), then callsign.
TeamsVauntProgress teamsVauntProgress(model::QSORange qsos, int year, int month);

// The team log's QSOs of a window and whether they came from its file; none when unreadable.
struct SessionQSOs {
  model::QSOList QSOs;  // shares the open team log's records
  bool FromFile = false;
};
using SessionQSOReader = std::function<std::optional<SessionQSOs>(TimePoint start, TimePoint end)>;

// The scoreboard of the relay's event session (none: not available). participating: the operator
// joined the event, so QSOs read from the file may be stale.
TeamsScoreboardResult teamsScoreboard(const std::optional<SessionInfo>& eventSession, const std::string& station,
                                      const SessionQSOReader& read, bool participating,
                                      const sprints::ScoringContext& scoring);

}  // namespace velt::teams
