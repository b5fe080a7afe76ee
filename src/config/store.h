// The settings file "veltlogger-settings.json": loading with the migrations
// of older editions, atomic saving and the timestamped backups beside it.
#pragma once

#include <ctime>
#include <expected>
#include <string>
#include <vector>

#include "config/config.h"

namespace velt::config {

inline constexpr const char* kSettingsFileName = "veltlogger-settings.json";
inline constexpr const char* kBackupFolderName = "settings-backups";

// Reads the file, fills in defaults, migrates older keys and validates. A
// missing file gives DefaultConfig() unvalidated; any other read error or a
// file that does not parse as settings is an error.
std::expected<Config, std::string> Load(const std::string& path);

// Refuses to clear a stored callsign, backs up the current file, then writes
// the record through a temporary file beside it, flushed to disk and renamed over path.
// The caller passes a validated record.
std::expected<void, std::string> Save(const std::string& path, const Config& c);

// Paths of the recognised backups of both backup folders, newest first.
std::vector<std::string> ListTimestampedBackups(const std::string& path);

// Thins the backups of the settings file at path as of time now: the 20
// newest stay, then one per hour for 48 hours, one per day for 30 days and
// one per ISO week up to 84 days.
void ThinBackups(const std::string& path, std::time_t now);

}  // namespace velt::config
