#include "app/routes.h"

#include "app/desktop/crash_hook.h"
#include "app/desktop/shell_handlers.h"
#include "app/desktop/window_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Desktop";

constexpr std::uint64_t kGeometryBodyLimit = 16 * 1024;

Handler handleExitRoute(const RouteContext& c) { return handleExit(c.shutdown); }

constexpr RouteRow kRows[] = {
  {"GET", "/api/version", kArea, OnApp<handleGetVersion>},
  {"GET", "/api/constants", kArea, Plain<handleGetConstants>},
  {"POST", "/api/qsos/validate", kArea, OnApp<handleValidateQSO>},
  {"GET", "/api/time/current", kArea, OnApp<handleGetCurrentTime>},
  {"GET", "/api/time/current-date", kArea, OnApp<handleGetCurrentDate>},
  {"POST", "/api/window/open", kArea, OnApp<handleOpenWindow>},
  {"POST", "/api/window/open-url", kArea, OnPart<&App::desktop, handleOpenExternalURL>},
  {"POST", "/api/window/geometry", kArea, OnPart<&App::desktop, handleSaveWindowGeometry>, FixedBody(kGeometryBodyLimit)},
  {"POST", "/api/window/geometry/reset", kArea, OnPart<&App::desktop, handleResetWindowGeometry>},
  {"POST", "/api/debug/client-log", kArea, Plain<handleClientLog>, kListBody},
  {"POST", "/api/exit", kArea, handleExitRoute},
  {"GET", "/api/debug/logging", kArea, Plain<handleDiagnosticLoggingStatus>},
  {"POST", "/api/debug/logging", kArea, OnApp<handleSetDiagnosticLogging>},
  {"POST", "/api/debug/logs/open-folder", kArea, OnApp<handleViewDebugLogs>},
  {"POST", "/api/debug/diagnostics", kArea, OnApp<handleRunDiagnostics>},
  {"POST", "/api/files/dialog", kArea, OnApp<handleFileDialog>},
  {"POST", "/api/files/browse", kArea, OnApp<handleFileBrowse>},
  {"POST", "/api/files/mkdir", kArea, Plain<handleFileMkdir>},
  {"GET", "/api/update/status", kArea, OnPart<&App::desktop, handleGetUpdateStatus>},
  {"POST", "/api/update/check", kArea, OnPart<&App::desktop, handleCheckForUpdate>},
  // The end-to-end tests' crash hook: 404 unless the run turned it on.
  {"POST", "/api/dev/crash", kArea, Plain<handleDevCrash>},
};

}  // namespace

std::span<const RouteRow> DesktopRouteRows() { return kRows; }

}  // namespace velt::app
