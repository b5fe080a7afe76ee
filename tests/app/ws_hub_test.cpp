/*
 * Tests the hub that routes messages to windows by their type, and the message table in front of
 * it, without any socket. A client is registered untyped, may then be given a type, and from its
 * registration on the hub puts encoded text into its send queue; the tests read that queue back
 * with Drain or Pop. WSMessages::Handle is called with a type and data as if a window had sent
 * them. Unregistering or closing ends a queue, but what it already holds can still be read.
 */
#include "app/web/ws_hub.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/web/ws_handler.h"
#include "ws_drain.h"

namespace velt::app {
namespace {

// The client comes back registered but without a type. cancel is set before Register, so the hub
// never knows the client without it; the counter is atomic because sender threads may trigger the
// cancel.
std::shared_ptr<WSClient> NewClient(WSHub& hub, const std::string& id, std::atomic<int>* cancels = nullptr) {
  auto c = std::make_shared<WSClient>();
  c->id = id;
  if (cancels) c->cancel = [cancels] { cancels->fetch_add(1); };
  hub.Register(c);
  return c;
}

TEST(WSHub, WindowTypesAreUniqueExceptMain) {
  WSHub hub("boot");
  auto a = NewClient(hub, "a"), b = NewClient(hub, "b"), c = NewClient(hub, "c");
  // Both still untyped: the empty type collides.
  EXPECT_FALSE(hub.SetWindowTypeIfUnique(*a, ""));
  // "main" is the one type here that two windows hold at once.
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(*a, "main"));
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(*b, "main"));
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(*c, "skimmer"));
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(*c, "skimmer"));  // again, no collision with itself
  auto d = NewClient(hub, "d");
  EXPECT_FALSE(hub.SetWindowTypeIfUnique(*d, "skimmer"));
  EXPECT_EQ(d->windowType, "");
  hub.Unregister(c);
  // Unregistering c freed the type, so the window refused before can now take it.
  EXPECT_TRUE(hub.SetWindowTypeIfUnique(*d, "skimmer"));
}

TEST(WSHub, SendsReachTheirRecipientsWithOneEncoding) {
  WSHub hub("boot");
  auto m1 = NewClient(hub, "m1"), m2 = NewClient(hub, "m2"), s = NewClient(hub, "s"), raw = NewClient(hub, "raw");
  hub.SetWindowTypeIfUnique(*m1, "main");
  hub.SetWindowTypeIfUnique(*m2, "main");
  hub.SetWindowTypeIfUnique(*s, "skimmer");

  hub.Broadcast("stats-changed");
  // Expected messages are compared byte for byte, so the payload is ordered_json: plain json would
  // put "band" before "call".
  hub.SendToWindow("skimmer", "rbn-spot", nlohmann::ordered_json{{"call", "K1ABC"}, {"band", "20m"}});
  hub.SendToWindow("Skimmer", "rbn-spot", nlohmann::ordered_json::object());  // case matters: nobody
  hub.BroadcastExcept(*m1, "window-ready", nlohmann::ordered_json{{"windowId", "x"}});

  // A message sent without a payload has no "data" key at all. m1 also lacks window-ready, being
  // the window left out.
  EXPECT_EQ(Drain(*m1), (std::vector<std::string>{R"({"type":"stats-changed"})"}));
  EXPECT_EQ(Drain(*m2), (std::vector<std::string>{R"({"type":"stats-changed"})",
                                                  R"({"type":"window-ready","data":{"windowId":"x"}})"}));
  EXPECT_EQ(Drain(*s), (std::vector<std::string>{R"({"type":"stats-changed"})",
                                                 R"({"type":"rbn-spot","data":{"call":"K1ABC","band":"20m"}})",
                                                 R"({"type":"window-ready","data":{"windowId":"x"}})"}));
  EXPECT_EQ(Drain(*raw).size(), 2u);  // untyped clients get broadcasts too
}

TEST(WSHub, TextThatIsNotUTF8IsSentReplaced) {
  WSHub hub("boot");
  auto a = NewClient(hub, "a");
  // A name from an older logger's ISO-8859-1 file: shown as U+FFFD, not dropped.
  hub.Broadcast("qso-updated", nlohmann::ordered_json{{"name", std::string("M\xfcller")}});
  // The replacement character is spelled as its bytes EF BF BD; a raw string literal, as used
  // elsewhere, would not interpret the \x escapes.
  EXPECT_EQ(Drain(*a), (std::vector<std::string>{"{\"type\":\"qso-updated\",\"data\":{\"name\":\"M\xef\xbf\xbdller\"}}"}));
}

