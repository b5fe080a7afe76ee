// HTTP handlers of the statistics endpoints.
#pragma once

#include "app/stats/stats_component.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetStats(Stats& stats);
Handler handleGetQSOStats(Stats& stats);
Handler handleGetSPCList(Stats& stats);
Handler handleWriteCountsDiagnostic(Stats& stats);

}  // namespace velt::app
