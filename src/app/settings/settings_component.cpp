/*
 * Finds the settings file at start, loads it, and afterwards hands out and updates the
 * configuration. FindFolders has to run before FindConfigPath, which searches the folders it sets;
 * the path found then goes to PublishStartPaths and LoadAtStart. Configuration and paths are each
 * published as a whole object, so an update replaces the object instead of editing it in place. A
 * failed load and a first run each set a flag that UpdateConfig checks before it writes to disk.
 */
#include "app/settings/settings_component.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/settings/data_folder.h"
#include "app/log.h"
#include "membership/member_cache.h"
#include "model/text.h"
#include "util/files.h"
#include "util/json_text.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMemberCacheName = membership::kCacheFileName;
constexpr const char* kSettingsName = "veltlogger-settings.json";

// Any stat failure, a denied folder included, reads as "does not exist".
bool PathExists(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

std::string HomeDir() {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string{};
}

// The "configPath" of a redirect file, when usable.
std::optional<std::string> ReadRedirect(const fs::path& file) {
  auto text = util::ReadRegularFile(file.string(), util::kMaxSettingsFileBytes);
  if (!text) {
    // A missing redirect file is the normal case and stays silent; other read errors are logged.
    // Both lead on to the next candidate.
    if (text.error().kind != util::FileError::Kind::Missing) Logf("settings redirect ignored: {}", text.error().message);
    return std::nullopt;
  }
  auto parsed = util::ParseJSON(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  auto it = j.find("configPath");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  std::string p = it->get<std::string>();
  // A redirect whose target is gone is ignored, so the search can go on.
  if (p.empty() || !PathExists(p)) return std::nullopt;
  return p;
}

// Ends the program with status 2, so a bad VELTLOGGER_DATA_DIR never falls back to another folder
// unnoticed.
[[noreturn]] void DieDataDir(const std::string& what, const std::string& value, const std::string& err) {
  std::string line = "VELTLOGGER_DATA_DIR=" + GoQuote(value) + " cannot be " + what + ": " + err + "\n";
  std::fputs(line.c_str(), stderr);
  std::exit(2);
}

}  // namespace

Config Settings::GetConfig() const {
  // Config holds its lists and maps by value, so a copy shares nothing.
  return *LoadConfig();
}

// Runs change on a copy, validates it, saves it and only then publishes it. If change or the save
// fails, the configuration in use stays as it was.
std::expected<void, std::string> Settings::UpdateConfig(
    const std::function<std::expected<void, std::string>(Config&)>& change) {
  // After a failed load the configuration in memory is the defaults, and saving them would
  // overwrite the user's damaged but perhaps recoverable file.
  if (configLoadFailed) {
    return std::unexpected("settings file is in a failed-load state (" + configLoadError +
                           "); restore from a backup and restart before saving");
  }
  // The copy is taken under the lock, so of two updates at once the second starts from the result
  // of the first and loses nothing.
  util::MutexLock lk(configWriteMu);
  Config copy = GetConfig();
  if (auto r = change(copy); !r) return r;
  copy.Validate();
  // During a first run changes live in memory only and no file is written.
  if (!isFirstRun.load()) {
    if (auto r = SaveSettingsFile(configFilePath(), copy); !r) return r;
  }
  config_.store(std::make_shared<const Config>(std::move(copy)));
  return {};
}

// Empty until paths are published. Each getter loads the state anew, so two calls can straddle a
// publish and return values from different states.
std::string Settings::configFilePath() const {
  auto p = paths_.load();
  return p ? p->configPath : std::string{};
}

std::string Settings::dataDirectory() const {
  auto p = paths_.load();
  return p ? p->dataDir : std::string{};
}

// Null before the paths are published and also when the store could not be opened, so callers must
// check.
std::shared_ptr<credstore::Store> Settings::qrzStore() const {
  auto p = paths_.load();
  return p ? p->qrzCred : nullptr;
}

std::string Settings::membershipDBPath() const { return (fs::path(dataDirectory()) / kMemberCacheName).string(); }

// Prefers the cache in the data folder, then one directly in the home folder. With neither present
// it returns the data folder's path, so the result may name a missing file.
std::string Settings::membershipDBPathForLoad() const {
  std::string p = membershipDBPath();
  if (PathExists(p)) return p;
  std::string home = HomeDir();
  if (!home.empty() && PathExists(fs::path(home) / kMemberCacheName)) return (fs::path(home) / kMemberCacheName).string();
  return p;
}

void Settings::AddStartupNotice(std::string notice) {
  util::MutexLock lk(startupNoticesMu);
  startupNotices.push_back(std::move(notice));
}

std::vector<std::string> Settings::TakeStartupNotices() {
  util::MutexLock lk(startupNoticesMu);
  // Taking and emptying under one lock hands each notice to a single caller.
  return std::exchange(startupNotices, {});
}

void Settings::FindFolders() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) execDir = exe.parent_path().string();
  homeDir = HomeDir();
}