TEST(WSHub, MainGoneOnlyWhenLastMainLeavesAndChildGoneAfterRemoval) {
  WSHub hub("boot");
  int mainGone = 0;
  std::vector<std::string> childGone;
  // Starts as true so that the false checked later proves both that the callback ran and that the
  // window was already gone from the hub by then.
  bool sawSkimmerInCallback = true;
  hub.SetMainGoneCallback([&] { ++mainGone; });
  hub.SetChildGoneCallback([&](const std::string& t) {
    childGone.push_back(t);
    // This calls back into the hub from inside Unregister, so it would hang if the callback ran
    // under a lock that HasWindowType also takes.
    sawSkimmerInCallback = hub.HasWindowType("skimmer");
  });
  auto m1 = NewClient(hub, "m1"), m2 = NewClient(hub, "m2"), s = NewClient(hub, "s"), u = NewClient(hub, "u");
  hub.SetWindowTypeIfUnique(*m1, "main");
  hub.SetWindowTypeIfUnique(*m2, "main");
  hub.SetWindowTypeIfUnique(*s, "skimmer");
  hub.Unregister(s);
  hub.Unregister(u);  // never typed: no callback
  EXPECT_EQ(childGone, std::vector<std::string>{"skimmer"});
  EXPECT_FALSE(sawSkimmerInCallback);
  hub.Unregister(m1);
  hub.Unregister(m2);
  EXPECT_EQ(mainGone, 0);  // an unclean main disconnect keeps the program alive
  // Only this explicit notice fires the main-gone callback; the two mains leaving did not.
  hub.MainClosingReceived();
  EXPECT_EQ(mainGone, 1);
  EXPECT_EQ(hub.ClientCount(), 0u);
}

TEST(WSHub, ConcurrentSendersOverflowingOneWindowDropItExactlyOnce) {
  WSHub hub("boot");
  std::atomic<int> cancels{0};
  auto slow = NewClient(hub, "slow", &cancels);
  hub.SetWindowTypeIfUnique(*slow, "skimmer");
  // Without a type this window gets the broadcasts but none of the skimmer messages, so its queue
  // must not overflow.
  auto other = NewClient(hub, "other");

  // Eight threads send 100 ticks each, 800 in all, and broadcast at every tenth one: 8 * 100 / 10
  // = 80. The slow window is sent 880 messages that nobody takes out, the other one 80.
  constexpr int kSenders = 8, kEach = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&hub, t] {
      for (int i = 0; i < kEach; ++i) {
        hub.SendToWindow("skimmer", "rbn-tick", nlohmann::ordered_json{{"n", t * kEach + i}});
        if (i % 10 == 0) hub.Broadcast("stats-changed");
      }
    });
  }
  for (auto& s : senders) s.join();

  // Many sends from several threads meet the full queue, yet the connection is cancelled once.
  EXPECT_EQ(cancels.load(), 1);
  EXPECT_TRUE(slow->closing.load());
  // Overflow discards nothing already queued: the queue stays exactly full.
  EXPECT_EQ(slow->send.Size(), WSSendQueue::kCapacity);
  EXPECT_FALSE(other->closing.load());
  EXPECT_EQ(other->send.Size(), static_cast<size_t>(kSenders * kEach / 10));
  hub.Unregister(slow);
  bool closed = false;
  // Pop first hands out what is left; closed turns true only once the queue is both closed and
  // empty.
  while (slow->send.Pop(closed)) {
  }
  EXPECT_TRUE(closed);
}

TEST(WSMessages, AnswersFromItsTableWithoutTheProgram) {
  WSHub hub("boot");
  WSMessages messages(hub);
  auto main = NewClient(hub, "m"), other = NewClient(hub, "o"), late = NewClient(hub, "l");
  std::vector<std::string> seen;
  messages.OnRegistered([&](WSClient& c, const std::string& type) { seen.push_back("greet1 " + c.id + " " + type); });
  messages.OnRegistered([&](WSClient& c, const std::string& type) { seen.push_back("greet2 " + c.id + " " + type); });
  // A relayed type's handler runs before the message goes on; another type's handler answers it.
  messages.On("window-closing", [&](WSClient& c, const nlohmann::json&) {
    seen.push_back("closing " + c.windowType);
    EXPECT_TRUE(Drain(*main).empty());
  });
  messages.On("ping", [&](WSClient& c, const nlohmann::json& p) { hub.SendToClient(c, "pong", p); });

  // The greetings run in order after every registration, with the type it left (none for a duplicate).
  messages.Handle(*main, "register", nlohmann::json{{"windowType", "main"}});
  messages.Handle(*other, "register", nlohmann::json{{"windowType", "teams"}});
  // The type "teams" is taken, so this window stays untyped; the greetings still run for it, with
  // an empty type.
  messages.Handle(*late, "register", nlohmann::json{{"windowType", "teams"}});
  EXPECT_EQ(seen, (std::vector<std::string>{"greet1 m main", "greet2 m main", "greet1 o teams", "greet2 o teams",
                                            "greet1 l ", "greet2 l "}));
  EXPECT_EQ(Drain(*main), (std::vector<std::string>{R"({"type":"server-boot","data":{"bootID":"boot"}})"}));
  // The refused window gets only the duplicate notice, not the server-boot message an accepted one
  // gets.
  EXPECT_EQ(Drain(*late), (std::vector<std::string>{R"({"type":"duplicate-window","data":{"windowId":"teams"}})"}));
  // Empties the queue of its registration reply, so that the last check sees only the answer to
  // the ping.
  Drain(*other);

  seen.clear();
  messages.Handle(*other, "window-closing", nlohmann::json{{"windowId", "o"}});
  EXPECT_EQ(seen, (std::vector<std::string>{"closing teams"}));
  EXPECT_EQ(Drain(*main), (std::vector<std::string>{R"({"type":"window-closing","data":{"windowId":"o"}})"}));

  messages.Handle(*other, "ping", nlohmann::json{{"n", 1}});
  // A type without a handler is ignored: the sender gets no error and the main window hears
  // nothing.
  messages.Handle(*other, "no-such-message", nlohmann::json::object());
  EXPECT_EQ(Drain(*other), (std::vector<std::string>{R"({"type":"pong","data":{"n":1}})"}));
  EXPECT_TRUE(Drain(*main).empty());
}

