// The one owner of the programs the application starts: runs that a stop ends with what they
// started, the opener's verdict, and the end of the program, after which nothing it started runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop/process.h"
#include "thread_count.h"
#include "wait.h"

namespace velt::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

struct PidFile {
  PidFile() : path(fs::temp_directory_path() / ("process-test-" + std::to_string(::getpid()) + "-" +
                                                 std::to_string(counter++))) {}
  ~PidFile() { fs::remove(path); }
  std::vector<pid_t> Read() const {
    std::ifstream in(path);
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }
  fs::path path;
  static inline int counter = 0;
};

TEST(ProcessOwner, RunCollectsOutputAndStatus) {
  ProcessOwner owner;
  auto o = owner.Run({"sh", "-c", "echo chosen; echo warned >&2; exit 3"});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exitStatus, 3);
  EXPECT_EQ(o.out, "chosen\n");
  EXPECT_EQ(o.err, "warned\n");
  EXPECT_FALSE(owner.Run({"no-such-program-here"}).startError.empty());
  auto slow = owner.Run({"sleep", "30"}, {.limit = 50ms});
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.signal, SIGKILL);
}

// A stop ends the tool at once, and what the tool started with it (a dialog's helper).
TEST(ProcessOwner, AStopEndsTheToolAndWhatItStarted) {
  ProcessOwner owner;
  PidFile pids;
  std::stop_source stop;
  auto run = std::async(std::launch::async, [&] {
    return owner.Run({"sh", "-c", "sleep 100 & echo $! >> '" + pids.path.string() + "'; echo $$ >> '" +
                                      pids.path.string() + "'; wait"},
                     {.stop = stop.get_token()});
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return pids.Read().size() == 2; }));
  stop.request_stop();
  auto o = run.get();
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.signal, SIGTERM);
  for (pid_t p : pids.Read()) EXPECT_TRUE(testing::WaitUntil([&] { return Gone(p); })) << p;
  // A run asked after the stop starts nothing.
  EXPECT_TRUE(owner.Run({"true"}, {.stop = stop.get_token()}).stopped);
}

// The opener is judged by how it ends within its time; one still running then (or at a stop) has
// done its work, and stays owned.
TEST(ProcessOwner, StartedProgramsTellHowTheyEndedWithinTheirTime) {
  ProcessOwner owner;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::chrono::milliseconds limit;
    bool stop;
    std::optional<int> exitStatus;  // nullopt: still running when told
  };
  const Case cases[] = {
      {"ends at once", {"sh", "-c", "exit 0"}, 60s, false, 0},
      {"fails", {"sh", "-c", "exit 3"}, 60s, false, 3},
      {"still running at its time", {"sleep", "30"}, 50ms, false, std::nullopt},
      {"still running at the stop", {"sleep", "30"}, 60s, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    std::promise<std::optional<int>> told;
    auto pid = owner.Start(c.argv, c.limit, [&](std::optional<int> status) { told.set_value(status); },
                           stop.get_token());
    ASSERT_TRUE(pid);
    if (c.stop) stop.request_stop();
    auto status = told.get_future().get();
    if (!c.exitStatus) {
      EXPECT_FALSE(status);
      EXPECT_TRUE(owner.Running(*pid));
      owner.Stop(*pid, 5s);
      EXPECT_FALSE(owner.Running(*pid));
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(WEXITSTATUS(*status), *c.exitStatus);
    }
  }
}

// The end of the program: one task reaped everything it started; what still runs gets SIGTERM and,
// when it ignores that, SIGKILL after the grace; nothing starts afterwards and no thread is left.
TEST(ProcessOwner, EndAllEndsEveryProgramAndLeavesNoThread) {
  const int before = testing::CountThreads();
  auto owner = std::make_unique<ProcessOwner>();
  std::vector<pid_t> quick;
  for (int i = 0; i < 6; ++i) quick.push_back(*owner->Start({"true"}));
  auto polite = owner->Start({"sleep", "100"});
  auto stubborn = owner->Start({"sh", "-c", "trap '' TERM; while :; do sleep 1; done"});
  ASSERT_TRUE(polite && stubborn);
  EXPECT_EQ(testing::CountThreads(), before + 1);
  ASSERT_TRUE(testing::WaitUntil([&] { return owner->Live() == 2; }));
  // A zombie is still our child; a reaped one is not.
  for (pid_t p : quick) EXPECT_NE(::waitid(P_PID, p, nullptr, WEXITED | WNOHANG | WNOWAIT), 0) << "not reaped: " << p;
  owner->EndAll(200ms);
  EXPECT_EQ(owner->Live(), 0u);
  EXPECT_TRUE(Gone(*polite));
  EXPECT_TRUE(Gone(*stubborn));
  EXPECT_FALSE(owner->Start({"true"}));
  EXPECT_FALSE(owner->Run({"true"}).startError.empty());
  EXPECT_EQ(testing::WaitForThreadCount(before), before);
}

}  // namespace
}  // namespace velt::desktop
