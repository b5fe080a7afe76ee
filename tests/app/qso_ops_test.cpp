/*
 * Drives the log book through adds, updates, deletes and reverts, and checks the row order, the
 * change tracker and the journal records they leave. The fixture collects journal records in a
 * vector and can fill the log with rows that look as if read from a file. Rows are addressed by
 * position, and a change may re-sort the log, so the tests watch that the tracker's positions
 * follow the rows. The last test runs long random sequences against a simple model that knows each
 * row by an id of its own.
 */
#include <random>

#include <gtest/gtest.h>

#include "app/logbook/view_handlers.h"
#include "model/fields.h"
#include "model/sort_orders.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

struct JournalEntry {
  std::string call, op;
  std::uint64_t seq;
};

// The sink writes into this object. That holds because TearDown destroys the App before the
// fixture and its vector go away.
class QSOOpsTest : public QSOAppTest {
 protected:
  void SetUp() override {
    // Must come first: it creates the App that the sink is attached to.
    QSOAppTest::SetUp();
    app->logBook.journalSink = [this](const model::QSO& q, const std::string& op, std::uint64_t seq) {
      journal.push_back({q.Call.str(), op, seq});
    };
  }
  // A log of rows read from a file, in date order, nothing changed.
  void LoadRows(int n) {
    // Rows go straight into the log instead of through AddQSO, so the tracker does not count them
    // as added.
    const model::Kept kept = app->logBook.Edit([&](LogEdit& e) {
      for (int i = 0; i < n; ++i) {
        model::QSO q;
        q.Call = "OLD" + std::to_string(i);
        // One day per row from 1 January 2025, so OLD0 is the oldest. More than 31 rows would run
        // past the end of the month.
        q.Date = model::Date{2025, 1, 1 + i};
        q.TimeOn = model::TimeOfDay{0};
        q.Band = "40m";
        // A row from a file knows its place there, and the tracker files the copy for a revert
        // under this number.
        q.OriginalIndex = i;
        e.whole().QSOs.push_back(q);
      }
      // Uses the log's own order and direction, so the rows start where a later sort would put
      // them.
      model::SortQSOs(e.whole().QSOs, e.orderField(), e.orderDirection());
      e.Rewrote(true);
    });
    ASSERT_TRUE(kept.kept());
    journal.clear();  // the rows' own records: the tests watch what follows
  }
  std::vector<std::string> Calls() { return OpenLogCalls(app->logBook); }
  model::ChangeTracker Tracker() { return TrackerCopy(app->logBook); }
  bool Modified() { return app->logBook.Changes().modified; }
  std::vector<JournalEntry> journal;
};

TEST_F(QSOOpsTest, AddToEmptyLogAndInSortedPlace) {
  auto r = app->logBook.AddQSO(Input("K1A", "2026-01-05"));
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, "QSO added");
  EXPECT_EQ(r.index, 0);
  // The displayed row number counts from 1, the master index from 0.
  EXPECT_EQ(r.qso.rowNum, 1);
  EXPECT_EQ(r.qso.masterIndex, 0);
  EXPECT_TRUE(r.qso.modified);
  EXPECT_EQ(Tracker().AddedCount, 1);

  EXPECT_EQ(app->logBook.AddQSO(Input("K3C", "2026-01-07")).index, 1);
  // 6 January falls between the two rows present, so the new row goes to 1 and K3C moves from 1 to
  // 2. The tracker must then hold 0, 1 and 2.
  auto mid = app->logBook.AddQSO(Input("K2B", "2026-01-06"));
  EXPECT_EQ(mid.index, 1);
  EXPECT_EQ(mid.qso.masterIndex, 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"K1A", "K2B", "K3C"}));
  EXPECT_EQ(Tracker().newIndices, (std::set<int>{0, 1, 2}));
  EXPECT_TRUE(Modified());
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[2].op, "add");
  // Sequence numbers start at 1 for a fresh App and rise by one with each record.
  EXPECT_EQ(journal[2].seq, 3u);

  // A refused add leaves neither a row nor a journal record.
  auto bad = app->logBook.AddQSO(Input(""));
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.message, "Callsign is required");
  EXPECT_EQ(app->logBook.currentQSOCount(), 3);
  EXPECT_EQ(journal.size(), 3u);

  // A date far outside the nanosecond clock's years is tagged and added like any other.
  auto early = app->logBook.AddQSO(Input("K0OLD", "1600-01-01"));
  ASSERT_TRUE(early.success) << early.message;
  EXPECT_EQ(early.index, 0);
}

