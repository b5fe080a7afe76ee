#include "app/routes.h"

#include "app/journal/journal_component.h"
#include "app/journal/journal_handlers.h"
#include "app/web/web_frontier.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Journal";

// A handler that changes the session folders and tells the main window.
template <Handler (*Make)(Journal&, WSHub&)>
Handler WithHub(const RouteContext& c) {
  return Make(*c.journal, c.web->wsHub);
}

constexpr RouteRow kRows[] = {
  {"GET", "/api/journal/sessions", kArea, OnPart<&RouteContext::journal, handleListSessions>},
  {"GET", "/api/journal/sessions/stats", kArea, OnPart<&RouteContext::journal, handleGetSessionsStats>},
  {"GET", "/api/journal/missing", kArea, OnPart<&RouteContext::journal, handleGetMissingQSOs>},
  {"POST", "/api/journal/restore", kArea, OnPart<&RouteContext::journal, handleRestoreMissingQSOs>, kListBody},
  {"POST", "/api/journal/recover", kArea, OnPart<&RouteContext::journal, handleRecoverFromSession>},
  {"DELETE", "/api/journal/sessions/{dirName}", kArea, WithHub<handleDeleteSession>},
  {"DELETE", "/api/journal/sessions", kArea, WithHub<handleDeleteAllSessions>},
  {"POST", "/api/journal/sessions/delete-batch", kArea, WithHub<handleDeleteSessionsBatch>, kListBody},
  {"POST", "/api/journal/sessions/count-older", kArea, OnPart<&RouteContext::journal, handleCountSessionsOlder>},
  {"POST", "/api/journal/sessions/delete-older", kArea, WithHub<handleDeleteSessionsOlder>},
};

}  // namespace

std::span<const RouteRow> JournalRouteRows() { return kRows; }

}  // namespace velt::app
