// The handlers of the RBN feed, the spot-processor set-up and the sked poller; their rows are in
// spots_routes.cpp.
#pragma once

#include "app/web/http.h"

namespace velt::app {

class RBNFeed;
class SkedPoller;
class SpotProcessorSetup;

Handler handleRBNConnect(RBNFeed& feed);
Handler handleRBNDisconnect(RBNFeed& feed);
Handler handleRBNStatus(RBNFeed& feed);
Handler handleRBNNearbySpotters(SpotProcessorSetup& setup);
Handler handleRBNRefreshSpotters(SpotProcessorSetup& setup);
Handler handleSkimmerLookup(SpotProcessorSetup& setup);
Handler handleSkedRefresh(SkedPoller& sked);
Handler handleSkedWarm(SkedPoller& sked);

}  // namespace velt::app
