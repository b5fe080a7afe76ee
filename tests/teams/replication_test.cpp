// Team QSO ids, wire records, record checks, the lockout, materialising and resynchronisation.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "adif/record.h"
#include "model/sort_orders.h"
#include "teams/fake_clock.h"
#include "teams/replication.h"

namespace velt::testing {
namespace {

using teams::EventWindow;
using teams::ReplicatedQSO;

// The window is half open, as the cases below show: a QSO at 12:00:00 on the 14th counts, one at
// 00:00:00 on the 16th does not.
const EventWindow kZav{"VELT-ZAV 2026-03", At("2026-03-14T12:00:00Z"), At("2026-03-16T00:00:00Z")};
const teams::TeamTarget kTarget{"QX7TM", kZav};

// The defaults give a QSO that may get a team id: 13:00 on 14 March is one hour into kZav, and the
// station is that of kTarget. A test changes one argument to break one condition. secs counts from
// midnight, and no id is set.
model::QSO Qso(const std::string& call, int day = 14, int secs = 13 * 3600, const std::string& station = "QX7TM",
               const std::string& op = "W1AW") {
  model::QSO q;
  q.Call = call;
  q.Date = model::Date{2026, 3, day};
  q.TimeOn = model::TimeOfDay{secs};
  q.Band = "20m";
  q.Mode = "CW";
  q.StationCallsign = station;
  q.Operator = op;
  return q;
}

// Takes the QSO by value, so the caller's copy stays without the id. The id is stored as given,
// which lets tests use short ones such as "W1AW-0123".
model::QSO WithID(model::QSO q, const std::string& id) {
  teams::SetTeamQSOID(q, id);
  return q;
}

// A team QSO id of the form the sender's program gives: the call, "-" and 32 hex digits.
std::string ID(const std::string& call, int n) { return fmt::format("{}-{:032x}", call, n); }

// The sender is given apart from the id, so a test can pair one call's id with another call's
// entry. The text comes from adif::FormatQSORecord rather than teamsRenderADIF, so a long record
// is not shortened on the way in.
ReplicatedQSO Entry(const std::string& id, const std::string& from, std::int64_t seq, const model::QSO& q) {
  return {id, {from, 1}, seq, adif::FormatQSORecord(q), false};
}
// A delete carries no record text; the last flag alone marks it, so its checks can rest only on
// the id and the sender.
ReplicatedQSO Tombstone(const std::string& id, const std::string& from, std::int64_t seq) {
  return {id, {from, 1}, seq, "", true};
}

TEST(ReplicationTest, IdsAreTheCallAnd32HexDigitsFromARandomSource) {
  auto a = teams::mintTeamQSOID("w1aw/p");
  auto b = teams::mintTeamQSOID("w1aw/p");
  EXPECT_TRUE(RE2::FullMatch(a, "W1AW/P-[0-9a-f]{32}")) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(teams::TeamQSOOwner(a), "W1AW/P");
  EXPECT_TRUE(teams::IsOwnTeamQSOID(a, "w1aw/p"));
  // Ownership compares the whole call before the dash: "W1A" is only the beginning of "W1AW/P" and
  // does not match. Case is ignored, and an empty call owns nothing.
  EXPECT_FALSE(teams::IsOwnTeamQSOID(a, "W1A"));
  EXPECT_FALSE(teams::IsOwnTeamQSOID(a, ""));
}

TEST(ReplicationTest, OnlyQSOsAtTheTeamStationInsideTheWindowGetAnId) {
  struct Case {
    model::QSO q;
    bool gets;
  };
  // In seconds of the day the start is 43200, so 43199 (11:59:59) is refused. 86399 on the 15th is
  // 23:59:59, the last second inside. The station is compared without regard to case or
  // surrounding blanks, so " qx7tm " still matches.
  const Case cases[] = {
      {Qso("K1ABC", 14, 12 * 3600 - 1), false},  // a second before the start
      {Qso("K1ABC", 14, 12 * 3600), true},       // at the start
      {Qso("K1ABC", 15, 86399), true},
      {Qso("K1ABC", 16, 0), false},  // at the end
      {Qso("K1ABC", 14, 13 * 3600, " qx7tm "), true},
      {Qso("K1ABC", 14, 13 * 3600, "W1AW"), false},
  };
  for (const Case& c : cases) {
    // teamsPrepareQSOAs writes the id into its argument, so each case works on a copy. The return
    // value and the presence of an id must agree.
    model::QSO q = c.q;
    EXPECT_EQ(teams::teamsPrepareQSOAs(q, "W1AW", kTarget), c.gets) << c.q.Date->day << " " << c.q.TimeOn->seconds;
    EXPECT_EQ(!teams::TeamQSOID(q).empty(), c.gets);
  }
  model::QSO q = Qso("K1ABC");
  EXPECT_FALSE(teams::teamsPrepareQSOAs(q, "W1AW", std::nullopt)) << "no event session";
  EXPECT_FALSE(teams::teamsPrepareQSOAs(q, "", kTarget));
  // An id is never replaced, also when an edit moves the QSO out of the window.
  model::QSO has = WithID(Qso("K1ABC"), "W1AW-0123");
  // False here means that no id was given by this call, not that the QSO has none. Callers that
  // need to know whether an id exists must read TeamQSOID.
  EXPECT_FALSE(teams::teamsPrepareQSOAs(has, "W1AW", kTarget));
  EXPECT_EQ(teams::TeamQSOID(has), "W1AW-0123");
}

TEST(ReplicationTest, LongRecordsShortenCommentThenQTHThenNameAtCharacterBoundaries) {
  model::QSO q = WithID(Qso("K1ABC"), "W1AW-00");
  q.Comment = std::string(4000, 'c');
  auto rec = teams::teamsRenderADIF(q);
  // With one-byte characters the cut can fall anywhere, so the record fills the limit to the last
  // byte. The id field checked next must survive, since only the free text may shrink.
  EXPECT_EQ(rec.size(), teams::kMaxWireRecordBytes);
  EXPECT_NE(rec.find("APP_VELTLOGGER_TEAMQSOID:7>W1AW-00"), std::string::npos);

  // Two-byte characters: the cut never splits one, so the record ends one byte short.
  q.Comment.clear();
  // 2000 characters of two bytes make 4000 bytes. The even size and the full match below both fail
  // if the cut leaves half a character at the end.
  for (int i = 0; i < 2000; ++i) q.Comment += "\xC3\xA9";
  rec = teams::teamsRenderADIF(q);
  EXPECT_LE(rec.size(), teams::kMaxWireRecordBytes);
  auto parsed = teams::teamsParseWireRecord(rec);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Comment.size() % 2, 0u);
  EXPECT_TRUE(RE2::FullMatch(parsed->Comment.str(), "(\xC3\xA9)+"));

