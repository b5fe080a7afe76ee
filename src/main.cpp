// The program's entry: the command line, the start-up order, the wait for
// the end and the ordered shutdown.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "adif/writer.h"
#include "app/app.h"
#include "app/clock/clock_handlers.h"
#include "app/desktop/crash_hook.h"
#include "app/cli.h"
#include "app/log.h"
#include "app/logfiles/log_files.h"
#include "app/version.h"
#include "app/routes.h"
#include "app/desktop/desktop_shell.h"
#include "app/settings/data_folder.h"
#include "app/web/shell_files.h"
#include "app/desktop/window_handlers.h"
#include "app/tasks/end_waiter.h"
#include "app/tasks/exit_budget.h"
#include "app/web/server.h"
#include "callook/client.h"
#include "desktop/process.h"
#include "desktop/profile_processes.h"
#include "logger/logger.h"
#include "model/text.h"
#include "roster/download.h"
#include "sprints/active.h"
#include "teams/relay_url.h"
#include "util/background.h"
#include "util/memory.h"
#include "util/sleep.h"
#include "webui/assets.h"

using namespace velt;
using namespace velt::app;

namespace {

std::string ShutdownDialogText(App& app) {
  std::string t = std::string(kTitle) + " could not parse the settings file:\n";
  t += "  " + app.settings.configFilePath() + "\n\n";
  t += "Reason: " + app.settings.configLoadError + "\n\n";
  t += "To prevent silent data loss, all writes to this file have been disabled\n";
  t += "for the rest of this session. Settings changes (including window moves\n";
  t += "and zoom) will not be saved.\n\n";
  t += "Recovery:\n  1. Quit this app.\n  2. Restore one of the backups below over the broken file.\n  3. Relaunch.\n\n";
  auto backups = ListSettingsBackups(app.settings.configFilePath());
  if (!backups.empty()) {
    t += "Available backups (most recent first):";
    for (auto& b : backups) t += "\n  " + b;
  } else {
    t += "No timestamped backups found in the data directory.\n";
    t += "If you have a manual copy or a cloud-sync (Dropbox/iCloud) version,\n";
    t += "use that. Otherwise, delete the file to start fresh on next launch.";
  }
  return t;
}

// A start-up step that reads files of the data directory: whatever it meets
// there (a folder in a file's place, a file that cannot be read) is reported
// and the step skipped; it never ends the start-up.
void StartupStep(std::string_view what, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    Logf("start-up: {} skipped: {}", what, e.what());
  } catch (...) {
    Logf("start-up: {} skipped: unknown failure", what);
  }
}

}  // namespace

// Live until the process ends: the App is left to the end of the process
// rather than torn down after its tasks have been joined.
App* gApp = nullptr;
OneShot* gShutdown = nullptr;

namespace {

int Run(int argc, char** argv) {
  // Before any thread starts: the server's workers then share a few arenas.
  util::BoundAllocatorArenas();
  // SIGINT and SIGTERM are taken by the signal waiter once serving has begun;
  // block them now so every thread started later inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  // Window-helper modes of the desktop shell.
  if (auto it = std::find(args.begin(), args.end(), "--mac-window-helper"); it != args.end()) {
    return runMacWindowHelper(std::vector<std::string>(it + 1, args.end()));
  }
  {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && isWindowHelperExecutable(exe.string())) return 0;
  }
  Options opt;
  auto parsed = ParseOptions(args, opt);
  if (parsed.kind == ParseOutcome::kHelp) {
    std::fputs(Usage(argv[0]).c_str(), stderr);
    return 0;
  }
  if (parsed.kind == ParseOutcome::kError) {
    std::fputs((parsed.message + "\n" + Usage(argv[0])).c_str(), stderr);
    return 2;
  }

  setTestNoBrowser(opt.testNoBrowser);
  logger::Init(opt.verbose);
  // Every log written from here on names this program and its version.
  adif::SetAppName(kTitle);
  adif::SetVersion(kRunningVersion);
  // The club's award roster pages and callook see which program and version ask.
  roster::SetUserAgent(kUserAgent);
  callook::SetUserAgent(kUserAgent);

  gApp = NewApp().release();
  App* app = gApp;
  StartupStep("diagnostic logging", [app] {
    initDiagnosticLogging(app->settings.dataDirectory(), app->settings.configFilePath(), *app->settings.LoadConfig());
  });

  if (auto lock = acquireSingleInstanceLock(app->settings.dataDirectory()); !lock) {
    Logf("single-instance: refusing launch ({}); showing dialog and exiting", lock.error());
    std::fputs((lock.error() + "\n").c_str(), stderr);
    showErrorDialog(lock.error());
    return 1;
  } else {
    (void)app->desktop.SwapInstanceRelease(std::move(*lock));
  }
  // After the lock: a refused second start must not rotate the running
  // instance's crash record.
  StartupStep("crash capture", [app] { initCrashCapture(app->settings.dataDirectory()); });
  // After the lock too: no other instance is saving.
  StartupStep("unfinished save", [app] { removeUnfinishedSaveTemps(app->settings.dataDirectory()); });

