/*
 * Replies to each request with the pair from GetAwardProgress as two JSON fields; awards must
 * outlive the handler.
 */
#include "app/awards/progress_handlers.h"

#include "app/web/request_io.h"

namespace velt::app {

Handler handleGetAwardProgress(Awards& awards) {
  return [&awards](Response& w, Request&) {
    auto [osprey, falcon] = awards.GetAwardProgress();
    jsonResponse(w, ordered_json{{"ospreyProgress", osprey}, {"falconProgress", falcon}});
  };
}

}  // namespace velt::app
