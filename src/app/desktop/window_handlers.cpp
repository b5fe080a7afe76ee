/*
 * Opens, raises and ends the program's child windows, stores their geometry and answers the pages'
 * smaller questions. A request for a window takes one of two paths: with a browser of the
 * program's own, launchChildWindow reserves the id, starts a process and leaves a watcher task
 * behind; without one, pageOpensChildWindow gives the asking page the address and place to use.
 * The shared state, such as the table of children, the page hub and the window hooks, belongs to
 * Desktop. A reservation must be followed by Started or Unreserve, or its id stays taken.
 */
#include "app/desktop/window_handlers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/tasks/one_shot.h"
#include "app/log.h"
#include "app/version.h"
#include "app/web/request_io.h"
#include "app/desktop/desktop.h"
#include "app/desktop/desktop_shell.h"
#include "app/web/shell_files.h"
#include "desktop/browser.h"
#include "desktop/child_windows.h"
#include "desktop/os_release.h"
#include "desktop/process.h"
#include "desktop/profile_processes.h"
#include "model/text.h"
#include "util/sleep.h"
#include "webui/assets.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/validation.h"
#include "util/background.h"
#include "util/json_text.h"
#include "util/quote.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

#ifndef VELT_COMMIT_SHA
// This and the next two are fallbacks for a build that does not define them, so the version reply
// has a value for each.
#define VELT_COMMIT_SHA "0000000"
#endif
#ifndef VELT_TREE_SHA
#define VELT_TREE_SHA "0000000"
#endif
#ifndef VELT_BUILD_DATE
#define VELT_BUILD_DATE "2026-09-18T21:42:01Z"
#endif

constexpr const char* kVersion = kRunningVersion;
constexpr const char* kCommitDate = kBuildCommitTime;

#if defined(__aarch64__)
// Ends the platform text of the version reply, as in "linux-arm64".
constexpr const char* kArch = "arm64";
#elif defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#else
constexpr const char* kArch = "unknown";
#endif

// Asks the kernel for the running binary. The error_code form keeps a failure from throwing; it
// gives an empty text, which the version reply shows as "unknown".
std::string ExecutablePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string{} : p.string();
}

std::string PlatformVariant() { return desktop::detectPlatformVariant(); }

// A width or height of 0 means none was asked for, and handleOpenWindow then fills it in. With
// switchLayout an open window of the other layout does not stand in the way of this one.
struct OpenWindowRequest {
  std::string path;
  int width = 0;
  int height = 0;
  bool switchLayout = false;
};
void from_json(const json& j, OpenWindowRequest& r) {
  RequireObject(j, "OpenWindowRequest");
  ReadKey(j, "path", r.path);
  ReadKey(j, "width", r.width);
  ReadKey(j, "height", r.height);
  ReadKey(j, "switchLayout", r.switchLayout);
}

// With system set the address goes to the system's opener even when the program has a browser of
// its own.
struct OpenURLRequest {
  std::string url;
  bool system = false;
};
void from_json(const json& j, OpenURLRequest& r) {
  RequireObject(j, "OpenURLRequest");
  ReadKey(j, "url", r.url);
  ReadKey(j, "system", r.system);
}

// The wrapper gives from_json a type of this namespace to be found by, since the field texts
// belong to model.
struct ValidateRequest {
  model::QSOFieldTexts f;
};
void from_json(const json& j, ValidateRequest& r) {
  RequireObject(j, "ValidateQSORequest");
  ReadKey(j, "call", r.f.Call);
  ReadKey(j, "date", r.f.Date);
  ReadKey(j, "timeOn", r.f.TimeOn);
  ReadKey(j, "timeOff", r.f.TimeOff);
  ReadKey(j, "freq", r.f.Freq);
  ReadKey(j, "band", r.f.Band);
  // Powers and the DXCC number may arrive as JSON text or as a number; both end up as text, which
  // is what the validation takes.
  ReadTextOrNumberKey(j, "txPower", r.f.TXPower);
  ReadTextOrNumberKey(j, "rxPower", r.f.RXPower);
  ReadKey(j, "grid", r.f.Grid);
  ReadKey(j, "rstSent", r.f.RSTSent);
  ReadKey(j, "rstRcvd", r.f.RSTRcvd);
  ReadKey(j, "velt", r.f.VELT);
  ReadTextOrNumberKey(j, "dxcc", r.f.DXCC);
}

