// The one reaper of the programs the application starts and forgets.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "desktop/child_reaper.h"
#include "thread_count.h"

extern char** environ;

namespace velt::desktop {
namespace {

pid_t Start(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// A zombie is still our child; a reaped one is not.
bool StillOurs(pid_t pid) { return ::waitid(P_PID, pid, nullptr, WEXITED | WNOHANG | WNOWAIT) == 0; }

TEST(ChildReaper, OneTaskReapsEveryChildAndStopLeavesNoThread) {
  const int before = testing::CountThreads();
  ChildReaper reaper;
  std::vector<pid_t> quick;
  for (int i = 0; i < 6; ++i) quick.push_back(Start({"true"}));
  for (pid_t p : quick) reaper.Watch(p);
  pid_t slow = Start({"sleep", "30"});
  reaper.Watch(slow);
  // Six opened files, one task.
  EXPECT_EQ(testing::CountThreads(), before + 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reaper.Watching() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(reaper.Watching(), 1u);
  for (pid_t p : quick) EXPECT_FALSE(StillOurs(p)) << p;
  // A child still running does not hold the stop.
  reaper.Stop();
  EXPECT_EQ(testing::WaitForThreadCount(before), before);
  ::kill(slow, SIGKILL);
  EXPECT_EQ(::waitpid(slow, nullptr, 0), slow);
}

}  // namespace
}  // namespace velt::desktop
