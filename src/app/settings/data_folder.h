// The files the program keeps in its data folder besides the open log: the settings file with
// its backups, the single-instance lock, and the diagnostic and crash logs in its "logs" folder.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"

namespace velt::app {

// ---- settings file (storage lives in the settings package) ----
std::expected<config::Config, std::string> LoadSettingsFile(const std::string& path);
std::expected<void, std::string> SaveSettingsFile(const std::string& path, const config::Config& cfg);
std::vector<std::string> ListSettingsBackups(const std::string& path);

// The release function of the single-instance lock of that data directory.
std::expected<std::function<void()>, std::string> acquireSingleInstanceLock(const std::string& dataDir);

// The data directory's "logs" folder (empty without a data directory).
std::string diagLogDir(const std::string& dataDir);
// Points the file log at the data directory's log folder and switches it on
// when asked for or in a tester build; writes the banner on success.
void initDiagnosticLogging(const std::string& dataDir, const std::string& configPath, const config::Config& cfg);
// Keeps the previous crash.log as crash-previous.log and opens a fresh one
// that receives the report of a fatal failure.
void initCrashCapture(const std::string& dataDir);
// The banner of the diagnostic log for these settings.
void logDiagBanner(const std::string& reason, const std::string& dataDir, const std::string& configPath,
                   const config::Config& cfg);
// The same, reading the settings from the file (after a relocation).
void logDiagBanner(const std::string& reason, const std::string& dataDir, const std::string& configPath);

}  // namespace velt::app
