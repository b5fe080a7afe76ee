// The session against the relay stub, stepped through its timers on a test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "thread_count.h"
#include "teams/session_fixture.h"

namespace velt::testing {
namespace {

using nlohmann::json;
using teams::SessionSnapshot;

// Runs a session against the relay stub, makes the stub push frames, refuse dials or drop the
// line, and then compares three views: the frames recorded on the wire, the session's Snapshot and
// the callbacks collected in Reports. Reconnect waits, pings and paced sends follow a test clock
// that moves only when a test steps it, so their times can be checked exactly. The session works
// on its own task, so a test waits for a visible effect before it asserts. Where a frame should
// have no effect, a harmless one is sent after it and awaited, which shows that the earlier one
// has been handled. Shared-log tests need an order: connect, open an event session through the
// stub, and only then send records.
json From(const char* call, int nr) { return {{"call", call}, {"nr", nr}}; }

// A frame without "t" gives an empty string, so the list keeps one item per entry and positions
// still match.
std::vector<std::string> Types(const std::vector<Wire::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.frame.value("t", ""));
  return out;
}

// Ending a session ends it on the caller's thread: when the call returns its run task is joined
// and everything it held (here the callbacks' reports) is gone, every time.
TEST_F(SessionTest, EndingTheSessionJoinsItsRunTaskOnTheCallersThread) {
  // Taken before the first session exists, so a run task left behind by one of the five rounds
  // shows up as a higher count at the end.
  const int before = CountThreads();
  for (int i = 0; i < 5; ++i) {
    auto m = Make(BaseConfig());
    ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
    ASSERT_TRUE(WaitConnected(m));
    // The weak pointer watches the reports without keeping them alive. Once the test's own
    // reference is dropped, only the session's side can still hold them, so expiry right after the
    // session's reset shows that its callbacks are gone too.
    std::weak_ptr<Reports> reports = m.reports;
    m.reports.reset();
    m.session.reset();
    EXPECT_TRUE(reports.expired()) << "round " << i;
  }
  EXPECT_EQ(WaitForThreadCount(before), before);
}

TEST_F(SessionTest, CreateThenEveryReconnectJoinsWithTheToken) {
  auto m = Make(BaseConfig());
  // Outer blanks are trimmed from the name while the inner "<Owls>" survives, and the station is
  // put in upper case.
  ASSERT_TRUE(m.session->StartCreate("  Night <Owls> ", "w1aw/p"));
  ASSERT_TRUE(WaitConnected(m));
  auto snap = m.session->Snapshot();
  EXPECT_EQ(snap.Team, "Night <Owls>");
  EXPECT_EQ(snap.Station, "W1AW/P");
  ASSERT_EQ(snap.Code.size(), 6u);
  std::string token = stub.Ctl("/ctl/state")[snap.Code]["tokens"]["W1AW"];
  // The token is filed under the operator's call W1AW, not under the station W1AW/P.
  EXPECT_EQ(tokens->Token(snap.Code, "W1AW"), token);

  stub.Ctl("/ctl/drop");
  // Waiting for the drop to show keeps the WaitConnected below from being satisfied by the first
  // connection.
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return !s.Connected && s.Unavailable; }));
  SkipSleep();
  ASSERT_TRUE(WaitConnected(m));

  auto written = wire->Written();
  // The second connection sends join, not create; otherwise each dropped line would found another
  // team.
  ASSERT_EQ(Types(written), (std::vector<std::string>{"hello", "create", "hello", "join"}));
  // Compared as text so that the order of the keys counts too, which a comparison of parsed JSON
  // would ignore.
  EXPECT_EQ(written[0].text,
            R"({"t":"hello","app":"VeltLogger v1.3.0-preview8","call":"W1AW","nr":1234,"name":"Op W1AW"})");
  EXPECT_EQ(written[3].frame, (json{{"t", "join"}, {"code", snap.Code}, {"token", token}}));
  // The relay's welcome to a known token carries none; the one used to join stays.
  EXPECT_EQ(m.session->Membership(), std::make_pair(snap.Code, token));
  std::vector<json> opens;
  for (auto& e : stub.Events())
    if (e["ev"] == "open") opens.push_back(e);
  ASSERT_EQ(opens.size(), 2u);
  // The first dial cannot name a team because the code only comes with the welcome; the redial
  // carries it in the query.
  EXPECT_TRUE(opens[0]["query"].empty());
  EXPECT_EQ(opens[1]["query"], (json{{"code", snap.Code}}));
  m.session->Stop();
}