  // A comment read from a Latin-1 file goes as UTF-8, cut between its characters.
  q.Comment = std::string(2000, '\xE9');
  // Each Latin-1 byte E9 becomes the two bytes C3 A9, so 2000 bytes grow to 4000. The length
  // therefore has to be measured after the conversion; measured before it, this comment would seem
  // to fit.
  rec = teams::teamsRenderADIF(q);
  EXPECT_LE(rec.size(), teams::kMaxWireRecordBytes);
  // At most one byte of the limit may stay unused, because the next whole character needs two. A
  // cut that dropped more text than needed would fail here.
  EXPECT_GT(rec.size(), teams::kMaxWireRecordBytes - 2);
  parsed = teams::teamsParseWireRecord(rec);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(RE2::FullMatch(parsed->Comment.str(), "(\xC3\xA9)+"));

  // Comment alone is not enough: QTH goes next and Name stays whole.
  q.Comment = std::string(500, 'c');
  // Dropping all 500 bytes of the comment still leaves the record too long, so the QTH loses its
  // end as well. It keeps more than 3000 bytes: a field is cut only as far as needed, and Name is
  // not reached.
  q.QTH = std::string(3500, 'q');
  q.Name = "Hiram";
  parsed = teams::teamsParseWireRecord(teams::teamsRenderADIF(q));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Comment, "");
  EXPECT_LT(parsed->QTH.size(), 3500u);
  EXPECT_GT(parsed->QTH.size(), 3000u);
  EXPECT_EQ(parsed->Name, "Hiram");

