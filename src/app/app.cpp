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
  logFiles.stopFileWatcher();
  // The team session and outbox threads call back into the log and the hub.
  teams.reset();
}

Config App::GetConfig() const {
  // Config holds its lists and maps by value, so a copy shares nothing.
  return *LoadConfig();
}

std::expected<void, std::string> App::UpdateConfig(
    const std::function<std::expected<void, std::string>(Config&)>& change) {
  if (configLoadFailed) {
    return std::unexpected("settings file is in a failed-load state (" + configLoadError +
                           "); restore from a backup and restart before saving");
  }
  util::MutexLock lk(configWriteMu);
  Config copy = GetConfig();
  if (auto r = change(copy); !r) return r;
  copy.Validate();
  if (!isFirstRun.load()) {
    if (auto r = SaveSettingsFile(configFilePath(), copy); !r) return r;
  }
  config_.store(std::make_shared<const Config>(std::move(copy)));
  return {};
}

std::string App::configFilePath() const {
  auto p = paths_.load();
  return p ? p->configPath : std::string{};
}

std::string App::dataDirectory() const {
  auto p = paths_.load();
  return p ? p->dataDir : std::string{};
}

std::shared_ptr<credstore::Store> App::qrzStore() const {
  auto p = paths_.load();
  return p ? p->qrzCred : nullptr;
}

namespace {
constexpr std::string_view kMemberCacheName = membership::kCacheFileName;
constexpr const char* kSettingsName = "veltlogger-settings.json";

bool Exists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string{};
}

std::string Trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  s.erase(0, s.find_first_not_of(ws));
  auto e = s.find_last_not_of(ws);
  s.erase(e == std::string::npos ? 0 : e + 1);
  return s;
}

// The "configPath" of a redirect file, when usable.
std::optional<std::string> ReadRedirect(const fs::path& file) {
  auto text = util::ReadRegularFile(file.string(), util::kMaxSettingsFileBytes);
  if (!text) {
    if (text.error().kind != util::FileError::Kind::Missing) Logf("settings redirect ignored: {}", text.error().message);
    return std::nullopt;
  }
  auto parsed = util::ParseJSON(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  auto it = j.find("configPath");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string p = it->get<std::string>();
  if (p.empty() || !Exists(p)) return std::nullopt;
  return p;
}

[[noreturn]] void DieDataDir(const std::string& what, const std::string& value, const std::string& err) {
  std::string line = "VELTLOGGER_DATA_DIR=" + GoQuote(value) + " cannot be " + what + ": " + err + "\n";
  std::fputs(line.c_str(), stderr);
  std::exit(2);
}

}  // namespace

std::string App::membershipDBPath() const { return (fs::path(dataDirectory()) / kMemberCacheName).string(); }

std::string App::membershipDBPathForLoad() const {
  std::string p = membershipDBPath();
  if (Exists(p)) return p;
  std::string home = HomeDir();
  if (!home.empty() && Exists(fs::path(home) / kMemberCacheName)) return (fs::path(home) / kMemberCacheName).string();
  return p;
}

void App::AddStartupNotice(std::string notice) {
  util::MutexLock lk(startupNoticesMu);
  startupNotices.push_back(std::move(notice));
}

