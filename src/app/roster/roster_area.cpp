// How the composition root installs the member roster, its aids, the callsign look-ups and the
// award rosters: their components with what each needs of the settings, the hub and the open
// log, and their tasks.
#include "app/areas.h"

#include <mutex>
#include <shared_mutex>

#include "app/app.h"
#include "app/lookup/call_lookups.h"
#include "app/roster/award_rosters.h"
#include "app/roster/member_aids.h"

namespace velt::app {

namespace {

Roster::Env RosterEnv(App& app) {
  return Roster::Env{
      .cachePath = [&app] { return app.settings.membershipDBPath(); },
      .cachePathForLoad = [&app] { return app.settings.membershipDBPathForLoad(); },
      .membershipURL = [&app] { return app.settings.LoadConfig()->membershipURL; },
      .lastDownloaded = [&app] { return app.settings.LoadConfig()->membershipLastDownloaded; },
      .setLastDownloaded =
          [&app](const std::string& value, bool onlyIfEmpty) {
            // A refused or failed settings write leaves the roster as installed.
            (void)app.settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
              if (onlyIfEmpty && !c.membershipLastDownloaded.empty()) return std::unexpected("already set");
              c.membershipLastDownloaded = value;
              return {};
            });
          },
      .broadcast = [&app](std::string_view type, const nlohmann::ordered_json& data) { app.web.wsHub.Broadcast(type, data); },
  };
}

AwardRosters::Env AwardRostersEnv(App& app) {
  return AwardRosters::Env{
      .dataDirectory = [&app] { return app.settings.dataDirectory(); },
      .broadcast = [&app](const nlohmann::ordered_json& data) { app.web.wsHub.Broadcast("roster-loaded", data); },
      .pokeStats = [&app] { app.stats.statsPoke.Offer(); },
  };
}

std::optional<membership::SprintWindow> RunningSprint(const App& app) {
  auto p = app.sprints->activeSprintInfo();
  if (!p) return std::nullopt;
  return membership::SprintWindow{p->SprintType, p->ContestID,
                                  std::chrono::system_clock::time_point(p->StartUTC.time_since_epoch()),
                                  std::chrono::system_clock::time_point(p->EndUTC.time_since_epoch())};
}

MemberAids::OpenLog MemberAidsLog(App& app) {
  return MemberAids::OpenLog{
      .read =
          [&app](const auto& body) {
            util::ReaderLock lk(app.logBook.logMu);
            body(app.logBook.logFile.QSOs, app.logBook.logGen.load(), app.logBook.logEdits);
          },
      .edit =
          [&app](const auto& body) {
            util::WriterLock lk(app.logBook.logMu);
            // Called by the body only, while this lock is held.
            auto mark = [&app](int row, const model::QSO& before) REQUIRES(app.logBook.logMu) {
              app.logBook.markQSOEditedLocked(row, before);
            };
            if (body(app.logBook.logFile.QSOs, mark)) {
              app.logBook.logFile.Modified = true;
              ++app.logBook.logEdits;
            }
          },
  };
}

}  // namespace

void InstallRoster(App& app) {
  app.roster.initMembership(RosterEnv(app));
  app.lookups = std::make_unique<CallLookups>(LookupPartsOf(app), LookupEndpoints::FromEnvironment());
  app.awardRosters = std::make_unique<AwardRosters>(AwardRosters::Endpoint::FromEnvironment(), AwardRostersEnv(app));
  app.memberAids = std::make_unique<MemberAids>(app.roster, [&app] { return RunningSprint(app); }, MemberAidsLog(app));
}

void WireRosterLogChanges(App&) {}

void StartRosterTasks(App& app, OneShot& shutdown, bool e2e) {
  shutdown.OnClose([&app] {
    if (auto* l = dynamic_cast<CallLookups*>(app.lookups.get())) l->Stop();
  });
  if (e2e) return;
  app.tasks.Go("roster-refresh", [&app](std::stop_token st) { app.awardRosters->RunRosterRefresh(st); });
}

void App::migrateLegacyQRZPasswordFile() {
  if (auto* l = dynamic_cast<CallLookups*>(lookups.get())) l->migrateLegacyQRZPasswordFile();
}

}  // namespace velt::app
