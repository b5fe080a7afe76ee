// HTTP handlers of the statistics endpoints.
#pragma once

#include "app/awards/award_service.h"
#include "app/stats/stats_component.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetStats(Stats& stats);
Handler handleGetQSOStats(Stats& stats);
Handler handleGetSPCList(Stats& stats);
// The award progress is the awards' own.
Handler handleGetAwardProgress(AwardService& awards);
Handler handleWriteCountsDiagnostic(Stats& stats);

}  // namespace velt::app
