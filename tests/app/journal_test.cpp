#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adif/parse.h"
#include "adif/record.h"
#include "app/journal/journal.h"
#include "app/journal/journal_session.h"
#include "app/logfiles/log_files.h"
#include "app/logbook/qso_hooks.h"
#include "app/settings/settings_hooks.h"
#include "model/fields.h"
#include "model/sort_orders.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

model::QSO Q(std::string call, int day = 5, std::string band = "20m", int secs = 43200) {
  model::QSO q;
  q.Call = std::move(call);
  q.Date = model::Date{2026, 1, day};
  q.TimeOn = model::TimeOfDay{secs};
  q.Band = std::move(band);
  q.Mode = "CW";
  return q;
}

model::QSO Rec(model::QSO q, std::string op, std::uint64_t seq) {
  q.AppFields["APP_VELTLOGGER_JOURNAL_OP"] = std::move(op);
  q.AppFields["APP_VELTLOGGER_JOURNAL_SEQ"] = std::to_string(seq);
  return q;
}

int Mode(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(JournalNames, BaseNamesHashesAndSessionNames) {
  struct {
    std::string path, base;
  } names[] = {{"/x/My Log (2).adi", "My_Log__2_"}, {"Zürich log.adi", "Z_rich_log"}, {"/x/log.2026.adi", "log.2026"},
               {"/x/.adi", ""},                     {"/x/plain", "plain"}};
  for (const auto& c : names) EXPECT_EQ(sanitizeBasename(c.path), c.base) << c.path;

  const std::string h = logIdentityHash("/a/log.adi");
  EXPECT_EQ(h.size(), 8u);
  EXPECT_EQ(logIdentityHash("/a/./log.adi"), h);
  EXPECT_EQ(logIdentityHash("/a/x/../log.adi"), h);
  EXPECT_NE(logIdentityHash("/b/log.adi"), h);
  const auto cwd = fs::current_path();
  fs::current_path("/");
  EXPECT_EQ(logIdentityHash("a/log.adi"), h);
  fs::current_path(cwd);
  EXPECT_EQ(logSuffix(""), "newlog");
  EXPECT_EQ(logSuffix("/a/log.adi"), "log~" + h);

  for (std::string bad : {"", ".", "..", "a/b", "../x", "/abs"})
    EXPECT_EQ(resolveSessionPath("/s", bad).error(), "invalid session name: \"" + bad + "\"") << bad;
  EXPECT_EQ(*resolveSessionPath("/s", "2026-01-01T00-00-00_newlog"), "/s/2026-01-01T00-00-00_newlog");

  using namespace std::chrono;
  const sys_seconds t = sys_days(2026y / March / 1) + 14h + 5min + 9s;
  EXPECT_EQ(formatSessionStamp(t), "2026-03-01T14-05-09");
  EXPECT_EQ(parseSessionStamp("2026-03-01T14-05-09_anything"), t);
  for (std::string bad : {"2026-03-01T14-05-0", "2026-13-01T14-05-09", "2026-02-30T14-05-09", "2026-03-01 14-05-09",
                          "2026-03-01T24-00-00"})
    EXPECT_FALSE(parseSessionStamp(bad)) << bad;
}

class JournalTest : public QSOAppTest {
 protected:
  void SetUp() override {
    QSOAppTest::SetUp();
    base_ = dir_ / "journal";
    Settings([&](Config& c) { c.snapshotDir = base_.string(); });
    sessions_ = base_ / "sessions";
  }
  // Installs a log as if it had been opened from a file: a new generation, no session.
  void Open(std::vector<model::QSO> qsos, std::string path = "") {
    for (size_t i = 0; i < qsos.size(); ++i) qsos[i].OriginalIndex = static_cast<int>(i);
    model::LogFile log;
    log.FilePath = std::move(path);
    log.QSOs = std::move(qsos);
    model::SortQSOs(log.QSOs, "date", 1);
    app->logBook.Replace(std::move(log));
    app->journal.journalSetSessionDir("");
  }
  // Writes the QSOs to an ADIF file and opens it as the program does.
  void OpenFile(const std::vector<model::QSO>& qsos, const std::string& path) {
    std::string text = "log\n<EOH>\n";
    for (const auto& q : qsos) text += adif::FormatQSORecord(q);
    std::ofstream(path, std::ios::trunc) << text;
    ASSERT_TRUE(app->logFiles.loadADIFFile(path, false).success);
  }
  std::vector<std::string> SessionNames() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(sessions_, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A session folder written by hand.
  void WriteSession(const std::string& name, const std::vector<model::QSO>& snapshot,
                    const std::vector<model::QSO>& journal, std::optional<std::string> originalPath = {}) {
    fs::create_directories(sessions_ / name);
    std::string s = "header\n<EOH>\n";
    for (auto& q : snapshot) s += adif::FormatQSORecord(q);
    std::ofstream(sessions_ / name / "snapshot.adi") << s;
    std::string j;
    for (auto& q : journal) j += adif::FormatQSORecord(q);
    if (!journal.empty()) std::ofstream(sessions_ / name / "journal.adi") << j;
    if (originalPath) std::ofstream(sessions_ / name / "metadata.json") << nlohmann::json{{"originalPath", *originalPath}};
  }
  std::vector<std::string> MissingCalls(const std::string& session = "") {
    auto m = app->journal.findMissingQSOs(session);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    std::vector<std::string> out;
    if (m)
      for (auto& q : m->qsos) out.push_back(q.Call.str());
    return out;
  }
  // The open log's QSOs with the flags a replay cannot know cleared.
  // As ADIF records read back once, sorted: every field a replay can carry,
  // with the values the ADIF reader fills in (an empty SPC), readable in a failure.
  static std::vector<std::string> Normalised(model::QSORange qsos) {
    std::vector<std::string> out;
    for (const auto& q : qsos) out.push_back(adif::FormatQSORecord(adif::ParseReader(adif::FormatQSORecord(q)).QSOs.at(0)));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> OpenQSOs() {
    return app->logBook.Read([](const OpenLogView& v) { return Normalised(v.rows()); });
  }
  UpdateQSOInput Edit(int index, const std::string& call, const std::string& name = "",
                      const std::string& time = "12:00") {
    UpdateQSOInput u;
    static_cast<AddQSOInput&>(u) = Input(call, "2026-01-05", time);
    u.Index = index;
    u.Name = name;
    return u;
  }
  fs::path base_, sessions_;
};

// A session written by this program names its rows, so QSOs of one journal identity (call, date,
// time on, band) stay apart; files written without names replay as they always did, collapsing them.
TEST(JournalReplay, NamedRowsStayApartWhereUnnamedFilesCollapse) {
  auto named = [](model::QSO q, const std::string& row) {
    q.AppFields[std::string(kJournalRowField)] = row;
    return q;
  };
  auto withName = [](model::QSO q, const std::string& name) {
    q.Name = name;
    return q;
  };
  struct Case {
    const char* what;
    std::vector<model::QSO> start, records;
    bool named;
    std::vector<std::string> names;  // of the replayed QSOs, in order
  };
  model::QSO fromFile0 = withName(Q("QA1AA"), "file 0"), fromFile1 = withName(Q("QA1AA"), "file 1");
  fromFile0.OriginalIndex = 0;
  fromFile1.OriginalIndex = 1;
  const Case cases[] = {
      {"unnamed: two in the snapshot, two adds", {withName(Q("QA1AA"), "s1"), withName(Q("QA1AA"), "s2")},
       {Rec(withName(Q("QA1AA"), "a1"), "add", 1), Rec(withName(Q("QA1AA"), "a2"), "add", 2)}, false, {"a2"}},
      {"unnamed: a delete removes the identity", {withName(Q("QA1AA"), "s1")},
       {Rec(Q("QA1AA"), "delete", 1), Rec(withName(Q("QA1BB"), "b"), "add", 2)}, false, {"b"}},
      {"named snapshot and adds", {named(withName(Q("QA1AA"), "s1"), "r1"), named(withName(Q("QA1AA"), "s2"), "r2")},
       {Rec(named(withName(Q("QA1AA"), "a3"), "r3"), "add", 1), Rec(named(withName(Q("QA1AA"), "a4"), "r4"), "add", 2)},
       true, {"s1", "s2", "a3", "a4"}},
      {"named: an update and a delete reach their own row",
       {named(withName(Q("QA1AA"), "s1"), "r1"), named(withName(Q("QA1AA"), "s2"), "r2")},
       {Rec(named(withName(Q("QA1AA"), "s2 edited"), "r2"), "update", 2), Rec(named(Q("QA1AA"), "r1"), "delete", 1)},
       true, {"s2 edited"}},
      {"the log's own file names its rows by their place", {fromFile0, fromFile1},
       {Rec(named(withName(Q("QA1AA"), "file 1 edited"), "f1"), "update", 1),
        Rec(named(withName(Q("QA1AA"), "new"), "r9"), "add", 2)},
       true, {"file 0", "file 1 edited", "new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplayedSession r = replayRecords(c.start, c.records, c.named);
    std::vector<std::string> names;
    for (const auto& q : r.qsos) {
      names.push_back(q.Name.str());
      EXPECT_FALSE(q.AppFields.contains(std::string(kJournalRowField)));
      EXPECT_FALSE(q.AppFields.contains(std::string(kJournalOpField)));
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(JournalTest, FirstAddStartsSessionHoldingIt) {
  const std::string path = (dir_ / "My Log.adi").string();
  Open({Q("QA1AA", 1), Q("QA1AB", 2)}, path);
  EXPECT_TRUE(SessionNames().empty()) << "opening alone starts no session";
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1NEW")).success);

  auto names = SessionNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("_My_Log~" + logIdentityHash(path))) << names[0];
  EXPECT_TRUE(parseSessionStamp(names[0]));
  const fs::path s = sessions_ / names[0];
  EXPECT_EQ(Mode(s), 0700);
  EXPECT_EQ(Mode(s / "snapshot.adi"), 0600);
  EXPECT_EQ(Mode(s / "journal.adi"), 0600);
  EXPECT_EQ(*countADIFRecords((s / "snapshot.adi").string()), 3);
  auto md = readSessionMetadataFile(s.string());
  ASSERT_TRUE(md);
  EXPECT_EQ(md->originalPath, path);
  EXPECT_EQ(md->snapshotQSOs, 3);
  auto recs = *parseADIFFile((s / "journal.adi").string());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].Call, "QA1NEW");
  EXPECT_EQ(recs[0].AppFields["APP_VELTLOGGER_JOURNAL_OP"], "add");
  EXPECT_EQ(recs[0].AppFields["APP_VELTLOGGER_JOURNAL_SEQ"], std::to_string(app->logBook.JournalSeq()));
}

TEST_F(JournalTest, ALogOfTheLongestLegalNameGetsItsSession) {
  const std::string path = (dir_ / (std::string(251, 'n') + ".adi")).string();
  Open({Q("QA1AA", 1)}, path);
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1NEW")).success);
  auto names = SessionNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("~" + logIdentityHash(path))) << names[0];
  auto missing = app->journal.findMissingQSOs("");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->qsos.empty()) << "the session is the open log's";
}

TEST_F(JournalTest, EditsAndDeletesWriteTheirRecords) {
  Open({Q("QA1AA", 1), Q("QA1AB", 5), Q("QA1AC", 3)}, (dir_ / "log.adi").string());
  // A delete as the first change: the snapshot still holds the QSO.
  ASSERT_TRUE(app->logBook.DeleteQSO(0).success);
  const fs::path s = sessions_ / SessionNames().at(0);
  EXPECT_EQ(*countADIFRecords((s / "snapshot.adi").string()), 3);

  ASSERT_TRUE(app->logBook.UpdateQSO(Edit(1, "QA1AB", "Ann")).success);  // name only
  ASSERT_TRUE(app->logBook.UpdateQSO(Edit(1, "QA1ZZ")).success);         // call changed
  auto recs = *parseADIFFile((s / "journal.adi").string());
  std::vector<std::string> got;
  for (auto& r : recs) got.push_back(r.AppFields["APP_VELTLOGGER_JOURNAL_OP"] + " " + r.Call);
  EXPECT_EQ(got, (std::vector<std::string>{"delete QA1AA", "update QA1AB", "delete QA1AB", "update QA1ZZ"}));
  EXPECT_LT(std::stoull(recs[2].AppFields["APP_VELTLOGGER_JOURNAL_SEQ"]),
            std::stoull(recs[3].AppFields["APP_VELTLOGGER_JOURNAL_SEQ"]));

  auto rec = app->journal.reconstructSession(s.filename().string());
  ASSERT_TRUE(rec);
  EXPECT_EQ(Normalised(rec->log.QSOs), OpenQSOs());
}

// Snapshot plus journal equal the open log after any sequence of changes,
// across a second session of the same run and a record kept in AppFields.
TEST_F(JournalTest, ReplayEqualsOpenLogAfterRandomChanges) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2; ++round) {
    model::QSO kept = Q("QA0KEEP", 1);
    kept.AppFields["APP_OTHER_FIELD"] = "x";
    Open({kept, Q("QA0OLD", 2)}, (dir_ / ("log" + std::to_string(round) + ".adi")).string());
    const std::uint64_t seqBefore = app->logBook.JournalSeq();
    for (int i = 0; i < 60; ++i) {
      const int n = app->logBook.currentQSOCount();
      const int op = n == 0 ? 0 : static_cast<int>(rng() % 3);
      const int idx = n == 0 ? 0 : static_cast<int>(rng() % n);
      // Distinct times keep every identity unique.
      const std::string call = "QA" + std::to_string(rng() % 9) + "X" + std::string(1, char('A' + rng() % 5));
      const std::string time = fmt::format("{:02}:{:02}", i / 60 + 1, i % 60);
      if (op == 0) app->logBook.AddQSO(Input(call, "2026-01-1" + std::to_string(rng() % 9), time));
      if (op == 1) app->logBook.UpdateQSO(Edit(idx, call, "N" + std::to_string(i), time));
      if (op == 2) app->logBook.DeleteQSO(idx);
    }
    const auto names = SessionNames();
    ASSERT_EQ(names.size(), static_cast<size_t>(round + 1));
    auto recs = *parseADIFFile((sessions_ / names.back() / "journal.adi").string());
    ASSERT_FALSE(recs.empty());
    EXPECT_GT(std::stoull(recs[0].AppFields["APP_VELTLOGGER_JOURNAL_SEQ"]), seqBefore) << "numbers are never reset";
    auto rec = app->journal.reconstructSession(names.back());
    ASSERT_TRUE(rec);
    EXPECT_EQ(Normalised(rec->log.QSOs), OpenQSOs()) << "round " << round;
  }
}

TEST_F(JournalTest, RecordsOfAReplacedLogOrAlreadyInTheSnapshotAreNotWritten) {
  Open({Q("QA1AA", 1)}, (dir_ / "a.adi").string());
  const std::uint64_t oldGen = app->logBook.LogGen();
  Open({Q("QB1BB", 1)}, (dir_ / "b.adi").string());
  // A change of the first log arriving after the second was installed.
  app->journal.journalAppend(Q("QA1LATE"), "add", app->logBook.JournalSeq() + 1, oldGen);
  EXPECT_TRUE(SessionNames().empty());

  // A change drawn before a new session's snapshot was taken is already in
  // it: its late record must not undo the change that followed it. Two edits
  // draw their numbers; their records are held back and written out of order.
  const std::uint64_t gen = app->logBook.LogGen();
  app->journal.journalEnsureSession();
  struct Held {
    model::QSO q;
    std::uint64_t seq;
  };
  std::vector<Held> held;
  const LogBookDeps wired = app->logBook.deps();
  LogBookDeps holding = wired;
  holding.appendJournal = [&](const model::QSO& q, const std::string&, std::uint64_t seq,
                              std::uint64_t) -> std::expected<void, std::string> {
    held.push_back({q, seq});
    return {};
  };
  app->logBook.Wire(holding);
  for (const char* name : {"first", "second"}) {
    UpdateQSOInput in = Edit(0, "QB1BB", name, "12:00");
    in.Date = "2026-01-01";
    in.Mode = "CW";
    ASSERT_TRUE(app->logBook.UpdateQSO(in).success);
  }
  app->logBook.Wire(wired);
  ASSERT_EQ(held.size(), 2u);
  const model::QSO& v1 = held[0].q;
  const model::QSO& v2 = held[1].q;
  app->journal.journalAppend(v2, "update", held[1].seq, gen);  // into the first session
  app->journal.journalStartSession();                            // same second: the name takes the next one
  app->journal.journalAppend(v1, "update", held[0].seq, gen);
  ASSERT_EQ(SessionNames().size(), 2u);
  auto rec = app->journal.reconstructSession(SessionNames().back());
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->log.QSOs.size(), 1u);
  EXPECT_EQ(rec->log.QSOs[0].Name, "second");
}

