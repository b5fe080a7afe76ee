// The Teams window's record: direct messages, unread, own status, member counts, the shared-log
// tally, the JSON shape and the coalescer's steps.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "adif/record.h"
#include "teams/fake_clock.h"
#include "teams/replication.h"
#include "teams/team_state.h"

namespace velt::testing {
namespace {

using namespace std::chrono_literals;
using teams::TeamsInbox;

// Checks the data behind the Teams window in parts: the inbox of direct messages and unread items,
// the operator's own status, the state sent as JSON, the tally of the shared log, autosave reports
// and the coalescer that decides when to broadcast. Snapshot, counts and inbox meet in
// teamsBuildState, and ToJSON gives the result its final shape. Times are passed in or come from a
// fake clock, so rates and windows are exact. The inbox, the tally, the reporter and the
// coalescer's clock keep state between calls, so the order of calls within a test matters. Only
// the last test starts a thread.
teams::DM Message(const char* from, const char* to, const char* text, bool live = true) {
  return {{from, 7}, to, text, "2026-03-14T13:00:00Z", 0, live};
}

TEST(TeamsInboxTest, KeepsTheLast50WithRisingIdsAndSeenMarks) {
  TeamsInbox inbox;
  for (int i = 0; i < 51; ++i) inbox.AddDM(Message("K1ABC", "W1AW", "hi"), "W1AW");
  auto dms = inbox.DMs();
  // The 51st message pushes out the first, so the list runs from id 2 to 51 and an id is not a
  // position in the list.
  ASSERT_EQ(dms.size(), 50u);
  EXPECT_EQ(dms.front().ID, 2);
  EXPECT_EQ(dms.back().ID, 51);

  auto own = inbox.AddDM(Message("w1aw", "k1abc", "yes"), "W1AW");
  // The sender is matched without regard to case. For an own message the peer is the receiver, so
  // both directions fall into one conversation.
  EXPECT_TRUE(own.Own);
  EXPECT_EQ(teams::teamsDMPeer(own), "K1ABC");
  auto failed = inbox.AddFailed("N0NE", "no such member", At("2026-03-14T13:00:01.5Z"));
  EXPECT_TRUE(failed.Failed);
  // Fractions of a second are cut off, not rounded: 01.5 becomes 01.
  EXPECT_EQ(failed.Ts, "2026-03-14T13:00:01Z");
  EXPECT_EQ(teams::teamsDMPeer(failed), "N0NE");

  // Marks the conversation as seen up to and including id 40. Blanks and case in the call do not
  // matter.
  inbox.Seen(" k1abc ", 40);
  inbox.Seen("K1ABC", 30);  // lower: the mark stays
  inbox.Seen("", 99);
  // Ids start at 1, so a mark of 0 covers nothing and the failed message stays unseen.
  inbox.Seen("N0NE", 0);
  for (const auto& d : inbox.DMs()) {
    if (teams::teamsDMPeer(d) == "K1ABC") {
      EXPECT_EQ(d.Seen, d.ID <= 40) << d.ID;
    }
    if (teams::teamsDMPeer(d) == "N0NE") {
      EXPECT_FALSE(d.Seen);
    }
  }

  inbox.ClearSession();
  EXPECT_TRUE(inbox.DMs().empty());
  // 51 messages, the own one (52) and the failed one (53) came before; starting again at 1 would
  // make ids ambiguous.
  EXPECT_EQ(inbox.AddDM(Message("K1ABC", "W1AW", "again"), "W1AW").ID, 54) << "ids keep rising across sessions";
}

TEST(TeamsInboxTest, UnreadCountsOnlyWhileTheWindowIsNotInFront) {
  TeamsInbox inbox;
  teams::ChatLine own{"w1aw", 1, "hello", "t", 0, false};
  // An own line gives no item, so it can never count as unread.
  EXPECT_FALSE(teams::teamsChatItem(own, "W1AW"));
  auto sys = teams::teamsChatItem({"K1ABC", 77, "joined the team", "t", 0, true}, "W1AW");
  ASSERT_TRUE(sys);
  EXPECT_EQ(sys->Kind, "system");
  EXPECT_EQ(sys->Text, "K1ABC joined the team");

  auto chat = *teams::teamsChatItem({"K1ABC", 77, "qrv 20m", "t", 0, false}, "W1AW");
  // With the window in front the item still becomes the latest; only the count stays as it is.
  inbox.NoteUnread(chat, /*countIt=*/false);
  EXPECT_EQ(inbox.Unread().Count, 0);
  EXPECT_EQ(inbox.Unread().Latest, chat);
  inbox.NoteUnread(chat, true);
  inbox.NoteUnread(chat, true);
  EXPECT_EQ(inbox.Unread().Count, 2);
  inbox.Focus(true);
  EXPECT_EQ(inbox.Unread().Count, 0);
  EXPECT_EQ(inbox.Unread().Latest, chat) << "the latest item stays";
}

// Makes a 20m QSO from a UTC time, split into a date and the seconds since midnight: 12:40:00
// becomes 45600. The station defaults to the team's; pass another one for a QSO that must not
// count.
model::QSO At14(const char* call, const char* time, const char* op, const char* station = "QX7TM") {
  model::QSO q;
  q.Call = call;
  auto t = At(time);
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day d{day};
  // Month and day convert explicitly only to unsigned, hence the two casts.
  q.Date = model::Date{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                       static_cast<int>(static_cast<unsigned>(d.day()))};
  q.TimeOn = model::TimeOfDay{static_cast<int>(std::chrono::floor<std::chrono::seconds>(t - day).count())};
  q.Band = "20m";
  q.Operator = op;
  q.StationCallsign = station;
  return q;
}

TEST(TeamStatusTest, OwnStatusFromTheRadioAndTheLog) {
  const teams::EventWindow zav{"VELT-ZAV 2026-03", At("2026-03-14T12:00:00Z"), At("2026-03-16T00:00:00Z")};
  // K1 lies exactly on the start and counts, K2 counts in spite of case and the trailing blank, K3
  // has another operator, K4 another station, and K5 is one second early. That leaves 2 QSOs, and
  // only K2 at 12:40 falls within the 30 minutes before 13:00.
  std::vector<model::QSO> log = {
      At14("K1", "2026-03-14T12:00:00Z", "W1AW"),    At14("K2", "2026-03-14T12:40:00Z", "w1aw "),
      At14("K3", "2026-03-14T12:45:00Z", "K1ABC"),   At14("K4", "2026-03-14T12:45:00Z", "W1AW", "W1AW"),
      At14("K5", "2026-03-14T11:59:59Z", "W1AW"),
  };
  auto now = At("2026-03-14T13:00:00Z");
  // The frequency goes in as 14062500 Hz and comes out as 14062.5 kHz.
  auto s = teams::teamsOwnStatus(log, "qx7tm", "W1AW", zav, now, 14062500.0, teams::teamsOpModeOf("run"));
  EXPECT_EQ(s.Band, "20M");
  EXPECT_DOUBLE_EQ(*s.Freq, 14062.5);
  EXPECT_EQ(s.Op, "run");
  EXPECT_EQ(s.Qsos, 2);
  EXPECT_EQ(s.Rate30, 1);
  EXPECT_EQ(s.Score, 0);
  // Without a frequency there is no band either, even though the log holds 20m QSOs: the band
  // follows the radio.
  auto off = teams::teamsOwnStatus(log, "QX7TM", "W1AW", zav, now, std::nullopt, teams::teamsOpModeOf("RUN"));
  EXPECT_FALSE(off.Band);
  EXPECT_FALSE(off.Freq);
  EXPECT_FALSE(off.Op) << "only \"sp\" and \"run\" set a mode";
}

TEST(TeamStateTest, BuildsEveryKeyFromSnapshotLogAndInbox) {
  TeamsInbox inbox;
  teams::TeamsStateInputs in;
  in.Now = At("2026-03-14T13:00:00Z");
  in.Operator = "W1AW";
  // Without a session: every list empty, never null.
  auto bare = teams::ToJSON(teams::teamsBuildState(in, inbox));
  // The order is compared as well, and it is not alphabetical, so ToJSON must return an object
  // that keeps its keys as they were inserted.
  std::vector<std::string> keys;
  for (auto& [k, v] : bare.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "connected", "unavailable", "team", "station", "exchange", "code", "operator", "participating",
                      "opMode", "eventAtHand", "vauntAtHand", "teamLogOpen", "qsoDataCurrent", "now", "session",
                      "sessionLive", "nextEvent", "notifySound", "chimeMuted", "unread", "members", "chat", "dms",
                      "teamQsos", "teamLogPath", "teamsDir", "flagged", "known", "lastError"}));
  for (const char* k : {"members", "chat", "dms", "flagged", "known"}) EXPECT_TRUE(bare[k].is_array()) << k;
  EXPECT_TRUE(bare["session"].is_null());
  // The next event is filled in even without a session.
  EXPECT_EQ(bare["nextEvent"]["label"], "VELT-JOR 2026-03");

