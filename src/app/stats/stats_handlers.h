// HTTP handlers of the statistics endpoints.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetStats(Stats& stats);
Handler handleGetQSOStats(Stats& stats);
Handler handleGetSPCList(Stats& stats);
// The award progress is the awards' own (it takes the program until the awards hold it).
Handler handleGetAwardProgress(App& app);
Handler handleWriteCountsDiagnostic(Stats& stats);

}  // namespace velt::app
