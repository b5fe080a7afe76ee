// The log book on its own, with stand-ins for what the program wires into it.
#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "app/logbook/log_book.h"

namespace velt::app {
namespace {

// No sprint runs and no window is known.
class NoSprints final : public SprintPort {
 public:
  // The value-initialized result holds nothing, so log book code that asks for the running sprint
  // gets the idle answer.
  ActiveSprintResult GetActiveSprint() const override { return {}; }
  SprintMatch openSprintContaining(SprintInstant) const override { return {}; }
  std::expected<std::pair<SprintInstant, SprintInstant>, std::string> sprintWindowFor(const std::string& sprintType,
                                                                                      int, int) const override {
    // Any type is refused with an error that quotes it; the two numbers play no part in the
    // answer.
    return std::unexpected("unknown sprint type: \"" + sprintType + "\"");
  }
  std::optional<SprintParticipation> activeSprintInfo() const override { return std::nullopt; }
  bool GetSprintViewActive() const override { return false; }
  // Returns at once without looking at the stop token, so a caller that runs it on a thread gets
  // that thread back.
  void RunSprintScheduler(std::stop_token) override {}
  void RunSprintNoticeScheduler(std::stop_token) override {}
};

// No team session: no team log, no QSO has a replication target.
class NoTeams final : public TeamPort {
 public:
  std::string teamsSessionCall() const override { return {}; }
  bool teamsOneLogActive() const override { return false; }
  std::string teamsTeamLogPath() const override { return {}; }
  // Leaves the QSO as it was handed over, so the rows and records the tests compare carry no team
  // data.
  void teamsPrepareQSOAs(model::QSO&, const std::string&) override {}
  void teamsReplicate(const std::string&, const model::QSO&) override {}
  void TeamsWindowFocus(bool) override {}
  void TeamsDMSeen(const std::string&, std::int64_t) override {}
  void teamsShutdown() override {}
  std::optional<teams::EventWindow> teamsLiveWindow() const override { return std::nullopt; }
  std::expected<void, std::string> teamsLeaveEventIfJoined() override { return {}; }
  std::optional<diagnostics::DiagCheck> diagTeams() override { return std::nullopt; }
};

// Wires a real LogBook to recording lambdas. Each journal, snapshot, save or session call appends
// one line to `events`, each published change goes to `published`, and the tests compare both with
// what they expect. The answers come from `journalFailure`, `failingOp` and `fileSaves`, which a
// test sets before the operation it examines.
class LogBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = std::make_shared<config::Config>(config::DefaultConfig());
    // The book reads its own call from here: it becomes the StationCallsign of added rows and is
    // what the self-QSO check compares with.
    cfg->myCallsign = "QX1ME";
    config = cfg;
    // Wiring comes before any operation, since the book gets its settings, ports and journal only
    // through these functions.
    book.Wire(Deps());
    book.logChanges.Subscribe([this](const LogChange& c) { published.push_back(c); });
  }
  // The lambdas capture the fixture and read its fields when called, not when wired, so a test can
  // change `journalFailure` or `fileSaves` between two operations without wiring again. The
  // fixture must outlive any book wired with them.
  LogBookDeps Deps() {
    return LogBookDeps{
        .config = [this] { return config; },
        .sprints = [this]() -> SprintPort& { return sprints; },
        .teams = [this]() -> TeamPort& { return teams; },
        .appendJournal = [this](const model::QSO& q, const std::string& op, std::uint64_t seq,
                                std::uint64_t gen) -> std::expected<void, std::string> {
          // Noted before the failure is decided, so a record that fails still shows up in
          // `events`. An add of K1B gives "add K1B seq=1 gen=7".
          events.push_back(op + " " + q.Call + " seq=" + std::to_string(seq) + " gen=" + std::to_string(gen));
          // With a failure text set, an empty `failingOp` fails every record and "update" fails
          // updates alone. With no failure text, `failingOp` has no effect.
          if (!journalFailure.empty() && (failingOp.empty() || failingOp == op))
            return std::unexpected(journalFailure);
          return {};
        },
        .appendJournalAll = [this](const std::vector<JournalRecord>& records,
                                   std::uint64_t) -> std::expected<void, std::string> {
          // A whole batch becomes one line, such as "records delete K2 update K0 update K2X", so a
          // comparison also fixes the order within the batch and that it was a single call.
          std::string line = "records";
          for (const auto& r : records) line += " " + r.op + " " + r.qso.Call.str();
          events.push_back(line);
          // A batch fails only as a whole: when `failingOp` names one operation, batches and
          // snapshots still succeed.
          if (!journalFailure.empty() && failingOp.empty()) return std::unexpected(journalFailure);
          return {};
        },
        .startJournalSession = [this]() -> std::expected<void, std::string> {
          events.push_back("snapshot");
          if (!journalFailure.empty() && failingOp.empty()) return std::unexpected(journalFailure);
          return {};
        },
        .saveNowIfImmediate =
            [this] {
              // The attempt is noted even when the answer is false, which lets tests tell a save
              // that was not tried from one that wrote nothing.
              events.push_back("save");
              return fileSaves;
            },
        .ensureSession = [this] { events.push_back("session"); },
        .changesUnrecorded = {},
        .creditVELT =
            [](model::QSORange qsos) {
              // The result has one entry per QSO in the same order: a number for calls that begin
              // with M, an empty string for the others.
              std::vector<std::string> out;
              for (const auto& q : qsos) out.push_back(q.Call.starts_with("M") ? "123" : "");
              return out;
            },
    };
  }
  // Time and band are fixed, so rows made here differ only by call, date and mode, and the date
  // alone decides their order in the log.
  static AddQSOInput Input(std::string call, std::string date, std::string mode = "") {
    AddQSOInput in;
    in.Call = std::move(call);
    in.Date = std::move(date);
    in.TimeOn = "12:00";
    in.Band = "20m";
    in.Mode = std::move(mode);
    return in;
  }