// The journal knows a contact by its identity, so an edit that changes the identity must delete
// the old one as well as write the new.
TEST_F(QSOOpsTest, UpdateMovesTheRowAndJournalsIdentityChanges) {
  LoadRows(5);  // OLD0 .. OLD4 by date
  UpdateQSOInput in;
  // Call, date, time and band are those of the stored row; only the name differs.
  static_cast<AddQSOInput&>(in) = Input("OLD4", "2025-01-05", "00:00");
  in.Band = "40m";
  in.Name = "Renamed";
  in.Index = 4;
  auto r = app->logBook.UpdateQSO(in);
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.index, 4);
  ASSERT_EQ(journal.size(), 1u);  // same identity: one update
  EXPECT_EQ(journal[0].op, "update");

  // The index can stay at 4, since the first update left the row there.
  in.Date = "2024-12-01";  // now sorts first
  r = app->logBook.UpdateQSO(in);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.qso.masterIndex, 0);
  EXPECT_EQ(Calls()[0], "OLD4");
  ASSERT_EQ(journal.size(), 3u);
  // The record under the old date is deleted first, then the row is written under the new one,
  // with consecutive sequence numbers.
  EXPECT_EQ(journal[1].op, "delete");
  EXPECT_EQ(journal[2].op, "update");
  EXPECT_EQ(journal[2].seq, journal[1].seq + 1);
  auto t = Tracker();
  // The edited set holds the current position, 0, while the saved copy is filed under the row's
  // place in the file, 4.
  EXPECT_EQ(t.editedSet, (std::set<int>{0}));
  EXPECT_EQ(t.EditedCount, 1);
  ASSERT_TRUE(t.originalQSOs.contains(4));
  // The second update must not replace the copy with the renamed row, or a revert could no longer
  // reach the state before the edits.
  EXPECT_EQ(t.originalQSOs.at(4).Name, "");  // the first copy is kept

  // Reverting gives back the row as it was before the first edit, at its place.
  auto rv = app->logBook.RevertQSO(0);
  // Takes the current position, 0, and not the place the row came from.
  ASSERT_TRUE(rv.success) << rv.message;
  EXPECT_EQ(rv.action, "restored");
  EXPECT_EQ(rv.newIndex, 4);
  EXPECT_EQ(Calls()[4], "OLD4");
  EXPECT_EQ(OpenLogCopy(app->logBook).QSOs[4].Name, "");
  EXPECT_EQ(Tracker().EditedCount, 0);
  // Once the only edit is undone, the log counts as unmodified again.
  EXPECT_FALSE(Modified());
  // The revert is journaled as the edit was: the edited identity deleted, the row put back.
  ASSERT_EQ(journal.size(), 5u);
  EXPECT_EQ(journal[3].op, "delete");
  EXPECT_EQ(journal[4].op, "update");
  EXPECT_EQ(journal[4].call, "OLD4");
  EXPECT_EQ(app->logBook.RevertQSO(4).message, "QSO has no unsaved changes");
}

