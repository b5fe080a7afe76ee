// What the program does with each message a window sends.
#include <algorithm>
#include <array>
#include <functional>

#include "app/log.h"
#include "app/web/ws_handler.h"
#include "util/background.h"

namespace velt::app {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

std::string TextMember(const json& p, const char* key) {
  if (!p.is_object()) return {};
  auto it = p.find(key);
  return it != p.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

bool HasControlBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A value for a log line; a text that could start a line of its own is quoted.
std::string ValueText(const json& p, const char* key) {
  if (!p.is_object()) return "<nil>";
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return "<nil>";
  if (!it->is_string()) return it->dump();
  std::string text = it->get<std::string>();
  return HasControlBytes(text) ? GoQuote(text) : text;
}

void SendToWindowRaw(WSHub& hub, std::string_view window, const std::string& type, const json& payload) {
  hub.SendToWindow(window, type, ojson(payload));
}

void RelayExcept(WSHub& hub, WSClient& c, const std::string& type, const json& payload) {
  if (payload.is_null()) {
    hub.BroadcastExcept(c, type);
  } else {
    hub.BroadcastExcept(c, type, ojson(payload));
  }
}

// Sets the window's type when no other window holds it, and answers "server-boot" or
// "duplicate-window".
void RegisterWindow(WSHub& hub, WSClient& c, const json& payload) {
  if (!payload.is_object()) return;
  // A page that has seen a run of the program names its boot id; a page left
  // open from an earlier run (whose browser has this run's cookie) must not
  // act as a window of this one: it only learns the current boot id.
  if (std::string boot = TextMember(payload, "bootID"); !boot.empty() && boot != hub.BootID()) {
    c.earlierRun.store(true);
    Logf("WS: client {} is a window of an earlier run (windowType={}); its messages are ignored", c.id,
         ValueText(payload, "windowType"));
    hub.SendToClient(c, "server-boot", ojson{{"bootID", hub.BootID()}});
    return;
  }
  auto it = payload.find("windowType");
  if (it == payload.end() || !it->is_string()) return;
  std::string type = it->get<std::string>();
  // The type goes into log lines and back to the window; no window type holds such bytes.
  if (HasControlBytes(type)) {
    Logf("WS: rejecting windowType {} from client {}", GoQuote(type), c.id);
    return;
  }
  if (hub.SetWindowTypeIfUnique(c, type)) {
    Logf("WS: client {} registered as windowType={}", c.id, type);
    hub.SendToClient(c, "server-boot", ojson{{"bootID", hub.BootID()}});
    if (type == "main") hub.CancelMainGraceTimer();
  } else {
    Logf("WS: rejecting duplicate windowType={} from client {}", type, c.id);
    hub.SendToClient(c, "duplicate-window", ojson{{"windowId", type}});
  }
}

// Notes taken before a relay goes on.
void BeforeWindowClosing(WSHub&, WSClient&, const json& payload) {
  if (payload.is_object()) Logf("WS: window-closing from {}", ValueText(payload, "windowId"));
}

void BeforeWindowReady(WSHub&, WSClient&, const json& payload) {
  if (payload.is_object()) Logf("WS: window-ready from {}", ValueText(payload, "windowId"));
}

void BeforeQSOTimerBegin(WSHub&, WSClient& c, const json& payload) {
  Logf("qsotimer: begin answer from {}: {}", c.windowType, payload.dump());
}

void BeforeQSOTimerBeginRequest(WSHub& hub, WSClient&, const json&) {
  Logf("qsotimer: begin request; logentry connected={}, logentry-compact connected={}",
       hub.HasWindowType("logentry"), hub.HasWindowType("logentry-compact"));
}

constexpr std::array<std::string_view, 2> kMain = {"main"};
constexpr std::array<std::string_view, 2> kEntryWindows = {"logentry", "logentry-compact"};
constexpr std::array<std::string_view, 2> kOthers = {};

constexpr WSRelay kRelays[] = {
  {"window-closing", kMain, true, BeforeWindowClosing},
  {"window-ready", kOthers, true, BeforeWindowReady},
  {"log-loaded", kOthers},
  {"log-station-changed", kOthers},
  {"logentry-switch-restore-ack", kOthers, false},
  {"notes-load", {"notes"}},
  {"open-notes", kMain},
  {"open-edit-qso", kMain},
  {"logedit-done", kMain},
  {"recover-done", kMain},
  {"session-recovered", kMain},
  {"ale-state-changed", kMain},
  {"member-search-log-qso", kMain},
  {"member-search-search-log", kMain},
  {"logedit-load", {"logedit"}},
  {"member-search-update", {"member-search"}},
  {"teams-show-tab", {"teams"}},
  {"qsotimer-begin", {"qsotimer"}, true, BeforeQSOTimerBegin},
  {"qsotimer-begin-request", kEntryWindows, true, BeforeQSOTimerBeginRequest},
  {"logentry-prefill", kEntryWindows},
  {"logentry-switch-restore", kEntryWindows},
};

const WSRelay* FindRelay(std::string_view type) {
  for (const auto& relay : kRelays)
    if (relay.type == type) return &relay;
  return nullptr;
}

// Forwards a relayed message as it came.
void Relay(WSHub& hub, const WSRelay& relay, WSClient& c, const std::string& type, const json& payload) {
  if (relay.windows[0].empty()) {
    if (relay.payload) {
      RelayExcept(hub, c, type, payload);
    } else {
      hub.BroadcastExcept(c, type);
    }
    return;
  }
  for (auto window : relay.windows) {
    if (!window.empty()) SendToWindowRaw(hub, window, type, payload);
  }
}

}  // namespace

std::span<const WSRelay> WSRelays() { return kRelays; }

void WSMessages::On(std::string type, Fn f) {
  util::MutexLock lk(mu_);
  handlers_.insert_or_assign(std::move(type), std::move(f));
}

void WSMessages::OnRegistered(Greeting g) {
  util::MutexLock lk(mu_);
  greetings_.push_back(std::move(g));
}

void WSMessages::Handle(WSClient& c, const std::string& type, const json& payload) {
  if (c.earlierRun.load()) {
    if (type == "main-closing") Logf("WS: main-closing from {}, a window of an earlier run, ignored", c.id);
    return;
  }
  Fn handler;
  std::vector<Greeting> greetings;
  {
    util::MutexLock lk(mu_);
    if (auto it = handlers_.find(type); it != handlers_.end()) handler = it->second;
    if (type == "register") greetings = greetings_;
  }
  if (const WSRelay* relay = FindRelay(type)) {
    if (relay->before) relay->before(hub_, c, payload);
    if (handler) handler(c, payload);
    Relay(hub_, *relay, c, type, payload);
    return;
  }
  if (type == "register") {
    RegisterWindow(hub_, c, payload);
    if (c.earlierRun.load()) return;
    const std::string& now = c.windowType;  // read on the client's own read loop
    for (const auto& greet : greetings) greet(c, now);
  } else if (type == "focus-window") {
    std::string id = TextMember(payload, "windowId");
    if (!id.empty()) hub_.SendToWindow(id, "focus-window", ojson{{"windowId", id}});
  } else if (type == "main-closing") {
    // Tell the other windows before shutdown starts closing their connections.
    hub_.BroadcastExcept(c, "main-closing");
    hub_.MainClosingReceived();
  } else if (handler) {
    handler(c, payload);
  } else {
    Logf("WS: unknown message type {} from {}", GoQuote(type), c.id);
  }
}

}  // namespace velt::app
