// The steps by which the composition root installs the sprints, awards and team areas: each
// area's component built from the parts it uses, its log-change subscriptions and its tasks.
#include "app/areas.h"

#include "app/app.h"
#include "app/awards/awards.h"
#include "app/logbook/qso_hooks.h"
#include "app/logfiles/log_files.h"
#include "app/roster/award_rosters.h"
#include "app/roster/operator_info.h"
#include "app/sprints/sprint_component.h"
#include "app/teams/team_control.h"
#include "app/version.h"
#include "awards/application.h"

namespace velt::app {

// ---------------------------------------------------------------- sprints
// Team operation and spotting are installed after this one: their calls look them up at each use.
void InstallSprints(App& app) {
  app.sprints = std::make_unique<SprintComponent>(SprintComponent::Deps{
      .settings = app.settings,
      .logBook = app.logBook,
      .clock = app.clock,
      .web = app.web,
      .roster = app.roster,
      .sprintTest = app.sprintTest,
      .saveLog = [&app]() -> std::expected<void, std::string> {
        auto saved = app.logFiles.SaveADIFFile(false);
        if (!saved.success) return std::unexpected(saved.message);
        return {};
      },
      .refreshSpots = [&app] { app.spotRefresh.Request(); },
      .teamsLiveWindow = [&app] { return app.teams->teamsLiveWindow(); },
      .teamsLeaveEventIfJoined = [&app] { return app.teams->teamsLeaveEventIfJoined(); },
      .ensureJUMLiveFeed = [&app] { app.spots->ensureJUMLiveFeed(); },
  });
}

void WireSprintsLogChanges(App&) {}

void StartSprintsTasks(App& app, OneShot&, bool) {
  app.tasks.Go("sprint-scheduler", [&app](std::stop_token st) { app.sprints->RunSprintScheduler(std::move(st)); });
  app.tasks.Go("sprint-notice-scheduler",
               [&app](std::stop_token st) { app.sprints->RunSprintNoticeScheduler(std::move(st)); });
}

// ---------------------------------------------------------------- awards
void InstallAwards(App& app) {
  // The program's name and version in the head of every application file.
  awards::AppName = kTitle;
  awards::AppVersion = kRunningVersion;
  auto aw = std::make_unique<Awards>(app.clock, app.settings, app.logBook, app.logFiles, app.roster, [&app] {
    OperatorInfoResult info = GetOperatorInfo(app.settings, app.roster);
    return info.success ? info.veltNr : std::string();
  });
  // The club's award rosters, read when a status asks (the roster area is
  // installed by then).
  aw->SetRosterSource([&app]() -> Awards::RosterSource::result_type {
    if (!app.awardRosters) return {nullptr, true};
    auto set = app.awardRosters->getRosters();
    return {set, app.awardRosters->getRosterStatus().Stale};
  });
  app.awards = std::move(aw);
}

// The panel and the VAUNT counts follow log changes through the statistics
// task, which coalesces a burst of changes into one broadcast of each.
void WireAwardsLogChanges(App&) {}

// The engine's members map of the roster is built as soon as the roster is there, so that the
// first panel does not build it.
void StartAwardsTasks(App& app, OneShot&, bool) {
  app.tasks.Go("award-members", [&app](std::stop_token st) {
    while (!st.stop_requested() && !app.roster.WaitMemberDBReady(std::chrono::milliseconds(100))) {
    }
    if (!st.stop_requested()) app.awards->PrepareMembers();
  });
}

// ---------------------------------------------------------------- teams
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
                // The windows hear of a team log's save as of any save after a change.
                if (r.success)
                  app.web.wsHub.Broadcast("log-saved", nlohmann::ordered_json{{"filePath", r.filePath},
                                                                             {"qsoCount", r.qsoCount},
                                                                             {"silent", true}});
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
