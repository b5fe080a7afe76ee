/*
 * Tests the cache in front of the call look-ups: how long answers stay, how many are kept, and how
 * callers of the same call share one fetch. The first caller leads and fetches while the others
 * wait for its answer. Most tests replace time and the service with fakes, hold the leader inside
 * its fetch, wait until the other threads have reached a known point, and then release it. The
 * last tests join the cache to real clients that talk to local stub servers.
 */
#include "qrz/cached_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

#include "qrz/qrz_stub.h"

namespace velt::qrz {
namespace {

using namespace std::chrono_literals;
using TimePoint = CachedLookup::TimePoint;

// The limit turns a look-up that never ends into a failed test instead of a hang.
Context Ctx(std::chrono::milliseconds d = 15s) { return Context::WithTimeout(d); }

// Released too early, a late caller would be served from the cache and the sharing would go
// untested. The loop has no time limit of its own.
void WaitForWaiters(const CachedLookup& cache, std::size_t n) {
  while (cache.Waiting() < n) std::this_thread::yield();
}

// The ticks are atomic because look-up threads read the time while a test may advance it. The
// function handed out points to this object, so the clock is declared before the cache and
// outlives it.
struct FakeClock {
  std::atomic<TimePoint::rep> ticks{TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1)).time_since_epoch().count()};
  TimePoint Now() const { return TimePoint(TimePoint::duration(ticks.load())); }
  void Advance(std::chrono::nanoseconds d) { ticks += std::chrono::duration_cast<TimePoint::duration>(d).count(); }
  std::function<TimePoint()> Fn() {
    return [this] { return Now(); };
  }
};

// A fetch that counts its calls and answers from a table; a call may be held until released.
struct FakeSource {
  // Guards the count and the hold flag. Tests replace the answer function without it, but when no
  // fetch runs or while one is parked; Hold then takes the lock, so the parked fetch sees the new
  // function.
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  bool hold = false;
  // NOCALL stands for a call the service does not know: a successful answer without a result, not
  // an error.
  std::function<Answer(const Context&, const std::string&)> answer = [](const Context&, const std::string& call) {
    if (call == "NOCALL") return Answer(std::nullopt);
    return Answer(LookupResult{call, "Name of " + call});
  };

  Fetch Fn() {
    return [this](const Context& ctx, const std::string& call) {
      std::unique_lock lock(mu);
      // Counted before the wait, so WaitCalls can return while the fetch is still held.
      ++calls;
      cv.notify_all();
      cv.wait(lock, [&] { return !hold; });
      // Evaluated after the release, so a held fetch gives the answer that is set by then, not the
      // one from when it began.
      return answer(ctx, call);
    };
  }
  int Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  void WaitCalls(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return calls >= n; });
  }
  void Hold(bool on) {
    std::lock_guard lock(mu);
    hold = on;
    cv.notify_all();
  }
};

TEST(CachedLookup, AnswersStayAnHourAndFailuresAreNotKept) {
  FakeClock clock;
  FakeSource qrz;
  CachedLookup cache({qrz.Fn(), {}, clock.Fn()});

  // The call is trimmed and put in upper case before it serves as the key, so this and W1AW share
  // one entry.
  auto found = cache.QRZLookupCached(Ctx(), " w1aw ");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->Name, "Name of W1AW");
  auto unknown = cache.QRZLookupCached(Ctx(), "nocall");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  EXPECT_EQ(qrz.Calls(), 2);

  // One nanosecond short of the hour both answers still hold, the unknown call included; at the
  // full hour both are fetched again, which makes four calls.
  clock.Advance(1h - 1ns);
  EXPECT_EQ(*cache.QRZLookupCached(Ctx(), "W1AW"), *found);
  EXPECT_FALSE(*cache.QRZLookupCached(Ctx(), "NOCALL"));
  EXPECT_EQ(qrz.Calls(), 2);
  clock.Advance(1ns);
  cache.QRZLookupCached(Ctx(), "W1AW");
  cache.QRZLookupCached(Ctx(), "NOCALL");
  EXPECT_EQ(qrz.Calls(), 4);

  // An empty call asks nothing.
  auto empty = cache.QRZLookupCached(Ctx(), "  ");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  qrz.answer = [](const Context&, const std::string&) { return Answer(std::unexpected(Error{ErrorKind::Request, "qrz request: down"})); };
  EXPECT_FALSE(cache.QRZLookupCached(Ctx(), "K1ABC"));
  EXPECT_FALSE(cache.QRZLookupCached(Ctx(), "K1ABC"));
  // Four fetches from before plus one for each failure; the empty call added none.
  EXPECT_EQ(qrz.Calls(), 6);
}

