#include "app/routes.h"

#include "app/journal/journal_handlers.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Journal";

constexpr RouteRow kRows[] = {
  {"GET", "/api/journal/sessions", kArea, OnApp<handleListSessions>},
  {"GET", "/api/journal/sessions/stats", kArea, OnApp<handleGetSessionsStats>},
  {"GET", "/api/journal/missing", kArea, OnApp<handleGetMissingQSOs>},
  {"POST", "/api/journal/restore", kArea, OnApp<handleRestoreMissingQSOs>, kListBody},
  {"POST", "/api/journal/recover", kArea, OnApp<handleRecoverFromSession>},
  {"DELETE", "/api/journal/sessions/{dirName}", kArea, OnApp<handleDeleteSession>},
  {"DELETE", "/api/journal/sessions", kArea, OnApp<handleDeleteAllSessions>},
  {"POST", "/api/journal/sessions/delete-batch", kArea, OnApp<handleDeleteSessionsBatch>, kListBody},
  {"POST", "/api/journal/sessions/count-older", kArea, OnApp<handleCountSessionsOlder>},
  {"POST", "/api/journal/sessions/delete-older", kArea, OnApp<handleDeleteSessionsOlder>},
};

}  // namespace

std::span<const RouteRow> JournalRouteRows() { return kRows; }

}  // namespace velt::app