std::vector<std::string> App::TakeStartupNotices() {
  util::MutexLock lk(startupNoticesMu);
  return std::exchange(startupNotices, {});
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
  app->keptCounts = std::make_unique<KeptCounts>(*app);
  {
    App* a = app.get();
    app->logFiles.SetEnv({.config = [a] { return a->LoadConfig(); },
                          .dataDirectory = [a] { return a->dataDirectory(); },
                          .execDir = [a] { return a->execDir; },
                          .saveAfterChange = [a] { saveAfterChange(*a); }});
  }
  // The subsystem areas, each installed by its own folder.
  InstallSprints(*app);
  InstallTeams(*app);
  InstallAwards(*app);
  InstallSpots(*app);
  InstallRadio(*app);
  app->initMembership();
  InstallRoster(*app);

  {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) app->execDir = exe.parent_path().string();
  }
  app->homeDir = HomeDir();

  // The settings path: the environment, beside the program, the home folder,
  // the redirect files, else a first run at the home folder's default.
  std::string configPath;
  std::string env = Trim(std::getenv("VELTLOGGER_DATA_DIR") ? std::getenv("VELTLOGGER_DATA_DIR") : "");
  if (!env.empty()) {
    std::error_code ec;
    fs::path abs = fs::absolute(env, ec);
    if (ec) DieDataDir("resolved", env, ec.message());
    abs = abs.lexically_normal();
    std::string absText = abs.string();
    if (absText.size() > 1 && absText.back() == '/') absText.pop_back();
    if (!fs::is_directory(absText, ec)) {
      fs::create_directories(absText, ec);
      if (ec || !fs::is_directory(absText)) {
        DieDataDir("created", absText, ec ? ec.message() : "not a directory");
      }
      ::chmod(absText.c_str(), 0700);
    }
    configPath = (fs::path(absText) / kSettingsName).string();
  } else if (!app->execDir.empty() && Exists(fs::path(app->execDir) / "veltlogger-data" / kSettingsName)) {
    configPath = (fs::path(app->execDir) / "veltlogger-data" / kSettingsName).string();
  } else if (!app->homeDir.empty() && Exists(fs::path(app->homeDir) / "veltlogger-data" / kSettingsName)) {
    configPath = (fs::path(app->homeDir) / "veltlogger-data" / kSettingsName).string();
  } else {
    std::optional<std::string> redirected;
    if (!app->homeDir.empty()) {
      redirected = ReadRedirect(fs::path(app->homeDir) / ".veltlogger" / ".veltlogger-redirect.json");
      if (!redirected) redirected = ReadRedirect(fs::path(app->homeDir) / "veltlogger-data" / ".veltlogger-redirect.json");
    }
    if (redirected) {
      configPath = *redirected;
    } else {
      app->isFirstRun.store(true);
      configPath = app->homeDir.empty() ? (fs::path("veltlogger-data") / kSettingsName).string()
                                        : (fs::path(app->homeDir) / "veltlogger-data" / kSettingsName).string();
    }
  }

  auto paths = std::make_shared<PathState>();
  paths->configPath = configPath;
  paths->dataDir = fs::path(configPath).parent_path().string();
  if (auto store = credstore::Store::New(paths->dataDir)) {
    paths->qrzCred = std::make_shared<credstore::Store>(std::move(*store));
  } else {
    Logf("QRZ credential store unavailable: {}", store.error().message);
  }
  app->PublishPaths(paths);

  if (!app->homeDir.empty()) {
    app->journalDir = (fs::path(app->homeDir) / ".veltlogger").string();
    std::error_code ec;
    fs::create_directories(app->journalDir, ec);
    if (!ec) ::chmod(app->journalDir.c_str(), 0700);
  }

  std::expected<Config, std::string> loaded;
  try {
    loaded = LoadSettingsFile(configPath);
  } catch (const std::exception& e) {
    loaded = std::unexpected(std::string(e.what()));
  }
  if (!loaded) {
    Logf("ERROR: settings file at {} could not be parsed: {}", configPath, loaded.error());
    Logf("ERROR: refusing to overwrite the existing file. Restore from a backup and restart.");
    app->configLoadFailed = true;
    app->configLoadError = loaded.error();
    app->config_.store(std::make_shared<const Config>(config::DefaultConfig()));
  } else {
    app->config_.store(std::make_shared<const Config>(std::move(*loaded)));
  }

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
    if (teamLog || LoadConfig()->immediateSaveQso) logFiles.saver.Request();
  });
  logChanges.Subscribe([this](const LogChange&) { spotRefresh.Request(); });
  WireSprintsLogChanges(*this);
  WireAwardsLogChanges(*this);
  WireSpotsLogChanges(*this);
  WireTeamsLogChanges(*this);
  WireRadioLogChanges(*this);
  WireRosterLogChanges(*this);
}

void App::refreshSpots() { spots->refreshSkimmerFromMemory(); }

void App::StartTasks(OneShot& shutdown, bool e2e) {
  tasks.Go("log-saver", [this](std::stop_token st) { logFiles.saver.Run(st); });
  tasks.Go("skimmer-refresh", [this](std::stop_token st) { spotRefresh.Run(st); });
  tasks.Go("stats-coalescer", [this](std::stop_token st) { RunStatsCoalescer(st); });
  StartSprintsTasks(*this, shutdown, e2e);
  StartAwardsTasks(*this, shutdown, e2e);
  StartSpotsTasks(*this, shutdown, e2e);
  StartTeamsTasks(*this, shutdown, e2e);
  StartRadioTasks(*this, shutdown, e2e);
  StartRosterTasks(*this, shutdown, e2e);
  if (e2e) return;
  if (LoadConfig()->checkForUpdates) {
    tasks.Go("update-check", [this, &shutdown](std::stop_token) {
      do {
        checkForAppUpdate();
      } while (!shutdown.WaitFor(std::chrono::minutes(30)));
    });
  }
  tasks.Go("membership-refresh", [this, &shutdown](std::stop_token) { RunMembershipRefresh(shutdown); });
}

}  // namespace velt::app
