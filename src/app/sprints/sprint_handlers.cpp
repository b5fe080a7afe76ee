// The sprint and event handlers.
#include "app/sprints/sprint_handlers.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "app/web/shell_files.h"
#include "app/log.h"
#include "app/logbook/qso_hooks.h"
#include "app/logbook/qso_rows.h"
#include "app/settings/settings_component.h"
#include "app/sprints/sprint_component.h"
#include "app/web/request_io.h"
#include "model/text.h"
#include "sprints/events.h"
#include "sprints/export.h"

namespace velt::app {

namespace {

// ---- request records ----

struct KeyRequest {
  // Raw client text. Both handlers that take this record pass it through noticeKeyFrom and use
  // only the key that returns.
  std::string key;
};
void from_json(const json& j, KeyRequest& r) {
  RequireObject(j, "SprintNoticeKeyRequest");
  ReadKey(j, "key", r.key);
}

struct JoinRequest {
  std::string sprintType;
};
void from_json(const json& j, JoinRequest& r) {
  RequireObject(j, "SprintJoinRequest");
  ReadKey(j, "sprintType", r.sprintType);
}

struct ExportRequest {
  std::string sprintKey, path;
};
void from_json(const json& j, ExportRequest& r) {
  RequireObject(j, "SprintExportRequest");
  ReadKey(j, "sprintKey", r.sprintKey);
  ReadKey(j, "path", r.path);
}

struct BonusStationRequest {
  std::string sprintKey, call;
};
void from_json(const json& j, BonusStationRequest& r) {
  RequireObject(j, "SprintBonusStationRequest");
  ReadKey(j, "sprintKey", r.sprintKey);
  ReadKey(j, "call", r.call);
}

struct ViewStateRequest {
  bool active = false;
};
void from_json(const json& j, ViewStateRequest& r) {
  RequireObject(j, "SprintViewStateRequest");
  ReadKey(j, "active", r.active);
}

struct BackfillRequest {
  std::string mode;
};
void from_json(const json& j, BackfillRequest& r) {
  RequireObject(j, "SprintBackfillRequest");
  ReadKey(j, "mode", r.mode);
}

// The wrapper gives the body a type of this namespace, so the JSON library finds the from_json
// below by argument-dependent lookup. An overload declared here for sprints::SprintSettings itself
// would not be found that way.
struct SettingsRequest {
  sprints::SprintSettings s;
};
void from_json(const json& j, SettingsRequest& r) {
  RequireObject(j, "SprintSettings");
  ReadKey(j, "bonusStationCallsign", r.s.BonusStationCallsign);
  ReadKey(j, "additionalBonusPoints", r.s.AdditionalBonusPoints);
  ReadKey(j, "kestrelPtsPerBand", r.s.KestrelPtsPerBand);
  ReadKey(j, "ospreyPtsPerBand", r.s.OspreyPtsPerBand);
  ReadKey(j, "falconPtsPerBand", r.s.FalconPtsPerBand);
  ReadKey(j, "bonusStationPtsPerBand", r.s.BonusStationPtsPerBand);
}

// An empty optional means the client left that part out, which is different from sending an empty
// value. Both go to SaveEventPreferences as they are.
struct PreferencesRequest {
  std::optional<std::vector<std::string>> preferences;
  std::optional<bool> remindersEnabled;
};
void from_json(const json& j, PreferencesRequest& r) {
  RequireObject(j, "EventPreferencesPutRequest");
  // An absent key and an explicit null both leave the optional empty, while {"preferences": []}
  // fills it with an empty list. Without this test the two cases would merge, and a request that
  // only flips the reminder switch would also carry an empty list.
  if (const json* p = FindKey(j, "preferences"); p && !p->is_null()) {
    std::vector<std::string> ids;
    ReadKey(j, "preferences", ids);
    r.preferences = std::move(ids);
  }
  ReadKey(j, "remindersEnabled", r.remindersEnabled);
}

struct ReminderDismissRequest {
  std::string occurrenceKey;
};
void from_json(const json& j, ReminderDismissRequest& r) {
  RequireObject(j, "EventReminderDismissRequest");
  ReadKey(j, "occurrenceKey", r.occurrenceKey);
}

// A settings change that cannot fail.
sprints::ConfigChange Always(std::function<void(config::Config&)> f) {
  // Wraps an edit that returns nothing into a change that reports success, so an error from
  // UpdateConfig cannot come from the edit itself. The closure owns f, but whatever f captured by
  // reference must still be alive when the change runs.
  return [f = std::move(f)](config::Config& c) -> std::expected<void, std::string> {
    f(c);
    return {};
  };
}

// Text and status both come from the refusal, so the code that refuses picks the HTTP status, such
// as 404 for a key that names no occurrence.
void Refuse(Response& w, const sprints::Refusal& r) { httpError(w, r.text, r.status); }

}  // namespace

// ---- handlers ----

Handler handleGetSprintSettings(SprintComponent& component) {
  return [&component](Response& w, Request&) { jsonResponse(w, ToJSON(component.SprintSettingsForDisplay())); };
}

Handler handleSaveSprintSettings(SprintComponent& component) {
  return [&component](Response& w, Request& r) {
    auto req = decodeJSON<SettingsRequest>(w, r);
    // Handlers that read a body stop here on an empty result and write nothing to w themselves,
    // because decodeJSON was given w. Nothing has been changed at this point.
    if (!req) return;
    if (auto saved = component.SaveSprintSettings(req->s); !saved) {
      httpError(w, "Failed to save settings: " + saved.error(), 500);
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"message", "Sprint settings saved successfully"}});
  };
}