TEST(CachedLookup, InvalidationDropsAnswersAndDiscardsOnesInFlight) {
  FakeClock clock;
  FakeSource qrz;
  CachedLookup cache({qrz.Fn(), {}, clock.Fn()});
  ASSERT_TRUE(cache.QRZLookupCached(Ctx(), "W1AW"));
  cache.Invalidate();
  EXPECT_EQ(cache.Size(), 0u);

  qrz.Hold(true);
  std::optional<Answer> got;
  std::jthread leader([&] { got = cache.QRZLookupCached(Ctx(), "W1AW"); });
  // The first fetch was the look-up above, so a count of two means that the leader is inside its
  // own. Invalidating before that would not catch an answer in flight.
  qrz.WaitCalls(2);
  cache.Invalidate();  // new credentials while the answer is on its way
  qrz.answer = [](const Context&, const std::string& call) { return Answer(LookupResult{call, "new"}); };
  qrz.Hold(false);
  leader.join();
  ASSERT_TRUE(got && *got && **got);
  EXPECT_EQ((**got)->Name, "new");
  // The initial fetch, the discarded one and its repeat. The leader repeats by itself and returns
  // the new answer.
  EXPECT_EQ(qrz.Calls(), 3);
  EXPECT_EQ(cache.Epoch(), 2u);
}

TEST(CachedLookup, WaitersShareTheLeadersAnswerOrGiveUpOnTheirOwnContext) {
  FakeClock clock;
  FakeSource qrz;
  CachedLookup cache({qrz.Fn(), {}, clock.Fn()});
  qrz.Hold(true);
  std::jthread leader([&] { cache.QRZLookupCached(Ctx(), "W1AW"); });
  qrz.WaitCalls(1);

  // The leader is still held, so this caller can end just by its own deadline, and it must not
  // start a second fetch.
  auto impatient = cache.QRZLookupCached(Ctx(50ms), "W1AW");
  ASSERT_FALSE(impatient);
  EXPECT_EQ(impatient.error().kind, ErrorKind::Context);
  EXPECT_EQ(impatient.error().message, "context deadline exceeded");
  std::stop_source stop;
  stop.request_stop();
  auto stopped = cache.QRZLookupCached(Context{stop.get_token(), std::nullopt}, "W1AW");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "context cancelled");

  std::vector<std::jthread> waiters;
  std::atomic<int> same{0};
  for (int i = 0; i < 5; ++i)
    waiters.emplace_back([&] {
      auto r = cache.QRZLookupCached(Ctx(), "w1aw");
      same += r && *r && (*r)->Name == "Name of W1AW";
    });
  WaitForWaiters(cache, 5);
  qrz.Hold(false);
  // Destroying a jthread joins it, so the counter below is final.
  waiters.clear();
  leader.join();
  EXPECT_EQ(same.load(), 5);
  EXPECT_EQ(qrz.Calls(), 1);

  // A leader whose own context ended while its fetch failed lets the live waiters ask again.
  std::stop_source leaderStop;
  qrz.Hold(true);
  qrz.answer = [](const Context& ctx, const std::string& call) {
    if (ctx.Done()) return Answer(std::unexpected(Error{ErrorKind::Request, "qrz request: " + ctx.Err()}));
    return Answer(LookupResult{call, "retried"});
  };
  std::optional<Answer> leaderGot;
  std::jthread cutShort([&] { leaderGot = cache.QRZLookupCached(Context{leaderStop.get_token(), std::nullopt}, "K1ABC"); });
  // The count stood at one, so two means that the leader for K1ABC is parked. Only then is the
  // next caller certain to become a waiter.
  qrz.WaitCalls(2);
  std::optional<Answer> waiterGot;
  std::jthread waiter([&] { waiterGot = cache.QRZLookupCached(Ctx(), "K1ABC"); });
  WaitForWaiters(cache, 1);
  // Stopped while parked, so the fetch finds its context ended on release and fails. The waiter's
  // context is alive; it asks again, which makes the third call.
  leaderStop.request_stop();
  qrz.Hold(false);
  cutShort.join();
  waiter.join();
  EXPECT_FALSE(*leaderGot);
  ASSERT_TRUE(*waiterGot && **waiterGot);
  EXPECT_EQ((**waiterGot)->Name, "retried");
  EXPECT_EQ(qrz.Calls(), 3);
}

TEST(CachedLookup, CallookAnswersOnlyWhenQrzIsNotConfigured) {
  testing::HttpsStub callookStub;
  ASSERT_GT(callookStub.Port(), 0);
  callookStub.Route("/W1AW/json", 200,
                    R"({"status": "VALID", "name": "ARRL HQ OPERATORS CLUB", "address": {"line2": "NEWINGTON, CT 06111"},
                        "location": {"gridsquare": "FN31pr"}})");
  callook::Endpoint ce;
  ce.baseURL = callookStub.Base();
  ce.caFile = testing::TestCAFile();
  callook::Client callookClient(ce);

  FakeClock clock;
  // The fetch below reads this by reference, so assigning to it later changes what QRZ answers.
  Answer qrzAnswer = std::unexpected(ErrNotConfigured());
  std::atomic<int> qrzCalls{0}, callookCalls{0};
  CachedLookup cache({[&](const Context&, const std::string&) {
                        ++qrzCalls;
                        return qrzAnswer;
                      },
                      [&](const Context& ctx, const std::string& call) {
                        ++callookCalls;
                        return CallookLookup(callookClient, ctx, call);
                      },
                      clock.Fn()});

  auto r = cache.LogEntryLookupCached(Ctx(), "w1aw");
  ASSERT_TRUE(r && *r) << (r ? "empty" : r.error().message);
  // The town is cut out of the address line and recased, from NEWINGTON, CT 06111 to Newington and
  // CT. Country and entity number do not come from the reply.
  EXPECT_EQ(**r, (LookupResult{"W1AW", "ARRL HQ OPERATORS CLUB", "Newington", "CT", "United States", "291", "FN31pr",
                               ResultSource::Callook}));
  // The callook answer is kept under the call: the QRZ-only look-up gets it too.
  auto viaQrz = cache.QRZLookupCached(Ctx(), "W1AW");
  ASSERT_TRUE(viaQrz && *viaQrz);
  EXPECT_EQ((*viaQrz)->Source, ResultSource::Callook);
  EXPECT_EQ(callookCalls.load(), 1);

  // QRZ configured but failing: its failure is the answer, callook is not asked.
  qrzAnswer = std::unexpected(Error{ErrorKind::Request, "qrz request: connection refused"});
  auto failing = cache.LogEntryLookupCached(Ctx(), "K1ABC");
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message, "qrz request: connection refused");
  EXPECT_EQ(callookCalls.load(), 1);
}

