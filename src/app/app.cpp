#include "app/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <shared_mutex>
#include <fstream>
#include <sstream>

#include "app/areas.h"
#include "app/log.h"
#include "app/logfiles/log_files.h"
#include "app/logbook/qso_hooks.h"
#include "util/files.h"
#include "util/json_text.h"

namespace velt::app {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- events

bool OneShot::Close() {
  std::vector<std::function<void()>> fns;
  {
    util::MutexLock lk(mu_);
    if (closed_) return false;
    closed_ = true;
    fns.swap(onClose_);
  }
  cv_.notify_all();
  for (auto& f : fns) f();
  return true;
}

bool OneShot::Closed() const {
  util::MutexLock lk(mu_);
  return closed_;
}

void OneShot::Wait() const {
  util::MutexLock lk(mu_);
  cv_.wait(lk, [&]() REQUIRES(mu_) { return closed_; });
}

bool OneShot::WaitFor(std::chrono::milliseconds d) const {
  util::MutexLock lk(mu_);
  return cv_.wait_for(lk, d, [&]() REQUIRES(mu_) { return closed_; });
}

void OneShot::OnClose(std::function<void()> f) {
  {
    util::MutexLock lk(mu_);
    if (!closed_) {
      onClose_.push_back(std::move(f));
      return;
    }
  }
  f();
}

void Poke::Offer() {
  {
    util::MutexLock lk(mu_);
    pending_ = true;
  }
  cv_.notify_all();
}

bool Poke::Wait(std::stop_token stop) {
  util::MutexLock lk(mu_);
  if (!cv_.wait(lk, stop, [&]() REQUIRES(mu_) { return pending_; })) return false;
  pending_ = false;
  return true;
}

bool Poke::TryTake() {
  util::MutexLock lk(mu_);
  return std::exchange(pending_, false);
}

// ---------------------------------------------------------------- App

App::App(std::string bootID)
    : wsHub(std::move(bootID)), radio(std::make_unique<NullRadioService>()) {}

App::~App() {
  // The tasks and the file watcher use the state below: they end first.
  tasks.StopAndJoin();
  stopFileWatcher(*this);
  // The team session and outbox threads call back into the log and the hub.
  teams.reset();
}

std::string App::GetFilePath() const {
  std::shared_lock lk(logMu);
  return logFile.FilePath;
}

int App::currentQSOCount() const {
  std::shared_lock lk(logMu);
  return static_cast<int>(logFile.QSOs.size());
}



std::unique_ptr<App> NewApp() {
  std::unique_ptr<App> app(new App(config::NewID()));
  app->logFile = model::NewLogFile();
  // The clock tells the windows and the sprint scheduler when its anchor moves.
  app->clock.SetBroadcaster([hub = &app->wsHub](std::string_view type, const nlohmann::ordered_json& payload) {
    hub->Broadcast(type, payload);
  });
  app->clock.OnAnchorMoved([app = app.get()] {
    if (app->sprints) app->sprints->AnchorMoved();
  });
  app->keptCounts = std::make_unique<KeptCounts>(*app);
  // The subsystem areas, each installed by its own folder.
  InstallSprints(*app);
  InstallTeams(*app);
  InstallAwards(*app);
  InstallSpots(*app);
  InstallRadio(*app);
  app->initMembership();
  InstallRoster(*app);

  app->settings.FindFolders();
  // The settings path: the environment, beside the program, the home folder,
  // the redirect files, else a first run at the home folder's default.
  const std::string configPath = app->settings.FindConfigPath();
  app->settings.PublishStartPaths(configPath);

  if (!app->settings.homeDir.empty()) {
    app->journalDir = (fs::path(app->settings.homeDir) / ".veltlogger").string();
    std::error_code ec;
    fs::create_directories(app->journalDir, ec);
    if (!ec) ::chmod(app->journalDir.c_str(), 0700);
  }

  app->settings.LoadAtStart(configPath);

  // Start-up goes on whatever the old sessions hold.
  try {
    app->pruneSessions();
  } catch (const std::exception& e) {
    Logf("journal: pruning old sessions failed: {}", e.what());
  }
  app->migrateLegacyQRZPasswordFile();
  return app;
}

}  // namespace velt::app

