#include "app/desktop/desktop_shell.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "logger/logger.h"
#include <atomic>
#include <exception>
#include "config/store.h"

extern char** environ;

namespace velt::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

void showErrorDialog(const std::string& text) {
  std::vector<std::string> args = {"zenity", "--error", "--text=" + text, "--title=VeltLogger v2", "--width=480"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "zenity", nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  waitpid(pid, &status, 0);
}

std::expected<std::function<void()>, std::string> acquireSingleInstanceLock(const std::string& dataDir) {
  if (dataDir.empty()) return std::function<void()>([] {});
  auto unavailable = [&](const std::string& step, const std::string& why) {
    return std::unexpected("single-instance lock unavailable for " + dataDir + " (" + step + " failed: " + why +
                           "); refusing to launch without dual-instance protection");
  };
  const char* tmp = std::getenv("TMPDIR");
  fs::path lockDir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("veltlogger-locks-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directories(lockDir, ec);
  if (ec) return unavailable("guard acquire", ec.message());
  fs::permissions(lockDir, fs::perms::owner_all, ec);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(dataDir.data()), dataDir.size(), digest);
  std::string name;
  for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
  std::string file = (lockDir / (name + ".lock")).string();
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return unavailable("open", std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected("another instance of VeltLogger v2 is already running against " + dataDir);
    return unavailable("flock", std::strerror(err));
  }
  std::string owner = std::to_string(::getpid()) + " " + std::to_string(std::time(nullptr)) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::write(fd, owner.data(), owner.size());
  return std::function<void()>([fd, file] {
    ::unlink(file.c_str());
    ::flock(fd, LOCK_UN);
    ::close(fd);
  });
}

std::string chromeProfileDir(int port) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  return (fs::path(dir) / ("veltlogger-chrome-" + std::to_string(port))).string();
}

void cleanPortProfiles(const std::string&, int) {}
void checkWSLgHealth() {}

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
  auto hash = url.find('#');
  std::string base = url.substr(0, hash);
  std::string frag = hash == std::string::npos ? "" : url.substr(hash);
  return base + (base.find('?') == std::string::npos ? "?" : "&") + q + frag;
}

namespace {

bool gTestNoBrowser = false;

std::string TrimLower(std::string s) {
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Program names of the Chromium-family browsers, by the --browser name.
const std::vector<std::pair<std::string, std::vector<std::string>>>& KnownBrowsers() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> k = {
      {"chrome", {"google-chrome", "google-chrome-stable"}},
      {"edge", {"microsoft-edge", "microsoft-edge-stable"}},
      {"chromium", {"chromium", "chromium-browser"}},
  };
  return k;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    auto p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p)) return p.string();
  }
  return {};
}

bool IsChromiumFamily(const std::string& path) {
  std::string base = TrimLower(fs::path(path).filename().string());
  for (const char* n : {"chrome", "chromium", "edge", "brave"}) {
    if (base.find(n) != std::string::npos) return true;
  }
  return false;
}

// Processes started here and whether each has ended (a waiter reaps each).
struct ProcTable {
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, bool> ended;
};
ProcTable& Procs() {
  static auto* t = new ProcTable();  // lives past main for the detached waiters
  return *t;
}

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
  auto& t = Procs();
  {
    std::lock_guard lk(t.mu);
    t.ended[pid] = false;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    auto& t = Procs();
    std::lock_guard lk(t.mu);
    t.ended[pid] = true;
    t.cv.notify_all();
  }).detach();
  return pid;
}

void stopProcess(int pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return;
  auto& t = Procs();
  std::unique_lock lk(t.mu);
  auto it = t.ended.find(pid);
  if (it == t.ended.end() || it->second) return;  // not ours, or already gone
  ::kill(pid, SIGTERM);
  if (!t.cv.wait_for(lk, limit, [&] { return t.ended[pid]; })) ::kill(pid, SIGKILL);
}

bool waitProcess(int pid, std::chrono::milliseconds limit) {
  auto& t = Procs();
  std::unique_lock lk(t.mu);
  if (!t.ended.contains(pid)) return true;
  return t.cv.wait_for(lk, limit, [&] { return t.ended[pid]; });
}