TEST(CachedLookup, StaysWithinItsBound) {
  FakeClock clock;
  FakeSource qrz;
  // Lifetime of an hour and room for 100 answers. The loop advances 1000 seconds in all, so
  // nothing expires and the bound alone pushes answers out.
  CachedLookup cache({qrz.Fn(), {}, clock.Fn(), 3600s, 100});
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(cache.QRZLookupCached(Ctx(), "K" + std::to_string(i)));
    clock.Advance(1s);
    ASSERT_LE(cache.Size(), 100u);
  }
  // The newest answers are the ones kept.
  const int before = qrz.Calls();
  cache.QRZLookupCached(Ctx(), "K999");
  EXPECT_EQ(qrz.Calls(), before);
  // Expired answers are swept at the next store.
  clock.Advance(2h);
  cache.QRZLookupCached(Ctx(), "W1AW");
  EXPECT_EQ(cache.Size(), 1u);
}

// The whole road against the QRZ stand-in: twenty callers of one call cost one request, and
// new credentials during a look-up discard its answer and ask with the new client.
TEST(CachedLookupQrz, TwentyCallersOneRequestAndNewCredentialsMidFlight) {
  testing::QrzStub stub;
  ASSERT_GT(stub.Port(), 0);
  stub.User("op1", "old-pw");
  stub.User("op2", "new-pw");
  stub.Record("W1AW", {{"fname", "Old"}});
  Endpoint e;
  e.baseURL = stub.Base();
  e.caFile = testing::TestCAFile();

  // Guards the pointer, not the client. A look-up takes its own shared copy, which lives until the
  // call returns, so replacing the client cannot destroy it in mid-request.
  std::mutex clientMu;
  auto client = std::make_shared<Client>("op1", "old-pw", "", e);
  auto current = [&] {
    std::lock_guard lock(clientMu);
    return client;
  };
  FakeClock clock;
  CachedLookup cache({[&](const Context& ctx, const std::string& call) { return QRZLookup(current().get(), ctx, call); },
                      {}, clock.Fn()});

  stub.Fault("lookup", {{"hold", true}});
  std::vector<std::jthread> callers;
  std::atomic<int> same{0};
  for (int i = 0; i < 20; ++i)
    callers.emplace_back([&] {
      auto r = cache.QRZLookupCached(Ctx(), "W1AW");
      same += r && *r && (*r)->Name == "Old";
    });
  ASSERT_TRUE(stub.WaitRequest("lookup"));
  // One of the twenty leads and nineteen wait.
  WaitForWaiters(cache, 19);
  stub.Release();
  callers.clear();
  EXPECT_EQ(same.load(), 20);
  EXPECT_EQ(stub.Count("lookup"), 1u);

  // The stand-in holds the next look-up while the credentials change.
  stub.Fault("lookup", {{"hold", true}});
  // Past the lifetime, so the next look-up has to go to the service again.
  clock.Advance(2h);
  std::optional<Answer> got;
  std::jthread asking([&] { got = cache.QRZLookupCached(Ctx(), "W1AW"); });
  ASSERT_TRUE(stub.WaitRequest("lookup"));
  {
    std::lock_guard lock(clientMu);
    client->Close();
    client = std::make_shared<Client>("op2", "new-pw", "", e);
  }
  // Comes after the swap, so that the repeated look-up finds the new client. The old answer is
  // still held by the stub and is dropped when it arrives.
  cache.Invalidate();
  stub.Record("W1AW", {{"fname", "New"}});
  stub.Release();
  asking.join();
  ASSERT_TRUE(got && *got && **got);
  EXPECT_EQ((**got)->Name, "New");
  auto logins = stub.Requests("login");
  ASSERT_EQ(logins.size(), 2u);
  // The second login shows that the repeat went through the new client.
  EXPECT_EQ(logins[1]["params"]["username"], "op2");
}

}  // namespace
}  // namespace velt::qrz