// A store that takes its time, as a token file on a busy disk does.
class SlowTokenStore final : public teams::TokenStore {
 public:
  explicit SlowTokenStore(std::shared_ptr<teams::TokenStore> inner) : inner_(std::move(inner)) {}
  void DeleteToken(const std::string& code, const std::string& call) override { inner_->DeleteToken(code, call); }
  void SetToken(const std::string& code, const std::string& call, const std::string& token) override {
    // The pause comes before the inner store is written. If the session showed the team first,
    // there would be a gap of 300 ms without a token, wide enough for a reader that polls every
    // millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    inner_->SetToken(code, call, token);
  }
  std::string Token(const std::string& code, const std::string& call) override { return inner_->Token(code, call); }

 private:
  std::shared_ptr<teams::TokenStore> inner_;
};

// Whoever sees the team in a snapshot may store its name beside the token: the token is there by then.
TEST_F(SessionTest, TheTokenIsStoredBeforeTheTeamShows) {
  auto c = BaseConfig();
  c.Tokens = std::make_shared<SlowTokenStore>(tokens);
  auto m = Make(std::move(c));
  ASSERT_TRUE(m.session->StartCreate("Owls", "w1aw"));
  // Polls by hand because the very first snapshot that names the team is the one that matters; a
  // helper that waits for the connection could return after the gap has closed.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    auto snap = m.session->Snapshot();
    if (snap.Team.empty()) continue;
    // Reads the inner store directly, so it sees only what the slow store has already passed on.
    EXPECT_NE(tokens->Token(snap.Code, "W1AW"), "");
    return;
  }
  FAIL() << "no welcome";
}

TEST_F(SessionTest, ReconnectWaitsDoubleUpTo64SecondsAndStartOverAfterAWelcome) {
  // Each dial is refused until the knob is set back to 0.
  stub.Knobs("refuse=-1");
  auto m = Make(BaseConfig());
  ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
  const int seconds[] = {2, 4, 8, 16, 32, 64, 64};
  for (int i = 0; i < 7; ++i) {
    if (i == 6) {
      // The next dial finds a relay that welcomes and then drops the line.
      ASSERT_TRUE(clock.NextSleeper());
      // The sleeper awaited above shows that the seventh dial has already been refused. Changing
      // the knob earlier could let that dial through and leave only six refusals.
      stub.Knobs("refuse=0&drop_after=1");
    }
    auto slept = SkipSleep();
    // Each wait lies between its base and one and a half times that: the fourth is at least 16 s
    // and less than 24 s. After 64 the base stays the same instead of growing to 128.
    EXPECT_GE(slept, std::chrono::seconds(seconds[i])) << "wait " << i;
    EXPECT_LT(slept, std::chrono::seconds(seconds[i]) * 3 / 2) << "wait " << i;
    EXPECT_TRUE(m.session->Snapshot().Unavailable);
  }
  // The eighth dial was welcomed and then dropped, so the wait is back at its 2 s base although
  // the session never stopped.
  auto slept = SkipSleep();
  EXPECT_GE(slept, 2s);
  EXPECT_LT(slept, 3s);
  EXPECT_EQ(stub.Frames("create").size(), 1u);
  int refused = 0;
  for (auto& e : stub.Events()) refused += e["ev"] == "refused";
  EXPECT_EQ(refused, 7);
  m.session->Stop();
}

