// How the composition root installs this area: its component, its log-change
// subscriptions, its tasks and its route rows.
#include "app/areas.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "app/app.h"
#include "app/desktop/shell_files.h"
#include "app/log.h"
#include "app/routes.h"
#include "app/sprints/sprint_component.h"
#include "app/sprints/sprint_handlers.h"
#include "app/web/request_io.h"
#include "model/text.h"
#include "sprints/events.h"
#include "sprints/export.h"

namespace velt::app {

namespace {

// ---- request records ----

struct KeyRequest {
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

struct PreferencesRequest {
  std::optional<std::vector<std::string>> preferences;
  std::optional<bool> remindersEnabled;
};
void from_json(const json& j, PreferencesRequest& r) {
  RequireObject(j, "EventPreferencesPutRequest");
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
  return [f = std::move(f)](config::Config& c) -> std::expected<void, std::string> {
    f(c);
    return {};
  };
}

void Refuse(Response& w, const sprints::Refusal& r) { httpError(w, r.text, r.status); }

SprintComponent& Component(App& app) { return static_cast<SprintComponent&>(*app.sprints); }

}  // namespace

// ---- handlers ----

Handler handleGetSprintSettings(App& app) {
  return [&app](Response& w, Request&) {
    auto cfg = app.settings.LoadConfig();
    std::string station;
    int addl = 0;
    {
      util::ReaderLock lk(app.logBook.logMu);
      station = app.logBook.logFile.SprintBonusStation;
      addl = app.logBook.logFile.SprintAddlBonusPoints;
    }
    jsonResponse(w, ToJSON(sprints::sprintSettingsForDisplay(cfg.get(), station, addl)));
  };
}

Handler handleSaveSprintSettings(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<SettingsRequest>(w, r);
    if (!req) return;
    // The settings first: a refused save leaves the log as it was.
    if (auto saved = app.settings.UpdateConfig(Always([&](config::Config& c) { sprints::applySprintPointSettings(c, req->s); }));
        !saved) {
      httpError(w, "Failed to save settings: " + saved.error(), 500);
      return;
    }
    {
      util::WriterLock lk(app.logBook.logMu);
      app.logBook.logFile.SprintBonusStation = req->s.BonusStationCallsign;
      app.logBook.logFile.SprintAddlBonusPoints = req->s.AdditionalBonusPoints;
      app.logBook.logFile.Modified = true;
      ++app.logBook.logEdits;
    }
    app.stats.statsPoke.Offer();
    jsonResponse(w, ordered_json{{"success", true}, {"message", "Sprint settings saved successfully"}});
  };
}

Handler handleGetActiveSprint(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(app.GetActiveSprint())); };
}

Handler handleSprintState(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(Component(app).State())); };
}

Handler handleSprintJoin(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<JoinRequest>(w, r);
    if (!req) return;
    if (auto refused = sprints::checkJoinType(req->sprintType)) return Refuse(w, *refused);
    auto& c = Component(app);
    if (auto joined = c.lifecycle().JoinSprint(req->sprintType); !joined) {
      httpError(w, joined.error(), 500);
      return;
    }
    jsonResponse(w, ToJSON(c.State()));
  };
}

Handler handleSprintLeave(App& app) {
  return [&app](Response& w, Request&) {
    auto& c = Component(app);
    if (auto left = c.lifecycle().LeaveSprint(); !left) {
      httpError(w, left.error(), 500);
      return;
    }
    jsonResponse(w, ToJSON(c.State()));
  };
}

Handler handleSprintQSOs(App& app) {
  return [&app](Response& w, Request& r) { jsonResponse(w, Component(app).SprintQSOs(QueryValue(r, "operator"))); };
}

Handler handleGetSprintViewState(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ordered_json{{"active", app.sprints->GetSprintViewActive()}}); };
}

Handler handleSetSprintViewState(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<ViewStateRequest>(w, r);
    if (!req) return;
    jsonResponse(w, ordered_json{{"active", Component(app).SetSprintViewActive(req->active)}});
  };
}

Handler handleSprintDismissNotice(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<KeyRequest>(w, r);
    if (!req) return;
    auto key = sprints::noticeKeyFrom(req->key);
    if (!key) return httpError(w, key.error(), 400);
    if (!app.settings.LoadConfig()) return httpError(w, "config not initialized", 500);
    if (auto saved = app.settings.UpdateConfig(Always([&](config::Config& c) { sprints::dismissNoticeChange(c, *key); }));
        !saved) {
      return httpError(w, "failed to dismiss notice: " + saved.error(), 500);
    }
    jsonResponse(w, ordered_json{{"ok", true}});
  };
}

static void ReplyDismissed(Response& w, App& app) {
  auto cfg = app.settings.LoadConfig();
  jsonResponse(w, ToJSON(sprints::buildDismissedNoticesResponse(cfg.get(), Component(app).NowSec())));
}

Handler handleListDismissedNotices(App& app) {
  return [&app](Response& w, Request&) { ReplyDismissed(w, app); };
}

