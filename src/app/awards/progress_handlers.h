// HTTP handler of the award progress shown with the statistics.
#pragma once

#include "app/awards/awards.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetAwardProgress(Awards& awards);

}  // namespace velt::app
