// HTTP handlers of the crash-recovery journal: the session list, missing
// QSOs, restore, recovery from a session, and managing the session folders.
#pragma once

#include "app/journal/journal_component.h"
#include "app/web/http.h"
#include "app/web/ws_hub.h"

namespace velt::app {

Handler handleListSessions(Journal& journal);
Handler handleGetMissingQSOs(Journal& journal);
// Restore and recovery change the open log.
Handler handleRestoreMissingQSOs(Journal& journal);
Handler handleRecoverFromSession(Journal& journal);
Handler handleGetSessionsStats(Journal& journal);
// These tell the main window that the session list changed.
Handler handleDeleteSession(Journal& journal, WSHub& hub);
Handler handleDeleteAllSessions(Journal& journal, WSHub& hub);
Handler handleDeleteSessionsBatch(Journal& journal, WSHub& hub);
Handler handleCountSessionsOlder(Journal& journal);
Handler handleDeleteSessionsOlder(Journal& journal, WSHub& hub);

}  // namespace velt::app
