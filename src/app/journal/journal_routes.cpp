#include "app/routes.h"

#include "app/journal/journal_handlers.h"

namespace velt::app {

void AddJournalRoutes(Router& r, App& app, OneShot& /*shutdown*/, const RouteLimits& limits) {
  r.Handle("GET", "/api/journal/sessions", handleListSessions(app));
  r.Handle("GET", "/api/journal/sessions/stats", handleGetSessionsStats(app));
  r.Handle("GET", "/api/journal/missing", handleGetMissingQSOs(app));
  r.Handle("POST", "/api/journal/restore", handleRestoreMissingQSOs(app), limits.list);
  r.Handle("POST", "/api/journal/recover", handleRecoverFromSession(app));
  r.Handle("DELETE", "/api/journal/sessions/{dirName}", handleDeleteSession(app));
  r.Handle("DELETE", "/api/journal/sessions", handleDeleteAllSessions(app));
  r.Handle("POST", "/api/journal/sessions/delete-batch", handleDeleteSessionsBatch(app), limits.list);
  r.Handle("POST", "/api/journal/sessions/count-older", handleCountSessionsOlder(app));
  r.Handle("POST", "/api/journal/sessions/delete-older", handleDeleteSessionsOlder(app));
}

}  // namespace velt::app