Handler handleGetActiveSprint(SprintComponent& component) {
  return [&component](Response& w, Request&) { jsonResponse(w, ToJSON(component.GetActiveSprint())); };
}

Handler handleSprintState(SprintComponent& component) {
  return [&component](Response& w, Request&) { jsonResponse(w, ToJSON(component.State())); };
}

Handler handleSprintJoin(SprintComponent& component) {
  return [&component](Response& w, Request& r) {
    auto req = decodeJSON<JoinRequest>(w, r);
    if (!req) return;
    // A filled result is the refusal, an empty one means the type may be joined. Checking before
    // the lifecycle is called lets a bad type answer with the refusal's own status, while a
    // failure during the join below answers 500.
    if (auto refused = sprints::checkJoinType(req->sprintType)) return Refuse(w, *refused);
    // Goes to the lifecycle and not to the component's own JoinSprint, whose result has no value
    // on success: the reply needs joined->kept.
    auto joined = component.lifecycle().JoinSprint(req->sprintType);
    if (!joined) {
      httpError(w, joined.error(), 500);
      return;
    }
    // State is read after the join so that the panel in the reply already reflects it. WriteKept
    // adds to this same object, so it has to run before the response is written.
    auto state = ToJSON(component.State());
    model::WriteKept(state, joined->kept);
    jsonResponse(w, state);
  };
}

Handler handleSprintLeave(SprintComponent& component) {
  return [&component](Response& w, Request&) {
    // The error is the only thing taken from the result. On success the client gets the panel as
    // it stands after leaving, so it needs no second request.
    if (auto left = component.lifecycle().LeaveSprint(); !left) {
      httpError(w, left.error(), 500);
      return;
    }
    jsonResponse(w, ToJSON(component.State()));
  };
}

Handler handleSprintQSOs(SprintComponent& component) {
  return [&component](Response& w, Request& r) { jsonResponse(w, component.SprintQSOs(QueryValue(r, "operator"))); };
}

Handler handleGetSprintViewState(SprintComponent& component) {
  return [&component](Response& w, Request&) { jsonResponse(w, ordered_json{{"active", component.GetSprintViewActive()}}); };
}

Handler handleSetSprintViewState(SprintComponent& component) {
  return [&component](Response& w, Request& r) {
    auto req = decodeJSON<ViewStateRequest>(w, r);
    if (!req) return;
    // Replies with the value the component returns, not with the flag from the request.
    jsonResponse(w, ordered_json{{"active", component.SetSprintViewActive(req->active)}});
  };
}