Handler handleSprintRestoreNotice(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<KeyRequest>(w, r);
    if (!req) return;
    auto key = sprints::noticeKeyFrom(req->key);
    if (!key) return httpError(w, key.error(), 400);
    if (!app.settings.LoadConfig()) return httpError(w, "config not initialized", 500);
    if (auto saved = app.settings.UpdateConfig(Always([&](config::Config& c) { sprints::restoreNoticeChange(c, *key); }));
        !saved) {
      return httpError(w, "failed to restore notice: " + saved.error(), 500);
    }
    ReplyDismissed(w, app);
  };
}

Handler handleSprintForgetExpired(App& app) {
  return [&app](Response& w, Request&) {
    if (!app.settings.LoadConfig()) return httpError(w, "config not initialized", 500);
    const auto now = Component(app).NowSec();
    if (auto saved = app.settings.UpdateConfig(Always([&](config::Config& c) { sprints::forgetExpiredChange(c, now); }));
        !saved) {
      return httpError(w, "failed to forget expired notices: " + saved.error(), 500);
    }
    ReplyDismissed(w, app);
  };
}

Handler handleSprintExport(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<ExportRequest>(w, r);
    if (!req) return;
    auto done = Component(app).Export(req->sprintKey, req->path);
    if (!done) return Refuse(w, done.error());
    jsonResponse(w, sprints::exportResponseJSON(done->first, done->second));
  };
}

Handler handleSprintSubmitList(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, ToJSON(Component(app).SubmitList())); };
}

Handler handleSprintBonusStation(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<BonusStationRequest>(w, r);
    if (!req) return;
    auto score = Component(app).BonusStation(model::Trim(req->sprintKey), req->call);
    if (!score) return Refuse(w, score.error());
    jsonResponse(w, ToJSON(*score));
  };
}

Handler handleOpenSprintFolder(App& app) {
  return [&app](Response& w, Request&) {
    std::string dir = Component(app).sprintDir();
    std::error_code ec;
    if (auto abs = std::filesystem::absolute(dir, ec); !ec) dir = abs.string();
    if (auto made = sprints::makeDirs(dir); !made) return httpError(w, "Could not create folder: " + made.error(), 500);
    if (auto opened = openFileWithSystem(dir); !opened)
      return httpError(w, "Could not open folder: " + opened.error(), 500);
    jsonResponse(w, ordered_json{{"success", true}, {"filePath", dir}});
  };
}

Handler handleSprintBackfill(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<BackfillRequest>(w, r);
    if (!req) return;
    auto out = Component(app).Backfill(req->mode);
    if (!out.saveError.empty()) return httpError(w, out.saveError, 500);
    jsonResponse(w, ToJSON(out.counts));
  };
}

Handler handleSprintHistory(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, Component(app).History()); };
}

Handler handleGetEventPreferences(App& app) {
  return [&app](Response& w, Request&) {
    auto cfg = app.settings.LoadConfig();
    jsonResponse(w, sprints::eventPreferencesJSON(cfg.get()));
  };
}

Handler handlePutEventPreferences(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<PreferencesRequest>(w, r);
    if (!req) return;
    if (req->preferences) {
      auto split = sprints::splitCatalogIDs(*req->preferences);
      if (!split.dropped.empty()) Logf("{}", sprints::droppedIDsLogLine(split.dropped));
    }
    auto saved = app.settings.UpdateConfig(Always(
        [&](config::Config& c) { sprints::applyEventPreferences(c, req->preferences, req->remindersEnabled); }));
    if (!saved) {
      Logf("save event preferences: {}", saved.error());
      return httpError(w, "Failed to save event preferences: " + saved.error(), 500);
    }
    app.spotRefresh.Request();
    jsonResponse(w, ordered_json{{"ok", true}});
  };
}

Handler handleGetUpcomingEvents(App& app) {
  return [&app](Response& w, Request&) {
    auto cfg = app.settings.LoadConfig();
    jsonResponse(w, sprints::ToJSON(sprints::GetUpcomingEvents(cfg.get(), Component(app).NowSec())));
  };
}

Handler handleGetAllUpcomingEvents(App& app) {
  return [&app](Response& w, Request&) {
    auto cfg = app.settings.LoadConfig();
    jsonResponse(w, sprints::ToJSON(sprints::GetAllUpcomingEvents(cfg.get(), Component(app).NowSec())));
  };
}

Handler handleDismissEventReminder(App& app) {
  return [&app](Response& w, Request& r) {
    auto req = decodeJSON<ReminderDismissRequest>(w, r);
    if (!req) return;
    auto saved =
        app.settings.UpdateConfig([&](config::Config& c) { return sprints::dismissReminderChange(c, req->occurrenceKey); });
    if (!saved) {
      Logf("dismiss event reminder: {}", saved.error());
      return httpError(w, "failed to dismiss reminder: " + saved.error(), 500);
    }
    jsonResponse(w, ordered_json{{"ok", true}});
  };
}

void InstallSprints(App& app) { app.sprints = std::make_unique<SprintComponent>(app); }

void WireSprintsLogChanges(App&) {}

void StartSprintsTasks(App& app, OneShot&, bool) {
  app.tasks.Go("sprint-scheduler", [&app](std::stop_token st) { app.sprints->RunSprintScheduler(std::move(st)); });
  app.tasks.Go("sprint-notice-scheduler",
               [&app](std::stop_token st) { app.sprints->RunSprintNoticeScheduler(std::move(st)); });
}

}  // namespace velt::app
