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
#include "app/teams/team_control.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Desktop";

constexpr std::uint64_t kGeometryBodyLimit = 16 * 1024;

Handler handleExitRoute(const RouteContext& c) { return handleExit(c.shutdown); }

Handler handleGetVersionRoute(const RouteContext& c) { return handleGetVersion(*c.settings, *c.logBook); }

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

constexpr RouteRow kRows[] = {
  {"GET", "/api/version", kArea, handleGetVersionRoute},
  {"GET", "/api/constants", kArea, Plain<handleGetConstants>},
  {"POST", "/api/qsos/validate", kArea, OnPart<&RouteContext::clock, handleValidateQSO>},
  {"GET", "/api/time/current", kArea, OnPart<&RouteContext::clock, handleGetCurrentTime>},
  {"GET", "/api/time/current-date", kArea, OnPart<&RouteContext::clock, handleGetCurrentDate>},
  {"POST", "/api/window/open", kArea, handleOpenWindowRoute},
  {"POST", "/api/window/open-url", kArea, OnPart<&RouteContext::desktop, handleOpenExternalURL>},
  {"POST", "/api/window/geometry", kArea, OnPart<&RouteContext::desktop, handleSaveWindowGeometry>, FixedBody(kGeometryBodyLimit)},
  {"POST", "/api/window/geometry/reset", kArea, OnPart<&RouteContext::desktop, handleResetWindowGeometry>},
  {"POST", "/api/debug/client-log", kArea, OnPart<&RouteContext::desktop, handleClientLog>, kListBody},
  {"POST", "/api/exit", kArea, handleExitRoute},
  {"GET", "/api/debug/logging", kArea, Plain<handleDiagnosticLoggingStatus>},
  {"POST", "/api/debug/logging", kArea, OnPart<&RouteContext::settings, handleSetDiagnosticLogging>},
  {"POST", "/api/debug/logs/open-folder", kArea, OnPart<&RouteContext::settings, handleViewDebugLogs>},
  {"POST", "/api/debug/diagnostics", kArea, handleRunDiagnosticsRoute},
  {"POST", "/api/files/dialog", kArea, handleFileDialogRoute},
  {"POST", "/api/files/browse", kArea, handleFileBrowseRoute},
  {"POST", "/api/files/mkdir", kArea, Plain<handleFileMkdir>},
  {"GET", "/api/update/status", kArea, OnPart<&RouteContext::desktop, handleGetUpdateStatus>},
  {"POST", "/api/update/check", kArea, OnPart<&RouteContext::desktop, handleCheckForUpdate>},
  // The end-to-end tests' crash hook: 404 unless the run turned it on.
  {"POST", "/api/dev/crash", kArea, Plain<handleDevCrash>},
};

}  // namespace

std::span<const RouteRow> DesktopRouteRows() { return kRows; }

}  // namespace velt::app
