// The settings of the running program: the settings in force (replaced whole
// on each change), where they live (the settings file, the data directory and
// its credential store), the facts of the start-up's settings search, the
// notices queued for the first settings reply and the hooks through which a
// settings write reaches the other parts.
//
// Lock order: relocateMu_ -> qrzCredMu -> configWriteMu (then the desktop's
// single-instance lock, taken by a relocation under configWriteMu). Outside
// its own members the settings' locks are taken only through their doors:
// ExcludingRelocation, CredentialLock and WriteLock.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "app/settings/settings_hooks.h"
#include "credstore/credstore.h"
#include "util/thread_annotations.h"

namespace velt::app {

using Config = config::Config;

// Settings file path, data directory and credential store, replaced whole.
struct PathState {
  std::string configPath;
  std::string dataDir;
  std::shared_ptr<credstore::Store> qrzCred;  // the credential store of this data directory, when one exists
};

class Settings {
 public:
  Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // ---- the settings in force ----
  std::shared_ptr<const Config> LoadConfig() const { return config_.load(); }
  Config GetConfig() const;
  // Applies a change to a copy, validates it, writes the settings file (not on a first run) and
  // publishes the copy; refused while the settings file failed to load.
  std::expected<void, std::string> UpdateConfig(
      const std::function<std::expected<void, std::string>(Config&)>& change) EXCLUDES(configWriteMu);

  // ---- paths ----
  std::shared_ptr<const PathState> Paths() const { return paths_.load(); }
  void PublishPaths(std::shared_ptr<const PathState> p) { paths_.store(std::move(p)); }
  std::string configFilePath() const;
  std::string dataDirectory() const;
  std::shared_ptr<credstore::Store> qrzStore() const;
  std::string membershipDBPath() const;
  std::string membershipDBPathForLoad() const;

  // ---- start-up (NewApp, in this order) ----
  // The program's folder and the home folder.
  void FindFolders();
  // The settings path: the environment, beside the program, the home folder, the redirect
  // files, else a first run at the home folder's default. Ends the process with status 2 when
  // VELTLOGGER_DATA_DIR is unusable.
  std::string FindConfigPath();
  // Publishes the paths of that settings file with its folder's credential store.
  void PublishStartPaths(const std::string& configPath);
  // Reads the settings file; on a failure the defaults are in force and saving is refused.
  void LoadAtStart(const std::string& configPath);

  // ---- moving the data folder ----
  // Calls f while no relocation of the data folder runs and returns what f returns: a relocation
  // runs its own body through this door, so it waits for f, and f for it. f may take
  // CredentialLock and WriteLock (they come after).
  template <class F>
  auto ExcludingRelocation(F&& f) EXCLUDES(relocateMu_) {
    util::MutexLock lk(relocateMu_);
    return std::forward<F>(f)();
  }

  // Held for its scope: no other change of the QRZ credential (its store saved or forgotten,
  // copied into a new data folder) runs meanwhile. Taken before WriteLock.
  class SCOPED_CAPABILITY CredentialLock {
   public:
    explicit CredentialLock(Settings& s) ACQUIRE(s.qrzCredMu) : mu_(s.qrzCredMu) { mu_.lock(); }
    ~CredentialLock() RELEASE() { mu_.unlock(); }
    CredentialLock(const CredentialLock&) = delete;
    CredentialLock& operator=(const CredentialLock&) = delete;

   private:
    util::Mutex& mu_;
  };

  // Held for its scope: no settings write (UpdateConfig) runs meanwhile. A relocation holds it
  // while it writes the settings into their new folder and publishes the new paths.
  class SCOPED_CAPABILITY WriteLock {
   public:
    explicit WriteLock(Settings& s) ACQUIRE(s.configWriteMu) : mu_(s.configWriteMu) { mu_.lock(); }
    ~WriteLock() RELEASE() { mu_.unlock(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

   private:
    util::Mutex& mu_;
  };

  // ---- start-up notices ----
  void AddStartupNotice(std::string notice) EXCLUDES(startupNoticesMu);
  std::vector<std::string> TakeStartupNotices() EXCLUDES(startupNoticesMu);

  std::atomic<bool> isFirstRun{false};
  bool forceInit = false;
  std::string execDir;
  std::string homeDir;
  bool configLoadFailed = false;
  std::string configLoadError;

  // What a settings write sets off in the other parts (set by the composition root).
  SettingsHooks hooks;

 private:
  // configWriteMu also comes before the desktop's single-instance lock (see the comment above).
  util::Mutex configWriteMu;
  util::Mutex qrzCredMu ACQUIRED_BEFORE(configWriteMu);

  util::Mutex startupNoticesMu;
  std::vector<std::string> startupNotices GUARDED_BY(startupNoticesMu);

  // One relocation at a time, and none while a body of ExcludingRelocation runs.
  util::Mutex relocateMu_ ACQUIRED_BEFORE(qrzCredMu);
  std::atomic<std::shared_ptr<const Config>> config_;
  std::atomic<std::shared_ptr<const PathState>> paths_;
};

}  // namespace velt::app
