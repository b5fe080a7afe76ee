// HTTP handlers of the crash-recovery journal: the session list, missing
// QSOs, restore, recovery from a session, and managing the session folders.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleListSessions(App& app);
Handler handleGetMissingQSOs(App& app);
Handler handleRestoreMissingQSOs(App& app);
Handler handleRecoverFromSession(App& app);
Handler handleGetSessionsStats(App& app);
Handler handleDeleteSession(App& app);
Handler handleDeleteAllSessions(App& app);
Handler handleDeleteSessionsBatch(App& app);
Handler handleCountSessionsOlder(App& app);
Handler handleDeleteSessionsOlder(App& app);

}  // namespace velt::app