TEST_F(JournalTest, RemovedActiveSessionFolderStartsANewSession) {
  Open({Q("QA1AA", 1)});
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1B")).success);
  const auto first = SessionNames().at(0);
  EXPECT_TRUE(first.ends_with("_newlog"));
  EXPECT_EQ(*readSessionMetadata((sessions_ / first).string()), "");
  ASSERT_TRUE(app->journal.deleteSession(first));
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1C")).success);
  const auto names = SessionNames();
  ASSERT_EQ(names.size(), 1u);
  auto rec = app->journal.reconstructSession(names[0]);
  ASSERT_TRUE(rec);
  EXPECT_EQ(Normalised(rec->log.QSOs), OpenQSOs());
}

TEST_F(JournalTest, NewSnapshotFolderStartsASessionHoldingTheLog) {
  Open({Q("QA1AA", 1), Q("QA1AB", 2)});
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1B")).success);
  const fs::path moved = dir_ / "moved";
  Settings([&](Config& c) { c.snapshotDir = moved.string(); });
  app->journal.journalStartSession();
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(moved / "sessions")) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(*countADIFRecords((moved / "sessions" / names[0] / "snapshot.adi").string()), 3);
  EXPECT_EQ(app->journal.journalActiveSession(), (moved / "sessions" / names[0]).string());
}

