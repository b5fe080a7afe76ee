// Start-up with a browser: a stand-in browser placed first on PATH records
// the arguments it was started with; shutdown stops it.
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

std::string Slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class PathGuard {
 public:
  explicit PathGuard(const std::string& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~PathGuard() { ::setenv("PATH", old_.c_str(), 1); }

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
      << "for a in \"$@\"; do echo \"$a\" >> '" << record << "'; done\n"
      << "trap 'echo TERM >> \"" << record << "\"; exit 0' TERM\n"
      << "while true; do sleep 0.1; done\n";
  }
  ::chmod(script.c_str(), 0755);
  PathGuard path(bin.path());

  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--browser="}));
  std::string args;
  for (int i = 0; i < 100 && args.find("--app=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    args = Slurp(record);
  }
  std::string port = std::to_string(srv.Port());
  EXPECT_NE(args.find("--app=http://127.0.0.1:" + port + "?dark=0"), std::string::npos) << args;
  EXPECT_NE(args.find("--user-data-dir="), std::string::npos) << args;
  EXPECT_NE(args.find("veltlogger-chrome-" + port + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--window-size=1200,800\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--class=VeltLogger\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--no-sandbox\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("--window-position"), std::string::npos) << args;

  EXPECT_EQ(srv.StopWith(SIGTERM), 0);
  EXPECT_NE(Slurp(record).find("TERM"), std::string::npos);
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
    std::string stat = Slurp(proc.path().string() + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(veltlogger)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != ::getpid()) continue;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(proc.path() / "task", ec)) {
      names += Slurp(task.path().string() + "/comm");
    }
  }
  return names;
}

TEST(StartupBrowser, E2EModeStartsNoNetworkRefreshes) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  std::string names = ChildThreadNames();
  for (const char* name : {"sprint-schedule", "rbn-tick-coales", "rbn-raw-coalesc", "stats-coalescer", "teams-coalescer"}) {
    EXPECT_NE(names.find(name), std::string::npos) << name << " in\n" << names;
  }
  for (const char* name : {"update-check", "membership-refr", "roster-refresh"}) {
    EXPECT_EQ(names.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(srv.StopWith(SIGTERM), 0);
}

}  // namespace
}  // namespace velt::testing
