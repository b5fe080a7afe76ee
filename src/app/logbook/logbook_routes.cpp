#include "app/routes.h"

#include "app/desktop/shell_files.h"
#include "app/logbook/grid_handlers.h"
#include "app/logbook/qso_handlers.h"
#include "app/logbook/skipped_handlers.h"
#include "app/logbook/view_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Log book";

Handler handleDownloadSkippedQSOs(App& app) {
  return makeDownloadFileHandler([&app] { return app.GetSkippedQSOsFileContent(); }, "AP_Skipped_Log_Entries.txt");
}

Handler handleOpenSkippedQSOs(App& app) {
  return makeOpenFileHandler([&app] { return app.GetSkippedQSOsFilePath(); });
}

constexpr RouteRow kRows[] = {
  {"POST", "/api/qsos", kArea, OnApp<handleAddQSO>},
  {"PUT", "/api/qsos/{index}", kArea, OnApp<handleUpdateQSO>},
  {"DELETE", "/api/qsos/{index}", kArea, OnApp<handleDeleteQSO>},
  {"POST", "/api/qsos/{index}/revert", kArea, OnApp<handleRevertQSO>},
  {"GET", "/api/qsos/previous/{call}", kArea, OnApp<handlePreviousQSOs>},
  {"GET", "/api/log/qsos", kArea, OnApp<handleGetQSOs>},
  {"GET", "/api/log/qsos/page", kArea, OnApp<handleGetQSOPage>},
  {"GET", "/api/qsos/{index}", kArea, OnApp<handleGetQSO>},
  {"POST", "/api/log/sort", kArea, OnApp<handleSortQSOs>},
  {"POST", "/api/log/search", kArea, OnApp<handleSearchQSOs>},
  {"GET", "/api/grid/bearing", kArea, OnApp<handleGetGridBearing>},
  {"GET", "/api/awards/skipped", kArea, OnApp<handleGetSkippedQSOs>},
  {"GET", "/api/awards/skipped/download", kArea, OnApp<handleDownloadSkippedQSOs>},
  {"POST", "/api/awards/skipped/open", kArea, OnApp<handleOpenSkippedQSOs>},
};

}  // namespace

std::span<const RouteRow> LogBookRouteRows() { return kRows; }

}  // namespace velt::app
