#include "app/routes.h"

#include "app/desktop/shell_files.h"
#include "app/logbook/grid_handlers.h"
#include "app/logbook/qso_handlers.h"
#include "app/logbook/skipped_handlers.h"
#include "app/logbook/view_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Log book";

Handler handleDownloadSkippedQSOs(LogBook& book) {
  return makeDownloadFileHandler([&book] { return book.GetSkippedQSOsFileContent(); }, "AP_Skipped_Log_Entries.txt");
}

Handler handleOpenSkippedQSOs(LogBook& book) {
  return makeOpenFileHandler([&book] { return book.GetSkippedQSOsFilePath(); });
}

Handler AddQSOHandler(const RouteContext& c) { return handleAddQSO(c.app.logBook, c.app.desktop); }

constexpr RouteRow kRows[] = {
  {"POST", "/api/qsos", kArea, AddQSOHandler},
  {"PUT", "/api/qsos/{index}", kArea, OnPart<&App::logBook, handleUpdateQSO>},
  {"DELETE", "/api/qsos/{index}", kArea, OnPart<&App::logBook, handleDeleteQSO>},
  {"POST", "/api/qsos/{index}/revert", kArea, OnPart<&App::logBook, handleRevertQSO>},
  {"GET", "/api/qsos/previous/{call}", kArea, OnPart<&App::memberAids, handlePreviousQSOs>},
  {"GET", "/api/log/qsos", kArea, OnPart<&App::logBook, handleGetQSOs>},
  {"GET", "/api/log/qsos/page", kArea, OnPart<&App::logBook, handleGetQSOPage>},
  {"GET", "/api/qsos/{index}", kArea, OnPart<&App::logBook, handleGetQSO>},
  {"POST", "/api/log/sort", kArea, OnPart<&App::logBook, handleSortQSOs>},
  {"POST", "/api/log/search", kArea, OnPart<&App::logBook, handleSearchQSOs>},
  {"GET", "/api/grid/bearing", kArea, OnPart<&App::settings, handleGetGridBearing>},
  {"GET", "/api/awards/skipped", kArea, OnPart<&App::logBook, handleGetSkippedQSOs>},
  {"GET", "/api/awards/skipped/download", kArea, OnPart<&App::logBook, handleDownloadSkippedQSOs>},
  {"POST", "/api/awards/skipped/open", kArea, OnPart<&App::logBook, handleOpenSkippedQSOs>},
};

}  // namespace

std::span<const RouteRow> LogBookRouteRows() { return kRows; }

}  // namespace velt::app
