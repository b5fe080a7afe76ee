/*
 * Builds the callables that the message table stores for window messages and registrations. Each
 * factory captures its parts and returns a lambda, which WSMessages::Handle runs later with the
 * table's lock already released. The hub, settings and other parts are captured by reference, so
 * they must outlive the table. Answers go through SendToClient to the window that asked, while the
 * focus and teams handlers pass on to the desktop or to a callback.
 */
#include "app/window_messages.h"

#include <utility>
#include <vector>

#include "app/clock/clock.h"
#include "app/desktop/desktop.h"
#include "app/desktop/window_handlers.h"
#include "app/log.h"
#include "app/logbook/last_used.h"
#include "app/logbook/log_book.h"
#include "app/roster/roster.h"
#include "app/settings/settings_handlers.h"
#include "app/tasks/task_group.h"
#include "config/json.h"

namespace velt::app {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Gives empty text for a payload that is no object, a missing key or a value that is not text, so
// a request-data message without requestType ends up logged as an unknown type.
std::string PayloadText(const json& p, const char* key) {
  if (!p.is_object()) return {};
  auto it = p.find(key);
  return it != p.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace

std::string logFilenameStem(const std::string& path) {
  if (path.empty()) return {};
  // The directory is cut off before the dot is searched, so "/logs.d/main" gives "main". A name
  // whose one dot comes first, such as ".adi", gives an empty stem.
  std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

WSMessages::Fn requestDataHandler(WSHub& hub, Settings& settings, const Roster& roster, const LastUsed& lastUsed,
                                  const LogBook& logBook) {
  return [&hub, &settings, &roster, &lastUsed, &logBook](WSClient& c, const json& payload) {
    if (!payload.is_object()) return;
    std::string requestType = PayloadText(payload, "requestType");
    if (requestType == "init") {
      auto cfg = settings.LoadConfig();
      std::string myVELT;
      if (!cfg->myCallsign.empty()) {
        auto m = roster.LookupMemberByCallAsOf(cfg->myCallsign, "");
        // Without a callsign or a roster match myVELT stays empty, and its key is still sent.
        if (m.found) myVELT = m.velt;
      }
      const std::string freq = lastUsed.Freq();
      const std::string band = lastUsed.Band();
      ojson p;
      p["type"] = "init";
      p["settings"] = config::ToJSON(*cfg);
      p["lastUsedFreq"] = freq;
      p["lastUsedBand"] = band;
      p["myVELT"] = myVELT;
      hub.SendToClient(c, "data-response", p);
    } else if (requestType == "settings-init") {
      ojson settingsReply = buildSettingsResponse(settings);  // takes the pending start-up notices
      ojson p;
      p["type"] = "settings-init";
      p["settings"] = settingsReply;
      p["logFilenameStem"] = logFilenameStem(logBook.GetFilePath());
      hub.SendToClient(c, "data-response", p);
    } else {
      Logf("WS: unknown request-data type {} from {}", GoQuote(requestType), c.id);
    }
  };
}

WSMessages::Fn focusAllWindowsHandler(Desktop& desktop, TaskGroup& tasks) {
  return [&desktop, &tasks](WSClient&, const json&) {
    // The ids are taken before the task starts and copied into it, so a window opened in between
    // is not raised.
    std::vector<std::string> ids = desktop.children.Windows();
    // Raising is never refused for want of a permission on this platform, so
    // no "accessibility-needed" hint is ever due.
    tasks.Go("focus-all-windows", [&desktop, ids](std::stop_token) {
      for (const auto& id : ids) bringChildToFront(desktop, id);
    });
  };
}

WSMessages::Greeting timeAnchorGreeting(WSHub& hub, const Clock& clock) {
  return [&hub, &clock](WSClient& c, const std::string&) {
    hub.SendToClient(c, "time-anchor", ojson{{"skewMs", clock.SkewNs() / 1000000}});
  };
}

WSMessages::Greeting sprintGreeting(WSHub& hub, std::function<ojson()> activeSprint) {
  return [&hub, activeSprint = std::move(activeSprint)](WSClient& c, const std::string& type) {
    // type is the client's windowType as read after registration; activeSprint is called for the
    // main window alone.
    if (type == "main") hub.SendToClient(c, "sprint-active-changed", activeSprint());
  };
}

WSMessages::Fn teamsFocusHandler(std::function<void(bool front)> focus) {
  return [focus = std::move(focus)](WSClient&, const json& payload) {
    if (!payload.is_object()) return;
    auto it = payload.find("front");
    // focus is called for any object payload: a missing or non-boolean "front", such as 1, counts
    // as false.
    focus(it != payload.end() && it->is_boolean() && it->get<bool>());
  };
}

WSMessages::Fn teamsDMSeenHandler(std::function<void(const std::string& call, std::int64_t id)> seen) {
  return [seen = std::move(seen)](WSClient&, const json& payload) {
    if (!payload.is_object()) return;
    auto it = payload.find("id");
    // Any JSON number is taken through double, so 7 and 7.0 both give 7; a missing or non-numeric
    // id becomes 0 and seen is still called.
    std::int64_t id = it != payload.end() && it->is_number() ? static_cast<std::int64_t>(it->get<double>()) : 0;
    seen(PayloadText(payload, "call"), id);
  };
}

}  // namespace velt::app
