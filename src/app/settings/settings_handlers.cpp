/*
 * Turns HTTP requests into reads and writes of the settings in force. A write checks its body
 * first, then changes a copy inside Settings::UpdateConfig and reports success after that call has
 * returned. Before their success replies, the full save and the PATCH also hand the hooks a
 * comparison of the settings before and after; the zoom and window-reset writes do not. Handlers
 * that take a Settings capture it by reference, so it must outlive them.
 */
#include "app/settings/settings_handlers.h"

#include "app/log.h"
#include "app/web/request_io.h"
#include "app/settings/settings_hooks.h"
#include "config/json.h"
#include "util/background.h"
#include "util/json_text.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

// The body of a settings write: at most 1 MiB, one JSON object. Error
// replies are written here.
struct SettingsBody {
  // The raw text is kept beside the parsed value because mergeSettingsPayload and patchPresence
  // read the text, while the checks here read the value.
  std::string text;
  nlohmann::json value;
};

// Cuts through the first "] ", so "[json.exception.parse_error.101] parse error" becomes "parse
// error". A text without that prefix or its closing bracket is returned as it is.
std::string ParseErrorText(const std::exception& e) {
  std::string s = e.what();
  // nlohmann prefixes its texts with "[json.exception....] ".
  if (s.starts_with("[json.exception.")) {
    if (auto p = s.find("] "); p != std::string::npos) s.erase(0, p + 2);
  }
  return s;
}

// An empty result means the error reply is already written, so the caller must return without
// replying again.
std::optional<SettingsBody> ReadSettingsBody(Response& w, Request& r) {
  // This can only tighten the limit: a smaller one set earlier stays, a missing or larger one
  // becomes kSettingsBodyLimit. It has to come before Body(), which reports kBodyTooLarge.
  if (!r.bodyLimit || *r.bodyLimit > kSettingsBodyLimit) r.bodyLimit = kSettingsBodyLimit;
  auto body = r.Body();
  if (!body) {
    if (body.error() == kBodyTooLarge) {
      httpError(w, "Settings payload too large", 413);
    } else {
      httpError(w, "Failed to read request body: " + body.error(), 400);
    }
    return std::nullopt;
  }
  SettingsBody out{*body, {}};
  // The depth is checked on the raw text, so a body nested too deeply is refused before the parser
  // builds a value from it.
  if (util::JSONTooDeep(out.text)) {
    httpError(w, "Invalid JSON: " + util::JSONDepthError(), 400);
    return std::nullopt;
  }
  try {
    out.value = nlohmann::json::parse(out.text);
  } catch (const nlohmann::json::exception& e) {
    httpError(w, "Invalid JSON: " + ParseErrorText(e), 400);
    return std::nullopt;
  }
  // A bare null is valid JSON and gets past the parser, so it needs its own refusal here. Other
  // kinds fall to the next check, where [1] is reported as "array".
  if (out.value.is_null()) {
    httpError(w, "Invalid JSON: expected object", 400);
    return std::nullopt;
  }
  if (!out.value.is_object()) {
    httpError(w, std::string("Invalid JSON: json: cannot unmarshal ") + out.value.type_name() + " into value of type object", 400);
    return std::nullopt;
  }
  return out;
}