// Keeps a row from jumping away while its user is still working on it.
TEST_F(QSOOpsTest, DeferredSortKeepsThePositionUntilTheNextChange) {
  LoadRows(3);
  UpdateQSOInput in;
  // The new date would sort the row last, so staying at 0 shows that the sort was put off.
  static_cast<AddQSOInput&>(in) = Input("OLD0", "2030-01-01");
  in.Index = 0;
  in.DeferSort = true;
  auto r = app->logBook.UpdateQSO(in);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(Calls()[0], "OLD0");
  EXPECT_EQ(Tracker().EditedCount, 1);
  // The next add puts the whole log back in order.
  app->logBook.AddQSO(Input("NEW", "2029-01-01"));
  // By date this is two rows of 2025, then 2029, then 2030. The edited mark follows OLD0 from 0 to
  // 3, and NEW is marked at 2.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"OLD1", "OLD2", "NEW", "OLD0"}));
  EXPECT_EQ(Tracker().editedSet, (std::set<int>{3}));
  EXPECT_EQ(Tracker().newIndices, (std::set<int>{2}));
}

TEST_F(QSOOpsTest, DeleteAndRevertKeepTheCounters) {
  LoadRows(5);
  auto bad = app->logBook.DeleteQSO(-1);
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.message, "Invalid QSO index -1 (have 5 QSOs)");
  // With five rows the last valid position is 4, so 5 is the first one refused.
  EXPECT_EQ(app->logBook.RevertQSO(5).message, "Invalid QSO index");
  UpdateQSOInput out;
  static_cast<AddQSOInput&>(out) = Input("X");
  out.Index = -1;
  EXPECT_EQ(app->logBook.UpdateQSO(out).message, "Invalid QSO index");

  journal.clear();
  auto d = app->logBook.DeleteQSO(2);  // an old, unchanged row
  EXPECT_TRUE(d.success);
  EXPECT_EQ(d.message, "QSO deleted");
  // A row that came from a file counts as a deletion, because the file still holds it.
  EXPECT_EQ(Tracker().DeletedCount, 1);
  EXPECT_TRUE(Modified());
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].op, "delete");
}

TEST_F(QSOOpsTest, RevertOfANewRowRemovesItAndShiftsTheRest) {
  app->logBook.AddQSO(Input("A", "2026-01-01"));
  app->logBook.AddQSO(Input("C", "2026-01-03"));
  // Reverting a new row removes it. C moves from 1 to 0, and its mark must move too.
  auto r = app->logBook.RevertQSO(0);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.action, "deleted");
  EXPECT_EQ(r.message, "New QSO removed");
  EXPECT_FALSE(ToJSON(r).contains("newIndex"));
  EXPECT_EQ(Tracker().newIndices, (std::set<int>{0}));
  // Deleting a row that was never saved takes back its add instead of counting a deletion, so all
  // counters return to zero.
  EXPECT_EQ(app->logBook.DeleteQSO(0).success, true);
  auto t = Tracker();
  EXPECT_EQ(t.AddedCount + t.EditedCount + t.DeletedCount, 0);
  EXPECT_FALSE(Modified());
}

// Saying no is the only right answer here: the edit is counted, but there is no earlier state to
// go back to.
TEST_F(QSOOpsTest, RevertWithoutACopyIsRefused) {
  app->logBook.AddQSO(Input("A"));
  RewriteLog(app->logBook, [](model::LogFile&, model::ChangeTracker& t) { t.Reset(); });  // as a save does; the row keeps OriginalIndex -1
  UpdateQSOInput in;
  static_cast<AddQSOInput&>(in) = Input("A");
  in.Name = "x";
  ASSERT_TRUE(app->logBook.UpdateQSO(in).success);
  EXPECT_EQ(Tracker().EditedCount, 1);
  // The row has no place in a file, so no copy of it was filed when it was edited.
  EXPECT_TRUE(Tracker().originalQSOs.empty());
  EXPECT_EQ(app->logBook.RevertQSO(0).message, "No original snapshot available for this QSO");
}

