// Start-up with a browser: a stand-in browser placed first on PATH records
// the arguments it was started with; shutdown stops it.
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"
#include "integration/xvfb_session.h"
#include "wait.h"

namespace velt::testing {
namespace {

std::string SlurpStartup(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class StartupPathGuard {
 public:
  explicit StartupPathGuard(const std::string& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~StartupPathGuard() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(StartupBrowser, LaunchesTheMainWindowInAppModeAndStopsItAtShutdown) {
  TempDir bin;
  std::string record = bin.path() + "/args.txt";
  std::string script = bin.path() + "/google-chrome";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\n"
      // The whole command line appears at once: the test reads it as soon as the file exists.
      << "for a in \"$@\"; do echo \"$a\"; done > '" << record << ".part'\n"
      << "mv '" << record << ".part' '" << record << "'\n"
      << "trap 'echo TERM >> \"" << record << "\"; exit 0' TERM\n"
      << "while true; do sleep 0.1; done\n";
  }
  ::chmod(script.c_str(), 0755);
  StartupPathGuard path(bin.path());

  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--browser="}));
  std::string args;
  for (int i = 0; i < 100 && args.find("--app=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    args = SlurpStartup(record);
  }
  std::string port = std::to_string(srv.Port());
  // The command line (readable by every local account) holds no token: the
  // window opens a private page that forwards it to the address with the token.
  EXPECT_EQ(args.find(srv.Token()), std::string::npos) << args;
  auto app = args.find("--app=file://");
  ASSERT_NE(app, std::string::npos) << args;
  std::string page = args.substr(app + 13, args.find('\n', app) - app - 13);
  EXPECT_TRUE(page.ends_with("/main.html")) << page;
  std::string folder = std::filesystem::path(page).parent_path().string();
  struct stat st{};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(SlurpStartup(page).find("location.replace(\"http://127.0.0.1:" + port + "?dark=0&diag=1&token=" + srv.Token() + "\")"),
            std::string::npos)
      << SlurpStartup(page);
  EXPECT_NE(args.find("--user-data-dir="), std::string::npos) << args;
  EXPECT_NE(args.find("veltlogger-chrome-" + port + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--window-size=1200,800\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--class=VeltLogger\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--no-sandbox\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("--window-position"), std::string::npos) << args;

  // A child window goes the same way; a path that would leave this origin is refused.
  std::map<std::string, std::string> h = {{"Origin", srv.Url()}};
  auto open = [&](const std::string& path) {
    return nlohmann::json::parse(srv.Http("POST", "/api/window/open", nlohmann::json{{"path", path}}.dump(), h).body);
  };
  nlohmann::json child;
  WaitUntil([&] {  // the browser is noted just after its start
    child = open("/qsotimer.html");
    return child["success"] == true;
  });
  EXPECT_EQ(child["success"], true) << child;
  // Only built-in pages: the address carries the token, so no other origin may form.
  for (const std::string bad : {"@evil.example/", "//evil.example/x.html", "/../main.html", "/nope.html",
                                "/qsotimer.html?x=1"}) {
    auto foreign = open(bad);
    EXPECT_EQ(foreign["success"], false) << bad;
    EXPECT_EQ(foreign["error"], "invalid window path: " + bad);
  }
  // A second request for an open window starts nothing and names it.
  auto again = open("/qsotimer.html");
  EXPECT_EQ(again["alreadyOpen"], true) << again;
  EXPECT_EQ(again["openWindowId"], "qsotimer");
  for (int i = 0; i < 100 && SlurpStartup(record).find("qsotimer.html") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  args = SlurpStartup(record);
  EXPECT_NE(args.find("--app=file://" + folder + "/qsotimer.html\n"), std::string::npos) << args;
  EXPECT_EQ(args.find(srv.Token()), std::string::npos) << args;
  EXPECT_NE(SlurpStartup(folder + "/qsotimer.html").find("/qsotimer.html?dark=0&diag=1&token=" + srv.Token() + "\")"),
            std::string::npos);

  EXPECT_EQ(srv.StopWith(SIGTERM), 0);
  EXPECT_NE(SlurpStartup(record).find("TERM"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(StartupBrowser, NoBrowserFoundEndsWithStatusOne) {
  ServerProcess srv;
  srv.Start({"--browser=", "--test-no-browser"});  // the URL line comes before the launch
  EXPECT_EQ(srv.WaitExit(std::chrono::seconds(20)), 1);
}

// The names of the threads of this process's running children called veltlogger.
std::string ChildThreadNames() {
  std::string names;
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    std::string stat = SlurpStartup(proc.path().string() + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(veltlogger)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != ::getpid()) continue;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc.path() / "task", ec)) {
      names += SlurpStartup(task.path().string() + "/comm");
    }
  }
  return names;
}

TEST(StartupBrowser, E2EModeStartsNoNetworkRefreshes) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  // The tasks of the log and the RBN coalescers run (they reach nothing outside); subsystems not
  // built yet start none. The address is printed before the tasks start: wait for the ones that run.
  const char* running[] = {"log-saver", "skimmer-refresh", "stats-coalescer", "rbn-tick-coales", "rbn-raw-coalesc"};
  std::string names;
  WaitUntil([&] {
    names = ChildThreadNames();
    bool all = true;
    for (const char* name : running) all = all && names.find(name) != std::string::npos;
    return all;
  });
  for (const char* name : running) {
    EXPECT_NE(names.find(name), std::string::npos) << name << " in\n" << names;
  }
  for (const char* name : {"update-check", "membership-refr", "roster-refresh"}) {
    EXPECT_EQ(names.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(srv.StopWith(SIGTERM), 0);
}

class EnvGuard {
 public:
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A port below 1024 that nothing listens on, from 808 up: another program (or another run of
// these tests) may hold 808 itself.
int FreeLowPort() {
  for (int port = 808; port < 1024; ++port)
    if (PortBlocker(port).ok()) return port;
  return FreePort();
}

// Debian's Chromium on a private X display: the main window and a child window end with the
// program, and a browser on the profile of port 8080 outlives the instance on port 808 (a
// substring match of the profile argument, as pkill -f does, would end it).
TEST(StartupBrowser, RealChromiumEndsWithTheProgramAndSparesAnotherPortsProfile) {
  using testing::XvfbSession;
  if (testing::ToolOnPath("chromium").empty()) GTEST_SKIP() << "chromium not installed";
  XvfbSession x;
  if (!x.Missing().empty()) GTEST_SKIP() << x.Missing();
  ASSERT_TRUE(x.Ready());
  TempDir tmp;
  EnvGuard tmpdir("TMPDIR", tmp.path());
  const std::string folder = tmp.path() + "/veltlogger-" + std::to_string(::getuid());
  StartOptions o;
  o.port = ::geteuid() == 0 ? FreeLowPort() : FreePort();  // below 1024 only root may listen
  o.args = {"--browser=chromium"};
  ServerProcess srv;
  ASSERT_TRUE(srv.StartWith(o));
  ASSERT_NE(srv.Url().find(":" + std::to_string(*o.port) + "/"), std::string::npos) << srv.Url();
  const std::string port = std::to_string(*o.port);
  const std::string mainProfile = folder + "/veltlogger-chrome-" + port;
  const std::string childProfile = folder + "/veltlogger-qsotimer-" + port;

  // Another instance's browser, on port <port>0.
  const std::string otherProfile = "--user-data-dir=" + mainProfile + "0";  // made before the fork
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", "sh", otherProfile.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto hasWindow = [](const std::string& profile) {
    pid_t pid = testing::BrowserOnProfile(profile);
    return pid > 0 && !XvfbSession::Windows(pid).empty();
  };
  EXPECT_TRUE(testing::WaitUntil([&] { return hasWindow(mainProfile); })) << srv.Stderr();
  auto open = nlohmann::json::parse(srv.Http("POST", "/api/window/open", R"({"path":"/qsotimer.html"})",
                                             {{"Origin", srv.Url()}}).body);
  EXPECT_EQ(open["success"], true) << open;
  EXPECT_TRUE(testing::WaitUntil([&] { return hasWindow(childProfile); }));

  EXPECT_EQ(srv.StopWith(SIGTERM), 0);
  EXPECT_TRUE(testing::WaitUntil([&] {
    return testing::ProcessesOnProfile(mainProfile).empty() && testing::ProcessesOnProfile(childProfile).empty();
  }, std::chrono::seconds(15)));
  int status = 0;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), 0) << "the other port's browser was ended";
  ::kill(other, SIGKILL);
  ::waitpid(other, &status, 0);
}

}  // namespace
}  // namespace velt::testing
