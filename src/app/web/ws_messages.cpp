// What the program does with each message a window sends.
#include <array>
#include <functional>

#include "app/log.h"
#include "config/json.h"
#include "app/web/ws_handler.h"
#include "app/settings/settings_handlers.h"
#include "app/desktop/window_handlers.h"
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

std::string ValueText(const json& p, const char* key) {
  if (!p.is_object()) return "<nil>";
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return "<nil>";
  return it->is_string() ? it->get<std::string>() : it->dump();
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

void handleWSRegister(App& app, WSClient& c, const json& payload) {
  if (payload.is_object()) {
    auto it = payload.find("windowType");
    if (it != payload.end() && it->is_string()) {
      std::string type = it->get<std::string>();
      if (app.web.wsHub.SetWindowTypeIfUnique(c, type)) {
        Logf("WS: client {} registered as windowType={}", c.id, type);
        app.web.wsHub.SendToClient(c, "server-boot", ojson{{"bootID", app.web.wsHub.BootID()}});
        if (type == "main") app.web.wsHub.CancelMainGraceTimer();
      } else {
        Logf("WS: rejecting duplicate windowType={} from client {}", type, c.id);
        app.web.wsHub.SendToClient(c, "duplicate-window", ojson{{"windowId", type}});
      }
    }
  }
  app.web.wsHub.SendToClient(c, "time-anchor", ojson{{"skewMs", app.clock.SkewNs() / 1000000}});
  const std::string& now = c.windowType;  // read on the client's own read loop
  if (now == "main") {
    app.web.wsHub.SendToClient(c, "sprint-active-changed", ToJSON(app.GetActiveSprint()));
  } else if (now == "skimmer") {
    app.StartSkedPoller();
    if (app.IsRBNConnected()) {
      app.web.wsHub.SendToClient(c, "rbn-status", ojson{{"connected", true}, {"message", "Connected to RBN"}});
    }
  }
  // The spotting area's greeting: nearby skimmers, cached sked entries, the
  // sprint seed; the jum window's live feed.
  if (now == "skimmer" || now == "jum") app.spots->OnWindowRegistered(c, now);
}

void handleWSRequestData(App& app, WSClient& c, const json& payload) {
  if (!payload.is_object()) return;
  std::string requestType = TextMember(payload, "requestType");
  if (requestType == "init") {
    auto cfg = app.settings.LoadConfig();
    std::string myVELT;
    if (!cfg->myCallsign.empty()) {
      auto m = app.roster.LookupMemberByCallAsOf(cfg->myCallsign, "");
      if (m.found) myVELT = m.velt;
    }
    std::string freq, band;
    {
      util::ReaderLock lk(app.desktop.lastUsedMu);
      freq = app.desktop.lastUsedFreq;
      band = app.desktop.lastUsedBand;
    }
    ojson p;
    p["type"] = "init";
    p["settings"] = config::ToJSON(*cfg);
    p["lastUsedFreq"] = freq;
    p["lastUsedBand"] = band;
    p["myVELT"] = myVELT;
    app.web.wsHub.SendToClient(c, "data-response", p);
  } else if (requestType == "settings-init") {
    ojson settings = buildSettingsResponse(app.settings);  // takes the pending start-up notices
    ojson p;
    p["type"] = "settings-init";
    p["settings"] = settings;
    p["logFilenameStem"] = logFilenameStem(app.logBook.GetFilePath());
    app.web.wsHub.SendToClient(c, "data-response", p);
  } else {
    Logf("WS: unknown request-data type {} from {}", GoQuote(requestType), c.id);
  }
}

// Notes taken before a relay goes on.
void BeforeWindowClosing(App& app, WSClient& c, const json& payload) {
  if (payload.is_object()) Logf("WS: window-closing from {}", ValueText(payload, "windowId"));
  if (c.windowType == "teams") app.teams->TeamsWindowFocus(false);
}

void BeforeWindowReady(App&, WSClient&, const json& payload) {
  if (payload.is_object()) Logf("WS: window-ready from {}", ValueText(payload, "windowId"));
}

void BeforeQSOTimerBegin(App&, WSClient& c, const json& payload) {
  Logf("qsotimer: begin answer from {}: {}", c.windowType, payload.dump());
}

void BeforeQSOTimerBeginRequest(App& app, WSClient&, const json&) {
  Logf("qsotimer: begin request; logentry connected={}, logentry-compact connected={}",
       app.web.wsHub.HasWindowType("logentry"), app.web.wsHub.HasWindowType("logentry-compact"));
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

// Forwards a relayed message; false when the type is not relayed.
bool Relay(App& app, WSClient& c, const std::string& type, const json& payload) {
  for (const auto& relay : kRelays) {
    if (relay.type != type) continue;
    if (relay.before) relay.before(app, c, payload);
    if (relay.windows[0].empty()) {
      if (relay.payload) {
        RelayExcept(app.web.wsHub, c, type, payload);
      } else {
        app.web.wsHub.BroadcastExcept(c, type);
      }
      return true;
    }
    for (auto window : relay.windows) {
      if (!window.empty()) SendToWindowRaw(app.web.wsHub, window, type, payload);
    }
    return true;
  }
  return false;
}

}  // namespace

std::span<const WSRelay> WSRelays() { return kRelays; }

std::string logFilenameStem(const std::string& path) {
  if (path.empty()) return {};
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

void handleWSMessage(App& app, WSClient& c, const std::string& type, const json& payload) {
  if (Relay(app, c, type, payload)) return;
  if (type == "register") {
    handleWSRegister(app, c, payload);
  } else if (type == "request-data") {
    handleWSRequestData(app, c, payload);
  } else if (type == "focus-window") {
    std::string id = TextMember(payload, "windowId");
    if (!id.empty()) app.web.wsHub.SendToWindow(id, "focus-window", ojson{{"windowId", id}});
  } else if (type == "focus-all-windows") {
    // Raising waits on outside programs, so it runs as a task of its own.
    std::vector<std::string> ids;
    {
      util::MutexLock lk(app.desktop.childMu);
      for (auto& [id, pid] : app.desktop.childProcs) ids.push_back(id);
    }
    // Raising is never refused for want of a permission on this platform, so
    // no "accessibility-needed" hint is ever due.
    app.tasks.Go("focus-all-windows", [&app, ids](std::stop_token) {
      for (const auto& id : ids) bringChildToFront(app.desktop, id);
    });
  } else if (type == "main-closing") {
    // Tell the other windows before shutdown starts closing their connections.
    app.web.wsHub.BroadcastExcept(c, "main-closing");
    app.web.wsHub.MainClosingReceived();
  } else if (type == "teams-focus") {
    if (payload.is_object()) {
      auto it = payload.find("front");
      app.teams->TeamsWindowFocus(it != payload.end() && it->is_boolean() && it->get<bool>());
    }
  } else if (type == "teams-dm-seen") {
    if (payload.is_object()) {
      auto it = payload.find("id");
      std::int64_t id = it != payload.end() && it->is_number() ? static_cast<std::int64_t>(it->get<double>()) : 0;
      app.teams->TeamsDMSeen(TextMember(payload, "call"), id);
    }
  } else if (type == "skimmer-spots-cleared") {
    app.ClearJUMLiveSlots();
  } else {
    Logf("WS: unknown message type {} from {}", GoQuote(type), c.id);
  }
}

}  // namespace velt::app
