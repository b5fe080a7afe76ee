/*
 * Starts, watches and stops the browser processes that show the program's windows, and does the
 * chores around them: profile folders, display and sandbox probes, the desktop entry and the start
 * parameters in a window's address. Many functions pass straight through to the desktop namespace,
 * some adding log lines or a cached answer. launchBrowser is the main path: it reads the browser
 * choice, builds the arguments, settles on a command and starts it through startProcess. When it
 * gives up it returns nothing, after telling the user why or how to go on.
 */
#include "app/desktop/desktop_shell.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ctime>
#include <fmt/format.h>
#include <set>
#include <cstring>
#include <csignal>
#include <cerrno>

#include "app/log.h"
#include "app/version.h"
#include "config/store.h"
#include "desktop/browser.h"
#include "desktop/child_windows.h"
#include "desktop/instance_lock.h"
#include "desktop/launcher_entry.h"
#include "desktop/process.h"
#include "desktop/sandbox.h"
#include "diagnostics/crash.h"
#include "diagnostics/diag_log.h"
#include "diagnostics/report.h"
#include "logger/logger.h"
#include "model/text.h"


#ifndef VELT_COMMIT_SHORT
#define VELT_COMMIT_SHORT "0000000"
#endif

namespace velt::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

void showErrorDialog(const std::string& text) {
  // Markup off: the text may carry paths and outside names.
  (void)desktop::runProcess({"zenity", "--error", "--no-markup", "--text=" + text, "--title=" + std::string(kTitle),
                             "--width=480"});
}

