// The skipped-QSO report routes.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetSkippedQSOs(App& app);

}  // namespace velt::app