  teams::SessionSnapshot snap;
  snap.Connected = true;
  snap.Station = "QX7TM";
  snap.Synced = true;
  snap.Session = teams::SessionInfo{{"VELT-ZAV 2026-03", At("2026-03-14T12:00:00Z"), At("2026-03-16T00:00:00Z")}, "e", 4, ""};
  snap.Members = {{"K1ABC", 77, "Abe", true, "40M", 7030.0, "sp", 99, 9, 0, true},
                  {"N0QSO", 5, "Nell", false, {}, {}, {}, 0, 0, 0, false},
                  {"W1AW", 1234, "Hiram", false, {}, {}, {}, 0, 0, 0, true}};
  in.Snapshot = snap;
  // Two QSOs lie in the window, at 12:10 and 12:50, and only the second falls in the last 30
  // minutes. The operator's call is matched without regard to case.
  const std::vector<model::QSO> teamLog = {At14("K2", "2026-03-14T12:10:00Z", "k1abc"),
                                           At14("K3", "2026-03-14T12:50:00Z", "K1ABC"),
                                           At14("K4", "2026-03-14T11:50:00Z", "K1ABC")};  // before the window
  in.Counts = teams::WindowCounts{
      teams::teamsOperatorCounts(teamLog, snap.Session->Event.Start, snap.Session->Event.End, in.Now), false};
  auto r = teams::teamsBuildState(in, inbox);
  EXPECT_TRUE(r.QsoDataCurrent);
  ASSERT_EQ(r.Members.size(), 3u);
  EXPECT_EQ(r.Members[0].Qsos, 2) << "counted from the team log, not the published 99";
  EXPECT_EQ(r.Members[0].Rate30, 1);
  EXPECT_EQ(r.Members[0].LastQso, "2026-03-14T12:50:00Z");
  EXPECT_EQ(r.Members[1].Qsos, 0);
  EXPECT_EQ(r.Members[1].LastQso, "");
  EXPECT_TRUE(r.Members[2].Self);
  auto j = teams::ToJSON(r);
  // A missing last QSO leaves its key out, while a missing band is written as null; a reader has
  // to handle both.
  EXPECT_FALSE(j["members"][1].contains("lastQso"));
  EXPECT_TRUE(j["members"][1]["band"].is_null());
  EXPECT_TRUE(r.SessionLive);