  std::shared_ptr<const config::Config> config;
  NoSprints sprints;
  NoTeams teams;
  LogBook book;
  std::vector<std::string> events;
  std::vector<LogChange> published;
  std::string journalFailure;  // what the journal answers; empty: the record was written
  std::string failingOp;       // the one operation whose record fails; empty: every one
  bool fileSaves = false;      // an immediate save writes the log
};

TEST_F(LogBookTest, OperationsUseWhatIsWiredIn) {
  // Each Replace starts a new generation, so seven of them make the records below carry gen=7, a
  // value that can't be mistaken for a sequence number or a default.
  for (int i = 0; i < 7; ++i) book.Replace(model::NewLogFile());
  // Drops whatever the replacements published, so that the three changes counted below are the two
  // adds and the deletion.
  published.clear();
  ASSERT_TRUE(book.AddQSO(Input("K1B", "2026-01-06")).success);
  auto second = book.AddQSO(Input("K1A", "2026-01-05"));
  ASSERT_TRUE(second.success) << second.message;
  EXPECT_EQ(second.index, 0);  // in date order
  {
    const model::LogFile log = book.Snapshot().log;
    ASSERT_EQ(log.QSOs.size(), 2u);
    EXPECT_EQ(log.QSOs[0].StationCallsign, "QX1ME");  // from the settings wired in
  }
  // The settings' own call is a self-QSO.
  auto self = book.AddQSO(Input("QX1ME", "2026-01-07"));
  // The refusal leaves no trace: no record, no published change and no sequence number used, which
  // is why the deletion below gets seq=3.
  EXPECT_FALSE(self.success);
  EXPECT_EQ(self.warning, kSelfQSOWarning);

  // K1A was sorted in front, so row 1 is K1B, the QSO added first.
  EXPECT_TRUE(book.DeleteQSO(1).success);
  EXPECT_EQ(events, (std::vector<std::string>{"add K1B seq=1 gen=7", "add K1A seq=2 gen=7", "session",
                                              "delete K1B seq=3 gen=7"}));
  ASSERT_EQ(published.size(), 3u);
  EXPECT_EQ(published[1].kind, LogChange::Kind::kAdded);
  // A change names rows by their place after sorting, so the second add reports row 0 and not 1.
  EXPECT_EQ(published[1].rows, std::vector<int>{0});
  EXPECT_EQ(published[2].kind, LogChange::Kind::kDeleted);
  EXPECT_EQ(published[2].qsoCount, 1);
  EXPECT_EQ(book.currentQSOCount(), 1);
}