TEST_F(JournalTest, SnapshotThatCannotBeWrittenLeavesNoSession) {
  fs::create_directories(base_);
  std::ofstream(sessions_) << "a file where the sessions folder belongs";
  Open({Q("QA1AA", 1)});
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1B")).success) << "the journal never fails a change";
  EXPECT_EQ(app->journal.journalActiveSession(), "");
}

// A big log's first session writes its snapshot in the background; until it lands, the log file
// the session started from stands in for it, so the session is listed and recovered whole from
// its first record on. Once it has landed, snapshot plus journal are the open log, although the
// snapshot was copied after the changes its journal also holds.
TEST_F(JournalTest, BigFreshLogSnapshotIsWrittenInTheBackground) {
  const std::string path = (dir_ / "big.adi").string();
  std::vector<model::QSO> original;
  for (int i = 0; i < kDeferredSnapshotQSOs; ++i) original.push_back(Q("QA" + std::to_string(i), 1 + i % 28, "20m", i));
  OpenFile(original, path);
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1NEW")).success);
  const std::string session = app->journal.journalActiveSession();
  ASSERT_NE(session, "");
  // At every moment the session has what its replay starts from.
  EXPECT_NE(sessionStart(session).path, "");
  int row = -1;
  {
    const auto calls = OpenLogCalls(app->logBook);
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == "QA7") row = static_cast<int>(i);
  }
  ASSERT_TRUE(app->logBook.UpdateQSO(Edit(row, "QA7ED", "", "00:00")).success);
  ASSERT_TRUE(app->logBook.DeleteQSO(0).success);
  const std::string deleted = "QA0";
  // The session as a kill before its snapshot would leave it: the records and the log file.
  const fs::path crashed = sessions_ / ("2000-01-01T00-00-00_" + logSuffix(path));
  fs::create_directories(crashed);
  fs::copy_file(fs::path(session) / "journal.adi", crashed / "journal.adi");
  fs::copy_file(path, crashed / kSessionBaseFile);
  std::ofstream(crashed / "metadata.json") << encodeSessionMetadata(SessionMetadata{.originalPath = path, .snapshotQSOs = kDeferredSnapshotQSOs, .rowNames = false, .base = std::nullopt, .baseChanged = false});

  ASSERT_TRUE(app->journal.journalWaitSnapshot(session, std::chrono::minutes(1)));
  EXPECT_EQ(app->journal.journalActiveSession(), session);
  EXPECT_FALSE(fs::exists(fs::path(session) / "snapshot.adi.tmp"));
  EXPECT_FALSE(fs::exists(fs::path(session) / kSessionBaseFile)) << "the snapshot stands alone once it is whole";
  EXPECT_EQ(Mode(fs::path(session) / "snapshot.adi"), 0600);
  // Copied after the add and before or after the delete.
  const int snapshotQSOs = *countADIFRecords((fs::path(session) / "snapshot.adi").string());
  EXPECT_TRUE(snapshotQSOs == kDeferredSnapshotQSOs || snapshotQSOs == kDeferredSnapshotQSOs + 1) << snapshotQSOs;
  EXPECT_EQ(readSessionMetadataFile(session)->snapshotQSOs, snapshotQSOs);
  EXPECT_EQ(readSessionMetadataFile(session)->originalPath, path);
  const auto open = OpenQSOs();
  for (const auto& name : {fs::path(session).filename().string(), crashed.filename().string()}) {
    auto rec = app->journal.reconstructSession(name);
    ASSERT_TRUE(rec) << name;
    EXPECT_EQ(Normalised(rec->log.QSOs), open) << name;
  }
  // The crashed session is listed with the log's count.
  auto listed = app->journal.listSessions();
  ASSERT_TRUE(listed);
  auto it = std::find_if(listed->begin(), listed->end(), [&](const SessionInfo& i) { return i.dirName == crashed.filename(); });
  ASSERT_NE(it, listed->end());
  EXPECT_EQ(it->snapshotQSOs, kDeferredSnapshotQSOs);
  EXPECT_TRUE(it->hasJournal);

  ASSERT_TRUE(app->journal.deleteSession(fs::path(session).filename().string()));
  OpenFile(original, path);
  EXPECT_EQ(MissingCalls(), (std::vector<std::string>{"QA7ED", "QA1NEW"}));
}

