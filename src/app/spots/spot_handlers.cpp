// The handlers of the RBN feed, the spot-processor set-up and the sked poller.
#include "app/spots/spot_handlers.h"

#include <nlohmann/json.hpp>

#include "app/spots/rbn_feed.h"
#include "app/spots/sked_poller.h"
#include "app/spots/spot_processor_setup.h"
#include "app/web/request_io.h"

namespace velt::app {

// This handler, like the others here, keeps a reference to its component, which must therefore
// outlive it.
Handler handleRBNConnect(RBNFeed& feed) {
  return [&feed](Response& w, Request&) { jsonResponse(w, feed.ConnectRoute()); };
}

Handler handleRBNDisconnect(RBNFeed& feed) {
  return [&feed](Response& w, Request& q) { jsonResponse(w, feed.DisconnectRoute(QueryValue(q, "reason"))); };
}

// Reads the connection state without changing it.
Handler handleRBNStatus(RBNFeed& feed) {
  return [&feed](Response& w, Request&) {
    jsonResponse(w, nlohmann::ordered_json{{"connected", feed.IsRBNConnected()}});
  };
}

Handler handleRBNNearbySpotters(SpotProcessorSetup& setup) {
  return [&setup](Response& w, Request&) { jsonResponse(w, setup.nearbySpottersPayload()); };
}

// Answers at once while the refresh runs as a task; its result or error reaches the skimmer window
// as a separate message.
Handler handleRBNRefreshSpotters(SpotProcessorSetup& setup) {
  return [&setup](Response& w, Request&) { jsonResponse(w, setup.RefreshSpottersRoute()); };
}

// Before a spot processor exists, the reply carries "ready" false and a hint instead of a result.
Handler handleSkimmerLookup(SpotProcessorSetup& setup) {
  return [&setup](Response& w, Request& q) { jsonResponse(w, setup.LookupRoute(QueryValue(q, "q"))); };
}

Handler handleSkedRefresh(SkedPoller& sked) {
  return [&sked](Response& w, Request&) { jsonResponse(w, sked.SkedRefreshRoute()); };
}

// Gives the same reply whether a warm-up starts or none is needed.
Handler handleSkedWarm(SkedPoller& sked) {
  return [&sked](Response& w, Request&) { jsonResponse(w, sked.SkedWarmRoute()); };
}

}  // namespace velt::app
