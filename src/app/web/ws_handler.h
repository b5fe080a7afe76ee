// The websocket endpoint and what the program does with window messages.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleWebSocket(App& app);

// One message of a window, on that window's read loop.
void handleWSMessage(App& app, WSClient& client, const std::string& type, const nlohmann::json& payload);

// Last element of a path without its extension ("/logs/my.log.adi" -> "my.log").
std::string logFilenameStem(const std::string& path);

}  // namespace velt::app
