// The development endpoints that read and set the application clock.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleDevTimeAnchorGet(App& app);
Handler handleDevTimeAnchor(App& app);

}  // namespace velt::app
