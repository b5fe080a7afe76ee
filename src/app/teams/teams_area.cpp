// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/teams/team_control.h"

namespace velt::app {

void InstallTeams(App& app) { app.teams = std::make_unique<TeamControl>(app); }

void WireTeamsLogChanges(App& app) {
  // The members' counts and the flagged list follow the team log.
  app.logBook.logChanges.Subscribe([&app](const LogChange&) {
    if (auto* tc = dynamic_cast<TeamControl*>(app.teams.get()); tc && tc->teamsSession()) tc->MarkStateDirty();
  });
}

void StartTeamsTasks(App& app, OneShot&, bool) {
  auto* tc = dynamic_cast<TeamControl*>(app.teams.get());
  if (!tc) return;
  app.tasks.Go("teams-coalescer", [tc](std::stop_token st) { tc->RunCoalescer(st); });
}

}  // namespace velt::app
