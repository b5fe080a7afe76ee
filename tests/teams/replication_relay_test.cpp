// Two operators of one team through the relay stub: what A logs, edits and deletes reaches B's
// open team log through the outbox, the relay and B's materialising; changes A makes while cut
// off reach B after A is back; forged records are flagged and never applied.
#include <gtest/gtest.h>

#include "adif/record.h"
#include "model/sort_orders.h"
#include "teams/outbox.h"
#include "teams/replication.h"
#include "teams/session_fixture.h"

namespace velt::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// B's side: its open team log and what its coalescer keeps between ticks.
struct TeamLogSide {
  std::shared_ptr<teams::Session> session;
  std::string call;
  model::LogFile log;
  model::ChangeTracker tracker;
  teams::Materializer materializer;
  // Gathered over all ticks, so a test can check the total and the order of refusals.
  std::vector<teams::FlaggedRecord> flagged;

  // One round of B's work: collect what changed in the session's shared log into a plan, keep the
  // refused records aside, and apply the rest to the log. The result counts only this round's
  // changes.
  teams::ApplyResult Tick() {
    auto snap = session->Snapshot();
    auto plan = materializer.Collect(
        session->ReplicatedVersion(), [&](const auto& f) { session->ForEachReplicated(f); }, call, snap.Station);
    flagged.insert(flagged.end(), plan.Flagged.begin(), plan.Flagged.end());
    return teams::teamsApplyPlanLocked(plan, log, tracker, "date", model::kSortAscending);
  }
  // Returns null when the log has no QSO with this id. The pointer reaches into log.QSOs, so look
  // it up again after each Tick, which may move or remove entries.
  const model::QSO* Find(const std::string& id) const {
    for (const auto& q : log.QSOs)
      if (teams::TeamQSOID(q) == id) return &q;
    return nullptr;
  }
};

class ReplicationRelayTest : public SessionTest {
 protected:
  static model::QSO Logged(const std::string& call, int minute) {
    model::QSO q;
    q.Call = call;
    q.Date = model::Date{2025, 1, 4};
    // Seconds since midnight: minute 5 gives 72000 + 300 = 72300, which is 20:05.
    q.TimeOn = model::TimeOfDay{20 * 3600 + minute * 60};
    q.Band = "20m";
    q.Mode = "CW";
    q.StationCallsign = "QX7TM";
    q.Operator = "W1AW";
    return q;
  }

  // Waits until B's shared log satisfies pred.
  static bool WaitShared(const Made& b, const std::function<bool(const std::vector<teams::ReplicatedQSO>&)>& pred) {
    // The predicate gets a freshly read list each time it is evaluated, not one taken at the
    // start.
    return b.reports->WaitFor([&](Reports&) { return pred(b.session->ReplicatedAll()); });
  }
  // A deleted QSO stays in the shared log as an entry marked Deleted, so waiting for a deletion
  // means finding the id with that mark. An id that is absent gives false in either case.
  static bool Holds(const std::vector<teams::ReplicatedQSO>& all, const std::string& id, bool deleted,
                    const std::string& adifPart = "") {
    for (const auto& e : all)
      if (e.ID == id) return e.Deleted == deleted && e.Adif.find(adifPart) != std::string::npos;
    return false;
  }
};

