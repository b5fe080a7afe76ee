// How the composition root installs this area: its component, its log-change
// subscriptions and its tasks.
#include "app/areas.h"

#include "app/app.h"
#include "app/logbook/qso_hooks.h"
#include "app/sprints/sprint_component.h"

namespace velt::app {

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

}  // namespace velt::app