Handler handleSprintDismissNotice(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto req = decodeJSON<KeyRequest>(w, r);
    if (!req) return;
    auto key = sprints::noticeKeyFrom(req->key);
    if (!key) return httpError(w, key.error(), 400);
    // Only tests that a config is loaded; the pointer is dropped, and the edit works on the config
    // that UpdateConfig hands to it.
    if (!settings.LoadConfig()) return httpError(w, "config not initialized", 500);
    // The edit captures key by reference, which holds because it is used within this call, while
    // key is still in scope.
    if (auto saved = settings.UpdateConfig(Always([&](config::Config& c) { sprints::dismissNoticeChange(c, *key); }));
        !saved) {
      return httpError(w, "failed to dismiss notice: " + saved.error(), 500);
    }
    jsonResponse(w, ordered_json{{"ok", true}});
  };
}

// Shared by the list, restore and forget handlers. It loads the config anew, so after an update
// the reply is built from what the settings hold then, not from a copy taken before the edit. The
// local cfg holds the config while the raw pointer is in use.
static void ReplyDismissed(Response& w, SprintComponent& component, Settings& settings) {
  auto cfg = settings.LoadConfig();
  jsonResponse(w, ToJSON(sprints::buildDismissedNoticesResponse(cfg.get(), component.NowSec())));
}

Handler handleListDismissedNotices(SprintComponent& component, Settings& settings) {
  return [&component, &settings](Response& w, Request&) { ReplyDismissed(w, component, settings); };
}

// Runs the same checks in the same order as the dismissal: 400 for a bad key, 500 without a
// config, 500 for a failed save. It differs in its reply, which is the remaining list instead of a
// plain ok.
Handler handleSprintRestoreNotice(SprintComponent& component, Settings& settings) {
  return [&component, &settings](Response& w, Request& r) {
    auto req = decodeJSON<KeyRequest>(w, r);
    if (!req) return;
    auto key = sprints::noticeKeyFrom(req->key);
    if (!key) return httpError(w, key.error(), 400);
    if (!settings.LoadConfig()) return httpError(w, "config not initialized", 500);
    if (auto saved = settings.UpdateConfig(Always([&](config::Config& c) { sprints::restoreNoticeChange(c, *key); }));
        !saved) {
      return httpError(w, "failed to restore notice: " + saved.error(), 500);
    }
    ReplyDismissed(w, component, settings);
  };
}

Handler handleSprintForgetExpired(SprintComponent& component, Settings& settings) {
  return [&component, &settings](Response& w, Request&) {
    if (!settings.LoadConfig()) return httpError(w, "config not initialized", 500);
    // Read once before the update, so the whole edit works with one instant. ReplyDismissed reads
    // the clock again, so the list may be built for a slightly later second.
    const auto now = component.NowSec();
    if (auto saved = settings.UpdateConfig(Always([&](config::Config& c) { sprints::forgetExpiredChange(c, now); }));
        !saved) {
      return httpError(w, "failed to forget expired notices: " + saved.error(), 500);
    }
    ReplyDismissed(w, component, settings);
  };
}

Handler handleSprintExport(SprintComponent& component) {
  return [&component](Response& w, Request& r) {
    auto req = decodeJSON<ExportRequest>(w, r);
    if (!req) return;
    auto done = component.Export(req->sprintKey, req->path);
    if (!done) return Refuse(w, done.error());
    jsonResponse(w, sprints::exportResponseJSON(done->first, done->second));
  };
}

Handler handleSprintSubmitList(SprintComponent& component) {
  return [&component](Response& w, Request&) { jsonResponse(w, ToJSON(component.SubmitList())); };
}

Handler handleSprintBonusStation(SprintComponent& component) {
  return [&component](Response& w, Request& r) {
    auto req = decodeJSON<BonusStationRequest>(w, r);
    if (!req) return;
    // Only the key is trimmed, so " abc " is looked up as "abc"; the call sign goes on as the
    // client sent it.
    auto score = component.BonusStation(model::Trim(req->sprintKey), req->call);
    if (!score) return Refuse(w, score.error());
    jsonResponse(w, ToJSON(*score));
  };
}