TEST_F(LogBookTest, AnAddIsAcknowledgedOnlyWhenAFileHoldsIt) {
  const std::string full = "journal: failed to write: No space left on device";
  // `kept` is true when the journal or the immediate save took the add. `saveTried` is true only
  // when the journal failed, because the save is the fallback.
  struct Case {
    std::string journal;
    bool fileSaves;
    bool kept;
    bool saveTried;
  } cases[] = {
      {"", false, true, false},
      {full, true, true, true},
      {full, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.journal + (c.fileSaves ? " / saved" : " / not saved"));
    // Starts each case with an empty log and hands back the generation its records must carry.
    const std::uint64_t gen = book.Replace(model::NewLogFile()).gen;
    // The same book serves all cases, so the expected number is one past the last used instead of
    // a fixed value.
    const std::uint64_t seq = book.JournalSeq() + 1;
    events.clear();
    published.clear();
    journalFailure = c.journal;
    fileSaves = c.fileSaves;
    auto r = book.AddQSO(Input("K1A", "2026-01-05"));
    std::vector<std::string> want{"add K1A seq=" + std::to_string(seq) + " gen=" + std::to_string(gen)};
    // The save must come after the failed record; the comparison checks the order as well as the
    // presence.
    if (c.saveTried) want.push_back("save");
    EXPECT_EQ(events, want);
    // The add stands either way: the QSO is in the open log, unsaved, and the windows hear of it.
    EXPECT_TRUE(r.success);
    EXPECT_EQ(book.currentQSOCount(), 1);
    EXPECT_EQ(published.size(), 1u);
    EXPECT_TRUE(book.Changes().modified);
    const auto reply = ToJSON(r);
    if (c.kept) {
      EXPECT_EQ(reply["message"], "QSO added");
      EXPECT_FALSE(reply.contains("warning"));
    } else {
      EXPECT_EQ(reply["message"], "QSO added but not kept on disk");
      // `value` with a default turns a missing warning into an empty string, so the search fails
      // as an ordinary expectation.
      EXPECT_NE(reply.value("warning", "").find(full), std::string::npos) << reply.dump();
    }
  }
}

TEST_F(LogBookTest, AnEditOrADeletionIsAcknowledgedOnlyWhenAFileHoldsIt) {
  const std::string full = "journal: failed to write: short write";
  // A rename writes two records, so its cases fail each one in turn: losing either half means the
  // change is not kept unless the save succeeds.
  struct Case {
    std::string change;  // "edit" (the name), "rename" (the call: a delete and an update record) or "delete"
    std::string failingOp;
    bool fileSaves;
    bool kept;
  } cases[] = {
      {"edit", "", false, true},          {"edit", "update", false, false},   {"edit", "update", true, true},
      {"rename", "delete", false, false}, {"rename", "update", false, false}, {"rename", "update", true, true},
      {"delete", "", false, true},        {"delete", "delete", false, false}, {"delete", "delete", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change + " / " + c.failingOp + (c.fileSaves ? " / saved" : " / not saved"));
    book.Replace(model::NewLogFile());
    // The add that prepares the row has to succeed. `failingOp` may still hold the last case's
    // value, which does nothing while the failure text is empty.
    journalFailure.clear();
    ASSERT_TRUE(book.AddQSO(Input("K1A", "2026-01-05")).success);
    events.clear();
    published.clear();
    // A case without a failing operation needs an empty text too, since a text with no operation
    // named would fail every record.
    journalFailure = c.failingOp.empty() ? "" : full;
    failingOp = c.failingOp;
    fileSaves = c.fileSaves;
    std::string message, warning;
    if (c.change == "delete") {
      auto r = book.DeleteQSO(0);
      EXPECT_TRUE(r.success);
      EXPECT_EQ(book.currentQSOCount(), 0);
      const auto reply = ToJSON(r);
      message = reply["message"];
      warning = reply.value("warning", "");
    } else {
      UpdateQSOInput in;
      // Assigns only the AddQSOInput part; the fields UpdateQSOInput adds keep their defaults, and
      // with those the update reaches row 0, the only row.
      static_cast<AddQSOInput&>(in) = Input(c.change == "rename" ? "K1B" : "K1A", "2026-01-05");
      in.Name = "Bea";
      auto r = book.UpdateQSO(in);
      EXPECT_TRUE(r.success);
      EXPECT_EQ(book.Snapshot().log.QSOs[0].Name, "Bea");
      const auto reply = ToJSON(r);
      message = reply["message"];
      warning = reply.value("warning", "");
    }
    // The change stands either way, and the windows hear of it.
    EXPECT_EQ(published.size(), 1u);
    // One save covers the whole change, so a rename with a failed record still asks for it once,
    // not once per record.
    EXPECT_EQ(std::count(events.begin(), events.end(), "save"), c.failingOp.empty() ? 0 : 1);
    const std::string done = c.change == "delete" ? "QSO deleted" : "QSO updated";
    if (c.kept) {
      EXPECT_EQ(message, done);
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_EQ(message, done + " but not kept on disk");
      EXPECT_NE(warning.find(full), std::string::npos) << warning;
    }
  }
}