// At the end every window keeps what was queued for it and then finds its queue closed, a window
// that connects afterwards too; the wait for them to be gone ends when the last one goes.
TEST(WSHub, ClosingAllKeepsWhatWasQueuedAndWaitsForTheWindows) {
  WSHub hub("boot");
  auto a = NewClient(hub, "a"), b = NewClient(hub, "b");
  hub.Broadcast("main-closing");
  hub.CloseAll();
  auto late = NewClient(hub, "late");
  hub.Broadcast("stats-changed");  // after the close: nobody
  // The second Pop finds the queue closed and empty, which also shows that the broadcast after
  // CloseAll was not added.
  for (auto* c : {a.get(), b.get()}) {
    bool closed = false;
    auto m = c->send.Pop(closed);
    ASSERT_TRUE(m);
    EXPECT_EQ(**m, R"({"type":"main-closing"})");
    EXPECT_FALSE(c->send.Pop(closed));
    EXPECT_TRUE(closed);
  }
  bool closed = false;
  EXPECT_FALSE(late->send.Pop(closed));
  EXPECT_TRUE(closed);

  // CloseAll closes queues but unregisters nobody, so with three windows still registered a wait
  // of zero fails at once.
  EXPECT_FALSE(hub.WaitAllGone(std::chrono::milliseconds(0)));
  // The windows leave on another thread while this one waits, so the wait can end by their going;
  // the 30 seconds are only an upper bound.
  std::thread leaving([&] {
    for (auto& c : {a, b, late}) hub.Unregister(c);
  });
  // EXPECT and not ASSERT: returning here would destroy a thread not yet joined, which terminates
  // the program.
  EXPECT_TRUE(hub.WaitAllGone(std::chrono::seconds(30)));
  leaving.join();
}

// A page of an earlier run names that run's boot id: it learns the current one, gets no type and
// no greeting, and nothing it sends afterwards is acted on.
TEST(WSMessages, AWindowOfAnEarlierRunIsOnlyToldTheCurrentBootID) {
  WSHub hub("boot-2");
  WSMessages messages(hub);
  std::atomic<int> mainGone{0};
  hub.SetMainGoneCallback([&] { ++mainGone; });
  std::vector<std::string> greeted;
  messages.OnRegistered([&](WSClient& c, const std::string&) { greeted.push_back(c.id); });
  auto current = NewClient(hub, "current"), stale = NewClient(hub, "stale");
  messages.Handle(*current, "register", nlohmann::json{{"windowType", "main"}, {"bootID", "boot-2"}});
  messages.Handle(*stale, "register", nlohmann::json{{"windowType", "main"}, {"bootID", "boot-1"}});
  EXPECT_EQ(Drain(*stale), (std::vector<std::string>{R"({"type":"server-boot","data":{"bootID":"boot-2"}})"}));
  // Being untyped, the stale page does not count as a main window.
  EXPECT_EQ(stale->windowType, "");
  EXPECT_EQ(greeted, (std::vector<std::string>{"current"}));
  // Clears the replies to its registration, so anything found later must have come from the stale
  // window.
  Drain(*current);

  messages.Handle(*stale, "open-edit-qso", nlohmann::json{{"index", 1}});
  // From a current main window this message ends the run, as the last lines show; from the stale
  // one it must neither be relayed nor fire the callback.
  messages.Handle(*stale, "main-closing", nlohmann::json::object());
  EXPECT_TRUE(Drain(*current).empty());
  EXPECT_EQ(mainGone.load(), 0);
  // This run's own main window still ends it.
  messages.Handle(*current, "main-closing", nlohmann::json::object());
  EXPECT_EQ(mainGone.load(), 1);
}

}  // namespace
}  // namespace velt::app
