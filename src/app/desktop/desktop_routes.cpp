/*
 * Lists the desktop area's HTTP routes, from version and time to windows, files, logging,
 * diagnostics, updates and exit. OnPart binds a handler that needs one part of the route context,
 * Plain one that needs none, and the small adapters here serve those that need several. An adapter
 * dereferences most parts as it builds the handler, so those pointers must be set by then.
 */
#include "app/routes.h"

#include "app/clock/clock.h"
#include "app/desktop/crash_hook.h"
#include "app/desktop/desktop.h"
#include "app/desktop/shell_handlers.h"
#include "app/desktop/window_handlers.h"
#include "app/logbook/log_book.h"
#include "app/radio/radio_component.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/spots/spots_component.h"
#include "app/tasks/task_group.h"
#include "app/web/web_frontier.h"
#include "app/teams/team_control.h"

namespace velt::app {

namespace {

constexpr std::string_view kDesktopArea = "Desktop";

// Used by the geometry route alone: a body limit of 16384 bytes. Rows without a fifth field take
// RouteRow's default.
constexpr std::uint64_t kGeometryBodyLimit = 16 * 1024;

// The boot id is read once, when the handler is built, and not again for each request.
Handler handleExitRoute(const RouteContext& c) { return handleExit(c.shutdown, c.web->wsHub.BootID()); }

Handler handleGetVersionRoute(const RouteContext& c) { return handleGetVersion(*c.settings, *c.logBook); }

// Desktop, settings and tasks are dereferenced here, so none of them may be null.
Handler handleOpenWindowRoute(const RouteContext& c) {
  return handleOpenWindow(*c.desktop, *c.settings, *c.tasks);
}

Handler handleFileDialogRoute(const RouteContext& c) {
  return handleFileDialog(*c.desktop, *c.logBook, *c.settings);
}

Handler handleFileBrowseRoute(const RouteContext& c) { return handleFileBrowse(*c.logBook, *c.settings); }

// The radio, the RBN feed and the team session are asked at the moment of the report; an area
// left out (tests) reports nothing connected.
Handler handleRunDiagnosticsRoute(const RouteContext& c) {
  // Settings, clock, desktop, roster and log book are required and dereferenced at once. The other
  // three may be null, so each lambda tests its pointer when called: no radio gives a default
  // RadioStatus, no spots gives false, no teams gives nullopt. The lambdas copy the pointers
  // instead of capturing c, which is only a reference and may be gone when a request arrives.
  return handleRunDiagnostics(DiagnosticsSources{
      .settings = *c.settings,
      .clock = *c.clock,
      .desktop = *c.desktop,
      .roster = *c.roster,
      .logBook = *c.logBook,
      .radioStatus = [radio = c.radio] { return radio ? radio->Status() : radio::RadioStatus{}; },
      .rbnConnected = [spots = c.spots] { return spots && spots->IsRBNConnected(); },
      .teamsCheck = [teams = c.teams] { return teams ? teams->diagTeams() : std::nullopt; },
  });
}

// Rows are compile-time constants, so a handler needing several parts must be a named function
// that receives the context as an argument. A path may appear once per method, as
// /api/debug/logging does for reading and setting.
constexpr RouteRow kDesktopRows[] = {
  {"GET", "/api/version", kDesktopArea, handleGetVersionRoute},
  {"GET", "/api/constants", kDesktopArea, Plain<handleGetConstants>},
  {"POST", "/api/qsos/validate", kDesktopArea, OnPart<&RouteContext::clock, handleValidateQSO>},
  {"GET", "/api/time/current", kDesktopArea, OnPart<&RouteContext::clock, handleGetCurrentTime>},
  {"GET", "/api/time/current-date", kDesktopArea, OnPart<&RouteContext::clock, handleGetCurrentDate>},
  {"POST", "/api/window/open", kDesktopArea, handleOpenWindowRoute},
  {"POST", "/api/window/open-url", kDesktopArea, OnPart<&RouteContext::desktop, handleOpenExternalURL>},
  {"POST", "/api/window/geometry", kDesktopArea, OnPart<&RouteContext::desktop, handleSaveWindowGeometry>, FixedBody(kGeometryBodyLimit)},
  {"POST", "/api/window/geometry/reset", kDesktopArea, OnPart<&RouteContext::desktop, handleResetWindowGeometry>},
  {"POST", "/api/debug/client-log", kDesktopArea, OnPart<&RouteContext::desktop, handleClientLog>, kListBody},
  {"POST", "/api/exit", kDesktopArea, handleExitRoute},
  {"GET", "/api/debug/logging", kDesktopArea, Plain<handleDiagnosticLoggingStatus>},
  {"POST", "/api/debug/logging", kDesktopArea, OnPart<&RouteContext::settings, handleSetDiagnosticLogging>},
  {"POST", "/api/debug/logs/open-folder", kDesktopArea, OnPart<&RouteContext::settings, handleViewDebugLogs>},
  {"POST", "/api/debug/diagnostics", kDesktopArea, handleRunDiagnosticsRoute},
  {"POST", "/api/files/dialog", kDesktopArea, handleFileDialogRoute},
  {"POST", "/api/files/browse", kDesktopArea, handleFileBrowseRoute},
  {"POST", "/api/files/mkdir", kDesktopArea, Plain<handleFileMkdir>},
  {"GET", "/api/update/status", kDesktopArea, OnPart<&RouteContext::desktop, handleGetUpdateStatus>},
  {"POST", "/api/update/check", kDesktopArea, OnPart<&RouteContext::desktop, handleCheckForUpdate>},
  // The end-to-end tests' crash hook: 404 unless the run turned it on.
  {"POST", "/api/dev/crash", kDesktopArea, Plain<handleDevCrash>},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const RouteRow> DesktopRouteRows() { return kDesktopRows; }

}  // namespace velt::app