  in.Counts->FromFile = true;
  EXPECT_FALSE(teams::teamsBuildState(in, inbox).QsoDataCurrent) << "read from the closed team log's file";
}

TEST(TeamStateTest, TallyCountsLiveRecordsFlagsBadOnesAndCachesByRecordNumber) {
  model::QSO good;
  good.Call = "N0CALL";
  good.Date = model::Date{2026, 3, 14};
  good.Band = "20m";
  good.StationCallsign = "QX7TM";
  // Builds an id as the call, a dash and 32 hex digits.
  auto id = [](const char* call, int n) { return fmt::format("{}-{:032x}", call, n); };
  std::vector<teams::ReplicatedQSO> all = {
      {id("W1AW", 1), {"W1AW", 1}, 1, "anything: own records count as they are", false},
      {id("K1ABC", 1), {"K1ABC", 2}, 2, adif::FormatQSORecord(good), false},
      {id("K1ABC", 2), {"K1ABC", 2}, 3, "not adif", false},
      {id("K1ABC", 3), {"K1ABC", 2}, 4, "", true},
      {id("W1AW", 2), {"K1ABC", 2}, 5, adif::FormatQSORecord(good), false},  // an own id sent by someone else
      {"W1AW-../../etc", {"W1AW", 1}, 6, adif::FormatQSORecord(good), false},  // own call, no team QSO id
  };
  teams::SharedLogTally tally;
  auto r = tally.Count(all, "W1AW", "QX7TM");
  // The own record 1 counts without its text being read, and record 2 counts because its text
  // parses. The deleted record 4 is neither counted nor flagged; the other three are flagged, in
  // log order.
  EXPECT_EQ(r.TeamQsos, 2);
  ASSERT_EQ(r.Flagged.size(), 3u);
  EXPECT_EQ(r.Flagged[0], (teams::FlaggedRecord{id("K1ABC", 2), "K1ABC", teams::kFlagUnreadable}));
  EXPECT_EQ(r.Flagged[1], (teams::FlaggedRecord{id("W1AW", 2), "K1ABC", teams::kFlagForged}));
  EXPECT_EQ(r.Flagged[2], (teams::FlaggedRecord{"W1AW-../../etc", "W1AW", teams::kFlagBadID}));
  // The same tally object is asked again, so what it kept for this record under number 3 must not
  // be reused for number 9.
  all[2].Seq = 9;
  all[2].Adif = adif::FormatQSORecord(good);
  EXPECT_EQ(tally.Count(all, "W1AW", "QX7TM").TeamQsos, 3) << "a newer record number is checked again";
}

