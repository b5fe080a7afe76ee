/*
 * Answers the HTTP requests for radio control and for the stored radio configurations.
 * Configuration changes go through Settings::UpdateConfig; where an id can be missing, the
 * callback sets a captured flag so that the reply can be 404 instead of 500. Connect and
 * disconnect can block, so they run through RadioComponent::RunLimited: an empty result means that
 * the wait ended first, a filled one holds success or the radio's error. The connect route records
 * the last connected configuration and the disconnect route clears it, which steers the
 * auto-connect at the next start. The settings and the component are held by reference and must
 * outlive the handlers.
 */
#include "app/radio/radio_handlers.h"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <vector>

#include "app/settings/settings_component.h"
#include "app/log.h"
#include "app/web/request_io.h"
#include "config/json.h"
#include "radio/factory.h"
#include "radio/models.h"
#include "radio/serial.h"

namespace velt::app {

namespace {

using Change = std::expected<void, std::string>;

constexpr const char* kNotFound = "radio config not found";

// Carries one of two kinds of request: a configId naming a stored configuration, in which case the
// other fields are ignored, or an empty configId with the details of a serial connection.
struct ConnectRequest {
  std::string configId;
  std::string model;
  std::string port;
  int baud = 0;
  std::string civAddr;
  int pollMs = 0;
  bool dtr = false;
  bool rts = false;
};

void from_json(const json& j, ConnectRequest& r) {
  RequireObject(j, "ConnectRequest");
  ReadKey(j, "configId", r.configId);
  ReadKey(j, "model", r.model);
  ReadKey(j, "port", r.port);
  ReadKey(j, "baud", r.baud);
  ReadKey(j, "civAddr", r.civAddr);
  ReadKey(j, "pollMs", r.pollMs);
  ReadKey(j, "dtr", r.dtr);
  ReadKey(j, "rts", r.rts);
}

struct FrequencyRequest {
  std::int64_t freqHz = 0;
};

void from_json(const json& j, FrequencyRequest& r) {
  RequireObject(j, "FrequencyRequest");
  ReadKey(j, "freqHz", r.freqHz);
}

struct ReorderRequest {
  std::vector<std::string> ids;
};

void from_json(const json& j, ReorderRequest& r) {
  RequireObject(j, "ReorderRequest");
  ReadKey(j, "ids", r.ids);
}

struct ActiveRequest {
  std::string id;
};

void from_json(const json& j, ActiveRequest& r) {
  RequireObject(j, "ActiveRequest");
  ReadKey(j, "id", r.id);
}

// One configuration from the body; absent keys stay empty or zero.
std::optional<config::RadioConfig> decodeRadioConfig(Response& w, Request& r) {
  auto v = decodeJSONValue(w, r);
  if (!v) return std::nullopt;
  config::RadioConfig rc;
  // A JSON null counts as a blank configuration, while an array, string or number is refused with
  // 400. An object is dumped back to text below because config::ReadJSON takes text.
  if (v->is_null()) return rc;
  if (!v->is_object()) {
    httpError(w, std::string("Invalid request: cannot read a JSON ") + v->type_name() + " as a radio configuration",
              400);
    return std::nullopt;
  }
  if (auto e = config::ReadJSON(v->dump(), rc); !e) {
    httpError(w, "Invalid request: " + e.error(), 400);
    return std::nullopt;
  }
  return rc;
}

void replyOK(Response& w) { jsonResponse(w, ordered_json{{"ok", true}}); }

// A configuration change; a missing id answers 404, any other failure 500.
void replyChange(Response& w, const Change& result, bool notFound, const ordered_json& ok) {
  // The flag is tested first because a missing id also makes result an error, which would
  // otherwise be answered as a failed save.
  if (notFound) {
    httpError(w, kNotFound, 404);
  } else if (!result) {
    httpError(w, "failed to save radio config: " + result.error(), 500);
  } else {
    jsonResponse(w, ok);
  }
}

// Turns an exception into an ordinary radio error. If the work threw inside RunLimited instead,
// its slot would never be filled and the request would wait out the whole limit before reporting a
// timeout.
radio::Result<void> Panicked(const char* what, const std::string& text) {
  return std::unexpected(radio::MakeError(std::string(what) + text));
}

}  // namespace

Handler handleGetRadioModels() {
  return [](Response& w, Request&) {
    ordered_json list = ordered_json::array();
    for (const auto& m : radio::AllModels()) list.push_back(radio::ToJSON(m));
    jsonResponse(w, list);
  };
}

Handler handleGetRadioPorts() {
  return [](Response& w, Request&) {
    ordered_json list = ordered_json::array();
    // When the ports cannot be listed the reply is an empty array, the same as when there are
    // none.
    if (auto ports = radio::ListSerialPorts()) {
      for (const auto& p : *ports) list.push_back(p);
    }
    jsonResponse(w, list);
  };
}

Handler handleGetLocalSubnet() {
  return [](Response& w, Request&) { jsonResponse(w, ordered_json{{"subnet", radio::localSubnetPrefix()}}); };
}

Handler handleGetRadioStatus(RadioComponent& radio) {
  return [&radio](Response& w, Request&) { jsonResponse(w, radio::ToJSON(radio.Status())); };
}

Handler handleGetRadioLog(RadioComponent& radio) {
  return [&radio](Response& w, Request&) {
    ordered_json list = ordered_json::array();
    for (const auto& e : radio.manager().Log()) list.push_back(radio::ToJSON(e));
    jsonResponse(w, list);
  };
}

Handler handleClearRadioLog(RadioComponent& radio) {
  return [&radio](Response& w, Request&) {
    radio.manager().ClearLog();
    replyOK(w);
  };
}

// Any present connection is dropped before the new one is looked up, so a request that then fails
// leaves the radio disconnected. The steps after that are to settle rc, connect within the limit,
// sort out the result and remember the configuration.
Handler handleRadioConnect(Settings& settings, RadioComponent& radio) {
  return [&settings, &radio](Response& w, Request& r) {
    auto req = decodeJSON<ConnectRequest>(w, r);
    if (!req) return;
    (void)radio.Disconnect();

    config::RadioConfig rc;
    if (!req->configId.empty()) {
      bool notFound = false;
      auto saved = settings.UpdateConfig([&](Config& c) -> Change {
        const config::RadioConfig* stored = c.FindRadioConfig(req->configId);
        if (!stored) {
          notFound = true;
          return std::unexpected(std::string(kNotFound));
        }
        // Copied out inside the callback, since the connect below works on rc after the update has
        // ended. The configuration becomes active here, before it is known whether the radio
        // answers.
        rc = *stored;
        c.activeRadioConfig = req->configId;
        return {};
      });
      if (notFound) return httpError(w, kNotFound, 404);
      if (!saved) return httpError(w, "failed to save active radio: " + saved.error(), 500);
    } else {
      // A connection described in the request gets no id, so it is neither made active nor
      // remembered as the last connected one. A pollMs of 0 or less becomes 500, while 200 stays
      // 200.
      rc.transportType = "serial";
      rc.model = req->model;
      rc.port = req->port;
      rc.baud = req->baud;
      rc.civAddr = req->civAddr;
      rc.dtr = req->dtr;
      rc.rts = req->rts;
      rc.pollMs = req->pollMs > 0 ? req->pollMs : 500;
    }

    const auto limit = radio.options().connectLimit;
    // The task can outlive this request when the wait ends early, so rc is captured by value. The
    // reference to radio holds because the component joins its tasks before it goes.
    auto result = radio.RunLimited<radio::Result<void>>(
        "radio-connect",
        [&radio, rc]() -> radio::Result<void> {
          try {
            return radio.ConnectFromConfig(rc);
          } catch (const std::exception& e) {
            return Panicked("radio connect panicked: ", e.what());
          } catch (...) {
            return Panicked("radio connect panicked: ", "unknown failure");
          }
        },
        limit, r.stop);
    const radio::ConnectConfig cc = radio::ConnectConfigFromSettings(rc);
    // An empty result comes from either the limit or a stop request. Testing the stop first keeps
    // a shutdown from being reported as a radio that did not answer.
    if (!result && r.stop.stop_requested()) {
      (void)radio.Disconnect();
      return httpError(w, "the program is closing", 503);
    }
    if (!result) {
      Logf("Radio connect timed out after {} (config {}, transport {}, target {})", radio::FormatDuration(limit),
           GoQuote(rc.name), GoQuote(rc.transportType), GoQuote(radio::connectTarget(cc)));
      // Ends the attempt still running; its late result is dropped.
      (void)radio.Disconnect();
      return httpError(w, "connection timed out — check port and radio power", 504);
    }
    // The outer optional is filled from here on; this tests the inner result, the outcome of the
    // connect itself.
    if (!*result) {
      const radio::Error& err = result->error();
      if (err.kind == radio::ErrorKind::Cancelled) {
        // A disconnect ended this connect: not a success the next start would repeat.
        Logf("Radio connect cancelled (config {}, transport {})", GoQuote(rc.name), GoQuote(rc.transportType));
        return httpError(w, err.message, 409);
      }
      Logf("Radio connect failed (config {}, transport {}): {}", GoQuote(rc.name), GoQuote(rc.transportType),
           err.message);
      return httpError(w, radio::friendlyRadioError(err, cc), 500);
    }
    // Reached only after a successful connect, so a failed one leaves the earlier
    // lastConnectedConfigId in place. The outcome of the save is ignored, because the radio is
    // connected either way.
    if (!rc.id.empty()) {
      (void)settings.UpdateConfig([&](Config& c) -> Change {
        c.lastConnectedConfigId = rc.id;
        return {};
      });
    }
    replyOK(w);
  };
}

Handler handleRadioDisconnect(Settings& settings, RadioComponent& radio) {
  return [&settings, &radio](Response& w, Request&) {
    // Cleared before the disconnect, so that the next start does not fall back to this radio even
    // when the disconnect fails or times out. The check spares a settings update when there is
    // nothing to clear.
    if (!settings.LoadConfig()->lastConnectedConfigId.empty()) {
      (void)settings.UpdateConfig([](Config& c) -> Change {
        c.lastConnectedConfigId.clear();
        return {};
      });
    }
    // No stop token is passed, so unlike the connect this wait ends only with a result or at the
    // limit.
    auto result = radio.RunLimited<radio::Result<void>>(
        "radio-disconnect",
        [&radio]() -> radio::Result<void> {
          try {
            return radio.manager().Disconnect();
          } catch (const std::exception& e) {
            return Panicked("radio disconnect panicked: ", e.what());
          } catch (...) {
            return Panicked("radio disconnect panicked: ", "unknown failure");
          }
        },
        radio.options().disconnectLimit);
    if (!result) return httpError(w, "disconnect timed out — try restarting the application", 504);
    if (!*result) return httpError(w, result->error().message, 500);
    replyOK(w);
  };
}

Handler handleRadioSetFreq(RadioComponent& radio) {
  return [&radio](Response& w, Request& r) {
    auto req = decodeJSON<FrequencyRequest>(w, r);
    if (!req) return;
    // Zero is refused as well as negative values. When the manager gives no maximum, this is the
    // only range check made here.
    if (req->freqHz <= 0) return httpError(w, "freqHz must be positive", 400);
    // A protocol that cannot express the value would tune a wrong frequency.
    if (auto max = radio.manager().MaxFrequencyHz(); max && req->freqHz > *max) {
      return httpError(w,
                       fmt::format("freqHz {} is above {}, the highest frequency the radio's CAT protocol can set",
                                   req->freqHz, *max),
                       400);
    }
    if (auto set = radio.SetFrequency(req->freqHz); !set) return httpError(w, set.error(), 500);
    replyOK(w);
  };
}

Handler handleGetRadioConfigs(Settings& settings) {
  return [&settings](Response& w, Request&) {
    auto cfg = settings.LoadConfig();
    ordered_json j;
    // Keeps a list that was never created apart from an empty one: the first is sent as null, the
    // second as an empty array.
    if (cfg->radioConfigs) {
      j["configs"] = ordered_json::array();
      for (const auto& rc : *cfg->radioConfigs) j["configs"].push_back(config::ToJSON(rc));
    } else {
      j["configs"] = nullptr;
    }
    j["activeId"] = cfg->activeRadioConfig;
    jsonResponse(w, j);
  };
}

Handler handleCreateRadioConfig(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto rc = decodeRadioConfig(w, r);
    if (!rc) return;
    // A fresh id replaces any id in the body. The defaults are filled in before the checks, so a
    // missing transport type is checked as serial.
    rc->id = config::NewID();
    if (rc->name.empty()) rc->name = "New Config";
    if (rc->transportType.empty()) rc->transportType = "serial";
    if (auto bad = radio::checkTransportType(rc->transportType)) return httpError(w, *bad, 400);
    if (auto bad = radio::checkConfigNumbers(radio::ConnectConfigFromSettings(*rc))) return httpError(w, *bad, 400);
    auto saved = settings.UpdateConfig([&](Config& c) -> Change {
      if (!c.radioConfigs) c.radioConfigs.emplace();
      c.radioConfigs->push_back(*rc);
      // The size is read after the push, so 1 means that this is the first configuration, which
      // becomes active at once. Later ones leave the active id alone.
      if (c.radioConfigs->size() == 1) c.activeRadioConfig = rc->id;
      return {};
    });
    replyChange(w, saved, false, config::ToJSON(*rc));
  };
}

