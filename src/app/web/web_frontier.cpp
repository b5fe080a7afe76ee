/*
 * Constructs the web frontier, passing the boot ID to its hub.
 */
#include "app/web/web_frontier.h"

#include <utility>

namespace velt::app {

WebFrontier::WebFrontier(std::string bootID) : wsHub(std::move(bootID)) {}

}  // namespace velt::app