  // Still too long once all three are empty: handed on as it is (the session refuses it).
  q.AppFields["APP_X"] = std::string(4000, 'x');
  // Application fields are not shortened, so 4000 bytes in one of them keep the record over the
  // limit whatever else is emptied. A caller cannot take the result's size for granted.
  EXPECT_GT(teams::teamsRenderADIF(q).size(), teams::kMaxWireRecordBytes);
}

TEST(ReplicationTest, TeammatesRecordsAreCheckedBeforeTheyApply) {
  model::QSO good = Qso("N0CALL", 14, 13 * 3600, "QX7TM", "K1ABC");
  model::QSO noBand = good;
  noBand.Band.clear();
  model::QSO otherStation = good;
  otherStation.StationCallsign = "K1ABC";
  model::QSO big = good;
  // 3600 bytes of comment alone exceed the limit, and Entry does not shorten them, so the
  // receiving side's own size check is what gets tested.
  big.Comment = std::string(3600, 'x');
  struct Case {
    const char* name;
    ReplicatedQSO e;
    const char* reason;  // "" when accepted
  };
  // An id must be a callsign, a dash and exactly 32 lower-case hex digits, at most 64 bytes in
  // all: 32 K's, the dash and 32 digits make 65, one too many. Its owner must be the sender, where
  // "k1abc" equals "K1ABC". The text must hold exactly one record, with a band and the team's
  // station.
  const Case cases[] = {
      {"good", Entry(ID("K1ABC", 1), "k1abc", 1, good), ""},
      {"call with a slash", Entry(ID("K1ABC/P", 1), "K1ABC/P", 1, good), ""},
      {"forged owner", Entry(ID("K1ABC", 1), "N2BAD", 1, good), teams::kFlagForged},
      {"own id from a teammate", Entry(ID("W1AW", 1), "K1ABC", 1, good), teams::kFlagForged},
      {"a path in the id", Entry("K1ABC-../../../etc/passwd", "K1ABC", 1, good), teams::kFlagBadID},
      {"200 characters", Entry("K1ABC-" + std::string(194, 'a'), "K1ABC", 1, good), teams::kFlagBadID},
      {"31 hex digits", Entry("K1ABC-" + std::string(31, 'a'), "K1ABC", 1, good), teams::kFlagBadID},
      {"upper-case hex", Entry("K1ABC-" + std::string(32, 'A'), "K1ABC", 1, good), teams::kFlagBadID},
      {"a short suffix", Entry("K1ABC-1", "K1ABC", 1, good), teams::kFlagBadID},
      {"no callsign", Entry(ID("K1/../X", 1), "K1/../X", 1, good), teams::kFlagBadID},
      {"over 64 bytes", Entry(ID(std::string(32, 'K'), 1), std::string(32, 'K'), 1, good), teams::kFlagBadID},
      {"over 3500 bytes", Entry(ID("K1ABC", 1), "K1ABC", 1, big), teams::kFlagTooLong},
      {"no band", Entry(ID("K1ABC", 1), "K1ABC", 1, noBand), teams::kFlagIncomplete},
      {"other station", Entry(ID("K1ABC", 1), "K1ABC", 1, otherStation), teams::kFlagIncomplete},
      {"not ADIF", {ID("K1ABC", 1), {"K1ABC", 1}, 1, "garbage", false}, teams::kFlagUnreadable},
      {"two records",
       {ID("K1ABC", 1), {"K1ABC", 1}, 1, adif::FormatQSORecord(good) + adif::FormatQSORecord(good), false},
       teams::kFlagUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = teams::teamsAcceptRecord(c.e, "QX7TM");
    // An empty reason marks a case that must be accepted. Both branches use ASSERT first, because
    // reading the value or the error of a result that holds the other is undefined.
    if (*c.reason == 0) {
      ASSERT_TRUE(got) << got.error();
      // The records in the table carry no id of their own, so the id on the accepted QSO can only
      // come from the entry.
      EXPECT_EQ(teams::TeamQSOID(*got), c.e.ID);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.reason);
    }
  }
}