// A big log whose file cannot stand in for the snapshot (changed since it was read, or gone, or
// not a file at all) gets its snapshot before the change's record.
TEST_F(JournalTest, BigLogWhoseFileChangedGetsItsSnapshotAtOnce) {
  std::vector<model::QSO> original;
  for (int i = 0; i < kDeferredSnapshotQSOs; ++i) original.push_back(Q("QA" + std::to_string(i), 1 + i % 28, "20m", i));
  const std::string path = (dir_ / "big.adi").string();
  for (const std::string how : {"changed", "gone", "never written"}) {
    if (how == "never written") {
      Open(original, path);
      fs::remove(path);
    } else {
      OpenFile(original, path);
      if (how == "changed") {
        std::ofstream(path, std::ios::app) << "\n";
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
      } else {
        fs::remove(path);
      }
    }
    ASSERT_TRUE(app->logBook.AddQSO(Input("QA1NEW")).success) << how;
    const std::string session = app->journal.journalActiveSession();
    ASSERT_NE(session, "") << how;
    EXPECT_FALSE(fs::exists(fs::path(session) / kSessionBaseFile)) << how;
    EXPECT_EQ(*countADIFRecords((fs::path(session) / "snapshot.adi").string()), kDeferredSnapshotQSOs + 1) << how;
    ASSERT_TRUE(app->journal.deleteSession(fs::path(session).filename().string()));
  }
}