// A window's change names its row by position and id. A journal restore moves the row and an
// undo by the stale position reaches it, keeping its id; a recovered log has rows of its own.
TEST_F(QSOOpsTest, AChangeFollowsItsRowThroughARestoreAndARecoveredLogRefusesIt) {
  LoadRows(3);
  auto rowAt = [&](int i) { return app->logBook.Read([i](const OpenLogView& v) { return v.rows()[i].Row.value; }); };
  const std::uint32_t old1 = rowAt(1);
  // Zero is not the id of a row.
  ASSERT_NE(old1, 0u);
  EXPECT_NE(old1, rowAt(0));
  UpdateQSOInput in;
  static_cast<AddQSOInput&>(in) = Input("OLD1", "2025-01-02", "00:00");
  in.Band = "40m";
  in.Name = "Fay";
  in.Index = 1;
  // The id goes along with the position, as a window would send it.
  in.RowID = old1;
  ASSERT_TRUE(app->logBook.UpdateQSO(in).success);
  model::QSO early;
  early.Call = "EARLY";
  early.Date = model::Date{2020, 1, 1};
  early.Band = "40m";
  // The 2020 row sorts to the front and moves OLD1 from 1 to 2.
  ASSERT_EQ(app->logBook.AddRestoredQSOs({early}).added, 1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"EARLY", "OLD0", "OLD1", "OLD2"}));
  EXPECT_NE(rowAt(0), 0u);

  // Position 1 now holds OLD0. The id leads to the row that was meant, at 2.
  auto r = app->logBook.RevertQSO(1, old1);
  EXPECT_EQ(r.action, "restored") << r.message;
  EXPECT_EQ(r.newIndex, 2);
  EXPECT_EQ(rowAt(2), old1);
  EXPECT_EQ(app->logBook.Read([](const OpenLogView& v) { return v.rows()[2].Name.str(); }), "");

  // The same rows are installed again but get new ids, so position 2 is valid while the old id
  // matches nothing. The delete is refused and all four rows stay.
  app->logBook.InstallRecoveredLog(app->logBook.Snapshot().log);
  EXPECT_EQ(app->logBook.DeleteQSO(2, old1).message, kRowMoved);
  EXPECT_EQ(app->logBook.currentQSOCount(), 4);
}