  app->settings.forceInit = opt.init;
  app->logFiles.noRecents = opt.noRecents;

  if (app->settings.configLoadFailed) showErrorDialog(ShutdownDialogText(*app));

  StartupStep("cached membership", [app] {
    const std::string path = app->settings.membershipDBPathForLoad();
    if (auto r = app->roster.LoadMemberDBFromFile(path); r.success) {
      Logf("Loaded cached membership: {} members", r.count);
    } else if (std::error_code ec; std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
      Logf("Cached membership ignored: {}", r.message);  // a first run has none: nothing to say
    }
  });

  if (!opt.sprintTest.empty()) {
    app->sprintTest = sprints::sprintTestType(opt.sprintTest);
    Logf("Sprint test mode enabled: {}", opt.sprintTest);
  }
  // Moving the clock over HTTP is for end-to-end runs only.
  SetDevClockRoutes(opt.e2e);
  SetCrashHook(opt.e2e);
  if (!opt.timeAnchor.empty()) {
    auto t = ParseRFC3339(opt.timeAnchor);
    if (!t) {
      Logf("ERROR: --time-anchor must be RFC3339 (got {}): {}", GoQuote(opt.timeAnchor), t.error());
    } else {
      app->clock.SetTimeAnchor(*t);
      Logf("Time anchor set: {}", app->clock.FormatNowForLog());
    }
  }
  if (!opt.relay.empty()) {
    app->teamsRelayURL = teams::normalizeRelayURL(opt.relay);
    Logf("Teams relay override: {}", app->teamsRelayURL);
  }

  gShutdown = new OneShot();
  OneShot& shutdown = *gShutdown;
  auto token = AccessToken::Generate();
  if (!token) logger::Fatalf("{}", token.error());
  auto accessToken = std::make_shared<AccessToken>(std::move(*token));
  RootRoutes routes = BuildRouter(RouteContextOf(*app, shutdown), *accessToken);

  app->WireLogChanges();
  app->StartTasks(shutdown, opt.e2e);

  // Signals go to the wait once serving has begun; the terminal's Enter too.
  const bool terminal = ::isatty(STDIN_FILENO);
  // Static: the shutdown signal it listens to outlives this function.
  static EndWaiter waiter(sigs, terminal ? STDIN_FILENO : -1);
  app->web.wsHub.SetMainGoneCallback([&shutdown] { shutdown.Close(); });
  app->web.wsHub.SetChildGoneCallback(
      [&spots = app->spots](const std::string& windowType) { spots->onConsumerWindowGone(windowType); });
  shutdown.OnClose([] { waiter.Post(EndWaiter::Reason::kApp); });

  HttpServer server(routes.handler, 2, 32, routes.bodyLimit);
  auto bound = server.Listen(opt.port, opt.port + 10);
  if (!bound) logger::Fatalf("{}", bound.error());
  int port = *bound;
  std::string appURL = "http://127.0.0.1:" + std::to_string(port);
  // Before serving: the cookie is named after the port, and the windows' pages
  // are in place before the first window can ask for one.
  accessToken->SetPort(port);
  app->web.port.store(port);
  app->web.accessToken = accessToken;
  if (auto pages = ForwardPages::Create()) {
    app->web.windowPages = *pages;
  } else {
    Logf("Warning: {}", pages.error());
  }
  if (opt.e2e) {
    std::string lines = "VELTLOGGER_URL=" + appURL + "/\nVELTLOGGER_TOKEN=" + accessToken->Hex() + "\n";
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
  }
  Logf("{} server starting on {}", kTitle, appURL);
  server.Start();

  if (terminal) {
    Logf("Press Enter or Ctrl+C to exit");
  } else {
    Logf("Use Ctrl+C or quit the app to exit");
  }

  StartupStep("browser profiles", [port] { cleanPortProfiles(browserProfileFolder(), port); });
  StartupStep("WSLg check", [] { checkWSLgHealth(); });
  std::string icon;
  if (auto asset = webui::Find("/icon-512.png")) {
    icon.assign(reinterpret_cast<const char*>(asset->data.data()), asset->data.size());
  }
  StartupStep("launcher entry", [app, &icon] {
    if (auto entry = installDesktopEntry(app->settings.dataDirectory(), icon); entry) {
      Logf("Launcher entry: {}", *entry);
    } else {
      Logf("Launcher entry not written (dock will show the browser icon): {}", entry.error());
    }
  });

