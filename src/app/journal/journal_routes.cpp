/*
 * Holds the table that ties the journal's URLs to its handlers and hands it out as a span.
 * Handlers that need just the journal are made through OnPart, those that also need the hub
 * through WithHub.
 */
#include "app/routes.h"

#include "app/journal/journal_component.h"
#include "app/journal/journal_handlers.h"
#include "app/web/web_frontier.h"

namespace velt::app {

namespace {

constexpr std::string_view kJournalArea = "Journal";

// A handler that changes the session folders and tells the main window.
template <Handler (*Make)(Journal&, WSHub&)>
Handler WithHub(const RouteContext& c) {
  // Both pointers are followed unchecked, so the context must have its journal and web parts set
  // before this runs.
  return Make(*c.journal, c.web->wsHub);
}

// {dirName} must match the name handleDeleteSession passes to requireURLParam. The kListBody rows
// are the two whose bodies carry a list: ids and dirNames.
constexpr RouteRow kJournalRows[] = {
  {"GET", "/api/journal/sessions", kJournalArea, OnPart<&RouteContext::journal, handleListSessions>},
  {"GET", "/api/journal/sessions/stats", kJournalArea, OnPart<&RouteContext::journal, handleGetSessionsStats>},
  {"GET", "/api/journal/missing", kJournalArea, OnPart<&RouteContext::journal, handleGetMissingQSOs>},
  {"POST", "/api/journal/restore", kJournalArea, OnPart<&RouteContext::journal, handleRestoreMissingQSOs>, kListBody},
  {"POST", "/api/journal/recover", kJournalArea, OnPart<&RouteContext::journal, handleRecoverFromSession>},
  {"DELETE", "/api/journal/sessions/{dirName}", kJournalArea, WithHub<handleDeleteSession>},
  {"DELETE", "/api/journal/sessions", kJournalArea, WithHub<handleDeleteAllSessions>},
  {"POST", "/api/journal/sessions/delete-batch", kJournalArea, WithHub<handleDeleteSessionsBatch>, kListBody},
  {"POST", "/api/journal/sessions/count-older", kJournalArea, OnPart<&RouteContext::journal, handleCountSessionsOlder>},
  {"POST", "/api/journal/sessions/delete-older", kJournalArea, WithHub<handleDeleteSessionsOlder>},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const RouteRow> JournalRouteRows() { return kJournalRows; }

}  // namespace velt::app
