// Real processes carrying profile arguments, ended by the exact-argument match.
#include "desktop/profile_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace velt::desktop {
namespace {

// A shell that waits on its standard input, with extraArgs as its positional arguments: they
// show in /proc/<pid>/cmdline as a browser's flags would.
struct Waiter {
  pid_t pid = -1;
  int stdinW = -1;
  explicit Waiter(std::vector<std::string> extraArgs) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> args = {"/bin/sh", "-c", "read x", "sh"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[0]);
    stdinW = fds[1];
  }
  // The exit status, or 128 + the signal that ended it.
  int finish() {
    if (stdinW >= 0) ::close(stdinW);
    stdinW = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST(ProfileProcesses, EndsOnlyThoseOnTheExactProfile) {
  const std::string base = "/tmp/velt-proc-" + std::to_string(::getpid()) + "/veltlogger-chrome-808";
  Waiter on808({"--type=renderer", "--user-data-dir=" + base, "--class=VeltLogger"});
  Waiter on8080({"--user-data-dir=" + base + "0"});
  Waiter mentions({"--note=--user-data-dir=" + base});
  Waiter child({"--user-data-dir=" + base + "/sub"});

  // The shells are running once their cmdline shows the arguments; wait for that, not a clock.
  std::vector<pid_t> found;
  for (int i = 0; i < 2000 && found.empty(); ++i) {
    found = findProfileProcesses(base);
    if (found.empty()) ::usleep(1000);
  }
  EXPECT_EQ(found, std::vector<pid_t>{on808.pid});

  EXPECT_EQ(signalProfileProcesses(base, SIGTERM), std::vector<pid_t>{on808.pid});
  int status = 0;
  ::waitpid(on808.pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  ::close(on808.stdinW);
  for (Waiter* w : {&on8080, &mentions, &child}) EXPECT_LT(w->finish(), 128);  // ended by end of input, not a signal
  EXPECT_TRUE(findProfileProcesses(base).empty());
}

}  // namespace
}  // namespace velt::desktop