TEST_F(ReplicationRelayTest, ALogsEditsAndDeletesAndBsTeamLogFollowsAlsoAfterAnOutage) {
  auto a = Make(BaseConfig("W1AW", 1234));
  ASSERT_TRUE(a.session->StartCreate("Owls", "QX7TM"));
  ASSERT_TRUE(WaitConnected(a));
  auto b = Make(TeammateConfig("K1ABC", 77));
  // The code comes from A's snapshot, so A has to be connected before B can join.
  ASSERT_TRUE(b.session->StartJoin(a.session->Snapshot().Code, ""));
  ASSERT_TRUE(WaitConnected(b));
  stub.Ctl("/ctl/session?label=VELT-ZAV%202025-01&epoch=E1");
  auto synced = [](const teams::SessionSnapshot& s) { return s.Synced; };
  ASSERT_TRUE(WaitSnapshot(a, synced));
  ASSERT_TRUE(WaitSnapshot(b, synced));

  teams::Outbox outbox;
  auto target = teams::TeamTargetOf(a.session->Snapshot());
  ASSERT_TRUE(target);
  model::QSO one = Logged("K2AAA", 5);
  model::QSO two = Logged("K3BBB", 6);
  ASSERT_TRUE(teams::teamsPrepareQSOAs(one, "W1AW", target));
  ASSERT_TRUE(teams::teamsPrepareQSOAs(two, "W1AW", target));
  // Read only after teamsPrepareQSOAs, because Logged builds a QSO without a team id.
  const std::string id1 = teams::TeamQSOID(one), id2 = teams::TeamQSOID(two);
  outbox.Enqueue({teams::kOpAdd, a.session, id1, one});
  outbox.Enqueue({teams::kOpAdd, a.session, id2, two});

  TeamLogSide side{b.session, "K1ABC", {}, {}, {}, {}};
  // Waits for both records before the tick. A tick between the two arrivals would add one and
  // leave the other for later, and the count of 2 would fail.
  ASSERT_TRUE(WaitShared(b, [&](auto& all) { return Holds(all, id1, false) && Holds(all, id2, false); }));
  EXPECT_EQ(side.Tick().Added, 2);
  ASSERT_NE(side.Find(id1), nullptr);
  EXPECT_EQ(side.Find(id1)->Call, "K2AAA");
  EXPECT_EQ(teams::teamsLockoutViolation(*side.Find(id1), true, "K1ABC"),
            "W1AW's QSO: only they can change it while the team event is running.");

  // The id stays the same, so B must replace its copy and not add a second one.
  one.Comment = "edited";
  outbox.Enqueue({teams::kOpEdit, a.session, id1, one});
  ASSERT_TRUE(WaitShared(b, [&](auto& all) { return Holds(all, id1, false, "edited"); }));
  EXPECT_EQ(side.Tick().Replaced, 1);
  EXPECT_EQ(side.Find(id1)->Comment, "edited");

  // A is cut off: its edit and delete wait as pending changes.
  stub.Knobs("refuse=-1");
  // Refusal is switched on before the drop, so that neither session can reconnect in between.
  stub.Ctl("/ctl/drop");
  // A has to notice the loss first; until then a send might still be written to the old line
  // instead of failing.
  ASSERT_TRUE(WaitSnapshot(a, [](const teams::SessionSnapshot& s) { return !s.Connected; }));
  one.Comment = "edited offline";
  outbox.Enqueue({teams::kOpEdit, a.session, id1, one});
  outbox.Enqueue({teams::kOpDelete, a.session, id2, two});
  // Flush only tells that the queue has been worked off, not that anything was delivered. Both
  // writes failed and are now held as pending.
  ASSERT_TRUE(outbox.Flush(20s));
  EXPECT_EQ(outbox.PendingCount(), 2u);
  EXPECT_TRUE(outbox.HasPendingDelete(id2));

  // Back again: once synced the pending changes go out and B converges.
  stub.Knobs("refuse=0");
  auto back = [](const Made& m) {
    auto s = m.session->Snapshot();
    return s.Connected && s.Synced;
  };
  // Both sessions lost their line and sleep on the one test clock: wake each sleeper in turn.
  for (int i = 0; i < 200 && !(back(a) && back(b)); ++i) {
    // Moves the test clock straight to the next sleeper's wake time, so reconnect delays cost no
    // real time. A round in which no sleeper turns up simply tries again.
    if (auto next = clock.NextSleeper(100ms)) clock.AdvanceTo(*next);
  }
  // The loop can also end after its 200 rounds, so these waits are what proves that both sessions
  // are back.
  ASSERT_TRUE(WaitSnapshot(a, [](const teams::SessionSnapshot& s) { return s.Connected && s.Synced; }));
  ASSERT_TRUE(WaitSnapshot(b, [](const teams::SessionSnapshot& s) { return s.Connected && s.Synced; }));
  // The replay waits for the sync, as a send made while A is still cut off would fail and become
  // pending again.
  outbox.ReplayPending(a.session);
  ASSERT_TRUE(outbox.Flush(20s));
  EXPECT_EQ(outbox.PendingCount(), 0u);
  ASSERT_TRUE(WaitShared(b, [&](auto& all) { return Holds(all, id1, false, "edited offline") && Holds(all, id2, true); }));
  side.Tick();
  ASSERT_NE(side.Find(id1), nullptr);
  EXPECT_EQ(side.Find(id1)->Comment, "edited offline");
  EXPECT_EQ(side.Find(id2), nullptr);

  // Records refused: an id of W1AW sent by someone else, an oversize record, and ids that are no
  // team QSO ids of their sender.
  const std::string forgedID = teams::mintTeamQSOID("W1AW"), bigID = teams::mintTeamQSOID("W1AW");
  model::QSO forged = Logged("N0BAD", 7);
  teams::SetTeamQSOID(forged, forgedID);
  stub.Record({{"t", "qso-add"}, {"id", forgedID}, {"from", {{"call", "N2BAD"}, {"nr", 9}}},
               {"adif", adif::FormatQSORecord(forged)}});
  model::QSO big = Logged("N0BIG", 8);
  big.Operator = "K1ABC";
  big.Comment = std::string(3600, 'x');
  stub.Record({{"t", "qso-add"}, {"id", bigID}, {"from", {{"call", "W1AW"}, {"nr", 1234}}},
               {"adif", adif::FormatQSORecord(big)}});
  // Both ids begin with their sender's own call, so they fail as bad ids and not as forged ones.
  // The long one has 6 + 194 = 200 characters.
  const std::string pathID = "K1ABC-../../../etc/passwd", longID = "K1ABC-" + std::string(194, '0');
  for (const auto& bad : {pathID, longID}) {
    model::QSO q = Logged("N0ID", 9);
    q.Operator = "K1ABC";
    stub.Record({{"t", "qso-add"}, {"id", bad}, {"from", {{"call", "K1ABC"}, {"nr", 77}}}, {"adif", adif::FormatQSORecord(q)}});
  }
  // Refused records do arrive in B's shared log. They are sorted out only when Tick collects them,
  // so the test must see all four here before it ticks.
  ASSERT_TRUE(WaitShared(b, [&](auto& all) {
    return Holds(all, forgedID, false) && Holds(all, bigID, false) && Holds(all, pathID, false) &&
           Holds(all, longID, false);
  }));
  side.Tick();
  for (const auto& id : {forgedID, bigID, pathID, longID}) EXPECT_EQ(side.Find(id), nullptr) << id;
  // Counts every tick so far, which also shows that none of the genuine changes was flagged. The
  // reasons follow the order in which the records were sent.
  ASSERT_EQ(side.flagged.size(), 4u);
  EXPECT_EQ(side.flagged[0].Reason, teams::kFlagForged);
  EXPECT_EQ(side.flagged[1].Reason, teams::kFlagTooLong);
  EXPECT_EQ(side.flagged[2].Reason, teams::kFlagBadID);
  EXPECT_EQ(side.flagged[3].Reason, teams::kFlagBadID);
  // Only the first QSO is left: the second was deleted and the four bad records never got in.
  EXPECT_EQ(side.log.QSOs.size(), 1u);

  a.session->Stop();
  b.session->Stop();
}