Handler handleReorderRadioConfigs(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto req = decodeJSON<ReorderRequest>(w, r);
    if (!req) return;
    // Builds the new order in two passes, so that no configuration is lost or doubled whatever ids
    // are sent. The first takes the listed ids in turn, skipping unknown ones and entries already
    // taken; the second appends the rest in their old order. With A, B, C stored and C, X, C
    // requested, the first pass takes C once and the second adds A and B, giving C, A, B.
    auto saved = settings.UpdateConfig([&](Config& c) -> Change {
      if (!c.radioConfigs) return {};
      auto& list = *c.radioConfigs;
      std::vector<bool> taken(list.size(), false);
      std::vector<config::RadioConfig> out;
      out.reserve(list.size());
      for (const auto& id : req->ids) {
        for (size_t i = 0; i < list.size(); ++i) {
          if (!taken[i] && list[i].id == id) {
            taken[i] = true;
            out.push_back(list[i]);
            break;
          }
        }
      }
      for (size_t i = 0; i < list.size(); ++i) {
        if (!taken[i]) out.push_back(list[i]);
      }
      list = std::move(out);
      return {};
    });
    replyChange(w, saved, false, ordered_json{{"ok", true}});
  };
}

Handler handleSetActiveRadioConfig(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto req = decodeJSON<ActiveRequest>(w, r);
    if (!req) return;
    auto saved = settings.UpdateConfig([&](Config& c) -> Change {
      c.activeRadioConfig = req->id;
      return {};
    });
    replyChange(w, saved, false, ordered_json{{"ok", true}});
  };
}