TEST(CoalescerClockTest, MarksDirtyOnAtHandChangesAndPublishesEvery15thTick) {
  teams::CoalescerClock c;
  // The first two arguments are the at-hand pair, the third says whether the team log is open, the
  // fourth whether there is a session. The pair differs from the initial state, so even the first
  // step marks dirty.
  auto t = c.Step(true, false, false, true);
  EXPECT_TRUE(t.MarkDirty);
  EXPECT_FALSE(t.Materialize);
  t = c.Step(true, false, true, true);
  EXPECT_FALSE(t.MarkDirty);
  EXPECT_TRUE(t.Materialize);
  // The applied map is reset only on the step that finds the log newly open; a reset on each step
  // would throw away what was already applied.
  EXPECT_TRUE(t.ResetApplied);
  t = c.Step(true, false, true, true);
  EXPECT_FALSE(t.ResetApplied);
  int published = 0;
  // Three steps have run, so these 27 are steps 4 to 30.
  for (int i = 3; i < 30; ++i) published += c.Step(true, false, true, true).PublishStatus;
  EXPECT_EQ(published, 2);  // ticks 15 and 30
  EXPECT_FALSE(c.Step(true, false, true, false).PublishStatus);
}

}  // namespace
}  // namespace velt::testing

namespace velt::testing {
namespace {

TEST(TeamStateTest, TallyIsNotReadAgainWhileTheSharedLogStands) {
  std::vector<teams::ReplicatedQSO> all = {{teams::mintTeamQSOID("W1AW"), {"W1AW", 1}, 1, "", false}};
  int reads = 0;
  teams::SharedLogTally tally;
  // Counts how often the tally walks the log. The 7 passed to Count stands for the log's state:
  // with the same number and the same operator the previous result is returned without a read.
  auto read = [&](const std::function<void(const teams::ReplicatedQSO&)>& f) {
    ++reads;
    for (const auto& e : all) f(e);
  };
  EXPECT_EQ(tally.Count(7, read, "W1AW", "QX7TM").TeamQsos, 1);
  EXPECT_EQ(tally.Count(7, read, "W1AW", "QX7TM").TeamQsos, 1);
  EXPECT_EQ(reads, 1);
  // For K1ABC the record is someone else's, and its empty text does not pass as a QSO. The
  // operator must therefore be part of what the kept result depends on.
  EXPECT_EQ(tally.Count(7, read, "K1ABC", "QX7TM").TeamQsos, 0) << "another operator: own records differ";
  EXPECT_EQ(reads, 2);
}

TEST(AutosaveReporterTest, ReportsOnceUntilASaveSucceeds) {
  using R = teams::AutosaveReporter::Report;
  // The arguments are whether the save succeeded, whether the open log was replaced meanwhile, and
  // whether the file had changed. After one report further failures stay silent, even with another
  // cause, until a success arms the reporter again.
  teams::AutosaveReporter rep;
  EXPECT_EQ(rep.After(false, true, false), R::None) << "the open log was replaced while saving";
  EXPECT_EQ(rep.After(false, false, false), R::Notice);
  EXPECT_EQ(rep.After(false, false, true), R::None);
  EXPECT_TRUE(rep.Failed());
  EXPECT_EQ(rep.After(true, false, false), R::None);
  EXPECT_FALSE(rep.Failed());
  EXPECT_EQ(rep.After(false, false, true), R::FileChanged);
  EXPECT_EQ(teams::AutosaveReporter::NoticeText("Could not write the file."),
            "Team log autosave failed: Could not write the file. Save the log from the main window.");
}

TEST(TeamStateTest, AtHandNeedsAConnectedSessionForVaunt) {
  auto vauntTime = At("2026-08-16T10:07:30Z");
  // The second value of the pair turns false as soon as the second flag is missing or the third is
  // set. The first value needs none of the flags: at 11:45, a quarter of an hour before the window
  // used above opens, it is already true.
  EXPECT_EQ(teams::teamsAtHandAt(vauntTime, true, true, false), std::make_pair(false, true));
  EXPECT_EQ(teams::teamsAtHandAt(vauntTime, true, false, false), std::make_pair(false, false));
  EXPECT_EQ(teams::teamsAtHandAt(vauntTime, true, true, true), std::make_pair(false, false));
  EXPECT_EQ(teams::teamsAtHandAt(At("2026-03-14T11:45:00Z"), false, false, false), std::make_pair(true, false));
}

}  // namespace
}  // namespace velt::testing

