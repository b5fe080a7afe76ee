// How the composition root installs the member roster's aids, the callsign look-ups and the
// award rosters: their components, their tasks and the look-ups other areas call.
#include "app/areas.h"

#include "app/app.h"
#include "app/lookup/call_lookups.h"
#include "app/roster/award_rosters.h"
#include "app/roster/member_aids.h"
#include "membership/member_search.h"

namespace velt::app {

void InstallRoster(App& app) {
  app.lookups = std::make_unique<CallLookups>(app, LookupEndpoints::FromEnvironment());
  app.awardRosters = std::make_unique<AwardRosters>(app, AwardRosters::Endpoint::FromEnvironment());
  app.memberAids = std::make_unique<MemberAids>(app);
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

MemberLookupResult App::LookupMemberByCallAsOf(const std::string& call, const std::string& date) {
  auto on = membership::ParseAsOfDate(date);
  auto db = GetMemberDB();
  auto r = membership::LookupMemberByCallAsOf(db.get(), call, on ? *on : std::nullopt);
  if (r.Success && r.Member) return {true, r.Message, r.Member->VELT};
  return {false, r.Message, ""};
}

}  // namespace velt::app