TEST_F(SessionTest, PingsAnIdleLineAndDropsItWhenNoPongComes) {
  for (bool pong : {true, false}) {
    SCOPED_TRACE(pong ? "the relay answers" : "the relay never answers");
    stub.Knobs(pong ? "nopong=0" : "nopong=1");
    auto m = Make(BaseConfig());
    ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
    ASSERT_TRUE(WaitConnected(m));
    const TimePoint t0 = clock.Now();
    // Both rounds record on the same wire, so the counts of the second round have to be taken
    // relative to what the first one left.
    const size_t pings = wire->Written("ping").size();
    const size_t pongs = wire->HandedOver("pong").size();
    // The loop ticks every 10 s; at 30 s the line is idle for exactly 30 s, not more.
    for (int tick = 1; tick <= 3; ++tick) EXPECT_EQ(StepLoop(), t0 + tick * 10s);
    EXPECT_EQ(wire->Written("ping").size(), pings);
    // At 40 s the line has been idle for more than 30 s, so this tick is the first to ping.
    EXPECT_EQ(StepLoop(), t0 + 40s);
    auto sent = wire->Written("ping");
    ASSERT_EQ(sent.size(), pings + 1);
    EXPECT_EQ(sent.back().at, t0 + 40s);
    if (pong) {
      // The pong travels in real time while the clock is stepped by hand. Without this wait the
      // clock could reach 60 s before the pong was read, and the answered line would be dropped as
      // well.
      ASSERT_TRUE(wire->WaitHandedOver("pong", pongs + 1));
    }
    EXPECT_EQ(StepLoop(), t0 + 50s);  // 10 s after the ping: not yet late
    EXPECT_TRUE(m.session->Snapshot().Connected);
    // 20 s after the ping the unanswered line is given up. The answered one was last active at 40
    // s, so it is only 20 s idle and gets no second ping.
    EXPECT_EQ(StepLoop(), t0 + 60s);
    auto snap = m.session->Snapshot();
    EXPECT_EQ(snap.Connected, pong);
    EXPECT_EQ(snap.Unavailable, !pong);
    EXPECT_EQ(wire->Written("ping").size(), pings + 1);
    m.session->Stop();
  }
}

