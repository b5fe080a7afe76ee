#include "app/routes.h"

#include "app/clock/clock_handlers.h"
#include "app/journal/journal_handlers.h"
#include "app/logfiles/file_handlers.h"
#include "app/logbook/grid_handlers.h"
#include "app/settings/relocate_handlers.h"
#include "app/logbook/skipped_handlers.h"
#include "app/desktop/window_handlers.h"
#include "app/settings/settings_handlers.h"
#include "app/logbook/view_handlers.h"
#include "app/roster/membership_handlers.h"
#include "app/logbook/qso_handlers.h"
#include "app/stats/stats_handlers.h"
#include "app/log.h"
#include "app/web/middleware.h"
#include "app/route_list.h"
#include "app/desktop/shell_files.h"
#include "app/web/ws_handler.h"
#include "webui/assets.h"

namespace velt::app {

namespace {

// Body limits: a JSON request of a few fields by default, more for the lists
// some routes take, and the settings' upload limit only where a whole file
// comes in.
constexpr std::uint64_t kJSONBodyLimit = 64 * 1024;
constexpr std::uint64_t kListBodyLimit = 1024 * 1024;
constexpr std::uint64_t kGeometryBodyLimit = 16 * 1024;

}  // namespace

void setupAPIRoutes(Router& r, App& app, OneShot& shutdown, const AccessToken& token) {
  r.Use(noStoreMiddleware());
  r.Use(hostOriginCheck());
  r.Use(tokenCheck(token));
  r.SetDefaultBodyLimit(FixedBodyLimit(kJSONBodyLimit));
  const BodyLimit fileLimit = [&app] {
    return static_cast<std::uint64_t>(app.LoadConfig()->maxUploadMb) * 1048576ULL;
  };
  const BodyLimit listLimit = FixedBodyLimit(kListBodyLimit);

  // Log core: QSO endpoints and statistics
  r.Handle("POST", "/api/qsos", handleAddQSO(app));
  r.Handle("PUT", "/api/qsos/{index}", handleUpdateQSO(app));
  r.Handle("DELETE", "/api/qsos/{index}", handleDeleteQSO(app));
  r.Handle("POST", "/api/qsos/{index}/revert", handleRevertQSO(app));
  r.Handle("GET", "/api/qsos/previous/{call}", handlePreviousQSOs(app));
  r.Handle("GET", "/api/stats", handleGetStats(app));
  r.Handle("GET", "/api/stats/progress", handleGetAwardProgress(app));
  r.Handle("GET", "/api/stats/spcs", handleGetSPCList(app));
  r.Handle("GET", "/api/stats/qso", handleGetQSOStats(app));
  r.Handle("GET", "/api/diagnostic/counts", handleWriteCountsDiagnostic(app));

  // Log core: the log view
  r.Handle("GET", "/api/log/qsos", handleGetQSOs(app));
  r.Handle("GET", "/api/log/qsos/page", handleGetQSOPage(app));
  r.Handle("GET", "/api/qsos/{index}", handleGetQSO(app));
  r.Handle("POST", "/api/log/sort", handleSortQSOs(app));
  r.Handle("POST", "/api/log/search", handleSearchQSOs(app));

  // Log core: settings
  r.Handle("GET", "/api/settings", handleGetSettings(app));
  r.Handle("POST", "/api/settings", handleSaveSettings(app), FixedBodyLimit(kSettingsBodyLimit));
  r.Handle("PATCH", "/api/settings", handlePatchSettings(app), FixedBodyLimit(kSettingsBodyLimit));
  r.Handle("GET", "/api/settings/status", handleGetSettingsStatus(app));
  r.Handle("GET", "/api/zoom", handleGetZoom(app));
  r.Handle("PATCH", "/api/zoom", handlePatchZoom(app));
  r.Handle("GET", "/api/window/defaults", handleGetWindowDefaults(app));
  r.Handle("POST", "/api/window/factory-reset", handleWindowFactoryReset(app));
  r.Handle("GET", "/api/operator", handleGetOperatorInfo(app));
  r.Handle("POST", "/api/files/directory-dialog", handleDirectoryDialog());

  // Log files
  r.Handle("POST", "/api/files/upload", handleFileUpload(app), fileLimit);
  r.Handle("POST", "/api/files/load", handleFileLoad(app));
  r.Handle("GET", "/api/files/download", handleFileDownload(app));
  r.Handle("GET", "/api/files/recent", handleRecentFiles(app));
  r.Handle("DELETE", "/api/files/recent", handleRemoveRecentFile(app));
  r.Handle("GET", "/api/files/startup-log", handleStartupLog(app));
  r.Handle("POST", "/api/files/save", handleSaveFile(app));
  r.Handle("POST", "/api/files/save-as", handleFileSaveAs(app));
  r.Handle("POST", "/api/files/write-text", handleWriteTextFile(app), fileLimit);
  r.Handle("POST", "/api/log/station-identity", handleSetLogStationIdentity(app));
  r.Handle("GET", "/api/log/station-identity", handleGetLogStationIdentity(app));
  r.Handle("POST", "/api/log/new", handleNewLog(app));
  r.Handle("POST", "/api/log/close", handleCloseLog(app));
  r.Handle("GET", "/api/log/path", handleGetLogPath(app));
  r.Handle("GET", "/api/log/changes", handleGetChanges(app));
  r.Handle("GET", "/api/import/notes", handleGetImportNotes(app));
  r.Handle("GET", "/api/import/notes/download", handleDownloadImportNotesFile(app));
  r.Handle("POST", "/api/import/notes/open", handleOpenImportNotesFile(app));

  // Web API and live-update hub
  r.Handle("GET", "/api/ws", handleWebSocket(app));

  // Crash-recovery journal
  r.Handle("GET", "/api/journal/sessions", handleListSessions(app));
  r.Handle("GET", "/api/journal/sessions/stats", handleGetSessionsStats(app));
  r.Handle("GET", "/api/journal/missing", handleGetMissingQSOs(app));
  r.Handle("POST", "/api/journal/restore", handleRestoreMissingQSOs(app), listLimit);
  r.Handle("POST", "/api/journal/recover", handleRecoverFromSession(app));
  r.Handle("DELETE", "/api/journal/sessions/{dirName}", handleDeleteSession(app));
  r.Handle("DELETE", "/api/journal/sessions", handleDeleteAllSessions(app));
  r.Handle("POST", "/api/journal/sessions/delete-batch", handleDeleteSessionsBatch(app), listLimit);
  r.Handle("POST", "/api/journal/sessions/count-older", handleCountSessionsOlder(app));
  r.Handle("POST", "/api/journal/sessions/delete-older", handleDeleteSessionsOlder(app));

  // Member roster
  r.Handle("GET", "/api/membership/status", handleMembershipStatus(app));
  r.Handle("POST", "/api/membership/load", handleMembershipLoad(app));
  r.Handle("GET", "/api/membership/file-status", handleMembershipFileStatus(app));
  r.Handle("POST", "/api/membership/download", handleMembershipDownload(app));

  // Sprints and operating events: the development clock
  r.Handle("GET", "/api/dev/time-anchor", handleDevTimeAnchorGet(app));
  r.Handle("POST", "/api/dev/time-anchor", handleDevTimeAnchor(app));

  // Small application endpoints
  r.Handle("GET", "/api/version", handleGetVersion(app));
  r.Handle("GET", "/api/constants", handleGetConstants());
  r.Handle("POST", "/api/qsos/validate", handleValidateQSO(app));
  r.Handle("GET", "/api/time/current", handleGetCurrentTime(app));
  r.Handle("GET", "/api/time/current-date", handleGetCurrentDate(app));
  r.Handle("POST", "/api/window/open", handleOpenWindow(app));
  r.Handle("POST", "/api/window/open-url", handleOpenExternalURL(app));
  r.Handle("POST", "/api/window/geometry", handleSaveWindowGeometry(app), FixedBodyLimit(kGeometryBodyLimit));
  r.Handle("POST", "/api/window/geometry/reset", handleResetWindowGeometry(app));
  r.Handle("POST", "/api/debug/client-log", handleClientLog(), listLimit);
  r.Handle("POST", "/api/exit", handleExit(shutdown));

  // Locators, the skipped-QSO report, data directory relocation
  r.Handle("GET", "/api/grid/bearing", handleGetGridBearing(app));
  r.Handle("GET", "/api/awards/skipped", handleGetSkippedQSOs(app));
  r.Handle("GET", "/api/awards/skipped/download",
           makeDownloadFileHandler([&app] { return app.GetSkippedQSOsFileContent(); }, "AP_Skipped_Log_Entries.txt"));
  r.Handle("POST", "/api/awards/skipped/open", makeOpenFileHandler([&app] { return app.GetSkippedQSOsFilePath(); }));
  r.Handle("POST", "/api/settings/relocate", handleRelocateSettings(app));

  // Listed routes whose subsystem is not built yet answer 501.
  registerNotImplementedRoutes(r);
}

Handler frontendHandler() {
  return [](Response& w, Request& r) {
    w.Set("Cache-Control", "no-cache, no-store, must-revalidate");
    w.Set("Pragma", "no-cache");
    w.Set("Expires", "0");
    if (r.method != "GET" && r.method != "HEAD") {
      httpError(w, "405 method not allowed", 405);
      return;
    }
    auto path = PathUnescape(r.path);
    std::string p = path ? *path : r.path;
    auto asset = webui::Find(p);
    if (!asset && (p.empty() || p.back() == '/')) asset = webui::Find(p + "index.html");
    if (!asset) {
      httpError(w, "404 page not found", 404);
      return;
    }
    w.Set("Content-Type", std::string(asset->mime));
    if (!asset->etag.empty()) {
      w.Set("ETag", std::string(asset->etag));
      if (r.Header("If-None-Match") == asset->etag) {
        w.WriteHeader(304);
        return;
      }
    }
    w.body.assign(reinterpret_cast<const char*>(asset->data.data()), asset->data.size());
  };
}

RootRoutes BuildRouter(App& app, OneShot& shutdown, const AccessToken& token) {
  Router api;
  setupAPIRoutes(api, app, shutdown, token);
  BodyLimitFn apiLimits = api.BuildBodyLimits();
  RootRoutes out;
  out.handler = BuildRootHandler(api.Build(), tokenCookie(token)(frontendHandler()), LogEnabled());
  // The pages read no body, and a request without the run's token none either:
  // it is refused before anything is read.
  out.bodyLimit = [apiLimits, &token](const Request& r) -> std::uint64_t {
    return IsAPIPath(r.path) && token.Allows(r) ? apiLimits(r) : 0;
  };
  return out;
}

}  // namespace velt::app
