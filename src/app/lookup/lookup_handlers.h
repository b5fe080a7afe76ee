// HTTP handlers of the callsign look-ups: the log-entry look-up, the QRZ status, login and
// credential test, the grid of a call, and the bulk grid fill.
#pragma once

#include "app/lookup/call_lookups.h"
#include "app/roster/roster.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleQRZLookup(Roster& roster, CallLookups& lookups);
Handler handleQRZStatus(CallLookups& lookups);
Handler handleQRZAuthenticate(CallLookups& lookups);
Handler handleQRZTestCredentials(CallLookups& lookups);
Handler handleResolveGrid(CallLookups& lookups);
Handler handleQRZFillStart(CallLookups& lookups);
Handler handleQRZFillCancel(CallLookups& lookups);
Handler handleQRZFillStatus(CallLookups& lookups);

}  // namespace velt::app