TEST_F(SessionTest, EndingCodesCloseTheSessionAndEvictedDeletesTheToken) {
  const std::string code = CreateTeam("K1ABC");
  struct Case {
    std::string code;
    bool withTo;
  };
  const Case cases[] = {{"evicted", false},   {"expired", false},    {"bad-code", false},
                        {"bad-token", false}, {"team-full", true},   {"call-taken", false},
                        {"superseded", false}, {"version-unsupported", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto m = Make(BaseConfig());
    ASSERT_TRUE(m.session->StartJoin(code, ""));
    ASSERT_TRUE(WaitConnected(m));
    // The token must exist before the error arrives, or finding it gone after "evicted" would
    // prove nothing.
    ASSERT_FALSE(tokens->Token(code, "W1AW").empty());
    json err = {{"t", "error"}, {"code", c.code}, {"msg", "said the relay"}};
    // An ending code outranks `to`: team-full still closes the session and reports no failed
    // direct message, unlike rate-limited with a `to`.
    if (c.withTo) err["to"] = "K1ABC";
    stub.Send(err.dump());
    ASSERT_TRUE(WaitClosed(m));
    auto e = m.session->Err();
    ASSERT_TRUE(e && e->Fatal);
    EXPECT_EQ(*e->Fatal, (teams::FatalError{c.code, "said the relay"}));
    EXPECT_EQ(e->Message, "teams: relay error " + c.code + ": said the relay");
    ASSERT_TRUE(m.reports->closedWith);
    EXPECT_EQ(m.reports->closedWith->Message, e->Message);
    EXPECT_FALSE(m.session->Snapshot().Unavailable);
    EXPECT_TRUE(m.reports->dmFailed.empty());
    EXPECT_EQ(tokens->Token(code, "W1AW").empty(), c.code == "evicted");
    m.session->Stop();
    // The session had already closed by itself, so Stop must not report a second close.
    EXPECT_EQ(m.reports->closedCalls, 1);
  }
}

TEST_F(SessionTest, OtherRefusalsKeepTheSession) {
  auto m = Make(BaseConfig());
  ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
  ASSERT_TRUE(WaitConnected(m));
  stub.Send(R"({"t":"error","code":"session-active","msg":"already running"})");
  stub.Send(R"({"t":"error","code":"bad-payload","msg":"first"})");
  stub.Send(R"({"t":"error","code":"rate-limited","msg":"second"})");
  // With a `to`, any code is a direct message that did not arrive.
  stub.Send(R"({"t":"error","code":"rate-limited","msg":"K1ABC is busy","to":"K1ABC"})");
  // The call is trimmed and put in upper case before it is sent. The stub's refusal of this
  // message arrives after the four errors above, so waiting for two failures means those have been
  // handled.
  ASSERT_TRUE(m.session->SendDM("k9xyz", " hello "));
  ASSERT_TRUE(m.reports->WaitFor([](Reports& r) { return r.dmFailed.size() == 2; }));
  EXPECT_EQ(m.reports->dmFailed[0], std::make_pair(std::string("K1ABC"), std::string("K1ABC is busy")));
  EXPECT_EQ(m.reports->dmFailed[1], std::make_pair(std::string("K9XYZ"), std::string("K9XYZ is not connected")));
  auto snap = m.session->Snapshot();
  // The later rate-limited error did not replace this one, although it carried no `to` either.
  EXPECT_EQ(snap.LastReject, (teams::Reject{"bad-payload", "first"}));
  EXPECT_TRUE(snap.Connected);
  EXPECT_FALSE(m.session->Err());
  // The session is connected here, so the refusal comes from the missing event session and not
  // from the connection check.
  EXPECT_EQ(m.session->QSOAdd("W1AW-1", "<EOR>").error(), "teams: no active event session");
  m.session->Stop();
}

TEST_F(SessionTest, SharedLogKeepsTheNewestVersionOfEachQSO) {
  auto m = Make(BaseConfig());
  ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
  ASSERT_TRUE(WaitConnected(m));
  stub.Ctl("/ctl/session?label=ZAV&epoch=E1");
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return s.Synced; }));
  ASSERT_EQ(wire->Written("sync").size(), 1u);
  // Nothing is held for this epoch yet, so the sync asks for everything after 0.
  EXPECT_EQ(wire->Written("sync")[0].frame, (json{{"t", "sync"}, {"after", 0}, {"epoch", "E1"}}));

  // `extra` is merged last, so its fields win over the defaults.
  auto record = [](const char* t, int seq, json extra, const char* epoch = "E1") {
    json r = {{"t", t}, {"seq", seq}, {"epoch", epoch}, {"from", From("K1ABC", 77)}, {"ts", "2025-01-04T20:01:00Z"}};
    r.update(extra);
    return r.dump();
  };
  // Per id the higher number wins, whatever the order of arrival: edit 4 loses to add 5, and edit
  // 7 loses to delete 9. Record 20 belongs to epoch E0 and is dropped in spite of its high number.
  // Chat 6 comes after 9 and is still kept once, so a record is not refused merely for lying below
  // the highest number seen.
  stub.Send(record("qso-add", 5, {{"id", "K1ABC-x"}, {"adif", "<CALL:4>W1AW<EOR>"}}));
  stub.Send(record("qso-edit", 4, {{"id", "K1ABC-x"}, {"adif", "older"}}));
  stub.Send(record("qso-delete", 9, {{"id", "K1ABC-y"}}));  // an id never seen: a tombstone
  stub.Send(record("qso-edit", 7, {{"id", "K1ABC-y"}, {"adif", "too late"}}));
  stub.Send(record("qso-add", 20, {{"id", "K1ABC-z"}, {"adif", "other epoch"}}, "E0"));
  stub.Send(record("chat", 6, {{"text", "hello"}}));
  stub.Send(record("chat", 6, {{"text", "the same record again"}}));
  // A line without a number or epoch is live only and stays out of the shared log; here it also
  // marks the end of the input.
  stub.Send(R"({"t":"chat","from":{"call":"K1ABC","nr":77},"text":"marker","ts":"x"})");
  ASSERT_TRUE(m.reports->WaitFor([](Reports& r) { return !r.log.empty() && r.log.back() == "update" && r.chats.size() == 2; }));
  // An "update" follows each chat callback, so the wait above asks for it as the last entry;
  // otherwise it could end between "chat:marker" and its update.
  auto& log = m.reports->log;
  auto hello = std::find(log.begin(), log.end(), "chat:hello");
  ASSERT_NE(hello, log.end());
  EXPECT_EQ(std::vector<std::string>(hello, log.end()),
            (std::vector<std::string>{"chat:hello", "update", "chat:marker", "update"}))
      << "the duplicate called back";
  auto shared = m.session->ReplicatedAll();
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0].ID, "K1ABC-x");
  EXPECT_EQ(shared[0].Seq, 5);
  EXPECT_EQ(shared[0].Adif, "<CALL:4>W1AW<EOR>");
  EXPECT_FALSE(shared[0].Deleted);
  EXPECT_EQ(shared[1].ID, "K1ABC-y");
  EXPECT_EQ(shared[1].Seq, 9);
  // A tombstone keeps the sender of the delete, even when the QSO itself was never seen.
  EXPECT_EQ(shared[1].From, (teams::MemberRef{"K1ABC", 77}));
  EXPECT_TRUE(shared[1].Deleted);
  EXPECT_EQ(shared[1].Adif, "");
  auto snap = m.session->Snapshot();
  ASSERT_EQ(snap.Chat.size(), 2u);
  EXPECT_EQ(snap.Chat[0].Text, "hello");
  EXPECT_EQ(snap.Chat[0].Seq, 6);
  // The highest number accepted in this epoch: not 6, which arrived last, and not 20 from the
  // other epoch.
  EXPECT_EQ(snap.Session->Seq, 9);
  m.session->Stop();
}