// ---------------------------------------------------------------- composition

namespace velt::app {

using ordered_json = nlohmann::ordered_json;

void App::WireLogChanges() {
  // The windows learn of every change first, in the order the changes were made.
  logChanges.Subscribe([this](const LogChange& c) {
    ordered_json j;
    const int index = c.rows.empty() ? 0 : c.rows.front();
    switch (c.kind) {
      case LogChange::Kind::kAdded:
        j["qso"] = c.qso ? ToJSON(*c.qso) : ordered_json();
        j["index"] = index;
        break;
      case LogChange::Kind::kUpdated:
        j["index"] = index;
        j["qso"] = c.qso ? ToJSON(*c.qso) : ordered_json();
        break;
      case LogChange::Kind::kDeleted:
      case LogChange::Kind::kReverted:
        j["index"] = index;
        break;
    }
    j["logGen"] = c.logGen;
    j["qsoCount"] = c.qsoCount;
    static constexpr const char* kTypes[] = {"qso-added", "qso-updated", "qso-deleted", "qso-reverted"};
    wsHub.Broadcast(kTypes[static_cast<int>(c.kind)], j);
  });
  logChanges.Subscribe([this](const LogChange& c) {
    keptCounts->Apply(c);
    statsPoke.Offer();
  });
  logChanges.Subscribe([this](const LogChange& c) {
    if (!c.saveWanted) return;
    bool teamLog = false;
    {
      std::shared_lock lk(logMu);
      teamLog = logFile.TeamLog;
    }
    if (teamLog || settings.LoadConfig()->immediateSaveQso) saver.Request();
  });
  logChanges.Subscribe([this](const LogChange&) { spotRefresh.Request(); });
  WireSprintsLogChanges(*this);
  WireAwardsLogChanges(*this);
  WireSpotsLogChanges(*this);
  WireTeamsLogChanges(*this);
  WireRadioLogChanges(*this);
  WireRosterLogChanges(*this);
}

void App::saveAfterChange() {
  SaveResult r = SaveADIFFile(*this, false, true);
  if (r.unchanged) return;
  if (r.success) {
    wsHub.Broadcast("log-saved", ordered_json{{"filePath", r.filePath}, {"qsoCount", r.qsoCount}, {"silent", true}});
  } else if (r.staleFile) {
    Logf("immediate-save: stale file detected, broadcasting file-changed-on-disk");
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    wsHub.Broadcast("file-changed-on-disk", ordered_json{{"filePath", GetFilePath()}, {"modTime", FormatRFC3339(now)}});
  } else {
    Logf("immediate-save failed: {}", r.message);
  }
}

void App::refreshSpots() { spots->refreshSkimmerFromMemory(); }

void App::StartTasks(OneShot& shutdown, bool e2e) {
  tasks.Go("log-saver", [this](std::stop_token st) { saver.Run(st); });
  tasks.Go("skimmer-refresh", [this](std::stop_token st) { spotRefresh.Run(st); });
  tasks.Go("stats-coalescer", [this](std::stop_token st) { RunStatsCoalescer(st); });
  StartSprintsTasks(*this, shutdown, e2e);
  StartAwardsTasks(*this, shutdown, e2e);
  StartSpotsTasks(*this, shutdown, e2e);
  StartTeamsTasks(*this, shutdown, e2e);
  StartRadioTasks(*this, shutdown, e2e);
  StartRosterTasks(*this, shutdown, e2e);
  if (e2e) return;
  if (settings.LoadConfig()->checkForUpdates) {
    tasks.Go("update-check", [this, &shutdown](std::stop_token) {
      do {
        checkForAppUpdate();
      } while (!shutdown.WaitFor(std::chrono::minutes(30)));
    });
  }
  tasks.Go("membership-refresh", [this, &shutdown](std::stop_token) { RunMembershipRefresh(shutdown); });
}

}  // namespace velt::app