Handler handleOpenSprintFolder(SprintComponent& component) {
  return [&component](Response& w, Request& r) {
    std::string dir = component.sprintDir();
    std::error_code ec;
    // The error_code overload reports failure without throwing, and dir then keeps its earlier
    // value. With /home/op as the working directory, "Sprints" becomes "/home/op/Sprints", which
    // is also the path the client gets back.
    if (auto abs = std::filesystem::absolute(dir, ec); !ec) dir = abs.string();
    // The folder may not exist yet, so it is made before the attempt to open it. A failure here
    // ends the request without opening anything.
    if (auto made = sprints::makeDirs(dir); !made) return httpError(w, "Could not create folder: " + made.error(), 500);
    // The callback holds its own copy of dir, so it does not depend on this handler's locals. It
    // answers through the response passed to it, which hides the outer w.
    replyAfterOpening(w, r, dir, [dir](Response& w, const std::expected<void, std::string>& opened) {
      if (!opened) return httpError(w, "Could not open folder: " + opened.error(), 500);
      jsonResponse(w, ordered_json{{"success", true}, {"filePath", dir}});
    });
  };
}

Handler handleSprintBackfill(SprintComponent& component) {
  return [&component](Response& w, Request& r) {
    auto req = decodeJSON<BackfillRequest>(w, r);
    if (!req) return;
    auto out = component.Backfill(req->mode);
    // The save follows the tagging, so a 500 here does not mean the open log is unchanged. The
    // counts are left out of this reply. With the error "disk full" and a warning "W" the text is
    // "disk full W"; without a warning it is just "disk full".
    if (!out.saveError.empty()) {
      const std::string notKept = model::NotKeptWarning(out.kept);
      return httpError(w, notKept.empty() ? out.saveError : out.saveError + " " + notKept, 500);
    }
    // Reached when the log was saved or when the pass changed nothing.
    auto reply = ToJSON(out.counts);
    model::WriteKept(reply, out.kept);
    jsonResponse(w, reply);
  };
}

Handler handleSprintHistory(SprintComponent& component) {
  return [&component](Response& w, Request&) { jsonResponse(w, component.History()); };
}

Handler handleGetEventPreferences(Settings& settings) {
  return [&settings](Response& w, Request&) {
    auto cfg = settings.LoadConfig();
    jsonResponse(w, sprints::eventPreferencesJSON(cfg.get()));
  };
}

Handler handlePutEventPreferences(SprintComponent& component) {
  return [&component](Response& w, Request& r) {
    auto req = decodeJSON<PreferencesRequest>(w, r);
    if (!req) return;
    if (req->preferences) {
      // The split serves only the log line about dropped IDs; the list saved below is the one the
      // client sent. An absent list skips this step.
      auto split = sprints::splitCatalogIDs(*req->preferences);
      if (!split.dropped.empty()) Logf("{}", sprints::droppedIDsLogLine(split.dropped));
    }
    if (auto saved = component.SaveEventPreferences(req->preferences, req->remindersEnabled); !saved) {
      Logf("save event preferences: {}", saved.error());
      return httpError(w, "Failed to save event preferences: " + saved.error(), 500);
    }
    jsonResponse(w, ordered_json{{"ok", true}});
  };
}

Handler handleGetUpcomingEvents(SprintComponent& component, Settings& settings) {
  return [&component, &settings](Response& w, Request&) {
    auto cfg = settings.LoadConfig();
    jsonResponse(w, sprints::ToJSON(sprints::GetUpcomingEvents(cfg.get(), component.NowSec())));
  };
}

Handler handleGetAllUpcomingEvents(SprintComponent& component, Settings& settings) {
  return [&component, &settings](Response& w, Request&) {
    auto cfg = settings.LoadConfig();
    jsonResponse(w, sprints::ToJSON(sprints::GetAllUpcomingEvents(cfg.get(), component.NowSec())));
  };
}

Handler handleDismissEventReminder(Settings& settings) {
  return [&settings](Response& w, Request& r) {
    auto req = decodeJSON<ReminderDismissRequest>(w, r);
    if (!req) return;
    // Not wrapped in Always, because dismissReminderChange returns a result of its own and can
    // refuse the edit. This handler answers any error from the update with 500.
    auto saved =
        settings.UpdateConfig([&](config::Config& c) { return sprints::dismissReminderChange(c, req->occurrenceKey); });
    if (!saved) {
      Logf("dismiss event reminder: {}", saved.error());
      return httpError(w, "failed to dismiss reminder: " + saved.error(), 500);
    }
    jsonResponse(w, ordered_json{{"ok", true}});
  };
}

}  // namespace velt::app