bool processRunning(int pid) {
  auto& t = Procs();
  std::lock_guard lk(t.mu);
  auto it = t.ended.find(pid);
  return it != t.ended.end() && !it->second;
}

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
  std::string app = TrimLower(contents.parent_path().filename().string());
  return app.size() > 4 && app.substr(app.size() - 4) == ".app";
}

void cleanupRetiredBlessingStore(const std::string& dataDir) {
  if (dataDir.empty()) return;
  std::error_code ec;
  if (fs::remove(fs::path(dataDir) / "edge-blessing.json", ec) && !ec) {
    Logf("edge warmup: removed retired edge-blessing.json store");
  }
}

std::string autoDetectBrowser() {
  if (gTestNoBrowser) {
    Logf("--test-no-browser: simulating no Chromium browser found");
    return {};
  }
  for (const auto& [name, programs] : KnownBrowsers()) {
    for (const auto& p : programs) {
      if (auto found = FindOnPath(p); !found.empty()) return found;
    }
  }
  return {};
}

std::optional<LaunchedBrowser> launchBrowser(const WindowAddress& addr, const std::string& browser,
                                             const std::string& mode, int port, int width, int height, int x, int y,
                                             const std::function<void(const std::string&)>& preLaunch) {
  std::string b = TrimLower(browser);
  if (b == "none" || b == "manual") {
    TellOpenManually("Browser launch disabled. ", addr);
    return std::nullopt;
  }
  std::string path;
  if (b.empty()) {
    path = autoDetectBrowser();
  } else if (browser.find('/') != std::string::npos) {
    std::string given = browser;
    given.erase(0, given.find_first_not_of(" \t\r\n"));
    given.erase(given.find_last_not_of(" \t\r\n") + 1);
    if (!fs::exists(given) || !IsChromiumFamily(given)) {
      showErrorDialog("The browser " + given + " does not exist or is not a Chromium-family browser.");
      TellOpenManually("No suitable browser found. ", addr);
      return std::nullopt;
    }
    path = given;
  } else {
    for (const auto& [name, programs] : KnownBrowsers()) {
      if (name != b) continue;
      for (const auto& p : programs) {
        if (path.empty()) path = FindOnPath(p);
      }
    }
    if (path.empty()) path = FindOnPath(b);
  }
  if (path.empty()) {
    TellOpenManually("No suitable browser found. ", addr);
    return std::nullopt;
  }
  std::vector<std::string> args;
  bool tab = TrimLower(mode) == "tab";
  if (tab) {
    Logf("Opening in browser tab mode (--mode=tab)");
    args = {"--test-type"};
  } else {
    args = {"--disable-translate",     "--no-first-run",
            "--no-default-browser-check", "--disable-sync",
            "--disable-session-crashed-bubble", "--hide-crash-restore-bubble",
            "--disable-component-update", "--disable-background-networking",
            "--test-type",             "--user-data-dir=" + chromeProfileDir(port),
            "--disable-extensions",    "--class=VeltLogger"};
    if (width >= 1 && height >= 1) args.push_back("--window-size=" + std::to_string(width) + "," + std::to_string(height));
    if (x != 0 || y != 0) args.push_back("--window-position=" + std::to_string(x) + "," + std::to_string(y));
  }
  args.push_back("--no-sandbox");
  if (detectXWayland()) args.push_back("--ozone-platform=x11");
  std::vector<std::string> full = args;
  full.push_back(tab ? addr.open : "--app=" + addr.open);
  if (!tab && preLaunch) preLaunch(path);
  Logf("Launching browser: {}", path);
  auto pid = startProcess(path, full);
  if (!pid) {
    Logf("Failed to launch browser: {}", pid.error());
    TellOpenManually("", addr);
    return std::nullopt;
  }
  return LaunchedBrowser{*pid, path, args};
}

std::string windowIDFromPath(const std::string& path) {
  std::string base = path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (auto s = base.rfind('/'); s != std::string::npos) base = base.substr(s + 1);
  if (auto d = base.rfind('.'); d != std::string::npos) base = base.substr(0, d);
  return base;
}