// A log that is not fresh from its file (here: changed before the session folder went) gets a
// session whose snapshot is written before the change's record.
TEST_F(JournalTest, SessionOfAChangedBigLogHoldsItsSnapshotAtOnce) {
  std::vector<model::QSO> original;
  for (int i = 0; i < kDeferredSnapshotQSOs; ++i) original.push_back(Q("QA" + std::to_string(i), 1 + i % 28, "20m", i));
  OpenFile(original, (dir_ / "big.adi").string());
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1NEW")).success);
  const std::string first = app->journal.journalActiveSession();
  ASSERT_TRUE(app->journal.journalWaitSnapshot(first, std::chrono::minutes(1)));
  ASSERT_TRUE(app->journal.deleteSession(fs::path(first).filename().string()));
  ASSERT_TRUE(app->logBook.AddQSO(Input("QA1TWO")).success);
  const std::string second = app->journal.journalActiveSession();
  ASSERT_NE(second, "");
  EXPECT_EQ(*countADIFRecords((fs::path(second) / "snapshot.adi").string()), kDeferredSnapshotQSOs + 2);
}

TEST_F(JournalTest, MissingQSOsFollowReplayRules) {
  const std::string path = (dir_ / "log.adi").string();
  const std::string hash = logIdentityHash(path);
  const std::string mine = "_log~" + hash;
  Open({Q("QA1OPEN", 1)}, path);
  WriteSession("2026-01-01T00-00-00" + mine, {Q("QA1OPEN", 1), Q("QA1OLD", 2), Q("QA1DUP", 3), Q("QA1DUP", 3)},
               {Rec(Q("QA1GONE", 4), "delete", 9), Rec(Q("QA1GONE", 4), "add", 8),  // out of file order
                Rec(Q("QA1EDIT", 5), "add", 10), Rec(Q("QA1EDIT", 5), "delete", 11),
                Rec(Q("QA1EDITED", 5), "update", 12)},
               path);
  // A newer session of the same log deletes a QSO the older snapshot holds.
  WriteSession("2026-01-02T00-00-00" + mine, {}, {Rec(Q("QA1OLD", 2), "delete", 3)}, path);
  // Same hash, another recorded path: not this log's.
  WriteSession("2026-01-03T00-00-00" + mine, {Q("QA1OTHER", 6)}, {}, "/elsewhere/log.adi");
  WriteSession("2026-01-03T00-00-00_newlog", {Q("QA1UNNAMED", 7)}, {});
  WriteSession("2026-01-04T00-00-00_log", {Q("QA1NOHASH", 8)}, {});

  EXPECT_EQ(MissingCalls(), (std::vector<std::string>{"QA1DUP", "QA1EDITED", "QA1NOHASH"}));
  auto m = app->journal.findMissingQSOs("");
  EXPECT_TRUE(m->matched);

  // A named session is replayed alone, without the matching rules.
  EXPECT_EQ(MissingCalls("2026-01-03T00-00-00" + mine), (std::vector<std::string>{"QA1OTHER"}));
  EXPECT_EQ(app->journal.findMissingQSOs("..").error(), "invalid session name: \"..\"");
  EXPECT_EQ(app->journal.findMissingQSOs("2030-01-01T00-00-00_x").error(), "session not found: 2030-01-01T00-00-00_x");

  // An unnamed open log matches only the sessions named newlog.
  Open({});
  EXPECT_EQ(MissingCalls(), (std::vector<std::string>{"QA1UNNAMED"}));
  // A log with no session: nothing, not matched.
  Open({}, (dir_ / "fresh.adi").string());
  m = app->journal.findMissingQSOs("");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->matched);
  EXPECT_TRUE(m->qsos.empty());
}