TEST(ReplicationTest, LockoutRefusesTeammatesQSOsOnlyInTheOpenTeamLog) {
  // Qso sets W1AW as the operator while the id belongs to K1ABC. The refusal below shows that the
  // id decides whose QSO it is, not the Operator field.
  model::QSO theirs = WithID(Qso("N0CALL"), "K1ABC-0123");
  const std::string refusal = "K1ABC's QSO: only they can change it while the team event is running.";
  EXPECT_EQ(teams::teamsLockoutViolation(theirs, true, "w1aw"), refusal);
  EXPECT_EQ(teams::teamsLockoutViolation(theirs, false, "W1AW"), "");
  // Without an own call nobody can be told apart from a teammate, and the change is let through. A
  // QSO without an id, as in the last case, belongs to no one and is not locked either.
  EXPECT_EQ(teams::teamsLockoutViolation(theirs, true, ""), "");
  EXPECT_EQ(teams::teamsLockoutViolation(WithID(Qso("N0CALL"), "W1AW-9"), true, "w1aw"), "");
  EXPECT_EQ(teams::teamsLockoutViolation(Qso("N0CALL"), true, "W1AW"), "");
}

// Stands in for the relay's record list and the open team log. Set changes the list and raises the
// version; Tick lets the materializer compare the list with what it has already applied and then
// puts the plan into the log. The materializer keeps that memory between ticks, so the order of
// the ticks within a test matters.
class MaterializeTest : public ::testing::Test {
 protected:
  model::LogFile log;
  model::ChangeTracker tracker;
  teams::Materializer m;
  std::vector<ReplicatedQSO> shared;
  std::uint64_t version = 0;

  // The flagged records are kept aside for the tests to read, since the apply result only counts
  // changes. An id for which skip returns true is left alone. The sort order handed over decides
  // where added rows land.
  teams::ApplyResult Tick(const std::function<bool(const std::string&)>& skip = {}) {
    auto plan = m.Collect(version, Walk(), "W1AW", "QX7TM", skip);
    flagged = plan.Flagged;
    return teams::teamsApplyPlanLocked(plan, log, tracker, "date", model::kSortAscending);
  }
  // Counts its runs, so a test can prove that Collect did not read the list at all, rather than
  // read it and find nothing.
  teams::ReplicatedWalk Walk() {
    return [this](const std::function<void(const ReplicatedQSO&)>& f) {
      ++walks;
      for (const auto& e : shared) f(e);
    };
  }
  // Keeps one entry per id, the latest, in the order of the record numbers. The erase must come
  // before the move, because it still reads e.ID. Without the higher version the next Tick would
  // not look at the list.
  void Set(ReplicatedQSO e) {
    std::erase_if(shared, [&](const ReplicatedQSO& x) { return x.ID == e.ID; });
    shared.push_back(std::move(e));
    std::sort(shared.begin(), shared.end(), [](auto& a, auto& b) { return a.Seq < b.Seq; });
    ++version;
  }
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& q : log.QSOs) out.push_back(q.Call.str());
    return out;
  }
  std::vector<teams::FlaggedRecord> flagged;
  int walks = 0;
};