  auto cfg = app->settings.LoadConfig();
  config::WindowGeometry mainGeom;
  if (cfg->windows) {
    if (auto it = cfg->windows->find("main"); it != cfg->windows->end()) mainGeom = it->second;
  }
  int width = mainGeom.width < 1 ? cfg->defaultWindowWidth : mainGeom.width;
  int height = mainGeom.height < 1 ? cfg->defaultWindowHeight : mainGeom.height;
  std::string dataDir = app->settings.dataDirectory();
  auto mainAddress = MakeWindowAddress(accessToken.get(), app->web.windowPages.get(), "main",
                                      appendBootstrapParams(appURL, "main", *cfg));
  auto browser = launchBrowser(mainAddress, opt.browser, opt.mode, port, width, height, mainGeom.x, mainGeom.y,
                               [&dataDir](const std::string&) { cleanupRetiredBlessingStore(dataDir); });
  std::string browserChoice = model::AsciiLower(model::AsciiTrimView(opt.browser));
  // The App outlives main; its window pages (and their folder) go now.
  auto dropWindowPages = [app] { app->web.windowPages.reset(); };
  if (!browser && browserChoice != "none" && browserChoice != "manual") {
    server.Shutdown(std::chrono::milliseconds(100));
    dropWindowPages();
    return 1;
  }
  if (mainGeom.x != 0 || mainGeom.y != 0) app->desktop.RecordLaunchedPosition("main", mainGeom.x, mainGeom.y);
  if (browser) app->desktop.children.SetBrowser({browser->path, browser->args});
  app->radio->StartAutoConnect(*cfg, opt.e2e);

  auto reason = waiter.Wait();
  if (reason == EndWaiter::Reason::kApp) {
    Logf("Shutting down (app request)...");
  } else if (reason == EndWaiter::Reason::kStdin) {
    Logf("Shutting down (stdin closed or Enter pressed)...");
    shutdown.Close();
  } else {
    Logf("\nShutting down (received signal: {})...", waiter.Signal() == SIGINT ? "interrupt" : "terminated");
    shutdown.Close();
  }
  waiter.Stop();

  // The exit's budget (app/tasks/exit_budget.h): a shutdown that hangs ends the process after it.
  namespace budget = exit_budget;
  std::jthread deadline = util::StartTask("shutdown-limit", [](std::stop_token stop) {
    if (!util::SleepFor(stop, budget::kTotal)) return;
    Logf("Shutdown deadline exceeded; force exiting");
    std::fflush(nullptr);
    std::_Exit(1);
  });

  // At once: every request that waits (look-ups, downloads, dialogs, the opener) gives up, and
  // so do the roster downloads; the windows are still served.
  server.StopRequests();
  app->roster.CancelDownloads();
  // Then the log's saves, before any step that could be cut.
  app->logFiles.FinishSaves();

  app->teams->teamsShutdown();
  if (browser) {
    Logf("Closing browser...");
    stopProcess(browser->pid, budget::kBrowser);
    // Every other browser process on this port's main profile: matched by the
    // whole argument, so another instance's profile on port 8080 is left alone
    // when this one on port 808 stops.
    if (!desktop::signalProfileProcesses(chromeProfileDir(port), SIGTERM).empty()) {
      std::this_thread::sleep_for(budget::kBrowserHelpers);
    }
  }
  app->logFiles.stopFileWatcherTimeout(budget::kFileWatcher);
  (void)app->radio->RunLimited<bool>(
      "radio-disconnect",
      [app] {
        (void)app->radio->Disconnect();
        return true;
      },
      budget::kRadio);
  // The child windows and every other program the run started (dialogs, openers, pages opened
  // in the browser) end together: SIGTERM now, SIGKILL to those left after one grace. Nothing
  // starts from here on.
  desktop::ProcessOwner::Instance().EndAll(budget::kProcesses);
  stopChildWindows(app->desktop, budget::kProcesses);
  // The windows still connected get what is queued for them ("main-closing")
  // and an orderly close while the server's threads still run.
  app->web.wsHub.CloseAll();
  if (!app->web.wsHub.WaitAllGone(budget::kWindows)) {
    Logf("WS: {} windows did not answer the close in time", app->web.wsHub.ClientCount());
  }
  if (auto r = server.Shutdown(budget::kRequests); !r) Logf("Server shutdown error: {}", r.error());
  Logf("Server stopped");
  // After the server: no request asks for more, and a save still pending is written.
  app->StopTasks();
  util::JoinReleasedTasks();
  dropWindowPages();
  if (auto release = app->desktop.SwapInstanceRelease(nullptr)) release();
  logger::Close();
  if (server.Abandoned()) {
    // A request still runs on the server's state: end here, before the
    // process's own destructors could take anything from under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The last guard: each start-up step handles its own failures, so anything
  // that still escapes is reported here rather than by "terminate called".
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: fatal: %s\n", kTitle, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: fatal: unknown failure\n", kTitle);
  }
  return 1;
}
