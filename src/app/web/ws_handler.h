// The websocket endpoint and what the program does with window messages.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/http.h"
#include "app/web/ws_hub.h"
#include "util/thread_annotations.h"

namespace velt::app {

// What the endpoint does with one message of a window, on that window's read loop.
using WSMessageHandler = std::function<void(WSClient& client, const std::string& type, const nlohmann::json& payload)>;

// The endpoint: registers each window with the hub and hands its messages to onMessage.
Handler handleWebSocket(WSHub& hub, WSMessageHandler onMessage);

// The program's answers to the windows' messages: the relays (forwarded as they came), the
// hub's own messages (registration, focus, the main window closing) and a table of message
// type -> handler for what the other parts answer, filled by the composition root before the
// server starts.
class WSMessages {
 public:
  using Fn = std::function<void(WSClient& sender, const nlohmann::json& payload)>;
  // Run after every "register", with the window's type after the attempt (empty when none).
  using Greeting = std::function<void(WSClient& client, const std::string& windowType)>;

  explicit WSMessages(WSHub& hub) : hub_(hub) {}
  WSMessages(const WSMessages&) = delete;
  WSMessages& operator=(const WSMessages&) = delete;

  // Sets the handler of a message type. A relayed type's handler runs before it goes on.
  void On(std::string type, Fn f) EXCLUDES(mu_);
  // Adds a greeting, run after those added before it.
  void OnRegistered(Greeting g) EXCLUDES(mu_);
  // Answers one message, on the sender's read loop.
  void Handle(WSClient& client, const std::string& type, const nlohmann::json& payload) EXCLUDES(mu_);

 private:
  WSHub& hub_;
  mutable util::Mutex mu_;
  std::map<std::string, Fn, std::less<>> handlers_ GUARDED_BY(mu_);
  std::vector<Greeting> greetings_ GUARDED_BY(mu_);
};

// A message one window sends for others, forwarded as it came.
struct WSRelay {
  std::string_view type;
  // The window types it goes to; none: every window but the sender.
  std::array<std::string_view, 2> windows = {};
  bool payload = true;  // false: the type alone goes on
  // What is logged or done before it goes on.
  void (*before)(WSHub& hub, WSClient& sender, const nlohmann::json& payload) = nullptr;
};

// Every relayed message type, each once.
std::span<const WSRelay> WSRelays();

}  // namespace velt::app
