#include "adif/merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adif/parse.h"
#include "adif/writer.h"
#include "model/sort_orders.h"

namespace velt::adif {
namespace {

using ::testing::ElementsAre;

model::QSO Q(std::string call, int day, int seconds, std::string band = "20m") {
  model::QSO q;
  q.Call = std::move(call);
  q.Date = model::Date{2024, 5, day};
  q.TimeOn = model::TimeOfDay{seconds};
  q.Band = std::move(band);
  q.Mode = "CW";
  q.Freq = "14.040000";
  return q;
}

// A log as read from a file: sorted by date, OriginalIndex in file order.
model::LogFile LoadedLog() {
  model::LogFile log;
  log.QSOs = {Q("K1AAA", 1, 3600), Q("K1BBB", 3, 3600), Q("K1CCC", 5, 3600), Q("K1DDD", 7, 3600)};
  for (int i = 0; i < 4; ++i) log.QSOs.Mut(static_cast<size_t>(i)).OriginalIndex = i;
  return log;
}

std::vector<std::string> Calls(const model::LogFile& log) {
  std::vector<std::string> out;
  for (const auto& q : log.QSOs) out.push_back(q.Call.str());
  return out;
}

TEST(MergeTest, Key) {
  model::QSO bare;
  bare.Call = "w1aw";
  bare.Band = "20M";
  model::QSO midnight = Q("dl1äbc", 9, 0, "40M");
  model::QSO untrimmed = Q(" K1ABC ", 31, 86399, " 2m");
  EXPECT_EQ(makeQSOKey(Q("W1AW", 2, 12 * 3600 + 34 * 60 + 56)), "20240502|123456|W1AW|20m");
  EXPECT_EQ(makeQSOKey(bare), "||W1AW|20m");
  EXPECT_EQ(makeQSOKey(midnight), "20240509|000000|DL1ÄBC|40m");
  EXPECT_EQ(makeQSOKey(untrimmed), "20240531|235959| K1ABC | 2m");
}

TEST(MergeTest, Message) {
  const struct {
    int added, skipped;
    std::string_view text;
  } cases[] = {
      {0, 0, "Added 0 QSOs, skipped 0 duplicates"},
      {1, 1, "Added 1 QSO, skipped 1 duplicate"},
      {2, 1, "Added 2 QSOs, skipped 1 duplicate"},
      {1, 12, "Added 1 QSO, skipped 12 duplicates"},
  };
  for (const auto& c : cases) EXPECT_EQ(MergeMessage(c.added, c.skipped), c.text);
}

// What a merged file adds and skips, against the log and inside itself.
TEST(MergeTest, DuplicatesAgainstTheLogAndInsideTheFile) {
  model::QSO caseOnly = Q("k1bbb", 3, 3600, "20M");
  caseOnly.Mode = "SSB";
  caseOnly.Freq = "14.250000";
  caseOnly.Name = "Other";
  model::QSO noDateA, noDateB;
  noDateA.Call = noDateB.Call = "K1ZZZ";
  noDateA.Band = noDateB.Band = "40m";
  noDateB.Comment = "second copy";

  const struct {
    std::string name;
    std::vector<model::QSO> file;
    int added, skipped;
  } cases[] = {
      {"one new, one duplicate", {Q("K1NEW", 4, 60), Q("K1AAA", 1, 3600)}, 1, 1},
      {"two copies of one new QSO", {Q("K1NEW", 4, 60), Q("K1NEW", 4, 60)}, 1, 1},
      {"case, mode, frequency and name differ only", {caseOnly}, 0, 1},
      {"one second apart", {Q("K1BBB", 3, 3601)}, 1, 0},
      {"another band", {Q("K1BBB", 3, 3600, "40m")}, 1, 0},
      {"no date and time, same call and band", {noDateA, noDateB}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::LogFile log = LoadedLog();
    model::ChangeTracker tracker;
    auto file = c.file;
    const MergeCounts counts = MergeQSOs(log, tracker, std::move(file), "date", model::kSortAscending);
    EXPECT_EQ(counts.added, c.added);
    EXPECT_EQ(counts.skipped, c.skipped);
    EXPECT_EQ(counts.total, static_cast<int>(c.file.size()));
    EXPECT_EQ(log.QSOs.size(), 4u + static_cast<size_t>(c.added));
    EXPECT_EQ(log.Modified, c.added > 0);
    EXPECT_EQ(tracker.AddedCount, c.added);
    for (int row : tracker.newIndices) {
      EXPECT_EQ(log.QSOs[static_cast<size_t>(row)].OriginalIndex, -1);
      EXPECT_TRUE(log.QSOs[static_cast<size_t>(row)].Modified);
    }
  }
}

// The log's own file, written and read back by the program, adds nothing and leaves the log,
// its order (here not the date order) and the tracker as they were.
TEST(MergeTest, UnchangedFileChangesNothing) {
  model::LogFile log = LoadedLog();
  log.QSOs.MoveRow(0, 3);
  log.QSOs.MoveRow(2, 0);
  log.QSOs.Mut(1).Comment = "edited";
  model::ChangeTracker tracker;
  tracker.MarkEdited(1, LoadedLog().QSOs[1]);
  tracker.DeletedCount = 2;
  StringSink sink;
  ASSERT_TRUE(WriteADIF(sink, log).has_value());
  LogWithNotes file = ParseReaderWithNotes(sink.text, "merged_file.adi");
  ASSERT_EQ(file.Log.QSOs.size(), 4u);
  EXPECT_EQ(file.Summary.FileName, "merged_file.adi");

  const model::LogFile before = log;
  const model::ChangeTracker trackerBefore = tracker;
  const MergeCounts counts = MergeQSOs(log, tracker, file.Log.QSOs.TakeVector(), "date", model::kSortAscending);
  EXPECT_EQ(MergeMessage(counts.added, counts.skipped), "Added 0 QSOs, skipped 4 duplicates");
  EXPECT_EQ(log.QSOs, before.QSOs);
  EXPECT_FALSE(log.Modified);
  EXPECT_EQ(tracker.newIndices, trackerBefore.newIndices);
  EXPECT_EQ(tracker.editedSet, trackerBefore.editedSet);
  EXPECT_EQ(tracker.EditedCount, 1);
  EXPECT_EQ(tracker.DeletedCount, 2);
}

// After a merge into a log with one edited and one hand-added QSO, the tracker marks the merged
// QSOs and the earlier one as added and the edited one as edited, at their new positions.
TEST(MergeTest, TrackerFollowsTheRowsThroughTheSort) {
  model::LogFile log = LoadedLog();
  model::ChangeTracker tracker;
  tracker.MarkEdited(2, log.QSOs[2]);  // K1CCC
  log.QSOs.Mut(2).Comment = "edited";
  model::QSO byHand = Q("K1HND", 8, 60);
  log.QSOs.push_back(byHand);  // row 4, OriginalIndex -1
  tracker.MarkNew(4);
  tracker.DeletedCount = 1;

  std::vector<model::QSO> file = {Q("K1NEW", 2, 60), Q("K1NEX", 6, 60), Q("K1DDD", 7, 3600)};
  const MergeCounts counts = MergeQSOs(log, tracker, std::move(file), "date", model::kSortAscending);
  EXPECT_EQ(counts.added, 2);
  EXPECT_EQ(counts.skipped, 1);
  EXPECT_THAT(Calls(log), ElementsAre("K1AAA", "K1NEW", "K1BBB", "K1CCC", "K1NEX", "K1DDD", "K1HND"));
  EXPECT_THAT(tracker.newIndices, ElementsAre(1, 4, 6));
  EXPECT_THAT(tracker.editedSet, ElementsAre(3));
  EXPECT_EQ(tracker.AddedCount, 3);
  EXPECT_EQ(tracker.EditedCount, 1);
  EXPECT_EQ(tracker.DeletedCount, 1);
  EXPECT_EQ(tracker.originalQSOs.size(), 1u);
}

// A QSO added by hand with the key of a loaded QSO: one of the two carries the added mark, never
// both, and the merged QSO keeps its own.
TEST(MergeTest, HandAddedTwinOfALoadedQSOCountsOnce) {
  model::LogFile log = LoadedLog();
  model::ChangeTracker tracker;
  model::QSO twin = log.QSOs[1];
  twin.OriginalIndex = -1;
  twin.Comment = "typed again";
  log.QSOs.push_back(twin);
  tracker.MarkNew(4);

  std::vector<model::QSO> file = {Q("K1NEW", 9, 60)};
  MergeQSOs(log, tracker, std::move(file), "date", model::kSortAscending);
  EXPECT_EQ(tracker.AddedCount, 2);
  ASSERT_EQ(tracker.newIndices.size(), 2u);
  EXPECT_EQ(log.QSOs[static_cast<size_t>(*tracker.newIndices.rbegin())].Call, "K1NEW");
  EXPECT_EQ(log.QSOs[static_cast<size_t>(*tracker.newIndices.begin())].Call, "K1BBB");
}

}  // namespace
}  // namespace velt::adif
