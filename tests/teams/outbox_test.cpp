// The outbox's queue, its limit, failed writes kept as pending changes, and their replay.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "teams/outbox.h"

namespace velt::testing {
namespace {

using namespace std::chrono_literals;
using teams::OutboxSend;

// Plays the connection for the outbox: each write blocks until the gate is open, then throws,
// fails or is noted in written. The mutex guards all the fields, since writes run on the outbox's
// own thread.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> written;
  bool failing = false;

  std::expected<void, std::string> Write(const OutboxSend& s) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
    if (s.ID == "boom") throw std::runtime_error("boom");
    if (failing) return std::unexpected(std::string("teams: not connected"));
    written.push_back(s.Op + " " + s.ID);
    return {};
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      // Set under the mutex so that a writer between testing open and going to sleep cannot miss
      // the wake-up.
      open = true;
    }
    cv.notify_all();
  }
};

// Carries no session and an empty QSO, because Gate::Write looks only at Op and ID.
OutboxSend Send(const char* op, const std::string& id) { return {op, nullptr, id, {}}; }

TEST(OutboxTest, AFullQueueDropsItsOldestSend) {
  Gate gate;
  std::atomic<int> after{0};
  teams::Outbox box([&](const OutboxSend& s) { return gate.Write(s); }, [&] { ++after; });
  box.Enqueue(Send(teams::kOpAdd, "0"));  // taken by the writer, waiting at the gate
  // Has to time out, since send 0 is stuck at the gate. The wait also gives the writer time to
  // take send 0 off the queue, so the 257 sends that follow meet an empty queue of 256 places and
  // push out exactly one.
  EXPECT_FALSE(box.Flush(50ms));
  for (int i = 1; i <= 257; ++i) box.Enqueue(Send(teams::kOpAdd, std::to_string(i)));
  EXPECT_EQ(box.Dropped(), 1u);
  gate.Open();
  ASSERT_TRUE(box.Flush(20s));
  ASSERT_EQ(gate.written.size(), 257u);
  EXPECT_EQ(gate.written[0], "qso-add 0");
  EXPECT_EQ(gate.written[1], "qso-add 2") << "send 1 was the oldest waiting";
  EXPECT_EQ(gate.written.back(), "qso-add 257");
  // The callback ran once per write, 1 + 256 times, and not for the dropped send.
  EXPECT_EQ(after, 257);
}

TEST(OutboxTest, FailedChangesArePendingUntilReplayedAndACrashDoesNotStopTheQueue) {
  Gate gate;
  gate.Open();
  gate.failing = true;
  teams::Outbox box([&](const OutboxSend& s) { return gate.Write(s); });
  box.Enqueue(Send(teams::kOpEdit, "W1AW-1"));
  box.Enqueue(Send(teams::kOpDelete, "W1AW-1"));  // the latest change of the id wins
  box.Enqueue(Send(teams::kOpEdit, "W1AW-2"));
  box.Enqueue(Send(teams::kOpAdd, "W1AW-2"));     // an add never hides the edit held for it
  box.Enqueue(Send(teams::kOpAdd, "boom"));
  ASSERT_TRUE(box.Flush(20s));
  // Five sends leave three entries, because pending changes are held per id: the delete of W1AW-1,
  // the edit of W1AW-2 and the add that threw.
  EXPECT_EQ(box.PendingCount(), 3u);
  EXPECT_TRUE(box.HasPendingDelete("W1AW-1"));
  EXPECT_FALSE(box.HasPendingDelete("W1AW-2"));

  {
    std::lock_guard lock(gate.mu);
    gate.failing = false;
  }
  // Tries all three again. Two now succeed, while "boom" throws once more and stays.
  box.ReplayPending(nullptr);
  ASSERT_TRUE(box.Flush(20s));
  EXPECT_EQ(gate.written, (std::vector<std::string>{"qso-delete W1AW-1", "qso-edit W1AW-2"}));
  EXPECT_EQ(box.PendingCount(), 1u) << "the crashing send stays pending";
  box.ClearPending();
  EXPECT_EQ(box.PendingCount(), 0u);
}

}  // namespace
}  // namespace velt::testing
