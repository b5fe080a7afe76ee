// The server's handler threads: one request after another stays on the thread that went idle
// last, and joining runs every task queued, also those a task posts.
#include "app/web/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace velt::app {
namespace {

constexpr std::size_t kPoolThreads = 4;

void WaitAllIdle(const WorkerPool& pool) {
  while (pool.Idle() < kPoolThreads) std::this_thread::yield();
}

TEST(WorkerPool, TasksInTurnRunOnTheThreadThatWentIdleLast) {
  WorkerPool pool(kPoolThreads);
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::thread::id> ran;
  int done = 0;
  for (int i = 0; i < 12; ++i) {
    WaitAllIdle(pool);
    pool.Post([&] {
      std::lock_guard lk(mu);
      ran.insert(std::this_thread::get_id());
      ++done;
      cv.notify_all();
    });
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return done == i + 1; });
  }
  EXPECT_EQ(ran.size(), 1u);
}

TEST(WorkerPool, JoinRunsWhatIsQueuedAndWhatTasksPost) {
  std::atomic<int> ran{0};
  WorkerPool pool(2);
  for (int i = 0; i < 50; ++i) {
    pool.Post([&] {
      ++ran;
      pool.Post([&] { ++ran; });
    });
  }
  pool.Join();
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace velt::app
