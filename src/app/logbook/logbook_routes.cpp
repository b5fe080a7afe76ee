/*
 * Ties the log book's HTTP methods and paths to the functions that make their handlers, in one
 * constant table handed out as a span. Most rows use OnPart to name the single member of the
 * RouteContext their handler works on: the log book, or the settings for the grid bearing. The
 * table lives as long as the program, so the span stays valid after the call.
 */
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

constexpr std::string_view kLogbookArea = "Log book";

// Adding a QSO needs two members of the context, the log book and lastUsed, so it has a function
// of its own instead of OnPart. Both pointers are dereferenced here, so they must be set before
// the handler is made.
Handler AddQSOHandler(const RouteContext& c) { return handleAddQSO(*c.logBook, *c.lastUsed); }

constexpr RouteRow kLogbookRows[] = {
  {"POST", "/api/qsos", kLogbookArea, AddQSOHandler},
  {"PUT", "/api/qsos/{index}", kLogbookArea, OnPart<&RouteContext::logBook, handleUpdateQSO>},
  {"DELETE", "/api/qsos/{index}", kLogbookArea, OnPart<&RouteContext::logBook, handleDeleteQSO>},
  {"POST", "/api/qsos/{index}/revert", kLogbookArea, OnPart<&RouteContext::logBook, handleRevertQSO>},
  {"GET", "/api/log/qsos", kLogbookArea, OnPart<&RouteContext::logBook, handleGetQSOs>},
  {"GET", "/api/log/qsos/page", kLogbookArea, OnPart<&RouteContext::logBook, handleGetQSOPage>},
  {"GET", "/api/log/row-ids", kLogbookArea, OnPart<&RouteContext::logBook, handleGetRowIDs>},
  {"GET", "/api/qsos/{index}", kLogbookArea, OnPart<&RouteContext::logBook, handleGetQSO>},
  {"POST", "/api/log/sort", kLogbookArea, OnPart<&RouteContext::logBook, handleSortQSOs>},
  {"POST", "/api/log/search", kLogbookArea, OnPart<&RouteContext::logBook, handleSearchQSOs>},
  {"GET", "/api/grid/bearing", kLogbookArea, OnPart<&RouteContext::settings, handleGetGridBearing>},
  {"GET", "/api/awards/skipped", kLogbookArea, OnPart<&RouteContext::logBook, handleGetSkippedQSOs>},
  {"GET", "/api/awards/skipped/download", kLogbookArea, OnPart<&RouteContext::logBook, handleDownloadSkippedQSOs>},
  {"POST", "/api/awards/skipped/open", kLogbookArea, OnPart<&RouteContext::logBook, handleOpenSkippedQSOs>},
};

}  // namespace

std::span<const RouteRow> LogBookRouteRows() { return kLogbookRows; }

}  // namespace velt::app