TEST_F(SessionTest, ANewEpochStartsTheSharedLogOver) {
  const std::string code = CreateTeam("K1ABC");
  auto other = Make(TeammateConfig());
  ASSERT_TRUE(other.session->StartJoin(code, ""));
  ASSERT_TRUE(WaitConnected(other));
  auto m = Make(BaseConfig());
  ASSERT_TRUE(m.session->StartJoin(code, ""));
  ASSERT_TRUE(WaitConnected(m));
  stub.Ctl("/ctl/session?team=" + code + "&label=ZAV&epoch=E1");
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return s.Synced; }));
  // With the QSO and the chat below, this makes records 1 to 3 of epoch E1, which is where the 3
  // in the second sync comes from.
  stub.Record({{"t", "status"}, {"from", From("K1ABC", 77)}, {"band", "40m"}, {"freq", 7030}, {"op", "run"},
               {"qsos", 3}, {"rate30", 6}, {"score", 9}});
  stub.Record({{"t", "qso-add"}, {"from", From("K1ABC", 77)}, {"id", "K1ABC-1"}, {"adif", "<EOR>"}});
  stub.Record({{"t", "chat"}, {"from", From("K1ABC", 77)}, {"text", "in the shared log"}});
  other.session->Stop();  // the roster now shows K1ABC offline
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return s.Chat.size() == 2 && s.Score == 9; }));
  stub.Send(R"({"t":"chat","from":{"call":"K1ABC","nr":77},"text":"live line","ts":"x"})");
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return s.Chat.size() == 3; }));
  auto snap = m.session->Snapshot();
  EXPECT_EQ(snap.Chat[0].Text, "in the shared log");
  EXPECT_EQ(snap.Chat[1].Text, "went offline");
  EXPECT_TRUE(snap.Chat[1].System);
  EXPECT_EQ(snap.Chat[1].Ts, "2025-01-04T19:30:00Z");
  EXPECT_EQ(snap.Chat[2].Text, "live line");

  // A reconnect within the same epoch keeps the shared log and asks only for newer records.
  stub.Ctl("/ctl/drop");
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return !s.Connected; }));
  SkipSleep();
  ASSERT_TRUE(wire->WaitWritten("sync", 2));
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return s.Synced; }));
  // The QSO was received on the first connection and survived the drop, since the second sync asks
  // only for records after 3.
  EXPECT_EQ(m.session->ReplicatedAll().size(), 1u);

  stub.Ctl("/ctl/session?team=" + code + "&label=ZAV&epoch=E2");
  ASSERT_TRUE(wire->WaitWritten("sync", 3));
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return s.Session && s.Session->Epoch == "E2"; }));
  auto syncs = wire->Written("sync");
  std::vector<json> mine;
  for (auto& s : syncs) mine.push_back(s.frame);
  // `after` runs 0, 3, 0: nothing held yet, three records held, and then a new epoch whose
  // numbering has no link to the old one. Keeping the 3 would skip the first records of E2.
  EXPECT_EQ(mine[0], (json{{"t", "sync"}, {"after", 0}, {"epoch", "E1"}}));
  EXPECT_EQ(mine[1], (json{{"t", "sync"}, {"after", 3}, {"epoch", "E1"}}));
  EXPECT_EQ(mine[2], (json{{"t", "sync"}, {"after", 0}, {"epoch", "E2"}}));
  snap = m.session->Snapshot();
  EXPECT_TRUE(m.session->ReplicatedAll().empty());
  // Score and member status came from records of E1, so they go with that epoch.
  EXPECT_EQ(snap.Score, 0);
  for (const auto& member : snap.Members) EXPECT_FALSE(member.HasStatus) << member.Call;
  ASSERT_EQ(snap.Chat.size(), 2u);  // the record line went; presence and live lines stay
  EXPECT_EQ(snap.Chat[0].Text, "went offline");
  EXPECT_EQ(snap.Chat[1].Text, "live line");
  m.session->Stop();
}