// Random add/update/delete/revert sequences against a plain model: the set
// of rows, the tracker's sets and the order must match after every step.
TEST_F(QSOOpsTest, RandomSequencesMatchAReferenceModel) {
  // The fixed seed makes the generator give the same numbers on each run, so a failure can be
  // repeated.
  std::mt19937 rng(12345);
  for (const char* field : {"date", "call", "band"}) {
    for (int order : {1, -1}) {
      // A fresh log for each of the six orderings, so rows and counters of the previous one do not
      // carry over.
      app->logBook.Replace(model::NewLogFile());
      LoadRows(6);
      SortQSOsBy(app->logBook, field, order);
      // Reference: each row by a unique id kept in Comment; state new/edited/old.
      enum State { kOld, kNew, kEdited };
      std::map<std::string, State> state;
      std::map<std::string, std::string> calls;
      // Done as a rewrite so that setting the comments does not mark the rows as edited. The
      // original call serves as the id, which the restore branch below relies on.
      RewriteLog(app->logBook, [&](model::LogFile& log, model::ChangeTracker&) {
        for (size_t i = 0; i < log.QSOs.size(); ++i) {
          model::QSO& q = log.QSOs.Mut(i);
          q.Comment = q.Call;
          state[q.Comment.str()] = kOld;
          calls[q.Comment.str()] = q.Call.str();
        }
      });
      // Counts deletions of rows that were not new, which is what the tracker's own counter should
      // show.
      int deleted = 0, next = 0;
      const char* bands[] = {"20m", "40m", "80m", "10m"};
      for (int step = 0; step < 300; ++step) {
        const int n = app->logBook.currentQSOCount();
        const int op = std::uniform_int_distribution<int>(0, 3)(rng);
        const int pos = n ? std::uniform_int_distribution<int>(0, n - 1)(rng) : 0;
        std::string id;
        // Read before the change, because afterwards the position may belong to another row.
        if (n) id = OpenLogCopy(app->logBook).QSOs[pos].Comment;
        auto randomInput = [&](std::string comment) {
          // Fifty calls, four bands and whole hours make equal sort keys likely. The days run from
          // 10 to 18, so every date is valid.
          AddQSOInput in = Input("C" + std::to_string(rng() % 50),
                                 "2026-0" + std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 9),
                                 std::to_string(rng() % 24) + ":00");
          in.Band = bands[rng() % 4];
          in.Comment = std::move(comment);
          return in;
        };
        // An empty log can only be added to, whichever operation was drawn.
        if (op == 0 || n == 0) {
          std::string nid = "N" + std::to_string(next++);
          auto in = randomInput(nid);
          ASSERT_TRUE(app->logBook.AddQSO(in).success);
          state[nid] = kNew;
          calls[nid] = in.Call;
        } else if (op == 1) {
          UpdateQSOInput in;
          static_cast<AddQSOInput&>(in) = randomInput(id);
          in.Index = pos;
          auto r = app->logBook.UpdateQSO(in);
          ASSERT_TRUE(r.success);
          // The returned index must point at the row's place after the sort.
          ASSERT_EQ(OpenLogCopy(app->logBook).QSOs[r.index].Comment, id);
          // A new row stays new when it is edited; only a row from the file becomes edited.
          if (state[id] == kOld) state[id] = kEdited;
          calls[id] = in.Call;
        } else if (op == 2) {
          ASSERT_TRUE(app->logBook.DeleteQSO(pos).success);
          // An edited row counts here just as an untouched one does.
          if (state[id] != kNew) ++deleted;
          state.erase(id);
        } else {
          auto r = app->logBook.RevertQSO(pos);
          if (state[id] == kOld) {
            EXPECT_EQ(r.message, "QSO has no unsaved changes");
          } else if (state[id] == kNew) {
            ASSERT_EQ(r.action, "deleted");
            state.erase(id);
          } else {
            ASSERT_EQ(r.action, "restored");
            state[id] = kOld;
            // Before any edit the call was the same text as the id, so this is the restored call.
            calls[id] = id;
          }
        }
        // Compare with the reference.
        const model::QSOList qsos = OpenLogCopy(app->logBook).QSOs;
        ASSERT_EQ(qsos.size(), state.size()) << field << " step " << step;
        std::set<int> wantNew, wantEdited;
        for (size_t i = 0; i < qsos.size(); ++i) {
          auto it = state.find(qsos[i].Comment.str());
          ASSERT_NE(it, state.end());
          EXPECT_EQ(qsos[i].Call, calls[it->first]);
          if (it->second == kNew) wantNew.insert(static_cast<int>(i));
          if (it->second == kEdited) wantEdited.insert(static_cast<int>(i));
        }
        // In order: no row sorts before the one above it.
        for (size_t i = 0; i + 1 < qsos.size(); ++i) {
          // Sorts a copy of two neighbours and expects the first to stay first. Rows with equal
          // keys must therefore keep their order too.
          std::vector<model::QSO> pair{qsos[i], qsos[i + 1]};
          ASSERT_EQ(model::SortQSOsWithIndexMap(pair, field, order)[0], 0)
              << field << " " << order << " step " << step << " row " << i;
        }
        const model::ChangeTracker t = Tracker();
        EXPECT_EQ(t.newIndices, wantNew) << step;
        EXPECT_EQ(t.editedSet, wantEdited) << step;
        EXPECT_EQ(t.AddedCount, static_cast<int>(wantNew.size()));
        EXPECT_EQ(t.EditedCount, static_cast<int>(wantEdited.size()));
        EXPECT_EQ(t.DeletedCount, deleted);
        // Stops at the first step that went wrong, since the steps after it would only repeat the
        // failure.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace velt::app