std::string classifyDownloadVariant(const std::string& goos, const std::string& goarch, const std::string& osRelease,
                                    const std::string& macVersion) {
  if (goos == "darwin") {
    int major = std::atoi(macVersion.c_str());
    return major > 0 && major < 12 ? "mojave" : "";
  }
  if (goos != "linux" || (goarch != "amd64" && goarch != "arm64")) return {};
  std::vector<std::string> ids;
  std::stringstream ss(osRelease);
  std::string line;
  while (std::getline(ss, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), val = line.substr(eq + 1);
    if (val.size() >= 2 && (val.front() == '"' || val.front() == '\'')) val = val.substr(1, val.size() - 2);
    if (key == "ID") ids.push_back(TrimLower(val));
    if (key == "ID_LIKE") {
      std::stringstream vs(val);
      std::string id;
      while (vs >> id) ids.push_back(TrimLower(id));
    }
  }
  static const std::set<std::string> rpm = {"fedora", "rhel", "centos", "rocky", "almalinux", "opensuse", "suse", "sles", "opensuse-leap", "opensuse-tumbleweed", "mageia", "ol", "amzn"};
  static const std::set<std::string> arch = {"arch", "manjaro", "endeavouros", "garuda", "artix"};
  for (auto& id : ids) {
    if (rpm.contains(id)) return "rpm";
    if (arch.contains(id)) return "arch";
  }
  return {};
}

std::string diagLogDir(const std::string& dataDir) {
  return dataDir.empty() ? std::string{} : (fs::path(dataDir) / "logs").string();
}

void logDiagBanner(const std::string& reason, const std::string& dataDir, const std::string& configPath) {
  logger::Printf("==== {} {} diagnostic log ({}) ====", kTitle, kRunningVersion, reason);
  logger::Printf("platform: linux; data directory: {}; settings: {}", dataDir, configPath);
}

void initDiagnosticLogging(const std::string& dataDir, const std::string& configPath, bool diagnosticLogging) {
  logger::SetLogDir(diagLogDir(dataDir));
  constexpr std::string_view kVersion = kRunningVersion;
  bool tester = kVersion.empty() || kVersion.front() != 'v' || kVersion.find("-preview") != std::string_view::npos;
  if (!diagnosticLogging && !tester) return;
  if (dataDir.empty()) return;
  std::error_code ec;
  fs::create_directories(diagLogDir(dataDir), ec);
  if (auto r = logger::EnableFileLogging(); !r) {
    Logf("Diagnostic logging: could not open log file: {}", r.error());
    return;
  }
  logDiagBanner("startup", dataDir, configPath);
}

namespace {
std::atomic<int> gCrashFd{-1};
void CrashTerminate() {
  int fd = gCrashFd.load();
  if (fd >= 0) {
    const char msg[] = "fatal error: terminate called (uncaught exception or aborted task)\n";
    (void)!::write(fd, msg, sizeof msg - 1);
  }
  std::abort();
}
}  // namespace

void initCrashCapture(const std::string& dataDir) {
  if (dataDir.empty()) return;
  fs::path dir = diagLogDir(dataDir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    Logf("crash capture: create log folder: {}", ec.message());
    return;
  }
  fs::path crash = dir / "crash.log";
  if (fs::exists(crash, ec) && fs::file_size(crash, ec) > 0) {
    fs::rename(crash, dir / "crash-previous.log", ec);
    if (ec) Logf("crash capture: keep previous crash log: {}", ec.message());
  }
  int fd = ::open(crash.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Logf("crash capture: open crash.log: {}", std::strerror(errno));
    return;
  }
  int old = gCrashFd.exchange(fd);
  if (old >= 0) ::close(old);
  std::set_terminate(CrashTerminate);
}

std::expected<config::Config, std::string> LoadSettingsFile(const std::string& path) { return config::Load(path); }

std::expected<void, std::string> SaveSettingsFile(const std::string& path, const config::Config& cfg) {
  return config::Save(path, cfg);
}

std::vector<std::string> ListSettingsBackups(const std::string& path) { return config::ListTimestampedBackups(path); }

}  // namespace velt::app