TEST_F(MaterializeTest, AddReplaceAndRemoveTeammatesQSOs) {
  model::QSO own = WithID(Qso("AA1A", 14, 12 * 3600 + 60), ID("W1AW", 1));
  own.OriginalIndex = 0;
  log.QSOs = {own, Qso("ZZ9Z", 15, 3600)};
  log.QSOs.Mut(1).OriginalIndex = 1;
  tracker.MarkNew(1);

  // At 12:02 the new QSO sorts between 12:01 and the next day's row. It takes index 1 and pushes
  // ZZ9Z from 1 to 2, and the tracker's mark has to follow.
  Set(Entry(ID("K1ABC", 1), "K1ABC", 3, Qso("BB2B", 14, 12 * 3600 + 120, "QX7TM", "K1ABC")));
  auto r = Tick();
  EXPECT_EQ(r.Added, 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"AA1A", "BB2B", "ZZ9Z"}));
  EXPECT_EQ(teams::TeamQSOID(log.QSOs[1]), ID("K1ABC", 1));
  EXPECT_EQ(log.QSOs[1].OriginalIndex, -1);
  EXPECT_TRUE(log.Modified);
  EXPECT_EQ(tracker.newIndices, (std::set<int>{2})) << "the new row moved with the sort";

  // Nothing new: nothing is read or changed.
  const int walked = walks;
  auto plan = m.Collect(version, Walk(), "W1AW", "QX7TM");
  EXPECT_EQ(walks, walked);
  EXPECT_TRUE(plan.Empty());

  // A higher record number replaces the row; an equal or lower one is already applied. The row
  // keeps its id in the open log: a window showing it still reaches it.
  log.QSOs.SetRowID(1, model::RowID{41});
  Set(Entry(ID("K1ABC", 1), "K1ABC", 5, Qso("BB2C", 14, 12 * 3600 + 120, "QX7TM", "K1ABC")));
  r = Tick();
  EXPECT_EQ(r.Replaced, 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"AA1A", "BB2C", "ZZ9Z"}));
  EXPECT_EQ(log.QSOs[1].Row.value, 41u);
  // A higher version forces a new walk, though no entry changed. Record number 5 is already
  // applied, so the plan must come out empty.
  ++version;
  EXPECT_FALSE(Tick().Changed());

  // A tombstone removes it; the tracker's rows above move down.
  Set(Tombstone(ID("K1ABC", 1), "K1ABC", 6));
  r = Tick();
  EXPECT_EQ(r.Removed, 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"AA1A", "ZZ9Z"}));
  EXPECT_EQ(tracker.newIndices, (std::set<int>{1}));
}

TEST_F(MaterializeTest, OwnRecordsAreOnlyRestoredAndForgedOnesAreFlagged) {
  model::QSO mine = WithID(Qso("AA1A"), ID("W1AW", 1));
  mine.Comment = "local edit";
  log.QSOs = {mine};
  model::QSO relayCopy = WithID(Qso("AA1A"), ID("W1AW", 1));
  Set(Entry(ID("W1AW", 1), "W1AW", 1, relayCopy));
  Set(Entry(ID("W1AW", 2), "W1AW", 2, WithID(Qso("CC3C"), ID("W1AW", 2))));
  Set(Entry(ID("W1AW", 3), "W1AW", 3, WithID(Qso("DD4D"), ID("W1AW", 3))));       // deleted here, not yet at the relay
  Set(Entry(ID("W1AW", 4), "K1ABC", 4, WithID(Qso("EE5E"), ID("W1AW", 4))));      // own id from someone else
  Set(Entry(ID("K1ABC", 9), "N2BAD", 5, Qso("FF6F", 14, 13 * 3600, "QX7TM", "N2BAD")));  // forged
  // Set keeps one entry per id, so this takes the place of record 1 above and the walk meets only
  // the delete. Its sender is not the owner, so the row stays and the entry is flagged.
  Set(Tombstone(ID("W1AW", 1), "K1ABC", 6));                                 // forged delete of an own QSO
  Set(Tombstone("W1AW-../AA1A", "W1AW", 7));                                 // a delete with an id of no team QSO
  // The skip stands for a delete still waiting to be sent: without it DD4D would come back. That
  // leaves CC3C, an own QSO missing from the log, as the only row added.
  auto r = Tick([](const std::string& id) { return id == ID("W1AW", 3); });
  EXPECT_EQ(r.Added, 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"AA1A", "CC3C"}));
  EXPECT_EQ(log.QSOs[0].Comment, "local edit") << "an own QSO is never overwritten from the relay";
  std::vector<std::string> flaggedIDs;
  for (auto& f : flagged) flaggedIDs.push_back(f.ID);
  EXPECT_EQ(flaggedIDs, (std::vector<std::string>{ID("W1AW", 4), ID("K1ABC", 9), ID("W1AW", 1), "W1AW-../AA1A"}));

  // The team log is opened again: everything is applied afresh.
  m.Reset();
  // The version has not changed since the last Tick, so only the Reset makes the next one walk the
  // list again.
  log.QSOs.clear();
  // The two are CC3C and DD4D: this Tick passes no skip, so the QSO held back before is restored
  // too. AA1A does not return, as its entry is now the forged delete.
  EXPECT_EQ(Tick().Added, 2);
}