TEST_F(SessionTest, RecordsReplayedBeforeSyncedAreKeptButNotAnnounced) {
  const std::string code = CreateTeam("K1ABC");
  // The event session opens and takes records before W1AW joins, so these reach the new session as
  // a replay.
  stub.Ctl("/ctl/session?team=" + code + "&label=ZAV&epoch=E1");
  stub.Record({{"t", "chat"}, {"from", From("K1ABC", 77)}, {"text", "before you came"}});
  stub.Record({{"t", "dm"}, {"from", From("K1ABC", 77)}, {"to", "W1AW"}, {"text", "old note"}});
  auto m = Make(BaseConfig());
  ASSERT_TRUE(m.session->StartJoin(code, ""));
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return s.Synced; }));
  // A replayed chat line enters the snapshot without a callback. A replayed direct message does
  // reach its callback, but with Live false, so the receiver can tell old from new.
  EXPECT_TRUE(m.reports->chats.empty());
  auto chat = m.session->Snapshot().Chat;
  // Searched by text because the chat may also hold presence lines.
  auto kept = std::find_if(chat.begin(), chat.end(), [](const teams::ChatLine& l) { return l.Text == "before you came"; });
  ASSERT_NE(kept, chat.end());
  EXPECT_EQ(kept->Seq, 1);
  ASSERT_EQ(m.reports->dms.size(), 1u);
  EXPECT_FALSE(m.reports->dms[0].Live);

  stub.Record({{"t", "chat"}, {"from", From("K1ABC", 77)}, {"text", "now live"}});
  stub.Record({{"t", "dm"}, {"from", From("K1ABC", 77)}, {"to", "W1AW"}, {"text", "new note"}});
  ASSERT_TRUE(m.reports->WaitFor([](Reports& r) { return r.chats.size() == 1 && r.dms.size() == 2; }));
  EXPECT_EQ(m.reports->chats[0].Text, "now live");
  EXPECT_GT(m.reports->chats[0].Seq, 0);
  EXPECT_TRUE(m.reports->dms[1].Live);
  EXPECT_EQ(m.reports->dms[1].Text, "new note");
  m.session->Stop();
}