// The first match wins: the environment variable, the program's folder, the home folder, then the
// redirect files. Only when all fail is it a first run.
std::string Settings::FindConfigPath() {
  std::string configPath;
  // A value of nothing but blanks counts as unset.
  std::string env = model::AsciiTrim(std::getenv("VELTLOGGER_DATA_DIR") ? std::getenv("VELTLOGGER_DATA_DIR") : "");
  if (!env.empty()) {
    std::error_code ec;
    fs::path abs = fs::absolute(env, ec);
    if (ec) DieDataDir("resolved", env, ec.message());
    abs = abs.lexically_normal();
    std::string absText = abs.string();
    // Normalizing keeps a trailing slash: "/srv/log/" becomes "/srv/log", while the root "/" stays
    // whole.
    if (absText.size() > 1 && absText.back() == '/') absText.pop_back();
    // Only a folder created here is set to mode 0700; an existing one keeps its permissions.
    if (!fs::is_directory(absText, ec)) {
      fs::create_directories(absText, ec);
      if (ec || !fs::is_directory(absText)) {
        DieDataDir("created", absText, ec ? ec.message() : "not a directory");
      }
      ::chmod(absText.c_str(), 0700);
    }
    configPath = (fs::path(absText) / kSettingsName).string();
  } else if (!execDir.empty() && PathExists(fs::path(execDir) / "veltlogger-data" / kSettingsName)) {
    configPath = (fs::path(execDir) / "veltlogger-data" / kSettingsName).string();
  } else if (!homeDir.empty() && PathExists(fs::path(homeDir) / "veltlogger-data" / kSettingsName)) {
    configPath = (fs::path(homeDir) / "veltlogger-data" / kSettingsName).string();
  } else {
    std::optional<std::string> redirected;
    if (!homeDir.empty()) {
      redirected = ReadRedirect(fs::path(homeDir) / ".veltlogger" / ".veltlogger-redirect.json");
      if (!redirected) redirected = ReadRedirect(fs::path(homeDir) / "veltlogger-data" / ".veltlogger-redirect.json");
    }
    if (redirected) {
      configPath = *redirected;
    } else {
      isFirstRun.store(true);
      configPath = homeDir.empty() ? (fs::path("veltlogger-data") / kSettingsName).string()
                                   : (fs::path(homeDir) / "veltlogger-data" / kSettingsName).string();
    }
  }
  return configPath;
}

void Settings::PublishStartPaths(const std::string& configPath) {
  auto paths = std::make_shared<PathState>();
  paths->configPath = configPath;
  // The data folder is derived from the settings path: "/srv/log/veltlogger-settings.json" gives
  // "/srv/log".
  paths->dataDir = fs::path(configPath).parent_path().string();
  if (auto store = credstore::Store::New(paths->dataDir)) {
    paths->qrzCred = std::make_shared<credstore::Store>(std::move(*store));
  } else {
    // A missing store does not stop the start; qrzCred stays null.
    Logf("QRZ credential store unavailable: {}", store.error().message);
  }
  PublishPaths(paths);
}

void Settings::LoadAtStart(const std::string& configPath) {
  std::expected<Config, std::string> loaded;
  // An exception while loading is turned into an ordinary error, so both kinds of failure take the
  // path below.
  try {
    loaded = LoadSettingsFile(configPath);
  } catch (const std::exception& e) {
    loaded = std::unexpected(std::string(e.what()));
  }
  if (!loaded) {
    Logf("ERROR: settings file at {} could not be parsed: {}", configPath, loaded.error());
    Logf("ERROR: refusing to overwrite the existing file. Restore from a backup and restart.");
    configLoadFailed = true;
    configLoadError = loaded.error();
    // Defaults are published so that GetConfig has something to copy, while configLoadFailed keeps
    // them from being saved.
    config_.store(std::make_shared<const Config>(config::DefaultConfig()));
  } else {
    config_.store(std::make_shared<const Config>(std::move(*loaded)));
  }
}

}  // namespace velt::app
