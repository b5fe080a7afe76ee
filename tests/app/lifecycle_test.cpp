// The program's own waits: the exit request and the wait for the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "app/app.h"
#include "app/desktop/window_handlers.h"
#include "app/tasks/end_waiter.h"
#include "app/tasks/task_group.h"
#include "thread_count.h"

namespace velt::app {
namespace {

using namespace std::chrono_literals;

// Asked twice, the exit starts one task and closes the shutdown once; the task is joined when
// the handler goes.
TEST(ExitRequest, TwoRequestsStartOneExit) {
  const int before = testing::CountThreads();
  OneShot shutdown;
  std::atomic<int> closes{0};
  shutdown.OnClose([&] { ++closes; });
  {
    Handler exit = handleExit(shutdown, "run-b");
    // A window of an earlier run names that run: refused, nothing closes.
    {
      Request r;
      r.bodyReader = [](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> {
        return R"({"bootID":"run-a"})";
      };
      Response w;
      exit(w, r);
      EXPECT_NE(w.body.find("\"success\":false"), std::string::npos) << w.body;
      EXPECT_NE(w.body.find("restarted"), std::string::npos) << w.body;
    }
    for (int i = 0; i < 2; ++i) {
      Request r;
      // This run's id, or none (a page that never learnt it).
      const std::string body = i == 0 ? R"({"bootID":"run-b"})" : "";
      r.bodyReader = [body](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
      Response w;
      exit(w, r);
      EXPECT_NE(w.body.find("Shutting down..."), std::string::npos);
    }
    EXPECT_LE(testing::CountThreads(), before + 1);
    EXPECT_TRUE(shutdown.WaitFor(10s));
  }
  EXPECT_EQ(closes.load(), 1);
  EXPECT_EQ(testing::WaitForThreadCount(before), before);
}

// A task started with the shutdown's token ends when the shutdown closes, before the group is
// stopped; one that starts after the close sees its token already stopped.
TEST(TaskGroup, ATaskEndsWithTheShutdownItWasGiven) {
  OneShot shutdown;
  TaskGroup tasks;
  OneShot ended, late;
  tasks.Go(
      "waits-for-stop",
      [&](std::stop_token st) {
        OneShot woke;
        std::stop_callback cb(st, [&] { woke.Close(); });
        woke.WaitFor(std::chrono::hours(1));
        ended.Close();
      },
      shutdown.StopToken());
  shutdown.Close();
  EXPECT_TRUE(ended.WaitFor(10s));
  tasks.Go("starts-late", [&](std::stop_token st) { if (st.stop_requested()) late.Close(); }, shutdown.StopToken());
  EXPECT_TRUE(late.WaitFor(10s));
  tasks.StopAndJoin();
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

sigset_t Signals(int sig) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, sig);
  return s;
}

// Each way the wait can end, and a stop with nothing to report leaves no thread.
TEST(EndWaiter, EnterASignalOrTheProgramEndTheWaitAndStopJoins) {
  // SIGWINCH is ignored by default: should it reach a thread that does not block it, the test
  // fails instead of the process ending.
  sigset_t sigs = Signals(SIGWINCH);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &sigs, nullptr), 0);
  const int before = testing::CountThreads();
  {
    Pipe in;
    EndWaiter w(sigs, in.fds[0]);
    ASSERT_EQ(::write(in.fds[1], "abc", 3), 3);  // no Enter yet
    ASSERT_EQ(::write(in.fds[1], "\n", 1), 1);
    EXPECT_EQ(w.Wait(), EndWaiter::Reason::kStdin);
  }
  {
    EndWaiter w(sigs, -1);
    ASSERT_EQ(::kill(::getpid(), SIGWINCH), 0);
    EXPECT_EQ(w.Wait(), EndWaiter::Reason::kSignal);
    EXPECT_EQ(w.Signal(), SIGWINCH);
    w.Post(EndWaiter::Reason::kApp);  // the first reason stays
    EXPECT_EQ(w.Wait(), EndWaiter::Reason::kSignal);
  }
  {
    EndWaiter w(sigs, -1);
    w.Post(EndWaiter::Reason::kApp);
    EXPECT_EQ(w.Wait(), EndWaiter::Reason::kApp);
    EXPECT_EQ(testing::CountThreads(), before + 1);
  }
  {
    Pipe in;
    EndWaiter w(sigs, in.fds[0]);  // nothing ever arrives
  }
  EXPECT_EQ(testing::WaitForThreadCount(before), before);
  ::pthread_sigmask(SIG_UNBLOCK, &sigs, nullptr);
}

}  // namespace
}  // namespace velt::app
