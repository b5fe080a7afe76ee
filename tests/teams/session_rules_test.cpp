// What a session refuses before it touches the relay.
#include <gtest/gtest.h>

#include <functional>

#include "teams/fake_clock.h"
#include "teams/session.h"

namespace velt::testing {
namespace {

using teams::Session;
using teams::Status;

// Checks the answers a session gives on its own, without help from a relay: bad arguments, sends
// with no connection, a second start, a start after Stop, and a plain relay URL that points to
// another computer. The fixture wires each session to a fake clock and to a dialer that records on
// a shared wire, so a test can assert that nothing was dialled. A close may be reported from
// another thread, so the callback stores its result under the mutex and wakes the condition
// variable. The last test needs no session and feeds pairs of statuses straight to
// positionChanged.
struct Idle {
  FakeClock clock{At("2025-01-04T19:30:00Z")};
  std::shared_ptr<Wire> wire = std::make_shared<Wire>(clock.NowFn());
  std::optional<teams::Error> closed;
  int closedCalls = 0;
  std::mutex mu;
  std::condition_variable cv;

  std::shared_ptr<Session> Make(std::string relay = "ws://127.0.0.1:9/v1/ws") {
    teams::Config c;
    c.RelayURL = std::move(relay);
    c.Identity = {"W1AW", 1234, "Hiram"};
    c.Now = clock.NowFn();
    // The clock is a member of the fixture, so the deleter does nothing; a normal one would delete
    // memory the pointer does not own. The fixture must therefore outlive each session it makes.
    c.Timers = std::shared_ptr<teams::Timers>(&clock, [](teams::Timers*) {});
    c.Dialer = std::make_shared<RecordingDialer>(wire);
    // The count is kept beside the error because a close without an error leaves `closed` empty,
    // which looks the same as no close at all.
    c.OnClosed = [this](const std::optional<teams::Error>& e) {
      std::lock_guard lock(mu);
      closed = e;
      ++closedCalls;
      cv.notify_all();
    };
    return *teams::NewSession(std::move(c));
  }
};

TEST(SessionRules, RefusesBadArgumentsAndSendsWithoutAConnection) {
  Idle idle;
  auto s = idle.Make();
  const std::string prefixError =
      "teams: qso id must be \"W1AW-\" plus a unique suffix, at most 64 characters";
  const std::string adifError = "teams: adif record required, at most 3500 bytes (truncate free-text fields first)";
  const std::string chatError = "teams: chat must be 1 to 512 characters";
  const std::string dmError = "teams: dm needs a callsign and text of 1 to 512 characters";
  std::string e512;
  for (int i = 0; i < 512; ++i) e512 += "\xC3\xA9";  // 512 characters, 1024 bytes
  struct Case {
    const char* name;
    std::function<std::expected<void, std::string>()> op;
    std::string error;
  };
  // Limits are tried from both sides, and "not connected" means the arguments were accepted. 512
  // two-byte characters pass, so chat is measured in characters, not bytes. "W1AW-" plus 59
  // letters makes 64 and passes, plus 60 makes 65 and fails. " w1 " is four characters long but
  // fails the minimum of three, so blanks are trimmed first.
  const Case cases[] = {
      {"empty team name", [&] { return s->StartCreate("   ", "W1AW"); }, "teams: team name must be 1 to 32 characters"},
      {"long team name", [&] { return s->StartCreate(std::string(33, 'n'), "W1AW"); },
       "teams: team name must be 1 to 32 characters"},
      {"short station", [&] { return s->StartCreate("Owls", " w1 "); },
       "teams: station callsign must be 3 to 12 characters"},
      {"long station", [&] { return s->StartCreate("Owls", "W1AW/P/123456"); },
       "teams: station callsign must be 3 to 12 characters"},
      {"no code", [&] { return s->StartJoin("  ", ""); }, "teams: join code required"},
      {"empty chat", [&] { return s->SendChat(" \t "); }, chatError},
      {"long chat", [&] { return s->SendChat(e512 + "x"); }, chatError},
      {"chat of 512 characters", [&] { return s->SendChat(e512); }, "teams: not connected"},
      {"dm without call", [&] { return s->SendDM(" ", "hi"); }, dmError},
      {"dm without text", [&] { return s->SendDM("k1abc", " "); }, dmError},
      {"dm", [&] { return s->SendDM("k1abc", "hi"); }, "teams: not connected"},
      {"evict nobody", [&] { return s->Evict(" "); }, "teams: callsign required"},
      {"evict myself", [&] { return s->Evict(" w1aw "); }, "teams: use Leave to quit the team yourself"},
      {"evict", [&] { return s->Evict("K1ABC"); }, "teams: not connected"},
      {"activate", [&] { return s->Activate({}); }, "teams: not connected"},
      {"id of the prefix only", [&] { return s->QSOAdd("W1AW-", "<EOR>"); }, prefixError},
      {"id of another call", [&] { return s->QSOEdit("K1ABC-1", "<EOR>"); }, prefixError},
      {"id in lower case", [&] { return s->QSOAdd("w1aw-1", "<EOR>"); }, prefixError},
      {"id of 65 characters", [&] { return s->QSODelete("W1AW-" + std::string(60, 'a')); }, prefixError},
      {"empty adif", [&] { return s->QSOAdd("W1AW-1", ""); }, adifError},
      {"long adif", [&] { return s->QSOEdit("W1AW-1", std::string(3501, 'a')); }, adifError},
      {"add", [&] { return s->QSOAdd("W1AW-" + std::string(59, 'a'), std::string(3500, 'a')); }, "teams: not connected"},
      {"delete needs no adif", [&] { return s->QSODelete("W1AW-1"); }, "teams: not connected"},
  };
  for (const auto& c : cases) {
    auto r = c.op();
    // This has to stop the test on an unexpected success, because reading error() from an expected
    // that holds a value is undefined.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_EQ(idle.wire->Dials(), 0);
}

TEST(SessionRules, StartsOnceAndNeedsAClock) {
  EXPECT_EQ(teams::NewSession(teams::Config{}).error(), "teams: Config.Now is required");
  Idle idle;
  auto s = idle.Make();
  ASSERT_TRUE(s->StartJoin("k7qx2m", ""));
  EXPECT_EQ(s->StartCreate("Owls", "W1AW").error(), "teams: session already started");
  // The code given as "k7qx2m" comes back in upper case, and the refused StartCreate has not
  // replaced it.
  EXPECT_EQ(s->Membership().first, "K7QX2M");
  s->Stop();
  EXPECT_EQ(idle.closedCalls, 1);
  EXPECT_FALSE(idle.closed);
  s->Stop();
  EXPECT_EQ(idle.closedCalls, 1);
  // Stop also works on a session that never started, and the later start then reports "session
  // closed", not "already started".
  auto stopped = idle.Make();
  stopped->Stop();
  EXPECT_EQ(stopped->StartJoin("K7QX2M", "").error(), "teams: session closed");
}

// A relay URL that is not safe to use ends the session before any dial.
TEST(SessionRules, APlainRelayOffThisComputerEndsTheSession) {
  Idle idle;
  auto s = idle.Make("ws://relay.example/v1/ws");
  // The start itself succeeds; the bad URL is reported later through OnClosed.
  ASSERT_TRUE(s->StartJoin("K7QX2M", "tok"));
  {
    std::unique_lock lock(idle.mu);
    // The predicate covers a callback that ran before the wait began, when its notify would
    // otherwise be missed. The 20 seconds are real time, not fake clock time.
    ASSERT_TRUE(idle.cv.wait_for(lock, 20s, [&] { return idle.closedCalls > 0; }));
  }
  ASSERT_TRUE(idle.closed && idle.closed->Fatal);
  EXPECT_EQ(idle.closed->Fatal->Code, "bad-payload");
  EXPECT_NE(idle.closed->Fatal->Msg.find("wss://"), std::string::npos);
  EXPECT_EQ(idle.closed->Message.find("K7QX2M"), std::string::npos) << "the URL with the code is not repeated";
  EXPECT_EQ(idle.wire->Dials(), 0);
  EXPECT_EQ(s->Err()->Fatal->Code, "bad-payload");
  // A fatal end is not shown as an outage, which would suggest that the session is still trying to
  // reconnect.
  EXPECT_FALSE(s->Snapshot().Unavailable);
}

TEST(SessionRules, PositionChanged) {
  struct Case {
    Status sent, next;
    bool changed;
  };
  // The first row changes only the three counts, which are not part of the position. Frequencies
  // are compared in tenths: 7030.2 and 7030.24 both give 70302, while 7030.25 gives 70303. In the
  // last row an empty string and a missing value count as different.
  const Case cases[] = {
      {{"40m", 7030.0, "run", 1, 1, 1}, {"40m", 7030.0, "run", 9, 9, 9}, false},
      {{"40m", 7030.0, "run"}, {"40m", 7030.04, "run"}, false},
      {{"40m", 7030.2, "run"}, {"40m", 7030.24, "run"}, false},
      {{"40m", 7030.2, "run"}, {"40m", 7030.25, "run"}, true},  // tenths round half away from zero
      {{"40m", -7030.2, "run"}, {"40m", -7030.25, "run"}, true},
      {{"40m", 7030.0, "run"}, {"20m", 7030.0, "run"}, true},
      {{"40m", 7030.0, "run"}, {std::nullopt, 7030.0, "run"}, true},
      {{"40m", 7030.0, "run"}, {"40m", std::nullopt, "run"}, true},
      {{"40m", 7030.0, "run"}, {"40m", 7030.0, "sp"}, true},
      {{"40m", 7030.0, std::nullopt}, {"40m", 7030.0, std::nullopt}, false},
      {{"", std::nullopt, ""}, {std::nullopt, std::nullopt, std::nullopt}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(teams::positionChanged(c.sent, c.next), c.changed);
}

}  // namespace
}  // namespace velt::testing