// Reserves id for a launch unless a window for it (or, unless switchLayout, for its other
// layout) is launching or running, or a page of it is registered with the hub: then that
// window's id, and nothing reserved. Empty when reserved.
std::string reserveChildWindow(Desktop& desktop, const std::string& id, bool switchLayout) {
  std::vector<std::string> candidates = {id};
  if (!switchLayout) {
    if (auto alias = desktop::windowIDAlias(id)) candidates.push_back(*alias);
  }
  // One call both checks and reserves. As two steps, two requests for the same window could pass
  // the check together and start two browsers. The hub is asked as well because a page can be open
  // without a process in the table.
  return desktop.children.Reserve(candidates,
                                  [&desktop](const std::string& c) { return desktop.web.wsHub.HasWindowType(c); });
}

// The window tool for raising, chosen once: xdotool, else wmctrl, else none.
const std::string& LinuxFocusTool() {
  // Initialised on first use and thread-safe as a local static, so the log line below appears at
  // most once. A tool installed later is not noticed until the program restarts.
  static const std::string tool = [] {
    if (!desktop::findOnPath("xdotool").empty()) return std::string("xdotool");
    if (!desktop::findOnPath("wmctrl").empty()) return std::string("wmctrl");
    Logf("window focus: neither xdotool nor wmctrl found; 'already open' alert will fall back to today's behavior");
    return std::string{};
  }();
  return tool;
}

// The limit is for one run of a tool, not for a whole raise: raiseViaXdotool may make twelve runs,
// one search, one activation and up to ten queries.
constexpr std::chrono::seconds kToolLimit{5};

// A query that fails or times out counts as not active, so the caller's loop just asks again.
bool isActiveXdotoolWindow(const std::string& handle, const std::stop_token& stop) {
  auto r = desktop::runProcess({"xdotool", "getactivewindow"}, {.limit = kToolLimit, .stop = stop});
  if (!r.exited || r.exitStatus != 0) return false;
  return desktop::sameXWindow(model::AsciiTrim(r.out), handle);
}

// Finds the visible window of the process, activates it and then watches for the result. True
// means the window was seen active, not merely that the tool ran; on false the page falls back to
// its alert.
bool raiseViaXdotool(int pid, const std::stop_token& stop) {
  auto found = desktop::runProcess({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)},
                                   {.limit = kToolLimit, .stop = stop});
  if (!found.exited || found.exitStatus != 0) return false;
  std::string out = model::AsciiTrim(found.out);
  if (out.empty()) return false;
  // The search prints one window id per line and the first is taken: "101", line break, "102"
  // gives "101".
  std::string handle = out.substr(0, out.find_first_of(" \t\r\n"));
  auto act = desktop::runProcess({"xdotool", "windowactivate", handle}, {.limit = kToolLimit, .stop = stop});
  if (!act.exited || act.exitStatus != 0) {
    // The order matters: a program that never started has neither status nor signal, and the exit
    // status means something only after a normal exit.
    std::string why = !act.startError.empty() ? act.startError
                      : act.exited            ? "exit status " + std::to_string(act.exitStatus)
                                              : "signal " + std::to_string(act.signal);
    std::string err = model::AsciiTrim(act.err);
    if (err.empty()) {
      Logf("window focus: xdotool windowactivate failed: {}", why);
    } else {
      Logf("window focus: xdotool windowactivate failed: {} (stderr: {})", why, GoQuote(err));
    }
    return false;
  }
  // xdotool can exit with 0 although the window manager has not acted yet or refuses to. Ten
  // rounds of 20 ms give it about 200 ms, plus the time of the queries. A stop ends the wait at
  // once.
  for (int i = 0; i < 10; ++i) {
    if (!util::SleepFor(stop, std::chrono::milliseconds(20))) return false;
    if (isActiveXdotoolWindow(handle, stop)) return true;
  }
  Logf("window focus: xdotool windowactivate exited 0 but window {} did not become active (likely WM "
       "focus-stealing prevention; alert fallback will fire)",
       handle);
  return false;
}