// A write cut short leaves a record without its "<EOR>" at the journal's end: it is never
// offered, wherever the cut fell, and the whole records before it still are.
TEST_F(JournalTest, AnUnfinishedLastRecordIsNeverOffered) {
  const std::string whole = adif::FormatQSORecord(Rec(Q("QA1WHOLE", 2), "add", 1));
  const std::string torn = adif::FormatQSORecord(Rec(Q("QA1TORN", 3), "add", 2));
  const size_t eor = torn.find("<EOR>");
  for (size_t cut : {size_t{5}, torn.find("<CALL:") , torn.find("<CALL:") + 12, eor - 1, eor + 3}) {
    SCOPED_TRACE(torn.substr(0, cut));
    Open({});
    fs::remove_all(sessions_);
    WriteSession("2026-01-01T00-00-00_newlog", {}, {});
    std::ofstream(sessions_ / "2026-01-01T00-00-00_newlog" / "journal.adi") << whole << torn.substr(0, cut);
    EXPECT_EQ(MissingCalls(), (std::vector<std::string>{"QA1WHOLE"}));
  }
}

// A full disk: the record that could not be written leaves nothing in the journal, the add is
// answered as not kept, and the next change once there is room keeps the whole log again.
TEST_F(JournalTest, AJournalThatCannotBeWrittenLosesNoKeptChange) {
  Open({});
  ASSERT_EQ(app->logBook.AddQSO(Input("QA1A", "2026-01-05", "10:00")).message, "QSO added");
  const fs::path session = app->journal.journalActiveSession();
  const fs::path journal = session / "journal.adi";
  const auto size = fs::file_size(journal);

  struct Case {
    std::string call, cause;
    std::function<void()> fill, free;
  } cases[] = {
      // Every write fails with no space left.
      {"QA1B", "No space left on device",
       [&] {
         fs::rename(journal, dir_ / "kept.adi");
         fs::create_symlink("/dev/full", journal);
       },
       [&] {
         fs::remove(journal);
         fs::rename(dir_ / "kept.adi", journal);
       }},
      // The write stops part way: a file size limit stands in for the disk filling up.
      {"QA1C", "File too large",
       [&] {
         ::signal(SIGXFSZ, SIG_IGN);
         rlimit lim{static_cast<rlim_t>(size + 40), RLIM_INFINITY};
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
       },
       [&] {
         rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
       }},
  };
  int minute = 1;
  for (auto& c : cases) {
    SCOPED_TRACE(c.cause);
    // The session of the last change is the active one again.
    app->journal.journalSetSessionDir(session.string());
    c.fill();
    auto r = app->logBook.AddQSO(Input(c.call, "2026-01-05", fmt::format("10:{:02}", minute++)));
    c.free();
    EXPECT_TRUE(r.success);
    const auto reply = ToJSON(r);
    EXPECT_EQ(reply["message"], "QSO added but not kept on disk");
    EXPECT_NE(reply.value("warning", "").find(c.cause), std::string::npos) << reply.dump();
    EXPECT_EQ(fs::file_size(journal), size) << "nothing of the record stays";
    EXPECT_EQ(app->journal.journalActiveSession(), "") << "the session ended with the failed record";
  }
  EXPECT_EQ(app->logBook.currentQSOCount(), 3) << "the adds stand in the open log";

  // Room again: the next change starts a session whose snapshot holds the adds that were not kept.
  auto r = app->logBook.AddQSO(Input("QA1D", "2026-01-05", "11:00"));
  EXPECT_EQ(ToJSON(r)["message"], "QSO added");
  EXPECT_FALSE(ToJSON(r).contains("warning"));
  const std::string latest = app->journal.journalActiveSession();
  ASSERT_NE(latest, session.string());
  auto rec = app->journal.reconstructSession(fs::path(latest).filename().string());
  ASSERT_TRUE(rec);
  EXPECT_EQ(Normalised(rec->log.QSOs), OpenQSOs());
}

