#include "app/routes.h"

#include "app/desktop/shell_files.h"
#include "app/logbook/grid_handlers.h"
#include "app/logbook/qso_handlers.h"
#include "app/logbook/skipped_handlers.h"
#include "app/logbook/view_handlers.h"

namespace velt::app {

void AddLogBookRoutes(Router& r, App& app, OneShot& /*shutdown*/, const RouteLimits& /*limits*/) {
  r.Handle("POST", "/api/qsos", handleAddQSO(app));
  r.Handle("PUT", "/api/qsos/{index}", handleUpdateQSO(app));
  r.Handle("DELETE", "/api/qsos/{index}", handleDeleteQSO(app));
  r.Handle("POST", "/api/qsos/{index}/revert", handleRevertQSO(app));
  r.Handle("GET", "/api/qsos/previous/{call}", handlePreviousQSOs(app));
  r.Handle("GET", "/api/log/qsos", handleGetQSOs(app));
  r.Handle("GET", "/api/log/qsos/page", handleGetQSOPage(app));
  r.Handle("GET", "/api/qsos/{index}", handleGetQSO(app));
  r.Handle("POST", "/api/log/sort", handleSortQSOs(app));
  r.Handle("POST", "/api/log/search", handleSearchQSOs(app));
  r.Handle("GET", "/api/grid/bearing", handleGetGridBearing(app));
  r.Handle("GET", "/api/awards/skipped", handleGetSkippedQSOs(app));
  r.Handle("GET", "/api/awards/skipped/download",
           makeDownloadFileHandler([&app] { return app.GetSkippedQSOsFileContent(); }, "AP_Skipped_Log_Entries.txt"));
  r.Handle("POST", "/api/awards/skipped/open", makeOpenFileHandler([&app] { return app.GetSkippedQSOsFilePath(); }));
}

}  // namespace velt::app