// Looks up the window in wmctrl's list, which includes process ids, and activates it by its id.
// Unlike the xdotool way it does not check that the window became active; the exit status decides.
bool raiseViaWmctrl(int pid, const std::stop_token& stop) {
  auto list = desktop::runProcess({"wmctrl", "-lp"}, {.limit = kToolLimit, .stop = stop});
  if (!list.exited || list.exitStatus != 0) return false;
  auto handle = desktop::wmctrlWindowForPID(list.out, pid);
  if (!handle) return false;
  auto r = desktop::runProcess({"wmctrl", "-ia", *handle}, {.limit = kToolLimit, .stop = stop});
  return r.exited && r.exitStatus == 0;
}

bool raiseChildWindow(Desktop& desktop, const std::string& windowID, const std::stop_token& stop) {
  // 0 stands for a window without a known process, for example one that a page opened; such a
  // window cannot be raised from here.
  const int pid = desktop.children.Process(windowID).value_or(0);
  if (pid <= 0) return false;
  const std::string& tool = LinuxFocusTool();
  if (tool == "xdotool") return raiseViaXdotool(pid, stop);
  if (tool == "wmctrl") return raiseViaWmctrl(pid, stop);
  return false;
}

// Waits for a child browser to end, forgets it and, when it ran long enough to
// be the window itself, tells the spotting area that its consumer went.
void WatchChild(Desktop& desktop, const std::string& id, int pid, std::chrono::steady_clock::time_point started,
                std::stop_token st) {
  // Wakes when the browser ends or the task is stopped, not before.
  if (!waitProcess(pid, std::chrono::hours(24 * 365), st)) return;
  auto lived = std::chrono::steady_clock::now() - started;
  // A browser that finds another one running on its profile hands the window over and exits at
  // once. One that ended after 0.4 s therefore says nothing about the window, while one that ended
  // after a minute was the window.
  bool delegated = lived < std::chrono::seconds(2);
  if (delegated) {
    Logf("child window {}: launched browser PID {} exited {:.1f}s after start (window likely delegated to another "
         "browser process)",
         id, pid, std::chrono::duration<double>(lived).count());
  }
  desktop.children.Ended(id, pid);
  // Not called for a delegated start, since that window may still be open in the other process.
  if (!delegated && desktop.windowHooks().windowClosed) desktop.windowHooks().windowClosed(id);
}

// A body these handlers read on their own; failures throw DecodeError.
json ParseBody(std::string_view body) {
  // Turns the parser's error value into an exception, so that the callers have one catch for bad
  // syntax and bad fields alike.
  auto j = util::ParseJSON(body);
  if (!j) throw DecodeError(j.error());
  return std::move(*j);
}

}  // namespace