TEST_F(SessionTest, ResendsOwnQSOs150AtOnceThenOneEvery400ms) {
  std::vector<teams::OutgoingQSO> own;
  for (int i = 0; i < 152; ++i) own.push_back({fmt::format("W1AW-{:03}", i), "<CALL:5>K1ABC<EOR>"});
  // Atomic because the session's task reads it in the callback while the test sets it.
  std::atomic<bool> more{false};
  auto cfg = BaseConfig();
  // The callback refers to `own` and `more`, so both are declared before the session and outlive
  // it.
  cfg.ResyncQSOs = [&](const teams::EventWindow& w) {
    EXPECT_EQ(w.Label, "ZAV");
    auto list = own;
    if (more) list.push_back({"W1AW-new", "<CALL:5>K2XYZ<EOR>"});
    return list;
  };
  auto m = Make(cfg);
  ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
  ASSERT_TRUE(WaitConnected(m));
  stub.Ctl("/ctl/session?label=ZAV&epoch=E1");
  ASSERT_TRUE(wire->WaitWritten("qso-add", 150));
  // The first 150 went out with the clock standing still. The other two need a step of 400 ms
  // each, so the last one leaves 800 ms after the burst, and nothing is written before its time.
  for (size_t sent = 150; sent < 152; ++sent) {
    auto pause = clock.NextSleeper();
    ASSERT_TRUE(pause);
    EXPECT_EQ(*pause - clock.Now(), 400ms);
    EXPECT_EQ(wire->Written("qso-add").size(), sent);
    clock.AdvanceTo(*pause);
    ASSERT_TRUE(wire->WaitWritten("qso-add", sent + 1));
  }
  auto adds = wire->Written("qso-add");
  for (size_t i = 0; i < adds.size(); ++i) EXPECT_EQ(adds[i].frame["id"], own[i].ID);

  // The relay hands them back as records; after a reconnect in the same epoch only what the
  // shared log lacks goes out again.
  ASSERT_TRUE(m.reports->WaitFor([&](Reports&) { return m.session->ReplicatedAll().size() == 152; }));
  // Set only once the shared log holds all 152. Any that were still missing at the reconnect would
  // be sent again, and the total would pass 153.
  more = true;
  stub.Ctl("/ctl/drop");
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return !s.Connected; }));
  SkipSleep();
  ASSERT_TRUE(wire->WaitWritten("qso-add", 153));
  adds = wire->Written("qso-add");
  EXPECT_EQ(adds.size(), 153u);
  EXPECT_EQ(adds.back().frame["id"], "W1AW-new");
  m.session->Stop();
}

TEST_F(SessionTest, OwnStatusGoesOutWhenThePositionChanges) {
  auto m = Make(BaseConfig());
  ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
  ASSERT_TRUE(WaitConnected(m));
  // Without an event session the status is kept back, not lost: it is the one that goes out once
  // the session opens.
  m.session->SetStatus({"40m", 7030.0, "run", 1, 2, 3});
  EXPECT_TRUE(wire->Written("status").empty()) << "no event session yet";
  stub.Ctl("/ctl/session?label=ZAV&epoch=E1");
  ASSERT_TRUE(wire->WaitWritten("status", 1));  // the pending status, after the session frame
  EXPECT_EQ(wire->Written("status")[0].frame,
            (json{{"t", "status"}, {"band", "40m"}, {"freq", 7030}, {"op", "run"}, {"qsos", 1}, {"rate30", 2}, {"score", 3}}));
  m.session->SetStatus({"40m", 7030.0, "run", 9, 9, 9});   // counts only
  m.session->SetStatus({"40m", 7030.04, "run", 9, 9, 9});  // the same tenth of a kHz
  EXPECT_EQ(wire->Written("status").size(), 1u);
  // 7030.06 rounds to 7030.1, so the tenth differs from the 7030.0 that was sent.
  m.session->SetStatus({"40m", 7030.06, "run", 9, 9, 9});
  m.session->SetStatus({std::nullopt, 7030.06, "run", 9, 9, 9});
  // Checked without a wait, so SetStatus has to write the frame before it returns. A band that
  // disappears counts as a change, like a new frequency.
  EXPECT_EQ(wire->Written("status").size(), 3u);
  m.session->Stop();
}

TEST_F(SessionTest, ActivatesTheCalendarsWindowOnceWelcomed) {
  const teams::EventWindow zav{"ZAV", At("2025-01-04T20:00:00Z"), At("2025-01-04T21:00:00Z")};
  auto cfg = BaseConfig();
  cfg.EventCalendar = [&](TimePoint) { return std::optional<teams::EventWindow>(zav); };
  auto m = Make(cfg);
  ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
  // Nothing here calls Activate: after the welcome the session asks the calendar itself and
  // activates the window it returns.
  ASSERT_TRUE(WaitSnapshot(m, [](const SessionSnapshot& s) { return s.Synced; }));
  auto activates = wire->Written("activate");
  // The stub's own session frame must not set off a second activate.
  ASSERT_EQ(activates.size(), 1u);
  EXPECT_EQ(activates[0].text,
            R"({"t":"activate","event":{"label":"ZAV","start":"2025-01-04T20:00:00Z","end":"2025-01-04T21:00:00Z"}})");
  EXPECT_EQ(m.session->Snapshot().Session->Event, zav);
  m.session->Stop();
}

