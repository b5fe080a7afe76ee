// The desktop's dealings with the system around the program: the error dialog, the browser
// that shows the windows and its profile folders, the desktop entry and the processes it starts.
// The data folder's own files (settings file, instance lock, logs) are settings/data_folder.h's.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/access_token.h"
#include "config/config.h"

namespace velt::app {

// ---- desktop shell ----
// Shows an error dialog with zenity (markup off) and waits; any failure is ignored.
void showErrorDialog(const std::string& text);
// The folder of the browser profiles: the user's private runtime folder, else TMPDIR or /tmp.
std::string browserProfileFolder();
// The main window's profile folder of this port.
std::string chromeProfileDir(int port);
// Removes the previous run's "veltlogger-*-<port>" profile state in folder.
void cleanPortProfiles(const std::string& folder, int port);
// Warns (log and standard error) when WSLg's compositor log shows its shared-memory failure.
void checkWSLgHealth(const std::string& westonLogPath = "/mnt/wslg/weston.log");
bool detectXWayland();
// True when the browser must run without its sandbox: as root it refuses to start otherwise, and
// where the kernel allows no user namespaces and no setuid helper is installed it cannot start one.
// Probed once and logged.
bool browserNeedsNoSandbox();
std::expected<std::string, std::string> installDesktopEntry(const std::string& dataDir, const std::string& iconBytes);
// The start-up query parameters of a window: theme, its saved zoom, font, and "diag" while any
// log output is on.
std::string appendBootstrapParams(const std::string& url, const std::string& windowType, const config::Config& cfg);

struct LaunchedBrowser {
  int pid = 0;
  std::string path;
  std::vector<std::string> args;  // the base arguments every later start needs first ("run", id for Flatpak)
};
// "none" and "manual" start nothing; otherwise a Chromium-family browser (by
// name, by path, or auto-detected) is started with the window's address (its
// "open" form). "Please open … manually." gives the log the address without
// the token and standard error the one with it.
std::optional<LaunchedBrowser> launchBrowser(const WindowAddress& addr, const std::string& browser,
                                             const std::string& mode, int port, int width, int height, int x, int y,
                                             const std::function<void(const std::string&)>& preLaunch);
void setTestNoBrowser(bool on);

// Starts a program without waiting (desktop::ProcessOwner, which reaps it and ends it with the
// program). Its process id.
std::expected<int, std::string> startProcess(const std::string& path, const std::vector<std::string>& args);
// SIGTERM, then SIGKILL when the process has not ended within the limit.
void stopProcess(int pid, std::chrono::milliseconds limit);

// Waits until a process started by startProcess has ended; false on time-out or a stop.
bool waitProcess(int pid, std::chrono::milliseconds limit, std::stop_token stop = {});
// True while a process started by startProcess has not ended.
bool processRunning(int pid);
// Runs the browser command given after "--mac-window-helper"; the exit status.
int runMacWindowHelper(const std::vector<std::string>& args);
// True only for ".../<name>.app/Contents/MacOS/launcher".
bool isWindowHelperExecutable(const std::string& path);
// Deletes the retired "edge-blessing.json" from the data directory.
void cleanupRetiredBlessingStore(const std::string& dataDir);

// "/skimmer.html" -> "skimmer": the last path element without its extension.
std::string windowIDFromPath(const std::string& path);

}  // namespace velt::app
