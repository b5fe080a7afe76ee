/*
 * Turns status values into JSON, writes radio traffic to the log, and does small desktop chores
 * such as showing an error dialog, naming a browser profile folder and adding display settings to
 * a start URL. The functions do not call one another, and the only state they share is
 * gTestNoBrowser, which launchBrowser reads. Settings calls are passed straight on to the config
 * store.
 */
#include "app/services.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/log.h"
#include "config/store.h"

// Handed to the spawned dialog, which needs the session's display variables to open a window.
extern char** environ;

namespace velt::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// The ordered JSON type keeps insertion order, so the order of these assignments is the order of
// keys in the output.
ojson ToJSON(const ActiveSprintResult& r) {
  ojson j;
  j["active"] = r.active;
  j["sprintType"] = r.sprintType;
  j["message"] = r.message;
  j["endTime"] = r.endTime;
  j["secondsRemaining"] = r.secondsRemaining;
  j["preWindow"] = r.preWindow;
  j["startTime"] = r.startTime;
  j["secondsToStart"] = r.secondsToStart;
  j["themeName"] = r.themeName;
  return j;
}

ojson ToJSON(const RadioStatus& s) {
  ojson j;
  j["connected"] = s.connected;
  j["model"] = s.model;
  j["freqHz"] = s.freqHz;
  j["band"] = s.band;
  // Optional texts are left out when empty, so a reader must treat a missing key as "none".
  if (!s.vfoLabel.empty()) j["vfoLabel"] = s.vfoLabel;
  if (!s.lastError.empty()) j["lastError"] = s.lastError;
  return j;
}

ojson ToJSON(const LogEntry& e) {
  ojson j;
  j["time"] = e.time;
  j["direction"] = e.direction;
  j["hex"] = e.hex;
  j["decoded"] = e.decoded;
  if (!e.error.empty()) j["error"] = e.error;
  if (e.suppressedCount != 0) j["suppressedCount"] = e.suppressedCount;
  return j;
}

// Direction "tx", decoded "FA" and hex "46 41" give "radio TX FA [46 41]"; a suppressedCount of 3
// adds " (x3)", while 0 and 1 add nothing.
void logRadioEntry(const LogEntry& e) {
  if (!LogEnabled()) return;
  std::string dir = e.direction;
  std::transform(dir.begin(), dir.end(), dir.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string line = "radio " + dir;
  if (!e.decoded.empty()) line += " " + e.decoded;
  if (!e.hex.empty()) line += " [" + e.hex + "]";
  if (!e.error.empty()) line += " ERROR: " + e.error;
  if (e.suppressedCount > 1) line += " (x" + std::to_string(e.suppressedCount) + ")";
  // The line is passed as an argument, not as the format, because braces in radio data would
  // otherwise be parsed as placeholders.
  Logf("{}", line);
}

void showErrorDialog(const std::string& text) {
  std::vector<std::string> args = {"zenity", "--error", "--text=" + text, "--title=VeltLogger v2", "--width=480"};
  // These pointers refer to the strings in args, so args must be complete before the loop and stay
  // alive until the spawn. The text is one argument and no shell parses it.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "zenity", nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  // Blocks until the user closes the dialog, and reaps the child so that no zombie remains.
  waitpid(pid, &status, 0);
}

std::expected<std::function<void()>, std::string> acquireSingleInstanceLock(const std::string&) {
  return std::function<void()>([] {});
}

// Only builds the name: port 8080 gives "/tmp/veltlogger-chrome-8080" when TMPDIR is unset or
// empty.
std::string chromeProfileDir(int port) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  return (fs::path(dir) / ("veltlogger-chrome-" + std::to_string(port))).string();
}

void cleanPortProfiles(const std::string&, int) {}
void checkWSLgHealth() {}

// Needs both variables set and non-empty. A plain X11 session returns false without a log line.
bool detectXWayland() {
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  if (wl && *wl && x && *x) {
    Logf("Wayland detected with XWayland available; will use --ozone-platform=x11 for window position support");
    return true;
  }
  if (wl && *wl) Logf("Wayland session detected but no DISPLAY set (XWayland unavailable)");
  return false;
}

std::expected<std::string, std::string> installDesktopEntry(const std::string&, const std::string& iconBytes) {
  if (iconBytes.empty()) return std::unexpected("no icon bytes");
  return std::unexpected("launcher entry not supported yet");
}

std::string appendBootstrapParams(const std::string& url, const std::string&, const config::Config& cfg) {
  std::string q = std::string("dark=") + (cfg.darkMode ? "1" : "0");
  if (cfg.fontBold) q = "dark=" + std::string(cfg.darkMode ? "1" : "0") + "&fontBold=1";
  // The query has to come before the fragment, so the URL is split at '#'. With dark and bold on,
  // "/log?tab=1#top" becomes "/log?tab=1&dark=1&fontBold=1#top".
  auto hash = url.find('#');
  std::string base = url.substr(0, hash);
  std::string frag = hash == std::string::npos ? "" : url.substr(hash);
  return base + (base.find('?') == std::string::npos ? "?" : "&") + q + frag;
}

namespace {
bool gTestNoBrowser = false;
}

void setTestNoBrowser(bool on) { gTestNoBrowser = on; }

std::optional<LaunchedBrowser> launchBrowser(const std::string& url, const std::string& browser, const std::string&,
                                             int, int, int, int, int,
                                             const std::function<void(const std::string&)>&) {
  std::string b = browser;
  // Trimming and lower-casing make " None " match "none". For an all-blank name the search returns
  // npos, which erases the whole string.
  b.erase(0, b.find_first_not_of(" \t\r\n"));
  b.erase(b.find_last_not_of(" \t\r\n") + 1);
  std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return std::tolower(c); });
  if (b == "none" || b == "manual") {
    Logf("Browser launch disabled. Please open {} manually.", url);
    return std::nullopt;
  }
  if (gTestNoBrowser) Logf("--test-no-browser: simulating no Chromium browser found");
  Logf("No suitable browser found. Please open {} manually.", url);
  return std::nullopt;
}

std::expected<config::Config, std::string> LoadSettingsFile(const std::string& path) { return config::Load(path); }

std::expected<void, std::string> SaveSettingsFile(const std::string& path, const config::Config& cfg) {
  return config::Save(path, cfg);
}

std::vector<std::string> ListSettingsBackups(const std::string& path) { return config::ListTimestampedBackups(path); }

}  // namespace velt::app