TEST_F(MaterializeTest, TenThousandRecordsAtOnce) {
  for (int i = 0; i < 10000; ++i) {
    auto q = Qso("K" + std::to_string(i), 14 + i % 2, 12 * 3600 + i, "QX7TM", "K1ABC");
    // Filled directly and already in record number order, since Set would search and sort the
    // whole list for every entry. One step of the version then covers them all.
    shared.push_back(Entry(ID("K1ABC", i), "K1ABC", i + 1, q));
  }
  ++version;
  EXPECT_EQ(Tick().Added, 10000);
  EXPECT_EQ(log.QSOs.size(), 10000u);
}

TEST(ResyncTest, MintsMissingIdsAndWithholdsThemWhenTheSaveFails) {
  model::LogFile log;
  // Only the first two can be sent: CC3C is a teammate's, DD4D was made the day before the window,
  // and EE5E was made under another station call.
  log.QSOs = {WithID(Qso("AA1A"), "W1AW-1"), Qso("BB2B"), WithID(Qso("CC3C"), "K1ABC-1"),
              Qso("DD4D", 13), Qso("EE5E", 14, 13 * 3600, "W1AW")};
  auto pick = teams::teamsResyncPickLocked(log, kTarget, kZav, "W1AW", true);
  ASSERT_EQ(pick.List.size(), 2u);
  EXPECT_EQ(pick.List[0].ID, "W1AW-1");
  ASSERT_EQ(pick.Minted.size(), 1u);
  EXPECT_EQ(pick.List[1].ID, pick.Minted[0]);
  // The new id must be in the log row as well as in the list. Otherwise the next resync would give
  // the same QSO another id, and teammates would hold it twice.
  EXPECT_EQ(teams::TeamQSOID(log.QSOs[1]), pick.Minted[0]);
  EXPECT_TRUE(log.Modified);

  // Takes back what the pick gave: the minted id leaves both the list and the row, while W1AW-1,
  // which the QSO already had, is still sent.
  teams::teamsWithholdMintedLocked(log, pick);
  ASSERT_EQ(pick.List.size(), 1u);
  EXPECT_EQ(pick.List[0].ID, "W1AW-1");
  EXPECT_EQ(teams::TeamQSOID(log.QSOs[1]), "");
  EXPECT_TRUE(log.Modified);

  // Read from the file (team log not open): id-less own QSOs are left out.
  auto fromFile = teams::teamsResyncPickLocked(log, kTarget, kZav, "W1AW", false);
  ASSERT_EQ(fromFile.List.size(), 1u);
  // Skipped names only QSOs that would have been sent but for the missing id. DD4D and EE5E do not
  // qualify in the first place, so they are not listed.
  EXPECT_EQ(fromFile.Skipped, (std::vector<std::string>{"BB2B"}));
  EXPECT_TRUE(teams::teamsParseWireRecord(fromFile.List[0].Adif));
}

// The record sent for a QSO that was just given its id carries that id, also when a snapshot
// (the saver's, the awards') shares the row, so the id goes to a record of its own.
TEST(ResyncTest, TheRecordSentCarriesTheIdJustGiven) {
  // Runs once with rows that the log alone holds and once with rows shared with a snapshot, where
  // giving an id must first split the row off.
  for (bool held : {false, true}) {
    model::LogFile log;
    log.QSOs.push_back(Qso("AA1A"));
    log.QSOs.push_back(Qso("BB2B"));
    std::optional<model::QSOSnapshot> snap;
    if (held) snap = log.QSOs.Snapshot();
    auto pick = teams::teamsResyncPickLocked(log, kTarget, kZav, "W1AW", true);
    ASSERT_EQ(pick.List.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      // Reading the id back from the text proves that the record was rendered after the id was
      // given. The ID beside it would be right even if the text were not.
      auto sent = teams::teamsParseWireRecord(pick.List[i].Adif);
      ASSERT_TRUE(sent);
      EXPECT_EQ(teams::TeamQSOID(*sent), pick.List[i].ID) << "snapshot held: " << held;
      EXPECT_EQ(teams::TeamQSOID(log.QSOs[i]), pick.List[i].ID);
      if (snap) {
        EXPECT_EQ(teams::TeamQSOID((*snap)[i]), "") << "the snapshot reads the log as it was";
      }
    }
  }
}

}  // namespace
}  // namespace velt::testing
