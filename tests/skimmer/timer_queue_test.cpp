// The timer task of the spot gathering.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "skimmer/timer_queue.h"
#include "thread_count.h"
#include "util/background.h"

namespace velt::skimmer {
namespace {

using namespace std::chrono_literals;

// A callback that drops the last owner of its queue: the queue ends under it without touching
// freed memory, and its task is joined at shutdown.
TEST(TimerQueue, ACallbackMayDropTheLastOwnerOfItsQueue) {
  const int before = ::velt::testing::CountThreads();
  std::promise<void> ran;
  {
    auto queue = std::make_shared<TimerQueue>("timer-test");
    std::weak_ptr<TimerQueue> weak = queue;
    auto holder = std::make_shared<std::shared_ptr<TimerQueue>>(queue);
    queue->After(1ms, [holder, &ran] {
      holder->reset();  // the last owner goes on the timer task
      ran.set_value();
    });
    // Queue the second timer before the first can run: it must never run.
    queue->After(1h, [] { ADD_FAILURE() << "a timer of a queue that is gone ran"; });
    queue.reset();
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  }
  util::JoinReleasedTasks();
  EXPECT_EQ(::velt::testing::WaitForThreadCount(before), before);
}

}  // namespace
}  // namespace velt::skimmer
