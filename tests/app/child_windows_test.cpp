// Child windows against a stand-in browser: one launch per window even when
// asked twice at once, the entry form's two layouts as one window, the saved
// size, and the watcher telling a delegated start from a window that ran.
// Then the same with Debian's Chromium on a private X display: a real window
// raised over another one, its browser's late end, and nothing left at shutdown.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/desktop/window_handlers.h"
#include "desktop/browser.h"
#include "integration/xvfb_session.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

// Records the windows the desktop reports closed through its hooks (the spotting area's in
// the program).
struct ClosedWindows {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> exited;
};

class ChildWindowTest : public QSOAppTest {
 protected:
  void SetUp() override {
    QSOAppTest::SetUp();
    app->desktop.SetWindowHooks({.skimmerOpening = [] {},
                                 .windowClosed =
                                     [this](const std::string& id) {
                                       std::lock_guard lk(closed.mu);
                                       closed.exited.push_back(id);
                                       closed.cv.notify_all();
                                     }});
    app->web.port.store(20000 + ::getpid() % 30000);  // profile folders of this run only
    std::filesystem::create_directories(dir_);
    record = (dir_ / "starts.txt").string();
  }
  void TearDown() override {
    stopChildWindows(app->desktop);
    QSOAppTest::TearDown();
  }
  // A browser that writes its arguments on one line, then runs until stopped
  // (or ends at once).
  void Browser(bool stays) {
    std::string path = (dir_ / "browser").string();
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> '" << record << "'\n"
                        << (stays ? "trap 'exit 0' TERM\nwhile true; do sleep 0.05; done\n" : "exit 0\n");
    ::chmod(path.c_str(), 0755);
    app->desktop.children.SetBrowser({path, {}});
  }
  std::vector<std::string> Starts() {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Waits for n recorded starts (the stand-in writes them once it runs).
  std::vector<std::string> WaitStarts(size_t n) {
    for (int i = 0; i < 500 && Starts().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Starts();
  }
  ClosedWindows closed;
  std::string record;
};

TEST_F(ChildWindowTest, TwoOpensAtOnceStartOneBrowserWithItsOwnProfileAndSize) {
  Browser(true);
  Settings([](Config& c) { (*c.windows)["qsotimer"] = config::WindowGeometry{0, 0, 640, 700, 0}; });
  std::expected<std::string, std::string> a, b;
  std::thread t([&] { a = launchChildWindow(app->desktop, app->settings, app->tasks, "/qsotimer.html", 900, 500, false); });
  b = launchChildWindow(app->desktop, app->settings, app->tasks, "/qsotimer.html", 900, 500, false);
  t.join();
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  EXPECT_EQ(*a + "|" + *b, a->empty() ? "|qsotimer" : "qsotimer|");  // one started, the other was told
  auto starts = WaitStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  const std::string& args = starts[0];
  EXPECT_TRUE(args.starts_with("--app=http://127.0.0.1:" + std::to_string(app->web.port.load()) + "/qsotimer.html?dark=0"))
      << args;
  EXPECT_NE(args.find("--window-size=640,700"), std::string::npos) << args;  // the saved size wins
  EXPECT_NE(args.find("veltlogger-qsotimer-" + std::to_string(app->web.port.load())), std::string::npos) << args;
  // Paths that are not built-in pages never start anything.
  for (const char* bad : {"/nope.html", "@evil.example/", "/../qsotimer.html", "/qsotimer.html?dark=1"}) {
    auto r = launchChildWindow(app->desktop, app->settings, app->tasks, bad, 100, 100, false);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("invalid window path: ") + bad);
  }
  EXPECT_EQ(Starts().size(), 1u);
  // A page's own parameters reach it, ahead of the start parameters; the window is the page's.
  ASSERT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/awards.html?dialog=qvr", 900, 500, false).value_or("?"), "");
  starts = WaitStarts(2);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(starts[1].starts_with("--app=http://127.0.0.1:" + std::to_string(app->web.port.load()) +
                                    "/awards.html?dialog=qvr&dark=0"))
      << starts[1];
  EXPECT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/awards.html", 900, 500, false).value_or("?"), "awards");
}

TEST_F(ChildWindowTest, TheEntryFormsTwoLayoutsCountAsOneWindowUnlessSwitching) {
  Browser(true);
  ASSERT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/logentry-compact.html", 400, 300, false).value_or("?"), "");
  EXPECT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/logentry.html", 400, 300, false).value_or("?"), "logentry-compact");
  EXPECT_EQ(WaitStarts(1).size(), 1u);
  EXPECT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/logentry.html", 400, 300, true).value_or("?"), "");
  EXPECT_EQ(WaitStarts(2).size(), 2u);
}

TEST_F(ChildWindowTest, ABrowserThatHandsTheWindowOnIsForgottenWithoutTellingTheSpotFeed) {
  Browser(false);  // ends at once, as a browser already running would
  ASSERT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/qsotimer.html", 400, 300, false).value_or("?"), "");
  for (int i = 0; i < 500; ++i) {
    if (app->desktop.children.Windows().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(app->desktop.children.Windows().empty());
  EXPECT_EQ(app->desktop.children.ProcessCount(), 0u);
  std::lock_guard sl(closed.mu);
  EXPECT_TRUE(closed.exited.empty());
}

TEST_F(ChildWindowTest, AWindowThatRanTellsTheSpotFeedWhenItsBrowserEnds) {
  Browser(true);
  ASSERT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/qsotimer.html", 400, 300, false).value_or("?"), "");
  WaitStarts(1);
  const int pid = app->desktop.children.Process("qsotimer").value();
  // The watcher counts a browser that lived 2 s or more as the window itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ::kill(pid, SIGTERM);
  std::unique_lock lk(closed.mu);
  ASSERT_TRUE(closed.cv.wait_for(lk, std::chrono::seconds(10), [&] { return !closed.exited.empty(); }));
  EXPECT_EQ(closed.exited, std::vector<std::string>{"qsotimer"});
}

TEST_F(ChildWindowTest, RealChromiumWindowOpensOnceIsRaisedAndIsMissedWhenItEnds) {
  using testing::XvfbSession;
  const std::string chromium = "/usr/bin/chromium";
  if (::access(chromium.c_str(), X_OK) != 0) GTEST_SKIP() << "chromium not installed";
  XvfbSession x;
  if (!x.Missing().empty()) GTEST_SKIP() << x.Missing();
  ASSERT_TRUE(x.Ready());
  app->desktop.children.SetBrowser({chromium, {}});
  const int port = app->web.port.load();
  const std::string timerProfile = desktop::childDataDir(browserProfileFolder(), "qsotimer", port);
  const std::string statsProfile = desktop::childDataDir(browserProfileFolder(), "qsostats", port);

  std::expected<std::string, std::string> a, b;
  std::thread t([&] { a = launchChildWindow(app->desktop, app->settings, app->tasks, "/qsotimer.html", 500, 400, false); });
  b = launchChildWindow(app->desktop, app->settings, app->tasks, "/qsotimer.html", 500, 400, false);
  t.join();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(a && b) << (a ? b.error() : a.error());
  EXPECT_NE(a->empty(), b->empty());
  pid_t timer = 0;
  std::string timerWindow;
  ASSERT_TRUE(testing::WaitUntil([&] {
    timer = testing::BrowserOnProfile(timerProfile);
    auto w = timer > 0 ? XvfbSession::Windows(timer) : std::vector<std::string>{};
    if (!w.empty()) timerWindow = w.front();
    return !w.empty();
  })) << "no window on " << timerProfile;
  EXPECT_EQ(app->desktop.children.Process("qsotimer"), timer);  // one browser, the one started

  // Another window takes the focus; a second request for the timer raises it.
  ASSERT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/qsostats.html", 500, 400, false).value_or("?"), "");
  std::string statsWindow;
  ASSERT_TRUE(testing::WaitUntil([&] {
    pid_t stats = testing::BrowserOnProfile(statsProfile);
    auto w = stats > 0 ? XvfbSession::Windows(stats) : std::vector<std::string>{};
    if (w.empty()) return false;
    statsWindow = w.front();
    testing::RunTool({"xdotool", "windowactivate", statsWindow});
    return XvfbSession::ActiveWindow() == statsWindow;
  }));
  EXPECT_EQ(launchChildWindow(app->desktop, app->settings, app->tasks, "/qsotimer.html", 500, 400, false).value_or("?"), "qsotimer");
  EXPECT_TRUE(bringChildToFront(app->desktop, "qsotimer"));
  EXPECT_EQ(XvfbSession::ActiveWindow(), timerWindow);

  // The window ran for 2 s or more: its browser's end is the window closing.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(2100));
  ::kill(timer, SIGKILL);
  {
    std::unique_lock lk(closed.mu);
    ASSERT_TRUE(closed.cv.wait_for(lk, std::chrono::seconds(10), [&] { return !closed.exited.empty(); }));
    EXPECT_EQ(closed.exited, std::vector<std::string>{"qsotimer"});
  }
  EXPECT_FALSE(bringChildToFront(app->desktop, "qsotimer"));  // forgotten: the next request opens it anew

  stopChildWindows(app->desktop);
  EXPECT_TRUE(testing::WaitUntil([&] {
    return testing::ProcessesOnProfile(timerProfile).empty() && testing::ProcessesOnProfile(statsProfile).empty();
  }, std::chrono::seconds(15)));
}

}  // namespace
}  // namespace velt::app
