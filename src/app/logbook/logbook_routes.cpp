#include "app/routes.h"

#include "app/web/shell_files.h"
#include "app/logbook/grid_handlers.h"
#include "app/logbook/log_book.h"
#include "app/logbook/qso_handlers.h"
#include "app/logbook/skipped_handlers.h"
#include "app/logbook/view_handlers.h"
#include "app/settings/settings_component.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Log book";

Handler AddQSOHandler(const RouteContext& c) { return handleAddQSO(*c.logBook, *c.lastUsed); }

constexpr RouteRow kRows[] = {
  {"POST", "/api/qsos", kArea, AddQSOHandler},
  {"PUT", "/api/qsos/{index}", kArea, OnPart<&RouteContext::logBook, handleUpdateQSO>},
  {"DELETE", "/api/qsos/{index}", kArea, OnPart<&RouteContext::logBook, handleDeleteQSO>},
  {"POST", "/api/qsos/{index}/revert", kArea, OnPart<&RouteContext::logBook, handleRevertQSO>},
  {"GET", "/api/log/qsos", kArea, OnPart<&RouteContext::logBook, handleGetQSOs>},
  {"GET", "/api/log/qsos/page", kArea, OnPart<&RouteContext::logBook, handleGetQSOPage>},
  {"GET", "/api/qsos/{index}", kArea, OnPart<&RouteContext::logBook, handleGetQSO>},
  {"POST", "/api/log/sort", kArea, OnPart<&RouteContext::logBook, handleSortQSOs>},
  {"POST", "/api/log/search", kArea, OnPart<&RouteContext::logBook, handleSearchQSOs>},
  {"GET", "/api/grid/bearing", kArea, OnPart<&RouteContext::settings, handleGetGridBearing>},
  {"GET", "/api/awards/skipped", kArea, OnPart<&RouteContext::logBook, handleGetSkippedQSOs>},
  {"GET", "/api/awards/skipped/download", kArea, OnPart<&RouteContext::logBook, handleDownloadSkippedQSOs>},
  {"POST", "/api/awards/skipped/open", kArea, OnPart<&RouteContext::logBook, handleOpenSkippedQSOs>},
};

}  // namespace

std::span<const RouteRow> LogBookRouteRows() { return kRows; }

}  // namespace velt::app