// Time of day in UTC, as what is left after taking off the whole days. The floor drops fractions
// instead of rounding: 7.9 seconds after 09:05 reads "09:05:07Z".
std::string FormatCurrentTime(Instant t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::hh_mm_ss hms(secs - day);
  return fmt::format("{:02}:{:02}:{:02}Z", hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// UTC, month first and without leading zeros: the seventh of March begins "3/7/".
std::string FormatCurrentDate(Instant t) {
  std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(t));
  return fmt::format("{}/{}/{}", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     static_cast<int>(ymd.year()));
}

namespace {

// Only built-in pages: any other text could turn the address that carries
// the access token into one of another origin.
bool AllowedWindowPath(const std::string& path) {
  return desktop::isAllowedWindowPath(path, [](std::string_view p) { return webui::Find(p).has_value(); });
}

// The window's saved size (where above 0) and place in place of the asked size; 0, 0 without one.
void SavedPlace(const config::Config& cfg, const std::string& id, int& width, int& height, int& x, int& y) {
  x = y = 0;
  if (!cfg.windows) return;
  if (auto it = cfg.windows->find(id); it != cfg.windows->end()) {
    // Width and height are replaced one by one: asked for 800 by 600 with 0 by 700 saved, the
    // window gets 800 by 700.
    if (it->second.width > 0) width = it->second.width;
    if (it->second.height > 0) height = it->second.height;
    x = it->second.x;
    y = it->second.y;
  }
}

}  // namespace

// The way without a browser of the program's own. The result holds either the id of a window
// already open or the description of one to open. Nothing is reserved and no process is recorded,
// so the hub is the only witness of open windows here.
std::expected<PageWindow, std::string> pageOpensChildWindow(Desktop& desktop, Settings& settings,
                                                            const std::string& path, int width, int height,
                                                            bool switchLayout) {
  if (!AllowedWindowPath(path)) return std::unexpected("invalid window path: " + path);
  std::string id = windowIDFromPath(path);
  std::vector<std::string> candidates = {id};
  if (!switchLayout) {
    if (auto alias = desktop::windowIDAlias(id)) candidates.push_back(*alias);
  }
  for (const auto& c : candidates) {
    if (desktop.web.wsHub.HasWindowType(c)) return PageWindow{c, std::nullopt};
  }
  auto cfg = settings.LoadConfig();
  // The address is the path with its parameters, without host or port, so it resolves against the
  // page that asked.
  PageOpensWindow w{id, appendBootstrapParams(path, id, *cfg), width, height, 0, 0};
  SavedPlace(*cfg, id, w.width, w.height, w.x, w.y);
  // A saved place is the window's less the frame the desktop adds around a window it places; the
  // browser places a page's window by its frame.
  if (w.x != 0 || w.y != 0) {
    w.x += cfg->decorationOffsetX;
    w.y += cfg->decorationOffsetY;
  }
  // Runs before the reply that lets the page open the window.
  if (id == "skimmer" && desktop.windowHooks().skimmerOpening) desktop.windowHooks().skimmerOpening();
  return PageWindow{std::string{}, std::move(w)};
}

// Starts a browser process for the window. An empty text means that a new window was started, any
// other text is the id of the one already open, and an error means that nothing runs.
std::expected<std::string, std::string> launchChildWindow(Desktop& desktop, Settings& settings, TaskGroup& tasks,
                                                          const std::string& path, int width, int height,
                                                          bool switchLayout) {
  auto browser = desktop.children.browser();
  if (browser.path.empty()) return std::unexpected("no Chromium browser found. Install Google Chrome or Microsoft Edge");
  if (!AllowedWindowPath(path)) return std::unexpected("invalid window path: " + path);
  std::string id = windowIDFromPath(path);
  auto cfg = settings.LoadConfig();
  int x = 0, y = 0;
  SavedPlace(*cfg, id, width, height, x, y);
  // From here on the id is held. A failed start has to give it back with Unreserve and a good one
  // pass it to Started, or the window could not be opened again.
  if (std::string open = reserveChildWindow(desktop, id, switchLayout); !open.empty()) return open;
  // After the reservation, so a request that finds the skimmer already open does not call the
  // hook.
  if (id == "skimmer" && desktop.windowHooks().skimmerOpening) desktop.windowHooks().skimmerOpening();
  const int port = desktop.web.port.load();
  std::string url = appendBootstrapParams(desktop::childWindowURL(port, path), id, *cfg);
  auto addr = MakeWindowAddress(desktop.web.accessToken.get(), desktop.web.windowPages.get(), id, url);
  desktop::LaunchOptions o;
  // A folder for each window and port gives the window a browser process that can be watched and
  // ended by itself. stopChildWindows builds the same name to find leftover helpers, so the two
  // must agree. The cleaning comes after the reservation, which has ruled out a known child still
  // using this folder.
  o.profileDir = desktop::childDataDir(browserProfileFolder(), id, port);
  desktop::cleanChromeProfile(o.profileDir);
  o.width = width;
  o.height = height;
  o.x = x;
  o.y = y;
  o.alwaysSize = true;
  o.noSandbox = browserNeedsNoSandbox();
  o.xwayland = desktop::detectXWayland().useX11;
  // 0, 0 means that no place was saved. The position is recorded before the start, so it is there
  // by the time the window reports its geometry.
  if (x != 0 || y != 0) desktop.RecordLaunchedPosition(id, x, y);
  // The base arguments must come first, since for Flatpak they name the program to run. browser is
  // a local copy, and only its path is used after this move.
  std::vector<std::string> args = std::move(browser.args);
  auto launch = desktop::browserLaunchArgs(addr.open, o);
  args.insert(args.end(), launch.begin(), launch.end());
  // Taken before the start, so that WatchChild measures the whole life of the process against its
  // two seconds.
  auto started = std::chrono::steady_clock::now();
  auto pid = startProcess(browser.path, args);
  if (!pid) {
    desktop.children.Unreserve(id);
    return std::unexpected("failed to launch child window: " + pid.error());
  }
  // Recorded before the watcher starts; otherwise a browser that exits at once could be reported
  // as ended before it was known.
  desktop.children.Started(id, *pid);
  // The task outlives this call, so the id, process id and start time are captured by value. The
  // desktop is captured by reference and must outlive the task group.
  tasks.Go("child-watcher",
           [&desktop, id, p = *pid, started](std::stop_token st) { WatchChild(desktop, id, p, started, st); });
  return std::string{};
}

bool bringChildToFront(Desktop& desktop, const std::string& windowID, std::stop_token stop) {
  if (!raiseChildWindow(desktop, windowID, stop)) return false;
  Logf("window focus: raised {}", windowID);
  return true;
}

// Hands the result to done on each path; without a browser the system's opener takes over both the
// address and done. Success means that the process started, not that the page was shown.
void openExternalURL(Desktop& desktop, const std::string& url, OpenDone done, std::stop_token stop) {
  auto browser = desktop.children.browser();
  if (browser.path.empty()) return openFileWithSystem(url, std::move(done), std::move(stop));
  browser.args.push_back(url);
  auto pid = startProcess(browser.path, browser.args);
  if (!pid) return done(std::unexpected(pid.error()));
  done({});
}

void stopChildWindows(Desktop& desktop, std::chrono::milliseconds grace) {
  auto all = desktop.children.TakeAll();
  // Every window's browser gets SIGTERM at once, and SIGKILL when it is left after the grace.
  auto& owner = desktop::ProcessOwner::Instance();
  owner.Signal(std::vector<pid_t>(all.processes.begin(), all.processes.end()), SIGTERM);
  // One deadline for all the browsers together: with a grace of 3 s, if the first takes 2 s, the
  // next has 1 s left. The exit is so held up by about one grace period, not one per window.
  const auto until = std::chrono::steady_clock::now() + grace;
  for (int pid : all.processes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Once the deadline has passed the remaining time is negative and is raised to 0, which makes
    // the wait a mere look at whether the process has ended.
    if (!owner.Wait(pid, std::max(left, std::chrono::milliseconds(0)))) owner.Signal({pid}, SIGKILL);
  }
  // Helpers of the ended browsers that still run on their profiles.
  const int port = desktop.web.port.load();
  for (const auto& id : all.windows) {
    desktop::signalProfileProcesses(desktop::childDataDir(browserProfileFolder(), id, port), SIGTERM);
  }
}

Handler handleGetVersion(Settings& settings, LogBook& logBook) {
  // The year is taken when the route is made, so the notice does not change while the program
  // runs.
  int year = static_cast<int>(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())).year());
  std::string notice = fmt::format("Copyright © 2024-{} the VeltLogger developers", year);
  return [&settings, &logBook, notice](Response& w, Request&) {
    ordered_json j;
    j["version"] = kVersion;
    j["commitSHA"] = VELT_COMMIT_SHA;
    j["commitDate"] = kCommitDate;
    j["treeSHA"] = VELT_TREE_SHA;
    j["buildDate"] = VELT_BUILD_DATE;
    j["appVersion"] = kVersion;
    j["appName"] = kTitle;
    j["description"] = "Log Manager for VELT";
    j["copyright"] = notice;
    j["platform"] = std::string("linux-") + kArch;
    std::string exe = ExecutablePath();
    j["executablePath"] = exe.empty() ? "unknown" : exe;
    std::error_code ec;
    // Makes the path absolute without needing the folder to exist; a failure gives an empty text
    // instead of an exception.
    auto awards = fs::absolute(fs::path(settings.dataDirectory()) / "AwardApplications", ec);
    j["awardApplicationsPath"] = ec ? std::string{} : awards.string();
    j["settingsFilePath"] = settings.configFilePath();
    j["logFilePath"] = logBook.GetFilePath();
    auto cfg = settings.LoadConfig();
    std::string watch = model::AsciiTrim(cfg->skimmerConfig.watchLogPath);
    // Standalone needs both the mode and a path that is not blank. With the mode set but the path
    // empty the reply says "integrated" and gives no path.
    bool standalone = cfg->skimmerConfig.mode == "standalone" && !watch.empty();
    j["awardLogMode"] = standalone ? "standalone" : "integrated";
    j["awardLogPath"] = standalone ? watch : std::string{};
    j["platformVariant"] = PlatformVariant();
    jsonResponse(w, j);
  };
}