// The single-instance lock's folder comes first. Without one, TMPDIR is used, and an empty TMPDIR
// counts as unset, since it would otherwise give an empty folder name.
std::string browserProfileFolder() {
  if (auto d = desktop::singleInstanceLockDir()) return *d;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string chromeProfileDir(int port) { return desktop::chromeProfileDir(browserProfileFolder(), port); }

void cleanPortProfiles(const std::string& folder, int port) { desktop::cleanPortProfiles(folder, port); }

// The warning goes to the log and, boxed, to standard error, because a browser window could not
// show it.
void checkWSLgHealth(const std::string& westonLogPath) {
  if (!desktop::wslgSharedMemoryBroken(westonLogPath)) return;
  Logf("WARNING: WSLg shared memory is corrupted; browser window will be invisible.");
  Logf("WARNING: To fix, run from Windows PowerShell:  wsl --shutdown");
  Logf("WARNING: Then restart your WSL terminal and {}.", kTitle);
  std::string box = "\n*** WSLg display error detected; browser window will be invisible. ***\n";
  box += "*** Run from Windows PowerShell:  wsl --shutdown                    ***\n";
  box += fmt::format("*** Then restart your WSL terminal and {}.{}***\n\n", kTitle, std::string(24, ' '));
  std::fputs(box.c_str(), stderr);
}

bool detectXWayland() {
  auto x = desktop::detectXWayland();
  if (!x.logLine.empty()) Logf("{}", x.logLine);
  return x.useX11;
}

// The static's initializer runs on the first call only, and the language makes other threads wait
// for it, so the probe and its log line happen once even when launches overlap.
bool browserNeedsNoSandbox() {
  // Decided once: the user and the kernel do not change while the program runs.
  static const bool needed = [] {
    auto why = desktop::noSandboxReason(desktop::probeSandbox());
    if (why) Logf("Browser sandbox unavailable ({}): the browser starts with --no-sandbox", *why);
    return why.has_value();
  }();
  return needed;
}

std::expected<std::string, std::string> installDesktopEntry(const std::string& dataDir, const std::string& iconBytes) {
  return desktop::installDesktopEntry(dataDir, iconBytes);
}

// A window without saved geometry keeps the default zoom of BootstrapParams. The diag flag follows
// the logger's present state, not the saved settings.
std::string appendBootstrapParams(const std::string& url, const std::string& windowType, const config::Config& cfg) {
  desktop::BootstrapParams p;
  p.dark = cfg.darkMode;
  if (cfg.windows) {
    if (auto it = cfg.windows->find(windowType); it != cfg.windows->end()) p.zoom = it->second.cssZoom;
  }
  p.fontSize = cfg.fontSize;
  p.fontBold = cfg.fontBold;
  p.diag = logger::Enabled();
  return desktop::appendBootstrapParams(url, p);
}

namespace {

// Affects only automatic detection in launchBrowser; a browser given by name or path still starts.
// It is a plain bool, so it must be set before other threads launch anything.
bool gTestNoBrowser = false;

}  // namespace

void setTestNoBrowser(bool on) { gTestNoBrowser = on; }

// The path becomes argv[0] and args follow it. The pid is held by the one ProcessOwner instance,
// which the stop, wait and running calls below ask as well.
std::expected<int, std::string> startProcess(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = desktop::ProcessOwner::Instance().Start(argv);
  if (!pid) return std::unexpected(pid.error());
  return *pid;
}

void stopProcess(int pid, std::chrono::milliseconds limit) {
  // Pid 0 stands for a launch under way in ChildBrowsers, and POSIX kill reads 0 and negative
  // numbers as process groups, so neither may get through.
  if (pid <= 0) return;
  desktop::ProcessOwner::Instance().Stop(pid, limit);
}

bool waitProcess(int pid, std::chrono::milliseconds limit, std::stop_token stop) {
  return desktop::ProcessOwner::Instance().Wait(pid, limit, std::move(stop));
}

bool processRunning(int pid) { return desktop::ProcessOwner::Instance().Running(pid); }

// Runs args[0] with the rest as its arguments and stays alive while that process does. The exit
// code is 2 without a command, 1 when the start fails and 0 otherwise.
int runMacWindowHelper(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("mac window helper: no browser command supplied\n", stderr);
    return 2;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  auto pid = startProcess(args[0], rest);
  if (!pid) {
    std::fputs(("mac window helper: " + args[0] + ": " + pid.error() + "\n").c_str(), stderr);
    return 1;
  }
  // A year, 8760 hours, serves as no limit in practice; the result is ignored, so running out of
  // time also ends in 0.
  waitProcess(*pid, std::chrono::hours(24 * 365));
  return 0;
}

// Walks up from the file name: /Applications/Velt.app/Contents/MacOS/launcher matches. The three
// inner names must match exactly, while the bundle folder is trimmed and lowercased first, so
// Velt.APP passes too. A folder named just .app fails, because the name must be longer than the
// four-character suffix.
bool isWindowHelperExecutable(const std::string& path) {
  fs::path p(path);
  if (p.filename() != "launcher") return false;
  fs::path macos = p.parent_path();
  if (macos.filename() != "MacOS") return false;
  fs::path contents = macos.parent_path();
  if (contents.filename() != "Contents") return false;
  std::string app = model::AsciiLower(model::AsciiTrimView(contents.parent_path().filename().string()));
  return app.size() > 4 && app.substr(app.size() - 4) == ".app";
}

void cleanupRetiredBlessingStore(const std::string& dataDir) {
  // An empty directory would leave a relative path, and the file would be removed from the working
  // directory instead.
  if (dataDir.empty()) return;
  std::error_code ec;
  // remove returns false without an error when the file is absent, so the line is logged only when
  // something was deleted. The error_code form keeps a failure from throwing.
  if (fs::remove(fs::path(dataDir) / "edge-blessing.json", ec) && !ec) {
    Logf("edge warmup: removed retired edge-blessing.json store");
  }
}

namespace {

void LogNoBrowserFound() {
  Logf("ERROR: No supported browser found.");
  Logf("VeltLogger requires Google Chrome, Microsoft Edge, or Chromium.");
  Logf("  Debian/Ubuntu:  sudo apt install google-chrome-stable");
  Logf("  Fedora/RHEL:    sudo dnf install google-chrome-stable");
  Logf("  Arch:           sudo pacman -S chromium");
  Logf("  Flatpak:        flatpak install flathub org.chromium.Chromium");
  showErrorDialog(desktop::noBrowserDialogText());
}

}  // namespace

// An empty result means no browser process was started. Otherwise the caller gets the pid together
// with the browser's path and base arguments.
std::optional<LaunchedBrowser> launchBrowser(const WindowAddress& addr, const std::string& browser,
                                             const std::string& mode, int port, int width, int height, int x, int y,
                                             const std::function<void(const std::string&)>& preLaunch) {
  auto choice = desktop::parseBrowserChoice(browser);
  if (choice.kind == desktop::BrowserChoice::Kind::Disabled) {
    TellOpenManually("Browser launch disabled. ", addr);
    return std::nullopt;
  }
  desktop::LaunchOptions o;
  // Case and surrounding blanks do not matter, so " Tab " counts. Any other value, a misspelling
  // included, opens an app window.
  o.tabMode = model::AsciiLower(model::AsciiTrimView(mode)) == "tab";
  if (o.tabMode) Logf("Opening in browser tab mode (--mode=tab)");
  o.profileDir = chromeProfileDir(port);
  o.width = width;
  o.height = height;
  o.x = x;
  o.y = y;
  o.noSandbox = browserNeedsNoSandbox();
  o.xwayland = detectXWayland();
  // The arguments are made before the browser is known, because the lookups below take them and
  // return a complete command.
  auto args = desktop::browserLaunchArgs(addr.open, o);

  std::optional<desktop::BrowserCommand> cmd;
  switch (choice.kind) {
    case desktop::BrowserChoice::Kind::Name:
      cmd = desktop::findBrowserByName(choice.value, args);
      if (!cmd) {
        Logf("Specified browser '{}' not found.", choice.value);
        TellOpenManually("", addr);
        return std::nullopt;
      }
      break;
    case desktop::BrowserChoice::Kind::Path: {
      std::error_code ec;
      // With an error_code, a path that cannot be examined counts as not found instead of
      // throwing.
      if (!fs::exists(choice.value, ec)) {
        Logf("Specified browser not found: {}", choice.value);
        TellOpenManually("", addr);
        return std::nullopt;
      }
      if (!desktop::isChromiumBrowser(choice.value)) {
        Logf("WARNING: {} does not appear to be a Chromium-based browser.", choice.value);
        Logf("VeltLogger requires a Chromium-based browser (Chrome, Edge, Brave, Chromium).");
        Logf("Non-Chromium browsers (Firefox, Safari) do not support --app mode.");
        Logf("Please open {} manually or use a Chromium-based browser.", addr.shown);
        showErrorDialog(desktop::nonChromiumDialogText(choice.value, addr.shown));
        return std::nullopt;
      }
      cmd = desktop::BrowserCommand{choice.value, args, {}};
      break;
    }
    default:
      // Leaving cmd empty sends the simulated case through the same failure branch as a real
      // search without a result.
      if (gTestNoBrowser) {
        Logf("--test-no-browser: simulating no Chromium browser found");
      } else {
        cmd = desktop::autoDetectBrowser(args);
      }
      if (!cmd) {
        LogNoBrowserFound();
        TellOpenManually("No suitable browser found. ", addr);
        return std::nullopt;
      }
  }
  // Called once the command is settled but before the process exists, so the callback can prepare
  // for this very browser. Tab mode skips it.
  if (!o.tabMode && preLaunch) preLaunch(cmd->path);
  Logf("Launching browser: {}", cmd->path);
  auto pid = startProcess(cmd->path, cmd->args);
  if (!pid) {
    Logf("Failed to launch browser: {}", pid.error());
    TellOpenManually("", addr);
    return std::nullopt;
  }
  // The path and base arguments are what a later start of the same browser needs; the full
  // argument list, made for this address, is not handed back.
  return LaunchedBrowser{*pid, cmd->path, cmd->baseArgs};
}

std::string windowIDFromPath(const std::string& path) { return desktop::windowIDFromPath(path); }

}  // namespace velt::app
