// The operations of subsystems that are not built yet, with the least
// behaviour their callers rely on. Their own code replaces these bodies
// without changing the names callers use.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace velt::app {

// ---- member roster ----
// The outcome of App::LoadMemberDBFromFile (app_membership.cpp).
struct MemberLoadResult {
  bool success = false;
  std::string message;
  int count = 0;
};

struct MemberLookupResult {
  bool found = false;
  std::string message;
  std::string velt;  // member number with level suffix when found
};

// ---- sprints ----
struct ActiveSprintResult {
  bool active = false;
  std::string sprintType;
  std::string message;
  std::string endTime;
  std::int64_t secondsRemaining = 0;
  bool preWindow = false;
  std::string startTime;
  std::int64_t secondsToStart = 0;
  std::string themeName;
};
nlohmann::ordered_json ToJSON(const ActiveSprintResult& r);

// ---- radio control ----
struct RadioStatus {
  bool connected = false;
  std::string model;
  std::int64_t freqHz = 0;
  std::string band;
  std::string vfoLabel;
  std::string lastError;
};
nlohmann::ordered_json ToJSON(const RadioStatus& s);

struct LogEntry {
  std::string time;
  std::string direction;  // "tx" or "rx"
  std::string hex;
  std::string decoded;
  std::string error;
  int suppressedCount = 0;
};
nlohmann::ordered_json ToJSON(const LogEntry& e);

// The radio manager: not connected until the radio subsystem lands.
class RadioManager {
 public:
  RadioManager(std::function<void(const RadioStatus&)> onStatus, std::function<void(const LogEntry&)> onLog)
      : onStatus_(std::move(onStatus)), onLog_(std::move(onLog)) {}
  std::expected<void, std::string> Disconnect() { return {}; }
  int PollIntervalMs() const { return 500; }
  int LogLimit() const { return 500; }

 private:
  std::function<void(const RadioStatus&)> onStatus_;
  std::function<void(const LogEntry&)> onLog_;
};

void logRadioEntry(const LogEntry& e);

// ---- desktop shell ----
// Shows an error dialog with zenity and waits; any failure is ignored.
void showErrorDialog(const std::string& text);
// The release function of the single-instance lock of that data directory.
std::expected<std::function<void()>, std::string> acquireSingleInstanceLock(const std::string& dataDir);
std::string chromeProfileDir(int port);
void cleanPortProfiles(const std::string& dir, int port);
void checkWSLgHealth();
bool detectXWayland();
std::expected<std::string, std::string> installDesktopEntry(const std::string& dataDir, const std::string& iconBytes);
std::string appendBootstrapParams(const std::string& url, const std::string& windowType, const config::Config& cfg);

struct LaunchedBrowser {
  int pid = 0;
  std::string path;
  std::vector<std::string> args;
};
// "none" and "manual" start nothing; no browser can be started yet otherwise.
std::optional<LaunchedBrowser> launchBrowser(const std::string& url, const std::string& browser, const std::string& mode,
                                             int port, int width, int height, int x, int y,
                                             const std::function<void(const std::string&)>& preLaunch);
void setTestNoBrowser(bool on);

// ---- settings file (storage lives in the settings package) ----
std::expected<config::Config, std::string> LoadSettingsFile(const std::string& path);
std::expected<void, std::string> SaveSettingsFile(const std::string& path, const config::Config& cfg);
std::vector<std::string> ListSettingsBackups(const std::string& path);

}  // namespace velt::app
