/*
 * Serves the sprint and event endpoints as one constant table that pairs an HTTP method and path
 * with a function building the handler. The router's context goes into that function, and one of
 * three templates picks out what the handler factory takes: the sprint component, the settings, or
 * both. The choice is made at compile time, so a factory under the wrong template does not
 * compile. No state is kept here.
 */
#include "app/routes.h"

#include "app/areas.h"
#include "app/settings/settings_component.h"
#include "app/sprints/sprint_component.h"
#include "app/sprints/sprint_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kSprintsArea = "Sprints";

// The routes need this area's component (and answer 501 without it), some with the settings
// too.
template <Handler (*Make)(SprintComponent&)>
Handler OnSprints(const RouteContext& c) {
  return OnComponent<&RouteContext::sprints, Make>(c);
}
// Only the component is tested. The settings pointer is dereferenced as it is, so a context that
// carries the sprint component must carry settings too.
template <Handler (*Make)(SprintComponent&, Settings&)>
Handler WithSettings(const RouteContext& c) {
  auto* component = c.sprints;
  return component ? Make(*component, *c.settings) : Handler{};
}
// The factory does not use the component, yet its presence is still tested, so these routes come
// and go with the rest of the area.
template <Handler (*Make)(Settings&)>
Handler SettingsOnly(const RouteContext& c) {
  return c.sprints ? Make(*c.settings) : Handler{};
}

// A path may stand in several rows with different methods, so method and path together identify a
// row.
constexpr RouteRow kSprintsRows[] = {
  {"GET", "/api/sprint/settings", kSprintsArea, OnSprints<handleGetSprintSettings>},
  {"POST", "/api/sprint/settings", kSprintsArea, OnSprints<handleSaveSprintSettings>},
  {"GET", "/api/sprint/active", kSprintsArea, OnSprints<handleGetActiveSprint>},
  {"GET", "/api/sprint/state", kSprintsArea, OnSprints<handleSprintState>},
  {"POST", "/api/sprint/join", kSprintsArea, OnSprints<handleSprintJoin>},
  {"POST", "/api/sprint/leave", kSprintsArea, OnSprints<handleSprintLeave>},
  {"GET", "/api/sprint/qsos", kSprintsArea, OnSprints<handleSprintQSOs>},
  {"GET", "/api/sprint/view-state", kSprintsArea, OnSprints<handleGetSprintViewState>},
  {"POST", "/api/sprint/view-state", kSprintsArea, OnSprints<handleSetSprintViewState>},
  {"POST", "/api/sprint/dismiss-notice", kSprintsArea, SettingsOnly<handleSprintDismissNotice>},
  {"GET", "/api/sprint/dismissed-notices", kSprintsArea, WithSettings<handleListDismissedNotices>},
  {"POST", "/api/sprint/restore-notice", kSprintsArea, WithSettings<handleSprintRestoreNotice>},
  {"POST", "/api/sprint/forget-expired-notices", kSprintsArea, WithSettings<handleSprintForgetExpired>},
  {"POST", "/api/sprint/export", kSprintsArea, OnSprints<handleSprintExport>},
  {"GET", "/api/sprint/submitlist", kSprintsArea, OnSprints<handleSprintSubmitList>},
  {"POST", "/api/sprint/bonus-station", kSprintsArea, OnSprints<handleSprintBonusStation>},
  {"POST", "/api/sprint/folder/open", kSprintsArea, OnSprints<handleOpenSprintFolder>},
  {"POST", "/api/sprint/backfill", kSprintsArea, OnSprints<handleSprintBackfill>},
  {"GET", "/api/sprint/history", kSprintsArea, OnSprints<handleSprintHistory>},
  {"GET", "/api/events/preferences", kSprintsArea, SettingsOnly<handleGetEventPreferences>},
  {"PUT", "/api/events/preferences", kSprintsArea, OnSprints<handlePutEventPreferences>},
  {"GET", "/api/events/upcoming", kSprintsArea, WithSettings<handleGetUpcomingEvents>},
  {"GET", "/api/events/upcoming/all", kSprintsArea, WithSettings<handleGetAllUpcomingEvents>},
  {"POST", "/api/events/reminders/dismiss", kSprintsArea, SettingsOnly<handleDismissEventReminder>},
};

}  // namespace

// The span points at static storage: it stays valid for the whole run and nothing is copied.
std::span<const RouteRow> SprintsRouteRows() { return kSprintsRows; }

}  // namespace velt::app
