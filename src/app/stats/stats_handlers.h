// HTTP handlers of the statistics endpoints.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetStats(App& app);
Handler handleGetQSOStats(App& app);
Handler handleGetSPCList(App& app);
Handler handleGetAwardProgress(App& app);
Handler handleWriteCountsDiagnostic(App& app);

}  // namespace velt::app