Handler handleUpdateRadioConfig(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto id = requireURLParam(w, r, "id");
    if (!id) return;
    auto rc = decodeRadioConfig(w, r);
    if (!rc) return;
    if (auto bad = radio::checkTransportType(rc->transportType)) return httpError(w, *bad, 400);
    if (auto bad = radio::checkConfigNumbers(radio::ConnectConfigFromSettings(*rc))) return httpError(w, *bad, 400);
    // The id in the path wins over one in the body, so an update cannot change the id of a stored
    // configuration.
    rc->id = *id;
    bool notFound = false;
    auto saved = settings.UpdateConfig([&](Config& c) -> Change {
      // The stored entry is replaced as a whole, not merged: a field missing from the body does
      // not keep its old value. The entry keeps its place in the list.
      config::RadioConfig* stored = c.FindRadioConfig(*id);
      if (!stored) {
        notFound = true;
        return std::unexpected(std::string(kNotFound));
      }
      *stored = *rc;
      // Leaves at most this one marked auto-connect: with A marked, saving B with the mark clears
      // A. Saving B without it leaves A as it is. Entries are compared by address, so the one just
      // written is skipped.
      if (rc->autoConnect) {
        for (auto& other : *c.radioConfigs) {
          if (&other != stored) other.autoConnect = false;
        }
      }
      return {};
    });
    replyChange(w, saved, notFound, config::ToJSON(*rc));
  };
}

Handler handleDeleteRadioConfig(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto id = requireURLParam(w, r, "id");
    if (!id) return;
    bool notFound = false;
    auto saved = settings.UpdateConfig([&](Config& c) -> Change {
      // A false return is taken to mean that the id is unknown. The flag carries this to
      // replyChange, which sees only an error text in saved and could not tell it from a failed
      // save.
      if (!c.DeleteRadioConfig(*id)) {
        notFound = true;
        return std::unexpected(std::string(kNotFound));
      }
      return {};
    });
    replyChange(w, saved, notFound, ordered_json{{"ok", true}});
  };
}

}  // namespace velt::app