// A wire record has no header: texts that hold tags, the end of header among them, reach the
// teammate byte for byte.
TEST_F(ReplicationRelayTest, TextsHoldingTagsReachTheTeammateWhole) {
  auto a = Make(BaseConfig("W1AW", 1234));
  ASSERT_TRUE(a.session->StartCreate("Owls", "QX7TM"));
  ASSERT_TRUE(WaitConnected(a));
  auto b = Make(TeammateConfig("K1ABC", 77));
  ASSERT_TRUE(b.session->StartJoin(a.session->Snapshot().Code, ""));
  ASSERT_TRUE(WaitConnected(b));
  stub.Ctl("/ctl/session?label=VELT-ZAV%202025-01&epoch=E1");
  auto synced = [](const teams::SessionSnapshot& s) { return s.Synced; };
  ASSERT_TRUE(WaitSnapshot(a, synced));
  ASSERT_TRUE(WaitSnapshot(b, synced));
  auto target = teams::TeamTargetOf(a.session->Snapshot());
  ASSERT_TRUE(target);

  // A reader that searched for tags instead of trusting each field's length would cut these texts
  // short, end the record early or take a second call from them. The last one checks that a line
  // break keeps both its characters.
  const std::string comments[] = {"pasted <EOH> here", "<eoh>", "a <EOR> b", "<CALL:6>QX9BAD", "line\r\nbreak"};
  teams::Outbox outbox;
  std::vector<std::string> ids;
  for (size_t i = 0; i < std::size(comments); ++i) {
    // The index makes each call unique, from K2AAA for 0 to K2AAE for 4, and also serves as the
    // minute.
    model::QSO q = Logged("K2AA" + std::string(1, static_cast<char>('A' + i)), static_cast<int>(i));
    q.Comment = comments[i];
    // The same text in a second field shows whether reading goes on correctly after the first one.
    q.Name = comments[i];
    ASSERT_TRUE(teams::teamsPrepareQSOAs(q, "W1AW", target));
    ids.push_back(teams::TeamQSOID(q));
    outbox.Enqueue({teams::kOpAdd, a.session, ids.back(), q});
  }
  // All records must be there before the single tick below, which is expected to add every one of
  // them.
  ASSERT_TRUE(WaitShared(b, [&](auto& all) {
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return Holds(all, id, false); });
  }));
  TeamLogSide side{b.session, "K1ABC", {}, {}, {}, {}};
  EXPECT_EQ(side.Tick().Added, static_cast<int>(ids.size()));
  EXPECT_TRUE(side.flagged.empty());
  for (size_t i = 0; i < ids.size(); ++i) {
    const model::QSO* got = side.Find(ids[i]);
    ASSERT_NE(got, nullptr) << comments[i];
    EXPECT_EQ(got->Comment, comments[i]);
    EXPECT_EQ(got->Name, comments[i]);
    // Catches the text "<CALL:6>QX9BAD" being read as a field, which would overwrite the real
    // call.
    EXPECT_EQ(got->Call, "K2AA" + std::string(1, static_cast<char>('A' + i)));
  }
  a.session->Stop();
  b.session->Stop();
}

}  // namespace
}  // namespace velt::testing
