// The websocket endpoint and what the program does with window messages.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

// What the endpoint does with one message of a window, on that window's read loop.
using WSMessageHandler = std::function<void(WSClient& client, const std::string& type, const nlohmann::json& payload)>;

// The endpoint: registers each window with the hub and hands its messages to onMessage.
Handler handleWebSocket(WSHub& hub, WSMessageHandler onMessage);

// The program's answer to one message of a window.
void handleWSMessage(App& app, WSClient& client, const std::string& type, const nlohmann::json& payload);

// A message one window sends for others, forwarded as it came.
struct WSRelay {
  std::string_view type;
  // The window types it goes to; none: every window but the sender.
  std::array<std::string_view, 2> windows = {};
  bool payload = true;  // false: the type alone goes on
  // What is logged or done before it goes on.
  void (*before)(App& app, WSClient& sender, const nlohmann::json& payload) = nullptr;
};

// Every relayed message type, each once.
std::span<const WSRelay> WSRelays();

// Last element of a path without its extension ("/logs/my.log.adi" -> "my.log").
std::string logFilenameStem(const std::string& path);

}  // namespace velt::app
