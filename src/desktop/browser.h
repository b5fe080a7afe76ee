// Choosing the Chromium-family browser that shows the program's windows in app mode: the
// --browser choice, the browser table (with Flatpak ids), the launch arguments, the Chromium
// check, profile folders and their cleaning between runs, and the start-up query parameters.
// Starting and stopping the browser belongs to the running program.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velt::desktop {

struct BrowserSpec {
  std::vector<std::string> paths;       // absolute executables, tried in order
  std::vector<std::string> lookPaths;   // command names looked up on PATH
  std::vector<std::string> flatpakIDs;  // tried with "flatpak info <id>"
};

struct NamedBrowser {
  std::string name;
  BrowserSpec spec;
};

// chrome, edge, chromium: also the order of auto-detection.
std::vector<NamedBrowser> browserTable();

// A browser ready to start: path and args form the whole command line; baseArgs are the
// arguments that must come first whenever this browser is started again ("run" and the id for
// a Flatpak browser, else none).
struct BrowserCommand {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> baseArgs;
  bool operator==(const BrowserCommand&) const = default;
};

struct BrowserChoice {
  enum class Kind { Auto, Disabled, Name, Path } kind = Kind::Auto;
  std::string value;  // trimmed and lower case for a name; the path as typed (trimmed) for a path
};
// "none"/"manual": disabled; holds "/" or "\" or ends in ".exe": a path; empty: auto-detection.
BrowserChoice parseBrowserChoice(std::string_view text);

std::optional<BrowserCommand> findBrowserFromSpec(const BrowserSpec& spec, const std::vector<std::string>& args);
// A name not in the table gives nothing.
std::optional<BrowserCommand> findBrowserByName(std::string_view name, const std::vector<std::string>& args);
std::optional<BrowserCommand> autoDetectBrowser(const std::vector<std::string>& args);

// Runs "<path> --version" (no shell) and looks for a Chromium-family name in what it prints.
bool isChromiumBrowser(const std::string& path,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));

struct LaunchOptions {
  bool tabMode = false;     // --mode=tab
  std::string profileDir;   // app mode only
  int width = 0, height = 0, x = 0, y = 0;
  bool noSandbox = false;   // only as root or when the sandbox cannot start: pages show outside text
  bool xwayland = false;
  bool alwaysSize = false;  // child windows always carry their size
};
// App mode: "--app=<url>" first, then the fixed flags, profile, class, size and position.
std::vector<std::string> browserLaunchArgs(const std::string& url, const LaunchOptions& options);

// "<folder>/veltlogger-chrome-<port>" and "<folder>/veltlogger-<window id>-<port>".
std::string chromeProfileDir(const std::string& folder, int port);
std::string childDataDir(const std::string& folder, const std::string& windowId, int port);

// Removes the previous run's state and cached pages; GPU caches and "Default" stay. Never
// follows a symlink: a profile folder that is one is left alone, links inside are removed as
// links. Errors are ignored.
void cleanChromeProfile(const std::string& profileDir);
// Every "veltlogger-*-<port>" folder in folder; other ports' folders are not touched.
void cleanPortProfiles(const std::string& folder, int port);
// Drops the stored zoom ("partition") from a Preferences file; deletes one that is not a JSON
// object (a truncated write would keep the browser from starting cleanly).
void stripBrowserZoomState(const std::string& preferencesPath);

struct BootstrapParams {
  bool dark = false;
  double zoom = 0;   // the window's saved zoom; 0 when none
  int fontSize = 0;
  bool fontBold = false;
  bool diag = false;  // any log output on
};
// "/teams.html#connect" -> "/teams.html?dark=1#connect"; keys sorted, values URL-encoded.
std::string appendBootstrapParams(const std::string& url, const BootstrapParams& params);

// With Wayland and XWayland both there the browser is told to use X11 (window positions work
// only there). logLine is what start-up logs (empty when not on Wayland).
struct XWaylandCheck {
  bool useX11 = false;
  std::string logLine;
};
XWaylandCheck detectXWayland();

// True when the end of WSLg's compositor log (its last 4096 bytes) shows the shared-memory
// failure that leaves browser windows invisible. An unreadable log gives false.
bool wslgSharedMemoryBroken(const std::string& westonLogPath = "/mnt/wslg/weston.log");

// Dialog texts of a refused launch.
std::string nonChromiumDialogText(const std::string& path, const std::string& url);
std::string noBrowserDialogText();

}  // namespace velt::desktop
