// The look-up pool: its threads and queue stay within their bounds however many jobs come while
// the running ones are stuck, and a stop drops what waits and ends what runs.
#include "app/tasks/work_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "thread_count.h"

namespace velt::app {
namespace {

// Jobs that hold their thread until released or stopped.
struct Gate {
  std::mutex mu;
  std::condition_variable_any cv;
  bool open = false;
  int entered = 0;
  int finished = 0;
  int stopped = 0;

  WorkPool::Job Job() {
    return [this](std::stop_token st) {
      std::unique_lock lk(mu);
      ++entered;
      cv.notify_all();
      if (!cv.wait(lk, st, [&] { return open; })) ++stopped;
      ++finished;
      cv.notify_all();
    };
  }
  void WaitEntered(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered >= n; });
  }
  void WaitFinished(int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return finished >= n; });
  }
  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(WorkPool, StuckJobsHoldAtMostTheWorkersAndTheQueue) {
  const int before = velt::testing::CountThreads();
  Gate gate;
  WorkPool pool("test-pool", 3, 5);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.TrySubmit(gate.Job()));
  gate.WaitEntered(3);
  // Three running; five more wait, the rest are refused at once.
  int accepted = 0;
  for (int i = 0; i < 100; ++i) accepted += pool.TrySubmit(gate.Job()) ? 1 : 0;
  EXPECT_EQ(accepted, 5);
  EXPECT_EQ(pool.Queued(), 5u);
  EXPECT_EQ(pool.Threads(), 3u);
  EXPECT_LE(velt::testing::CountThreads(), before + 3);

  // Released, the waiting ones run on the same threads.
  gate.Open();
  gate.WaitFinished(8);
  EXPECT_EQ(pool.Threads(), 3u);
  pool.StopAndJoin();
  EXPECT_EQ(gate.stopped, 0);
}

TEST(WorkPool, StopDropsWaitingJobsAndStopsRunningOnes) {
  Gate gate;
  WorkPool pool("test-pool", 2, 10);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.TrySubmit(gate.Job()));
  gate.WaitEntered(2);
  pool.Stop();
  EXPECT_FALSE(pool.TrySubmit(gate.Job()));
  pool.StopAndJoin();
  EXPECT_EQ(gate.stopped, 2);
  EXPECT_EQ(gate.finished, 2);
  EXPECT_EQ(pool.Threads(), 0u);
}

}  // namespace
}  // namespace velt::app
