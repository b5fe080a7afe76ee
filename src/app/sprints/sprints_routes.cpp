#include "app/routes.h"

#include "app/areas.h"
#include "app/settings/settings_component.h"
#include "app/sprints/sprint_component.h"
#include "app/sprints/sprint_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Sprints";

// The routes need this area's component (and answer 501 without it), some with the settings
// too.
template <Handler (*Make)(SprintComponent&)>
Handler OnSprints(const RouteContext& c) {
  return OnComponent<&RouteContext::sprints, Make>(c);
}
template <Handler (*Make)(SprintComponent&, Settings&)>
Handler WithSettings(const RouteContext& c) {
  auto* component = c.sprints;
  return component ? Make(*component, *c.settings) : Handler{};
}
template <Handler (*Make)(Settings&)>
Handler SettingsOnly(const RouteContext& c) {
  return c.sprints ? Make(*c.settings) : Handler{};
}

constexpr RouteRow kRows[] = {
  {"GET", "/api/sprint/settings", kArea, OnSprints<handleGetSprintSettings>},
  {"POST", "/api/sprint/settings", kArea, OnSprints<handleSaveSprintSettings>},
  {"GET", "/api/sprint/active", kArea, OnSprints<handleGetActiveSprint>},
  {"GET", "/api/sprint/state", kArea, OnSprints<handleSprintState>},
  {"POST", "/api/sprint/join", kArea, OnSprints<handleSprintJoin>},
  {"POST", "/api/sprint/leave", kArea, OnSprints<handleSprintLeave>},
  {"GET", "/api/sprint/qsos", kArea, OnSprints<handleSprintQSOs>},
  {"GET", "/api/sprint/view-state", kArea, OnSprints<handleGetSprintViewState>},
  {"POST", "/api/sprint/view-state", kArea, OnSprints<handleSetSprintViewState>},
  {"POST", "/api/sprint/dismiss-notice", kArea, SettingsOnly<handleSprintDismissNotice>},
  {"GET", "/api/sprint/dismissed-notices", kArea, WithSettings<handleListDismissedNotices>},
  {"POST", "/api/sprint/restore-notice", kArea, WithSettings<handleSprintRestoreNotice>},
  {"POST", "/api/sprint/forget-expired-notices", kArea, WithSettings<handleSprintForgetExpired>},
  {"POST", "/api/sprint/export", kArea, OnSprints<handleSprintExport>},
  {"GET", "/api/sprint/submitlist", kArea, OnSprints<handleSprintSubmitList>},
  {"POST", "/api/sprint/bonus-station", kArea, OnSprints<handleSprintBonusStation>},
  {"POST", "/api/sprint/folder/open", kArea, OnSprints<handleOpenSprintFolder>},
  {"POST", "/api/sprint/backfill", kArea, OnSprints<handleSprintBackfill>},
  {"GET", "/api/sprint/history", kArea, OnSprints<handleSprintHistory>},
  {"GET", "/api/events/preferences", kArea, SettingsOnly<handleGetEventPreferences>},
  {"PUT", "/api/events/preferences", kArea, OnSprints<handlePutEventPreferences>},
  {"GET", "/api/events/upcoming", kArea, WithSettings<handleGetUpcomingEvents>},
  {"GET", "/api/events/upcoming/all", kArea, WithSettings<handleGetAllUpcomingEvents>},
  {"POST", "/api/events/reminders/dismiss", kArea, SettingsOnly<handleDismissEventReminder>},
};

}  // namespace

std::span<const RouteRow> SprintsRouteRows() { return kRows; }

}  // namespace velt::app