// A text member of the body: absent or null gives "", another kind fails.
std::optional<std::string> StringMember(const nlohmann::json& obj, const char* key, bool& wrongKind) {
  // The flag is set on a wrong kind and never cleared, so a caller may share one flag between
  // calls if it tests it after each. The result may be dereferenced only once that test has
  // passed.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string{};
  if (!it->is_string()) {
    wrongKind = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

struct ZoomRequest {
  std::string window;
  double cssZoom = 0;
};
// nlohmann finds this function by argument-dependent lookup, so it must stay in the same namespace
// as its type. The same holds for the two below.
void from_json(const nlohmann::json& j, ZoomRequest& z) {
  RequireObject(j, "zoomRequest");
  ReadKey(j, "window", z.window);
  ReadKey(j, "cssZoom", z.cssZoom);
}

struct FactoryResetRequest {
  std::string window;
  int width = 0;
  int height = 0;
};
void from_json(const nlohmann::json& j, FactoryResetRequest& f) {
  RequireObject(j, "factoryResetRequest");
  ReadKey(j, "window", f.window);
  ReadKey(j, "width", f.width);
  ReadKey(j, "height", f.height);
}

struct DirectoryDialogRequest {
  std::string title;
};
void from_json(const nlohmann::json& j, DirectoryDialogRequest& d) {
  RequireObject(j, "directoryDialogRequest");
  ReadKey(j, "title", d.title);
}

// The window map as a change starts it: "main" alone when there is none.
config::WindowMap& EnsureWindows(Config& c) {
  // Tests for a missing map, not an empty one. Callers then index the result, so a first change to
  // another window leaves two entries: "main" at 1200 by 800 and the one named.
  if (!c.windows) c.windows = config::WindowMap{{"main", config::WindowGeometry{0, 0, 1200, 800, 0}}};
  return *c.windows;
}

}  // namespace

Handler handleGetSettings(Settings& settings) {
  return [&settings](Response& w, Request&) { jsonResponse(w, buildSettingsResponse(settings)); };
}

// All checks of the credential fields come before UpdateConfig, so a request they refuse changes
// nothing. The settings are written next, then the credential store, then the hooks run.
Handler handleSaveSettings(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto body = ReadSettingsBody(w, r);
    if (!body) return;
    bool wrong = false;
    auto password = StringMember(body->value, "qrzPassword", wrong);
    if (wrong) return httpError(w, "qrzPassword must be a string", 400);
    auto action = StringMember(body->value, "qrzCredentialAction", wrong);
    if (wrong) return httpError(w, "qrzCredentialAction must be a string", 400);
    // An empty text counts the same as an absent key, so a form may send an empty qrzPassword
    // without touching the stored one.
    if (!password->empty() && !action->empty()) {
      return httpError(w, "qrzPassword and qrzCredentialAction cannot both be set", 400);
    }
    if (!action->empty() && *action != "forget") return httpError(w, "qrzCredentialAction must be \"forget\"", 400);
    const bool storePassword = !password->empty();
    const bool forget = !action->empty();
    // An early refusal, made before anything is written. The store is fetched again under the
    // credential lock below, since the paths may be replaced in between.
    if ((storePassword || forget) && !settings.qrzStore()) {
      return httpError(w, "QRZ credential storage is not available on this system", 503);
    }

    Config before;
    auto saved = settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      // Taken inside the change, so it is the very state this write starts from. A copy loaded
      // before UpdateConfig could miss another write that landed in between.
      before = c;
      if (auto e = mergeSettingsPayload(c, body->text, false); !e) return e;
      // A full save never clears the station's identity.
      for (auto field : {&Config::myCallsign, &Config::apMyCallsign, &Config::apMyVELT, &Config::apMyFirstName,
                         &Config::apMyLastName, &Config::apMyQTH, &Config::apMySPC}) {
        // A field the body emptied gets its earlier value back; a new non-empty value stands. The
        // PATCH handler has no such step.
        if ((c.*field).empty() && !(before.*field).empty()) c.*field = before.*field;
      }
      // The list and the choice of the active entry are restored together, so the choice is not
      // left pointing into a list that is gone.
      if (!c.radioConfigs) {
        c.radioConfigs = before.radioConfigs;
        c.activeRadioConfig = before.activeRadioConfig;
      }
      return {};
    });
    if (!saved) return httpError(w, "Failed to save settings: " + saved.error(), 500);

    if (storePassword || forget) {
      std::optional<credstore::Error> failed;
      bool unavailable = false;
      {
        // The lock order puts this lock before the write lock, so this block must stay outside the
        // change passed to UpdateConfig. Its own scope releases the lock before any reply is
        // written or hook called.
        Settings::CredentialLock lk(settings);
        auto store = settings.qrzStore();
        if (!store) {
          unavailable = true;
        } else if (storePassword) {
          if (auto res = store->Save(*password); !res) failed = res.error();
        } else if (auto res = store->Forget(); !res) {
          failed = res.error();
        }
      }
      if (unavailable) return httpError(w, "QRZ credential storage became unavailable", 503);
      if (failed) {
        if (storePassword) {
          Logf("QRZ credstore Save failed: {}", failed->message);
        } else {
          Logf("QRZ credstore Forget failed: {}", failed->message);
        }
        settings.hooks.dropQRZClient();
        return httpError(w,
                         storePassword ? "Settings saved, but the new QRZ password could not be stored: " + failed->message
                                       : "Settings saved, but the saved QRZ credential could not be removed: " +
                                             failed->message,
                         500);
      }
    }

    auto after = settings.LoadConfig();
    // Of the handlers here, only the full save ends the first run; a PATCH leaves the flag alone.
    settings.isFirstRun.store(false);
    // The listeners run on this thread before the reply is sent, so a slow one delays the answer.
    settings.hooks.SettingsChanged(SettingsChange{.fullSave = true,
                                                  .presence = std::nullopt,
                                                  .after = after,
                                                  .reactions = settingsReactions(before, *after, std::nullopt),
                                                  .credentialChanged = storePassword || forget});
    jsonResponse(w, ojson{{"success", true}, {"message", "Settings saved successfully"}});
  };
}