// A revert is journaled like the change it undoes is: a removed new QSO as a deletion, a restored
// QSO as an update (after a deletion of the identity the edit gave it).
TEST_F(LogBookTest, ARevertIsJournaledAndAcknowledgedOnlyWhenAFileHoldsIt) {
  const std::string full = "journal: failed to write: No space left on device";
  // `records` lists the journal operations in order. Both halves of a rename are expected even
  // when the deletion fails: the update is still attempted.
  struct Case {
    std::string change;  // what is undone: "add", "edit" (the name) or "rename" (the call)
    std::string failingOp;
    bool fileSaves;
    std::vector<std::string> records;
    bool kept;
  } cases[] = {
      {"add", "", false, {"delete K1A"}, true},
      {"add", "delete", false, {"delete K1A"}, false},
      {"add", "delete", true, {"delete K1A"}, true},
      {"edit", "", false, {"update K1A"}, true},
      {"edit", "update", false, {"update K1A"}, false},
      {"rename", "", false, {"delete K1B", "update K1A"}, true},
      {"rename", "delete", false, {"delete K1B", "update K1A"}, false},
      {"rename", "update", true, {"delete K1B", "update K1A"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change + " / " + c.failingOp + (c.fileSaves ? " / saved" : " / not saved"));
    // A row read from a file (original index 0), so an edit of it keeps a copy to restore.
    model::LogFile log = model::NewLogFile();
    model::QSO q;
    q.Call = "K1A";
    q.Date = model::Date{2026, 1, 5};
    q.TimeOn = model::TimeOfDay{12 * 3600};
    q.Band = "20m";
    q.OriginalIndex = 0;
    log.QSOs.push_back(q);
    book.Replace(std::move(log));
    // The failure is switched on only after the change to be undone is in place, so that just the
    // revert meets it.
    journalFailure.clear();
    failingOp.clear();
    if (c.change == "add") {
      ASSERT_TRUE(book.AddQSO(Input("K1A", "2026-01-06")).success);
    } else {
      UpdateQSOInput in;
      static_cast<AddQSOInput&>(in) = Input(c.change == "rename" ? "K1B" : "K1A", "2026-01-05");
      in.Name = "Bea";
      ASSERT_TRUE(book.UpdateQSO(in).success);
    }
    // The added QSO is dated 6 January and sorts behind the file's row of 5 January, so it is row
    // 1. An edit or rename keeps the date and leaves its row at 0.
    const int row = c.change == "add" ? 1 : 0;
    events.clear();
    published.clear();
    journalFailure = c.failingOp.empty() ? "" : full;
    failingOp = c.failingOp;
    fileSaves = c.fileSaves;
    auto r = book.RevertQSO(row);
    EXPECT_TRUE(r.success) << r.message;
    // Either way the file's own K1A is all that remains: the added row is gone, or the edited one
    // has its old call and empty name back.
    EXPECT_EQ(book.currentQSOCount(), 1);
    EXPECT_EQ(book.Snapshot().log.QSOs[0].Call, "K1A");
    EXPECT_EQ(book.Snapshot().log.QSOs[0].Name, "");
    std::vector<std::string> ops;
    // Keeps only the operation and call: "delete K1B seq=5 gen=2" becomes "delete K1B". Sequence
    // and generation vary from case to case.
    for (const auto& e : events)
      if (e != "save" && e != "session") ops.push_back(e.substr(0, e.find(" seq=")));
    EXPECT_EQ(ops, c.records);
    EXPECT_EQ(std::count(events.begin(), events.end(), "save"), c.failingOp.empty() ? 0 : 1);
    ASSERT_EQ(published.size(), 1u);
    // The published change carries a sequence number even when its record could not be written.
    EXPECT_NE(published[0].seq, 0u);
    const std::string done = c.change == "add" ? "New QSO removed" : "QSO restored to original";
    const auto reply = ToJSON(r);
    if (c.kept) {
      EXPECT_EQ(reply["message"], done);
      EXPECT_FALSE(reply.contains("warning"));
    } else {
      EXPECT_EQ(reply["message"], done + " but not kept on disk");
      EXPECT_NE(reply.value("warning", "").find(full), std::string::npos) << reply.dump();
    }
  }
}

// The edit door journals what any body changed, so no tool can forget: the rows it named (with a
// deletion of an identity it changed), or what a rewrite added, removed and changed; most of a
// large log goes into a new session's snapshot instead. A journal that fails says so.
TEST_F(LogBookTest, AnEditJournalsWhatItsBodyChanged) {
  auto qso = [](std::string call, int day) {
    model::QSO q;
    q.Call = std::move(call);
    q.Date = model::Date{2026, 1, day};
    q.Band = "20m";
    return q;
  };
  // Loads n rows K0, K1, K2 and so on, with days that wrap after 28 to stay valid dates. Events
  // are cleared last, so only the edit under test is compared.
  auto fresh = [&](int n) {
    model::LogFile log = model::NewLogFile();
    for (int i = 0; i < n; ++i) log.QSOs.push_back(qso("K" + std::to_string(i), 1 + i % 28));
    book.Replace(std::move(log));
    journalFailure.clear();
    failingOp.clear();
    fileSaves = false;
    events.clear();
  };

  fresh(3);
  auto named = book.Edit([](LogEdit& e) {
    for (int i : {2, 0}) {
      // A copy, not a reference: the old call must survive the change below, because the deletion
      // record for K2 is built from it.
      const model::QSO before = e.rows()[static_cast<std::size_t>(i)];
      model::QSO& row = e.rows().Mut(static_cast<std::size_t>(i));
      row.Name = "N";
      if (i == 2) row.Call = "K2X";  // another identity
      e.MarkEdited(i, before);
    }
  });
  EXPECT_EQ(named, model::Kept(model::Kept::What::kRows, model::Kept::How::kJournal));
  // Row 2 was marked before row 0, yet the deletion comes first and the updates follow in row
  // order.
  EXPECT_EQ(events, std::vector<std::string>{"records delete K2 update K0 update K2X"});

  fresh(3);
  EXPECT_TRUE(book.Edit([&](LogEdit& e) {
    auto& rows = e.whole().QSOs;
    rows.Mut(0).Call = "K0X";  // the same row, another record and identity
    rows.erase(rows.begin() + 1);
    rows.push_back(qso("K9", 9));
    // After a rewrite the body names no rows; the book compares the log before and after to find
    // the changes.
    e.Rewrote();
  }).kept());
  // Deletions come first, then the update, then the add. K2 was not touched and so has no record.
  EXPECT_EQ(events, std::vector<std::string>{"records delete K0 delete K1 update K0X add K9"});

  // A sort or a header change has no rows to journal.
  fresh(3);
  const model::Kept noRecord(model::Kept::What::kRows, model::Kept::How::kNoRecord);
  EXPECT_EQ(book.Edit([](LogEdit& e) { e.Sort("call", -1); }), noRecord);
  EXPECT_EQ(book.Edit([](LogEdit& e) { e.header().StationCallsign = "QX1ME"; }), noRecord);
  EXPECT_EQ(events, std::vector<std::string>{});

  // Exactly the limit, with every row edited, is already enough for the snapshot to replace the
  // records.
  fresh(static_cast<int>(LogBook::kSnapshotInsteadOfRecords));
  auto most = book.Edit([](LogEdit& e) {
    for (std::size_t i = 0; i < e.rows().size(); ++i) {
      const model::QSO before = e.rows()[i];
      e.rows().Mut(i).Name = "N";
      e.MarkEdited(static_cast<int>(i), before);
    }
  });
  EXPECT_EQ(events, std::vector<std::string>{"snapshot"});
  // A snapshot counts as kept by the journal, the same answer that single records give.
  EXPECT_EQ(most.how(), model::Kept::How::kJournal);

  fresh(3);
  journalFailure = "journal: failed to write: No space left on device";
  auto lost = book.Edit([](LogEdit& e) {
    // A default QSO has an empty call, so the expected line below ends in a space after "add".
    e.whole().QSOs.push_back(model::QSO{});
    e.Rewrote();
  });
  EXPECT_EQ(lost, model::Kept(model::Kept::What::kRows, model::Kept::How::kNotKept, journalFailure));
  EXPECT_EQ(events, (std::vector<std::string>{"records add ", "save"}));
  fileSaves = true;  // saved at once when every change is saved anyway: kept
  // The journal still fails here, but an edit with no rows to record answers the same whether or
  // not a save would work.
  EXPECT_EQ(book.Edit([](LogEdit& e) { e.header().StationCallsign = "QX2ME"; }), noRecord);
  auto saved = book.Edit([](LogEdit& e) {
    e.whole().QSOs.push_back(model::QSO{});
    e.Rewrote();
  });
  EXPECT_EQ(saved.how(), model::Kept::How::kSaved);
}

// The next run reopens the same log; a window of the run before may still name rows by its ids.
// Each run's ids start at a point of their own, so those ids name no row of the next run.
TEST_F(LogBookTest, TheNextRunGivesTheSameLogOtherRowIDs) {
  // A second book in the same process plays the next run; it shares the fixture's wiring but hands
  // out its own row ids.
  LogBook next;
  next.Wire(Deps());
  auto open = [](LogBook& b) {
    model::LogFile log = model::NewLogFile();
    for (const char* call : {"QX3NEW", "QX3AAA", "QX3BBB", "QX3CCC", "QX3DDD", "QX3EEE"}) {
      model::QSO q;
      q.Call = call;
      q.Date = model::Date{2026, 1, 5};
      log.QSOs.push_back(q);
    }
    b.Replace(std::move(log));
    // The ids are copied out inside the callback, so nothing of the view is used after Read
    // returns. The set also shows that they are distinct: six rows must give six ids.
    return b.Read([](const OpenLogView& v) {
      std::set<std::uint32_t> ids;
      for (const auto& q : v.rows()) ids.insert(q.Row.value);
      return ids;
    });
  };
  const auto before = open(book), after = open(next);
  ASSERT_EQ(before.size(), 6u);
  ASSERT_EQ(after.size(), 6u);
  std::vector<std::uint32_t> both;
  // The algorithm needs sorted ranges, which std::set provides.
  std::ranges::set_intersection(before, after, std::back_inserter(both));
  // The message is evaluated only on failure, so `front()` is not called on an empty vector.
  EXPECT_TRUE(both.empty()) << "the runs share row id " << both.front();
  for (std::uint32_t id : before) {
    // Row 2 exists in the next run's log, so it is the foreign id and not the position that gets
    // the deletion refused.
    const auto r = next.DeleteQSO(2, id);
    EXPECT_FALSE(r.success) << id;
    EXPECT_EQ(r.message, kRowMoved) << id;
  }
  EXPECT_EQ(next.currentQSOCount(), 6);
}

TEST_F(LogBookTest, SkippedReportCreditsNonCWRunsThroughTheRoster) {
  ASSERT_TRUE(book.AddQSO(Input("M1A", "2026-01-05", "SSB")).success);  // a member, not CW: skipped
  ASSERT_TRUE(book.AddQSO(Input("M1B", "2026-01-06", "CW")).success);   // a member in CW
  ASSERT_TRUE(book.AddQSO(Input("K1C", "2026-01-07", "FT8")).success);  // no member
  // Builds the skipped list that SkippedQSOList returns, so it runs after the adds and before the
  // read.
  book.analyzeQSOsForSkipReasons();
  const auto skipped = book.SkippedQSOList();
  // Both conditions are needed: M1B has credit but is in CW, and K1C is outside CW but gets an
  // empty credit, which leaves M1A.
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].call, "M1A");
  EXPECT_EQ(skipped[0].reason, "Non-CW mode");
}

}  // namespace
}  // namespace velt::app
