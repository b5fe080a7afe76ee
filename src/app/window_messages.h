// What the program's parts answer to the windows' messages, for the composition root to put
// into the web frontier's message table (WireWSMessages in app.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/web/ws_handler.h"

namespace velt::app {

class Clock;
class Desktop;
class LastUsed;
class LogBook;
class Roster;
class Settings;
class TaskGroup;

// "request-data": the "init" data of a window (settings, the operator's member number, the
// last-used frequency and band) and the settings window's "settings-init".
WSMessages::Fn requestDataHandler(WSHub& hub, Settings& settings, const Roster& roster, const LastUsed& lastUsed,
                                  const LogBook& logBook);
// "focus-all-windows": raises every child window, as a task (raising waits on outside programs).
WSMessages::Fn focusAllWindowsHandler(Desktop& desktop, TaskGroup& tasks);
// Every registered window learns the clock's skew ("time-anchor").
WSMessages::Greeting timeAnchorGreeting(WSHub& hub, const Clock& clock);
// The main window learns the active sprint ("sprint-active-changed").
WSMessages::Greeting sprintGreeting(WSHub& hub, std::function<nlohmann::ordered_json()> activeSprint);
// "teams-focus" {front} and "teams-dm-seen" {call, id}, read from the payload.
WSMessages::Fn teamsFocusHandler(std::function<void(bool front)> focus);
WSMessages::Fn teamsDMSeenHandler(std::function<void(const std::string& call, std::int64_t id)> seen);

// Last element of a path without its extension ("/logs/my.log.adi" -> "my.log").
std::string logFilenameStem(const std::string& path);

}  // namespace velt::app