// This handler does not act on qrzPassword or qrzCredentialAction, so credentialChanged keeps its
// default of false for the listeners.
Handler handlePatchSettings(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto body = ReadSettingsBody(w, r);
    if (!body) return;
    // Worked out from the body itself, because the merged settings no longer show which keys the
    // request named.
    const PatchPresence present = patchPresence(body->text);
    Config before;
    auto saved = settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      before = c;
      return mergeSettingsPayload(c, body->text, true);
    });
    if (!saved) return httpError(w, "Failed to save: " + saved.error(), 500);

    auto after = settings.LoadConfig();
    settings.hooks.SettingsChanged(
        SettingsChange{.presence = present, .after = after, .reactions = settingsReactions(before, *after, present)});
    jsonResponse(w, ojson{{"success", true}});
  };
}

Handler handleGetSettingsStatus(Settings& settings) {
  return [&settings](Response& w, Request&) { jsonResponse(w, buildSettingsStatus(settings)); };
}

Handler handleGetZoom(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    // The shared pointer keeps this one Config alive to the end, so the iterator below stays valid
    // even if a write publishes a new one.
    auto cfg = settings.LoadConfig();
    const std::string window = QueryValue(r, "window");
    double zoom = 1;
    if (!window.empty() && cfg->windows) {
      // An unknown window, or a stored zoom of 0 or less, leaves the answer at 1.
      if (auto it = cfg->windows->find(window); it != cfg->windows->end() && it->second.cssZoom > 0) {
        zoom = it->second.cssZoom;
      }
    }
    jsonResponse(w, ojson{{"cssZoom", zoom}, {"fontSize", cfg->fontSize}, {"fontBold", cfg->fontBold}});
  };
}

Handler handlePatchZoom(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto req = decodeJSON<ZoomRequest>(w, r);
    if (!req) return;
    if (req->window.empty()) req->window = "main";
    auto saved = settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      // Indexing adds the window when it has no entry yet. The handler sets no range of its own; a
      // stored 0 reads back as 1 from handleGetZoom.
      EnsureWindows(c)[req->window].cssZoom = req->cssZoom;
      return {};
    });
    if (!saved) return httpError(w, "Failed to save zoom: " + saved.error(), 500);
    jsonResponse(w, ojson{{"cssZoom", req->cssZoom}});
  };
}

Handler handleGetWindowDefaults(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    const std::string window = QueryValue(r, "window");
    if (window.empty()) return httpError(w, "window query param required", 400);
    // The temporary shared pointer lives until the whole statement ends, which keeps the Config
    // alive during the call.
    jsonResponse(w, windowDefaults(*settings.LoadConfig(), window, QueryValue(r, "availWidth"),
                                   QueryValue(r, "availHeight")));
  };
}

Handler handleWindowFactoryReset(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto req = decodeJSON<FactoryResetRequest>(w, r);
    if (!req) return;
    if (req->window.empty()) return httpError(w, "window is required", 400);
    int width = req->width, height = req->height;
    // One bad dimension discards both: a request for 900 by 0 gets the fitted size of that window,
    // not a width of 900.
    if (width < 1 || height < 1) std::tie(width, height) = config::FittedSize(req->window, 0, 0);
    auto saved = settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      // The whole record is replaced, so the window's position and stored zoom are reset along
      // with its size.
      EnsureWindows(c)[req->window] = config::WindowGeometry{0, 0, width, height, 0};
      return {};
    });
    if (!saved) return httpError(w, "Failed to save: " + saved.error(), 500);
    jsonResponse(w, ojson{{"success", true}, {"width", width}, {"height", height}});
  };
}

Handler handleDirectoryDialog() {
  return [](Response& w, Request& r) {
    auto req = decodeJSON<DirectoryDialogRequest>(w, r);
    if (!req) return;
    if (req->title.empty()) req->title = "Select Directory";
    auto chosen = openDirectoryDialogPlatform(req->title, r.stop);
    // A failure carries an "error" key. A cancelled dialog arrives as an empty path and gives
    // success false without that key, which lets the client tell the two apart.
    if (!chosen) {
      jsonResponse(w, ojson{{"success", false}, {"path", ""}, {"error", chosen.error()}});
      return;
    }
    jsonResponse(w, ojson{{"success", !chosen->empty()}, {"path", *chosen}});
  };
}

}  // namespace velt::app
