// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/logbook/qso_hooks.h"
#include "app/logfiles/log_files.h"
#include "app/teams/team_control.h"

namespace velt::app {

void InstallTeams(App& app) {
  // The parts other areas own are reached when team operation asks, not now: those areas
  // are installed after this one.
  app.teams = std::make_unique<TeamControl>(
      app.clock, app.settings, app.logBook, app.roster, app.web, app.stats,
      TeamControl::Env{
          .openLogModified = [&app] { return IsModified(app.logBook); },
          .saveOpenLog =
              [&app] {
                SaveResult r = app.logFiles.SaveADIFFile(false);
                return teams::SaveOutcome{r.success, r.logChanged, r.staleFile, r.message, r.filePath};
              },
          .loadOpenLog =
              [&app](const std::string& path) {
                LoadResult r = app.logFiles.loadADIFFile(path, false);
                return teams::LoadOutcome{r.success, r.message, ToJSON(r)};
              },
          .resetToEmptyLog = [&app] { app.logFiles.resetToEmptyLog(); },
          .ensureJournal = [&app] { app.journal.journalEnsureSession(); },
          .refreshSpots = [&app] { app.spotRefresh.Request(); },
          .joinSprint = [&app](const std::string& type) { return app.sprints->JoinSprint(type); },
          .sprintThemes = [&app] { return app.sprints->themeRegistry(); },
          .radioStatus = [&app] { return app.radio ? app.radio->Status() : radio::RadioStatus{}; },
          .relayURL = [&app] { return app.teamsRelayURL; },
      });
}

void WireTeamsLogChanges(App& app) {
  // The members' counts and the flagged list follow the team log.
  app.logBook.logChanges.Subscribe([&app](const LogChange&) {
    if (app.teams && app.teams->teamsSession()) app.teams->MarkStateDirty();
  });
}

void StartTeamsTasks(App& app, OneShot&, bool) {
  TeamControl* tc = app.teams.get();
  if (!tc) return;
  app.tasks.Go("teams-coalescer", [tc](std::stop_token st) { tc->RunCoalescer(st); });
}

}  // namespace velt::app
