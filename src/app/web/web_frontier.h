// The web frontier: what the local server shares with the rest of the program. The port it
// listens on, the hub of the windows' websockets with the table of the windows' messages, and the run's access token with the private
// pages through which a started browser reaches the address with it. The server, the router
// and the websocket sessions themselves (Beast and Asio) stay in this folder's own files.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/web/access_token.h"
#include "app/web/offered_paths.h"
#include "app/web/ws_handler.h"
#include "app/web/ws_hub.h"

namespace velt::app {

class WebFrontier {
 public:
  explicit WebFrontier(std::string bootID);
  WebFrontier(const WebFrontier&) = delete;
  WebFrontier& operator=(const WebFrontier&) = delete;

  // The server's port, recorded as soon as it listens (0 before).
  std::atomic<int> port{0};
  WSHub wsHub;
  // What the program answers to each window message (the composition root fills the other
  // parts' handlers).
  WSMessages wsMessages{wsHub};

  // Set once at start-up, before serving. windowPages is dropped at shutdown after the server
  // has stopped, when no request launches a window (the child-window launcher reads it).
  std::shared_ptr<const AccessToken> accessToken;
  std::shared_ptr<const ForwardPages> windowPages;

  // Files the user chose in the native file dialog: a request may name only these (the skimmer
  // settings import).
  OfferedPaths offeredPaths;
};

}  // namespace velt::app
