#include "app/routes.h"

#include "app/desktop/crash_hook.h"
#include "app/desktop/shell_handlers.h"
#include "app/desktop/window_handlers.h"

namespace velt::app {

namespace {

constexpr std::uint64_t kGeometryBodyLimit = 16 * 1024;

}  // namespace

void AddDesktopRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits) {
  r.Handle("GET", "/api/version", handleGetVersion(app));
  r.Handle("GET", "/api/constants", handleGetConstants());
  r.Handle("POST", "/api/qsos/validate", handleValidateQSO(app));
  r.Handle("GET", "/api/time/current", handleGetCurrentTime(app));
  r.Handle("GET", "/api/time/current-date", handleGetCurrentDate(app));
  r.Handle("POST", "/api/window/open", handleOpenWindow(app));
  r.Handle("POST", "/api/window/open-url", handleOpenExternalURL(app));
  r.Handle("POST", "/api/window/geometry", handleSaveWindowGeometry(app), FixedBodyLimit(kGeometryBodyLimit));
  r.Handle("POST", "/api/window/geometry/reset", handleResetWindowGeometry(app));
  r.Handle("POST", "/api/debug/client-log", handleClientLog(), limits.list);
  r.Handle("POST", "/api/exit", handleExit(shutdown));
  r.Handle("GET", "/api/debug/logging", handleDiagnosticLoggingStatus());
  r.Handle("POST", "/api/debug/logging", handleSetDiagnosticLogging(app));
  r.Handle("POST", "/api/debug/logs/open-folder", handleViewDebugLogs(app));
  r.Handle("POST", "/api/debug/diagnostics", handleRunDiagnostics(app));
  r.Handle("POST", "/api/files/dialog", handleFileDialog(app));
  r.Handle("POST", "/api/files/browse", handleFileBrowse(app));
  r.Handle("POST", "/api/files/mkdir", handleFileMkdir());
  r.Handle("GET", "/api/update/status", handleGetUpdateStatus(app));
  r.Handle("POST", "/api/update/check", handleCheckForUpdate(app));
  r.Handle("POST", "/api/dev/crash", handleDevCrash());
}

}  // namespace velt::app
