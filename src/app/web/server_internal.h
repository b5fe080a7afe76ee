// Shared by server.cpp and ws_handler.cpp only: how a websocket handler takes
// over the connection of an upgrade request.
#pragma once

#include <functional>
#include <optional>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/web/http.h"

namespace velt::app {

struct UpgradeSource {
  boost::beast::http::request<boost::beast::http::string_body> head;
  // Moves the connection out of the HTTP session (once).
  std::function<std::optional<boost::beast::tcp_stream>()> take;
  // Runs work that may block off the I/O threads.
  std::function<void(std::function<void()>)> runBlocking;
};

}  // namespace velt::app
