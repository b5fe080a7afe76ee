// The skipped-QSO report routes.
#pragma once

#include "app/app.h"
#include "app/http.h"

namespace velt::app {

Handler handleGetSkippedQSOs(App& app);

}  // namespace velt::app
