// The development endpoints that read and set the application clock.
#pragma once

#include "app/clock/clock.h"
#include "app/web/http.h"

namespace velt::app {

// The two routes answer only when switched on (an end-to-end run, --e2e); otherwise 404.
void SetDevClockRoutes(bool on);
Handler handleDevTimeAnchorGet(Clock& clock);
Handler handleDevTimeAnchor(Clock& clock);

}  // namespace velt::app
