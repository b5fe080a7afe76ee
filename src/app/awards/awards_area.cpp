// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include "app/app.h"
#include "app/awards/awards.h"
#include "app/roster/award_rosters.h"
#include "app/roster/operator_info.h"
#include "app/settings/settings_hooks.h"
#include "app/version.h"
#include "awards/application.h"

namespace velt::app {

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

}  // namespace velt::app