TEST_F(SessionTest, BadRelayMessagesAreSkipped) {
  auto m = Make(BaseConfig());
  ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW"));
  ASSERT_TRUE(WaitConnected(m));
  stub.Send("not json");
  stub.Send("[1,2]");
  stub.Send(R"({"t":"chat","seq":"7","from":{"call":"K1ABC"},"text":"wrong type"})");
  stub.Send(R"({"t":"roster","members":[{"call":"K1ABC","nr":"77"}]})");
  stub.Ctl("/ctl/big?bytes=1048576");
  stub.Ctl("/ctl/roster?n=1000");
  stub.Ctl("/ctl/roster?n=10000");  // over the size limit
  stub.Send(R"({"t":"chat","from":{"call":"K1ABC","nr":77},"text":"still here","ts":"x"})");
  ASSERT_TRUE(m.reports->WaitFor([](Reports& r) { return !r.chats.empty(); }));
  EXPECT_EQ(m.reports->chats[0].Text, "still here");
  auto snap = m.session->Snapshot();
  EXPECT_TRUE(snap.Connected);
  // Fewer than the messages skipped above, so not every skipped message is counted here.
  EXPECT_EQ(snap.DroppedFrames, 2u);
  // The roster of 1000 was taken whole, and the one of 10000 neither replaced nor emptied it.
  EXPECT_EQ(snap.Members.size(), 1000u);
  m.session->Stop();
}

// A team signs one station for good: a roster naming another one, or something that is no
// callsign, changes the members but not the team's station.
TEST_F(SessionTest, TheTeamStationStaysTheOneTheWelcomeNamed) {
  auto m = Make(BaseConfig());
  ASSERT_TRUE(m.session->StartCreate("Owls", "W1AW/P"));
  ASSERT_TRUE(WaitConnected(m));
  const json members = json::array({From("W1AW", 1234), From("K1ABC", 77)});
  // The first name has the form of a callsign; the others are too long, a path, and shorter than
  // the three characters a station needs.
  for (const std::string& named : {std::string("QX9XX"), std::string(300, 'A'), std::string("W1AW/../X"),
                                   std::string("ab")})
    stub.Send(json{{"t", "roster"}, {"members", members}, {"station", named}}.dump());
  stub.Send(json{{"t", "chat"}, {"from", From("K1ABC", 77)}, {"text", "after the rosters"}, {"ts", "x"}}.dump());
  ASSERT_TRUE(m.reports->WaitFor([](Reports& r) { return !r.chats.empty(); }));
  auto snap = m.session->Snapshot();
  // Shows that the rosters were applied. Without this check, dropping them whole would also leave
  // the station unchanged.
  EXPECT_EQ(snap.Members.size(), 2u);
  EXPECT_EQ(snap.Station, "W1AW/P");
  m.session->Stop();
}

TEST_F(SessionTest, LeaveSendsLeaveAndForgetsTheTokenStopKeepsIt) {
  auto first = Make(BaseConfig());
  ASSERT_TRUE(first.session->StartCreate("Owls", "W1AW"));
  ASSERT_TRUE(WaitConnected(first));
  const std::string code = first.session->Snapshot().Code;
  // Stop ends only this connection: no leave is sent and the token stays, so the same team can be
  // joined again later.
  first.session->Stop();
  EXPECT_FALSE(tokens->Token(code, "W1AW").empty());
  EXPECT_EQ(first.reports->closedCalls, 1);
  EXPECT_FALSE(first.reports->closedWith);
  EXPECT_TRUE(wire->Written("leave").empty());

  auto second = Make(BaseConfig());
  ASSERT_TRUE(second.session->StartJoin(code, ""));
  ASSERT_TRUE(WaitConnected(second));
  second.session->Leave();
  // Checked without a wait, so the frame has to be written before Leave returns.
  EXPECT_EQ(wire->Written("leave").size(), 1u);
  EXPECT_TRUE(tokens->Token(code, "W1AW").empty());
  EXPECT_FALSE(second.reports->closedWith);
  EXPECT_FALSE(second.session->Err());
  // The stub must have received the frame before it is asked for its members; written on the wire
  // does not yet mean handled by the relay.
  EXPECT_TRUE(stub.WaitFrames("leave", 1).size() == 1);
  EXPECT_EQ(stub.Ctl("/ctl/state")[code]["members"], json::array());
}

}  // namespace
}  // namespace velt::testing
