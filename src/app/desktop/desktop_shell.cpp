#include "app/desktop/desktop_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ctime>
#include <fmt/format.h>
#include <set>
#include <map>
#include <mutex>
#include <condition_variable>
#include <thread>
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
#include "util/thread_annotations.h"

extern char** environ;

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

std::string browserProfileFolder() {
  if (auto d = desktop::singleInstanceLockDir()) return *d;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

std::string chromeProfileDir(int port) { return desktop::chromeProfileDir(browserProfileFolder(), port); }

void cleanPortProfiles(const std::string& folder, int port) { desktop::cleanPortProfiles(folder, port); }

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

bool gTestNoBrowser = false;

// The processes started here, reaped by one thread that waits on their process handles (pidfd)
// and is joined when the program ends. Each started process is waited for by pid only: helper
// runs elsewhere in the program wait for their own children themselves.
class ProcTable {
 public:
  static ProcTable& Get() {
    static ProcTable t;
    return t;
  }

  void Add(int pid) {
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
      util::MutexLock lk(mu);
      ended[pid] = false;
      live_[pid] = fd;  // -1 without pidfd support: polled instead
    }
    Wake();
  }

  // SIGTERM to a process of the table that still runs, SIGKILL when it has not ended within
  // the limit; nothing for another or an ended one.
  void Stop(int pid, std::chrono::milliseconds limit) EXCLUDES(mu) {
    util::MutexLock lk(mu);
    auto it = ended.find(pid);
    if (it == ended.end() || it->second) return;  // not ours, or already gone
    ::kill(pid, SIGTERM);
    if (!cv.wait_for(lk, limit, [&]() REQUIRES(mu) { return ended[pid]; })) ::kill(pid, SIGKILL);
  }

  // True once the process ended (at once for one not in the table); false at the limit.
  bool Wait(int pid, std::chrono::milliseconds limit) EXCLUDES(mu) {
    util::MutexLock lk(mu);
    if (!ended.contains(pid)) return true;
    return cv.wait_for(lk, limit, [&]() REQUIRES(mu) { return ended[pid]; });
  }

  bool Running(int pid) EXCLUDES(mu) {
    util::MutexLock lk(mu);
    auto it = ended.find(pid);
    return it != ended.end() && !it->second;
  }

 private:
  util::Mutex mu;
  std::condition_variable_any cv;
  std::map<int, bool> ended GUARDED_BY(mu);

  ProcTable() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::jthread([this](std::stop_token st) { Run(st); });
  }
  ~ProcTable() {
    thread_.request_stop();
    Wake();
    if (thread_.joinable()) thread_.join();
    for (auto& [pid, fd] : live_)
      if (fd >= 0) ::close(fd);
    if (wake_ >= 0) ::close(wake_);
  }

  void Wake() {
    if (wake_ < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void Run(std::stop_token st) {
    std::vector<pollfd> fds;
    std::vector<int> pids;
    while (!st.stop_requested()) {
      bool polling = wake_ < 0;
      fds.clear();
      pids.clear();
      if (wake_ >= 0) fds.push_back({wake_, POLLIN, 0});
      {
        util::MutexLock lk(mu);
        for (auto& [pid, fd] : live_) {
          pids.push_back(pid);
          if (fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
          } else {
            polling = true;
          }
        }
      }
      // A handle becomes readable when its process ends; without handles, look every 100 ms.
      int n = ::poll(fds.data(), fds.size(), polling ? 100 : -1);
      if (n < 0 && errno != EINTR) polling = true;
      if (wake_ >= 0 && !fds.empty() && (fds[0].revents & POLLIN)) {
        std::uint64_t v;
        (void)!::read(wake_, &v, sizeof v);
      }
      for (int pid : pids) {
        int status = 0;
        int r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        util::MutexLock lk(mu);
        if (auto it = live_.find(pid); it != live_.end()) {
          if (it->second >= 0) ::close(it->second);
          live_.erase(it);
        }
        ended[pid] = true;
        cv.notify_all();
      }
    }
  }

  int wake_ = -1;
  std::map<int, int> live_ GUARDED_BY(mu);  // pid -> its handle
  std::jthread thread_;
};
ProcTable& Procs() { return ProcTable::Get(); }

}  // namespace

void setTestNoBrowser(bool on) { gTestNoBrowser = on; }

std::expected<int, std::string> startProcess(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Children start with no blocked signals: the program itself blocks
  // SIGINT and SIGTERM for its signal waiter, and the mask is inherited.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("exec: ") + std::strerror(rc));
  Procs().Add(pid);
  return pid;
}

void stopProcess(int pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return;
  Procs().Stop(pid, limit);
}

bool waitProcess(int pid, std::chrono::milliseconds limit) { return Procs().Wait(pid, limit); }

bool processRunning(int pid) { return Procs().Running(pid); }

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
  waitProcess(*pid, std::chrono::hours(24 * 365));
  return 0;
}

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
  if (dataDir.empty()) return;
  std::error_code ec;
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

std::optional<LaunchedBrowser> launchBrowser(const WindowAddress& addr, const std::string& browser,
                                             const std::string& mode, int port, int width, int height, int x, int y,
                                             const std::function<void(const std::string&)>& preLaunch) {
  auto choice = desktop::parseBrowserChoice(browser);
  if (choice.kind == desktop::BrowserChoice::Kind::Disabled) {
    TellOpenManually("Browser launch disabled. ", addr);
    return std::nullopt;
  }
  desktop::LaunchOptions o;
  o.tabMode = model::AsciiLower(model::AsciiTrimView(mode)) == "tab";
  if (o.tabMode) Logf("Opening in browser tab mode (--mode=tab)");
  o.profileDir = chromeProfileDir(port);
  o.width = width;
  o.height = height;
  o.x = x;
  o.y = y;
  o.noSandbox = browserNeedsNoSandbox();
  o.xwayland = detectXWayland();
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
  if (!o.tabMode && preLaunch) preLaunch(cmd->path);
  Logf("Launching browser: {}", cmd->path);
  auto pid = startProcess(cmd->path, cmd->args);
  if (!pid) {
    Logf("Failed to launch browser: {}", pid.error());
    TellOpenManually("", addr);
    return std::nullopt;
  }
  return LaunchedBrowser{*pid, cmd->path, cmd->baseArgs};
}

std::string windowIDFromPath(const std::string& path) { return desktop::windowIDFromPath(path); }

}  // namespace velt::app