// The reply is put together once, when the route is made, and the same object is sent for each
// request.
Handler handleGetConstants() {
  ordered_json c;
  ordered_json ranges = ordered_json::object();
  ordered_json valid = ordered_json::array();
  for (const auto& b : model::kBands) {
    ranges[std::string(b.Name)] = {{"min", b.FromMHz}, {"max", b.ToMHz}};
    valid.push_back(b.Name);
  }
  ordered_json standard = ordered_json::array();
  // Takes the first eleven bands in reverse order, then "ALL". kBands must keep at least eleven
  // entries, and its order decides this list; bands after the eleventh appear in validBands alone.
  for (int i = 10; i >= 0; --i) standard.push_back(model::kBands[i].Name);
  standard.push_back("ALL");
  auto sorted = [](auto span) {
    std::vector<std::string> v(span.begin(), span.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  c["bandFreqRanges"] = ranges;
  c["validBands"] = valid;
  c["standardBands"] = standard;
  c["usStates"] = sorted(model::USStateCodes());
  c["canadianProvinces"] = sorted(model::CanadianCodes());
  // nlohmann::json reads a brace list as an object when each element is a pair that begins with a
  // string, so the inner double braces are needed. The dxcc values are text, not numbers.
  c["spcCountryMap"] = {{"GU", {{"country", "Guam"}, {"dxcc", "103"}}},
                        {"PR", {{"country", "Puerto Rico"}, {"dxcc", "202"}}},
                        {"VI", {{"country", "Virgin Is."}, {"dxcc", "285"}}},
                        {"usDefault", {{"country", "United States"}, {"dxcc", "291"}}},
                        {"caDefault", {{"country", "Canada"}, {"dxcc", "1"}}}};
  return [c = std::move(c)](Response& w, Request&) { jsonResponse(w, c); };
}

Handler handleValidateQSO(const Clock& clock) {
  return [&clock](Response& w, Request& r) {
    auto req = decodeJSON<ValidateRequest>(w, r);
    if (!req) return;
    // The band is normalised and the frequency trimmed before the validation sees them. A
    // frequency of nothing but blanks is left as it came.
    req->f.Band = model::NormalizeBand(req->f.Band);
    if (std::string f = model::AsciiTrim(req->f.Freq); !f.empty()) req->f.Freq = f;
    auto res = model::ValidateQSOFull(std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock.now()), req->f);
    json j = res;
    jsonResponse(w, j);
  };
}

Handler handleGetCurrentTime(const Clock& clock) {
  return [&clock](Response& w, Request&) { jsonResponse(w, ordered_json{{"time", FormatCurrentTime(clock.now())}}); };
}

Handler handleGetCurrentDate(const Clock& clock) {
  return [&clock](Response& w, Request&) { jsonResponse(w, ordered_json{{"date", FormatCurrentDate(clock.now())}}); };
}

namespace {

// The exit of the program: one task however many requests ask for it. It gives the answer a
// moment to leave, then closes the shutdown. Joined when the handler goes.
class ExitTask {
 public:
  void Start(OneShot& shutdown) EXCLUDES(mu_) {
    util::MutexLock lk(mu_);
    // A jthread stays joinable after its function has returned, until it is joined, so a second
    // request starts nothing even when the first task is done.
    if (task_.joinable()) return;
    task_ = util::StartTask("exit", [&shutdown](std::stop_token stop) {
      // The result is ignored on purpose of order: a stop merely cuts the pause short, and the
      // shutdown is closed either way.
      util::SleepFor(stop, std::chrono::milliseconds(100));
      shutdown.Close();
    });
  }

 private:
  util::Mutex mu_;
  // Declared after the mutex and so destroyed before it; the destructor requests a stop and joins.
  std::jthread task_ GUARDED_BY(mu_);
};

}  // namespace

Handler handleExit(OneShot& shutdown, std::string bootID) {
  // Shared, because a Handler can be copied and the copies must use the same task.
  auto exit = std::make_shared<ExitTask>();
  return [&shutdown, exit, bootID = std::move(bootID)](Response& w, Request& r) {
    // A window names the run it was loaded from; one of an earlier run (its
    // browser holds this run's cookie) does not end this one.
    auto body = r.Body();
    // A body that cannot be read whole cannot show that it names this run: it ends nothing.
    if (!body) {
      if (body.error() == kBodyTooLarge) return httpError(w, "Exit payload too large", 413);
      return httpError(w, "Failed to read body", 400);
    }
    if (!body->empty()) {
      if (auto v = util::ParseJSON(*body); v && v->is_object()) {
        auto it = v->find("bootID");
        // Only a non-empty bootID that differs from this run's is turned away. An empty body, or
        // one without the key, leads to the exit just as the matching id does.
        if (it != v->end() && it->is_string() && !it->get<std::string>().empty() &&
            it->get<std::string>() != bootID) {
          Logf("Exit request from a window of an earlier run ignored");
          return jsonResponse(w, ordered_json{{"success", false}, {"message", kRestartedMessage}});
        }
      }
    }
    // The answer is written before the exit task starts, whose short pause then lets it leave.
    jsonResponse(w, ordered_json{{"success", true}, {"message", "Shutting down..."}});
    exit->Start(shutdown);
  };
}

Handler handleOpenWindow(Desktop& desktop, Settings& settings, TaskGroup& tasks) {
  return [&desktop, &settings, &tasks](Response& w, Request& r) {
    auto req = decodeJSON<OpenWindowRequest>(w, r);
    if (!req) return;
    if (req->path.empty()) {
      httpError(w, "path is required", 400);
      return;
    }
    // A missing side is filled in by itself: 900 by 0 keeps the 900 and takes just the height from
    // the fitted size.
    if (req->width < 1 || req->height < 1) {
      auto [bw, bh] = config::FittedSize(windowIDFromPath(req->path), 0, 0);
      if (req->width < 1) req->width = bw;
      if (req->height < 1) req->height = bh;
    }
    // Both ways of opening answer through this, so the page sees the same keys; the accessibility
    // and automation ones have fixed values here.
    auto reply = [](const std::string& id, bool raised) {
      ordered_json j;
      j["success"] = true;
      j["alreadyOpen"] = !id.empty();
      j["openWindowId"] = id;
      j["raised"] = raised;
      j["accessibilityNeeded"] = false;
      j["accessibilityPane"] = "";
      j["automationNeeded"] = false;
      j["automationPane"] = "";
      return j;
    };
    // Without a browser of the program's own, the windows open in the browser the user signed
    // in: the asking page opens the window itself.
    if (desktop.children.browser().path.empty()) {
      auto page = pageOpensChildWindow(desktop, settings, req->path, req->width, req->height, req->switchLayout);
      if (!page) return jsonResponse(w, ordered_json{{"success", false}, {"error", page.error()}});
      ordered_json j = reply(page->openWindowId, false);
      if (page->open) {
        const auto& o = *page->open;
        j["openInPage"] = ordered_json{{"windowId", o.windowId}, {"url", o.url}, {"width", o.width},
                                       {"height", o.height}, {"x", o.x}, {"y", o.y}};
      }
      return jsonResponse(w, j);
    }
    auto id = launchChildWindow(desktop, settings, tasks, req->path, req->width, req->height, req->switchLayout);
    if (!id) {
      jsonResponse(w, ordered_json{{"success", false}, {"error", id.error()}});
      return;
    }
    // An empty id is a window just started, which needs no raising. Otherwise the tools run within
    // this request, and a false "raised" tells the page that the open window did not come forward.
    bool raised = !id->empty() && bringChildToFront(desktop, *id, r.stop);
    jsonResponse(w, reply(*id, raised));
  };
}

Handler handleOpenExternalURL(Desktop& desktop) {
  return [&desktop](Response& w, Request& r) {
    auto req = decodeJSON<OpenURLRequest>(w, r);
    if (!req) return;
    // A search from position 0 is a prefix test. The text becomes an argument of a started
    // program, so an option such as "--flag" or a file path must not get past this line.
    if (req->url.rfind("https://", 0) != 0) {
      httpError(w, "Only https:// URLs are allowed", 400);
      return;
    }
    // The reply waits for the opener's word, on no worker.
    ReplyLater later = w.Defer();
    // May be called after this handler has returned, so the reply handle and the result are
    // captured by value. The inner w is the deferred response, not the one above.
    auto done = [later](const std::expected<void, std::string>& opened) {
      later([opened](Response& w) {
        if (!opened) return jsonResponse(w, ordered_json{{"success", false}, {"error", opened.error()}});
        jsonResponse(w, ordered_json{{"success", true}});
      });
    };
    if (req->system) {
      openFileWithSystem(req->url, done, r.stop);
    } else {
      openExternalURL(desktop, req->url, done, r.stop);
    }
  };
}

Handler handleSaveWindowGeometry(Desktop& desktop) {
  return [&desktop](Response& w, Request& r) {
    constexpr std::uint64_t kLimit = 16384;
    // Lowers the limit and never raises it: none becomes 16384, while 4096 stays. It has to be set
    // before Body() reads.
    if (!r.bodyLimit || *r.bodyLimit > kLimit) r.bodyLimit = kLimit;
    auto body = r.Body();
    if (!body) {
      if (body.error() == kBodyTooLarge) {
        httpError(w, "Geometry payload too large", 413);
      } else {
        httpError(w, "Failed to read body", 400);
      }
      return;
    }
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
    try {
      auto j = ParseBody(*body);
      if (!j.is_object()) throw DecodeError("not an object");
      ReadKey(j, "windowId", id);
      ReadKey(j, "x", x);
      ReadKey(j, "y", y);
      ReadKey(j, "width", width);
      ReadKey(j, "height", height);
    } catch (const std::exception&) {
      httpError(w, "Invalid JSON", 400);
      return;
    }
    if (id.empty()) {
      httpError(w, "windowId is required", 400);
      return;
    }
    // The answer is set before the checks below, so a report that is dropped is no error for the
    // page.
    w.WriteHeader(204);
    if (width <= 0 || height <= 0) return;
    // 31999 still passes and 32000 does not, on either side of zero. Once saved, such a place
    // would be handed back by SavedPlace, and the window would open out of sight the next time.
    if (x < -31999 || x > 31999 || y < -31999 || y > 31999) {
      Logf("geometry save rejected for {}: off-screen/parked position ({},{})", GoQuote(id), x, y);
      return;
    }
    desktop.SaveWindowGeometry(id, x, y, width, height);
  };
}

Handler handleResetWindowGeometry(Desktop& desktop) {
  return [&desktop](Response& w, Request& r) {
    auto body = r.Body();
    int aw = 0, ah = 0;
    if (!body) {
      httpError(w, "invalid request body", 400);
      return;
    }
    // A blank body or a JSON null is accepted and leaves the available size at 0 by 0; an array or
    // a plain value is refused.
    if (!model::AsciiTrim(*body).empty()) {
      try {
        auto j = ParseBody(*body);
        if (!j.is_object() && !j.is_null()) throw DecodeError("not an object");
        if (j.is_object()) {
          ReadKey(j, "availWidth", aw);
          ReadKey(j, "availHeight", ah);
        }
      } catch (const std::exception&) {
        httpError(w, "invalid request body", 400);
        return;
      }
    }
    desktop.ResetWindowGeometry(aw, ah);
    jsonResponse(w, ordered_json{{"success", true}});
  };
}

Handler handleClientLog(Desktop& desktop) {
  return [&desktop](Response& w, Request& r) {
    // Asked first, so that with the log off the body is neither read nor parsed.
    if (!LogEnabled()) {
      w.WriteHeader(204);
      return;
    }
    auto body = r.Body();
    // Starts as JSON null, over which the loop below makes no rounds, so a body without events
    // gets a plain 204.
    json events;
    try {
      if (!body) throw DecodeError(body.error());
      auto j = ParseBody(*body);
      if (!j.is_object()) throw DecodeError("not an object");
      auto it = j.find("events");
      if (it != j.end() && !it->is_null()) {
        if (!it->is_array()) throw DecodeError("events");
        events = *it;
      }
    } catch (const std::exception&) {
      w.WriteHeader(400);
      return;
    }
    for (const auto& e : events) {
      // An entry that is not an object is passed over, and the others are still logged.
      if (!e.is_object()) continue;
      // nlohmann::json keeps object keys sorted, which is the order wanted here.
      // A page may log its address or its cookie: the token is masked in either form.
      const AccessToken* token = desktop.web.accessToken.get();
      // Indent -1 keeps an event on one line, with line breaks in its strings escaped. The replace
      // handler swaps invalid UTF-8 for a substitute character, where the default would throw. The
      // masking works on the finished text, so it covers the token wherever in the event it
      // stands.
      Logf("CLIENT: {}", RedactToken(e.dump(-1, ' ', false, json::error_handler_t::replace),
                                     token ? std::string_view(token->Hex()) : std::string_view()));
    }
    w.WriteHeader(204);
  };
}

}  // namespace velt::app
