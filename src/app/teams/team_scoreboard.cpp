/*
 * Collects the session's event and station, a reader for the window's QSOs and the scoring
 * context, and hands them to teamsScoreboard. Without a session the event is absent and the
 * station empty.
 */
#include "app/teams/team_scoreboard.h"

#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/teams/team_log_access.h"
#include "app/teams/team_sessions.h"
#include "sprints/scoring.h"
#include "teams/event_control.h"

namespace velt::app {

teams::TeamsScoreboardResult TeamScoreboard::Build() const {
  auto s = p_.sessions.Current();
  auto cfg = p_.settings.LoadConfig();
  auto db = p_.roster.GetMemberDB();
  // ctx holds only the raw pointer of db, so db has to live until the scoring returns.
  sprints::ScoringContext ctx{p_.sprintThemes ? p_.sprintThemes() : nullptr, db.get(),
                              sprints::sprintPointValues(cfg.get())};
  std::optional<teams::SessionInfo> info;
  std::string station;
  if (s) {
    auto snap = s->Snapshot();
    info = snap.Session;
    station = snap.Station;
  }
  return teams::teamsScoreboard(
      info, station, [&](teams::TimePoint a, teams::TimePoint b) { return p_.logs.WindowQSOs(s, a, b); },
      p_.event.Participating(), ctx);
}

}  // namespace velt::app