#include <thread>

namespace velt::testing {
namespace {

TEST(TeamsCoalescerTest, BroadcastsAtMostOnceASecondAndAtLeastEvery15sWithASession) {
  FakeClock clock(At("2026-08-16T10:00:00Z"));
  // The callbacks run on the coalescer's thread while the test changes these flags, hence the
  // atomics and the mutex.
  std::atomic<bool> dirty{false};
  std::mutex mu;
  std::vector<TimePoint> broadcasts;
  std::vector<bool> materialized;  // the reset flag of each materialise
  std::atomic<bool> open{false};
  teams::CoalescerEnv env;
  env.atHand = [] { return std::pair{false, true}; };
  env.teamLogOpen = [&] { return open.load(); };
  env.materialize = [&](bool reset) {
    std::lock_guard lock(mu);
    materialized.push_back(reset);
  };
  // Reads and clears in one step, so a change marked in between is not lost.
  env.takeDirty = [&] { return dirty.exchange(false); };
  env.broadcastState = [&] {
    std::lock_guard lock(mu);
    broadcasts.push_back(clock.Now());
  };
  env.haveSession = [] { return true; };
  env.markDirty = [&] { dirty = true; };
  // Declared after everything it refers to, so on an early return the thread is stopped and joined
  // before those objects are destroyed.
  std::jthread task([&](std::stop_token st) { teams::RunTeamsCoalescer(env, clock, clock.NowFn(), st); });

  const TimePoint start = clock.Now();
  // The task's next tick, once the previous one has run.
  auto nextTick = [&] {
    for (;;) {
      auto next = clock.NextSleeper();
      if (!next || *next > clock.Now()) return next;
    }
  };
  for (int i = 1; i <= 40; ++i) {
    auto next = nextTick();
    ASSERT_TRUE(next);
    if (i == 6) {
      for (int k = 0; k < 10; ++k) dirty = true;  // many changes within one second
    }
    // Set before tick 21 runs, so that tick is the first to see the team log open.
    if (i == 21) open = true;
    clock.AdvanceTo(*next);
  }
  nextTick();  // the 40th tick has run
  task.request_stop();
  // After the join no callback can add to the lists any more.
  task.join();
  std::lock_guard lock(mu);
  // Ticks are one second apart, so seconds equal tick numbers. The at-hand change is broadcast in
  // the same tick, while publishing in ticks 15 and 30 shows one tick later. Ten changes before
  // tick 6 give a single broadcast.
  std::vector<long> at;
  for (auto t : broadcasts) at.push_back(std::chrono::duration_cast<std::chrono::seconds>(t - start).count());
  // Tick 1: the at-hand pair changed; tick 6: the changes; ticks 16 and 31: after publishing.
  EXPECT_EQ(at, (std::vector<long>{1, 6, 16, 31}));
  ASSERT_FALSE(materialized.empty());
  EXPECT_TRUE(materialized.front()) << "the first tick with the team log open empties the applied map";
  // Later calls must pass false, or the applied map would be emptied again while the log stays
  // open.
  EXPECT_EQ(std::count(materialized.begin(), materialized.end(), true), 1);
}

}  // namespace
}  // namespace velt::testing
