#include "app/routes.h"

#include "app/desktop/crash_hook.h"
#include "app/desktop/shell_handlers.h"
#include "app/desktop/window_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Desktop";

constexpr std::uint64_t kGeometryBodyLimit = 16 * 1024;

Handler handleExitRoute(const RouteContext& c) { return handleExit(c.shutdown); }

Handler handleGetVersionRoute(const RouteContext& c) { return handleGetVersion(c.app.settings, c.app.logBook); }

Handler handleOpenWindowRoute(const RouteContext& c) {
  return handleOpenWindow(c.app.desktop, c.app.settings, c.app.tasks);
}

Handler handleFileDialogRoute(const RouteContext& c) {
  return handleFileDialog(c.app.desktop, c.app.logBook, c.app.settings);
}

Handler handleFileBrowseRoute(const RouteContext& c) { return handleFileBrowse(c.app.logBook, c.app.settings); }

// The radio, the RBN feed and the team session are asked through their slots at the moment of
// the report, so a component installed later is the one asked.
Handler handleRunDiagnosticsRoute(const RouteContext& c) {
  return handleRunDiagnostics(DiagnosticsSources{
      .settings = c.app.settings,
      .clock = c.app.clock,
      .desktop = c.app.desktop,
      .roster = c.app.roster,
      .logBook = c.app.logBook,
      .radioStatus = [&radio = c.app.radio] { return radio->Status(); },
      .rbnConnected = [&spots = c.app.spots] { return spots->IsRBNConnected(); },
      .teamsCheck = [&teams = c.app.teams] { return teams->diagTeams(); },
  });
}

constexpr RouteRow kRows[] = {
  {"GET", "/api/version", kArea, handleGetVersionRoute},
  {"GET", "/api/constants", kArea, Plain<handleGetConstants>},
  {"POST", "/api/qsos/validate", kArea, OnPart<&App::clock, handleValidateQSO>},
  {"GET", "/api/time/current", kArea, OnPart<&App::clock, handleGetCurrentTime>},
  {"GET", "/api/time/current-date", kArea, OnPart<&App::clock, handleGetCurrentDate>},
  {"POST", "/api/window/open", kArea, handleOpenWindowRoute},
  {"POST", "/api/window/open-url", kArea, OnPart<&App::desktop, handleOpenExternalURL>},
  {"POST", "/api/window/geometry", kArea, OnPart<&App::desktop, handleSaveWindowGeometry>, FixedBody(kGeometryBodyLimit)},
  {"POST", "/api/window/geometry/reset", kArea, OnPart<&App::desktop, handleResetWindowGeometry>},
  {"POST", "/api/debug/client-log", kArea, OnPart<&App::desktop, handleClientLog>, kListBody},
  {"POST", "/api/exit", kArea, handleExitRoute},
  {"GET", "/api/debug/logging", kArea, Plain<handleDiagnosticLoggingStatus>},
  {"POST", "/api/debug/logging", kArea, OnPart<&App::settings, handleSetDiagnosticLogging>},
  {"POST", "/api/debug/logs/open-folder", kArea, OnPart<&App::settings, handleViewDebugLogs>},
  {"POST", "/api/debug/diagnostics", kArea, handleRunDiagnosticsRoute},
  {"POST", "/api/files/dialog", kArea, handleFileDialogRoute},
  {"POST", "/api/files/browse", kArea, handleFileBrowseRoute},
  {"POST", "/api/files/mkdir", kArea, Plain<handleFileMkdir>},
  {"GET", "/api/update/status", kArea, OnPart<&App::desktop, handleGetUpdateStatus>},
  {"POST", "/api/update/check", kArea, OnPart<&App::desktop, handleCheckForUpdate>},
  // The end-to-end tests' crash hook: 404 unless the run turned it on.
  {"POST", "/api/dev/crash", kArea, Plain<handleDevCrash>},
};

}  // namespace

std::span<const RouteRow> DesktopRouteRows() { return kRows; }

}  // namespace velt::app
