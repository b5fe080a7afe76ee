/*
 * Connects the application's settings and data directory to the config, instance lock and
 * diagnostics packages. Most functions only adapt types or derive the log folder from the data
 * directory before passing the call on. The diagnostic log and the crash capture both go through
 * diagLogDir, so they share one folder, and the startup banner is written by a callback handed to
 * the diagnostics package.
 */
#include "app/settings/data_folder.h"

#include <utility>

#include "app/log.h"
#include "app/version.h"
#include "config/store.h"
#include "desktop/instance_lock.h"
#include "diagnostics/crash.h"
#include "diagnostics/diag_log.h"
#include "diagnostics/report.h"

#ifndef VELT_COMMIT_SHORT
// Used when the build defines no commit of its own.
#define VELT_COMMIT_SHORT "0000000"
#endif

namespace velt::app {

std::expected<std::function<void()>, std::string> acquireSingleInstanceLock(const std::string& dataDir) {
  auto r = desktop::acquireSingleInstanceLock(dataDir);
  if (!r) return std::unexpected(r.error());
  return std::function<void()>(std::move(*r));
}

std::string diagLogDir(const std::string& dataDir) { return diagnostics::diagLogDir(dataDir); }

void logDiagBanner(const std::string& reason, const std::string& dataDir, const std::string& configPath,
                   const config::Config& cfg) {
  diagnostics::BannerInfo b;
  b.reason = reason;
  b.version = kRunningVersion;
  b.commit = VELT_COMMIT_SHORT;
  b.builtAt = kBuildCommitTime;
  b.platform = "linux-" + std::string(diagnostics::buildArch());
  b.dataDir = dataDir;
  b.settingsPath = configPath;
  b.myCallsign = cfg.myCallsign;
  b.myGrid = cfg.myGridsquare;
  b.qrzEnabled = cfg.qrzEnabled;
  // The radio list is optional in the settings; when unset, the banner keeps its default list.
  if (cfg.radioConfigs) b.radios = *cfg.radioConfigs;
  b.activeRadioId = cfg.activeRadioConfig;
  diagnostics::logDiagBanner(b);
}

// Settings that cannot be loaded do not stop the banner: it is then written with default settings.
void logDiagBanner(const std::string& reason, const std::string& dataDir, const std::string& configPath) {
  auto cfg = config::Load(configPath);
  logDiagBanner(reason, dataDir, configPath, cfg ? *cfg : config::Config{});
}

void initDiagnosticLogging(const std::string& dataDir, const std::string& configPath, const config::Config& cfg) {
  diagnostics::initDiagnosticLogging(diagLogDir(dataDir), cfg.diagnosticLogging, kRunningVersion,
                                     [&] { logDiagBanner("startup", dataDir, configPath, cfg); });
}

void initCrashCapture(const std::string& dataDir) {
  // Crash messages go in as an argument, so braces in them are not read as format placeholders.
  diagnostics::initCrashCapture(diagLogDir(dataDir), [](const std::string& line) { Logf("{}", line); });
}

std::expected<config::Config, std::string> LoadSettingsFile(const std::string& path) { return config::Load(path); }

std::expected<void, std::string> SaveSettingsFile(const std::string& path, const config::Config& cfg) {
  return config::Save(path, cfg);
}

std::vector<std::string> ListSettingsBackups(const std::string& path) { return config::ListTimestampedBackups(path); }

}  // namespace velt::app