TEST_F(JournalTest, RestoreAddsChosenMissingQSOsOnceByTheirIds) {
  const std::string path = (dir_ / "log.adi").string();
  Open({Q("QA1OPEN", 1)}, path);
  WriteSession("2026-01-01T00-00-00_log~" + logIdentityHash(path), {Q("QA1OPEN", 1), Q("QA1A", 2), Q("QA1B", 3)}, {},
               path);
  const std::uint64_t gen = app->logBook.LogGen();
  auto listed = app->journal.findMissingQSOs("");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->qsos.size(), 2u);
  const std::string idB = missingQSOID(listed->qsos[1]);

  // An id of a QSO that is not missing (or not as listed) is refused and nothing else comes in.
  model::QSO changedB = Q("QA1B", 3);
  changedB.Name = "Other";
  auto bad = app->journal.restoreMissingQSOs({missingQSOID(Q("QA1OPEN", 1)), missingQSOID(changedB)}, "");
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.restored, 0);
  EXPECT_EQ(bad.message, "Restored 0 of 2 QSOs; no longer missing or changed since the list was shown: QA1OPEN, QA1B");
  EXPECT_EQ(app->logBook.currentQSOCount(), 1);
  auto none = app->journal.restoreMissingQSOs({}, "");
  EXPECT_TRUE(none.success);
  EXPECT_EQ(none.restored, 0);

  auto r = app->journal.restoreMissingQSOs({idB, idB}, "");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.message, "QSOs restored successfully");
  EXPECT_EQ(r.restored, 1);
  const model::LogFile log = OpenLogCopy(app->logBook);
  ASSERT_EQ(log.QSOs.size(), 2u);
  EXPECT_EQ(log.QSOs[1].Call, "QA1B");
  EXPECT_TRUE(log.QSOs[1].Modified);
  EXPECT_TRUE(log.Modified);
  EXPECT_EQ(app->logBook.Changes().added, 1);
  EXPECT_EQ(app->logBook.LogGen(), gen);
  // The restored QSO is journaled like an added one: the session now open holds it.
  auto again = app->journal.findMissingQSOs("");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->qsos.size(), 1u);
  EXPECT_EQ(again->qsos[0].Call, "QA1A");
  const std::string active = app->journal.journalActiveSession();
  ASSERT_FALSE(active.empty());
  auto rec = app->journal.reconstructSession(fs::path(active).filename().string());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->log.QSOs.size(), 2u);
}

TEST_F(JournalTest, RecoverInstallsTheSessionsLog) {
  const std::string path = (dir_ / "log.adi").string();
  const std::string name = "2026-01-01T00-00-00_log~" + logIdentityHash(path);
  fs::create_directories(sessions_ / name);
  std::ofstream(sessions_ / name / "snapshot.adi")
      << "hdr <EOH>\nStation Callsign: QA9ST\nOperator Callsign: QA9OP\nSprint Bonus: 5\nTeam Log: yes\n"
      << adif::FormatQSORecord(Q("QA1B", 2)) << adif::FormatQSORecord(Q("QA1A", 1));
  std::ofstream(sessions_ / name / "journal.adi") << adif::FormatQSORecord(Rec(Q("QA1C", 3), "add", 4));
  std::ofstream(sessions_ / name / "metadata.json") << nlohmann::json{{"originalPath", path}};
  const std::uint64_t gen = app->logBook.LogGen();

  EXPECT_EQ(app->journal.recoverFromSession("").message, "No session specified");
  EXPECT_EQ(app->journal.recoverFromSession("nope").message, "session not found: nope");
  EXPECT_EQ(app->logBook.LogGen(), gen);

  auto r = app->journal.recoverFromSession(name);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "Recovered from session");
  EXPECT_EQ(r.qsoCount, 3);
  EXPECT_EQ(r.filePath, path);
  EXPECT_EQ(r.logGen, gen + 1);
  {
    const model::LogFile log = OpenLogCopy(app->logBook);
    EXPECT_EQ(log.FilePath, path);
    EXPECT_TRUE(log.Modified);
    EXPECT_EQ(log.StationCallsign, "QA9ST");
    EXPECT_EQ(log.OperatorCall, "QA9OP");
    EXPECT_EQ(log.SprintAddlBonusPoints, 5);
    EXPECT_TRUE(log.TeamLog);
    ASSERT_EQ(log.QSOs.size(), 3u);
    EXPECT_EQ(log.QSOs[0].Call, "QA1A");
    EXPECT_EQ(log.QSOs[2].Call, "QA1C");
    EXPECT_TRUE(log.QSOs[2].AppFields.empty());
    for (auto& q : log.QSOs) EXPECT_TRUE(q.Modified);
    EXPECT_EQ(app->logBook.Changes().added, 3);
  }
  // A new session holds the recovered log; the recovered one is left as it was.
  EXPECT_EQ(SessionNames().size(), 2u);
  EXPECT_NE(app->journal.journalActiveSession(), "");
  app->logFiles.stopFileWatcher();  // the recovered log's path is watched
}

TEST_F(JournalTest, ManagingSessionFolders) {
  using namespace std::chrono;
  const auto old = formatSessionStamp(system_clock::now() - days(10));
  const auto fresh = formatSessionStamp(system_clock::now());
  WriteSession(old + "_newlog", {Q("QA1A")}, {});
  WriteSession(fresh + "_newlog", {Q("QA1B")}, {});
  fs::create_directories(sessions_ / (old + "stamp-only"));  // counted by age, not a session name
  fs::create_directories(sessions_ / "misc");
  std::ofstream(sessions_ / "loose.txt") << "stays";

  auto st = app->journal.sessionsStats();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->path, sessions_.string());
  EXPECT_EQ(st->count, 4);
  EXPECT_GT(st->totalSize, 0);
  EXPECT_EQ(app->journal.listSessions()->size(), 2u);

  EXPECT_EQ(app->journal.sessionsOlderThan(5)->size(), 2u);
  // Day counts past the nanosecond clock's range reach back before every session.
  for (int huge : {106752, 200000, std::numeric_limits<int>::max()})
    EXPECT_EQ(app->journal.sessionsOlderThan(huge)->size(), 0u) << huge;
  EXPECT_EQ(*app->journal.deleteSessions({"..", "a/b", "2020-01-01T00-00-00_gone"}), 1);
  EXPECT_EQ(app->journal.deleteSession("x/y").error(), "invalid session name: \"x/y\"");
  EXPECT_EQ(*app->journal.deleteSessionsOlderThan(5), 2);
  EXPECT_EQ(SessionNames(), (std::vector<std::string>{fresh + "_newlog", "loose.txt", "misc"}));
  ASSERT_TRUE(app->journal.deleteAllSessions());
  EXPECT_EQ(SessionNames(), (std::vector<std::string>{"loose.txt", "misc"}));

  Settings([](Config& c) { c.snapshotDir.clear(); });
  app->journal.journalDir.clear();
  EXPECT_EQ(app->journal.sessionsStats().error(), "journal directory not configured");
  EXPECT_EQ(app->journal.listSessions().error(), "journal directory not configured");
}

TEST_F(JournalTest, PruneRemovesOnlyExpiredStampedFolders) {
  using namespace std::chrono;
  const auto old = formatSessionStamp(system_clock::now() - hours(30));
  const auto fresh = formatSessionStamp(system_clock::now() - hours(20));
  for (auto n : {old + "_newlog", fresh + "_newlog", std::string("notastamp_newlog")}) fs::create_directories(sessions_ / n);
  Settings([](Config& c) { c.sessionExpirationDays = 0; });
  app->journal.pruneSessions();
  EXPECT_EQ(SessionNames().size(), 3u);
  Settings([](Config& c) { c.sessionExpirationDays = 200000; });
  app->journal.pruneSessions();
  EXPECT_EQ(SessionNames().size(), 3u);
  Settings([](Config& c) { c.sessionExpirationDays = 1; });
  app->journal.pruneSessions();
  EXPECT_EQ(SessionNames(), (std::vector<std::string>{fresh + "_newlog", "notastamp_newlog"}));
}

}  // namespace
}  // namespace velt::app
