/*
 * Checks the record of unsaved row changes: which row positions are new or edited, how many were
 * added, edited or deleted, and the first copy of each edited row. Positions shift when rows are
 * removed or sorted, while the copies are keyed by OriginalIndex and stay put. Several tests
 * therefore give a row different numbers for the two, so that mixing them up would show.
 */
#include <gtest/gtest.h>

#include "model/change_tracker.h"

namespace velt::model {
namespace {

// An originalIndex of -1 stands for a row that did not come from the file and so has no original
// to keep.
QSO FromFile(int originalIndex, const char* call) {
  QSO q;
  q.OriginalIndex = originalIndex;
  q.Call = call;
  return q;
}

TEST(ChangeTracker, MarkEditedKeepsFirstCopyAndLeavesNewRowsAlone) {
  ChangeTracker t = NewChangeTracker();
  t.MarkNew(5);
  t.MarkEdited(5, FromFile(-1, "NEW"));
  EXPECT_EQ(t.EditedCount, 0);
  EXPECT_TRUE(t.editedSet.empty());

  // The row sits at position 2 but has index 7 in the file, and the copy is stored under 7. The
  // second edit must not replace it, or the state before the first edit would be lost.
  t.MarkEdited(2, FromFile(7, "FIRST"));
  t.MarkEdited(2, FromFile(7, "SECOND"));
  EXPECT_EQ(t.EditedCount, 1);
  EXPECT_EQ(t.originalQSOs.at(7).Call, "FIRST");

  // A row created this session (kept after a save) is counted but gets no copy.
  t.MarkEdited(3, FromFile(-1, "SESSION"));
  EXPECT_EQ(t.EditedCount, 2);
  EXPECT_EQ(t.originalQSOs.size(), 1u);
}

TEST(ChangeTracker, ForgetRemovedShiftsPositionsAndKeepsCopy) {
  ChangeTracker t;
  t.MarkNew(1);
  t.MarkNew(6);
  t.MarkEdited(3, FromFile(0, "A"));
  t.MarkEdited(8, FromFile(4, "B"));

  // Positions above 3 move down by one: new row 6 becomes 5 and edited row 8 becomes 7, while 1
  // stays. The removed row's copy remains under its index 0.
  t.ForgetRemoved(3);  // an edited old row
  EXPECT_EQ(t.DeletedCount, 1);
  EXPECT_EQ(t.EditedCount, 1);
  EXPECT_EQ(t.newIndices, (std::set<int>{1, 5}));
  EXPECT_EQ(t.editedSet, (std::set<int>{7}));
  EXPECT_TRUE(t.originalQSOs.contains(0));

  // New row 5 becomes 4 and edited row 7 becomes 6.
  t.ForgetRemoved(1);  // a new row: forgotten, not counted as deleted
  EXPECT_EQ(t.AddedCount, 1);
  EXPECT_EQ(t.DeletedCount, 1);
  EXPECT_EQ(t.newIndices, (std::set<int>{4}));
  EXPECT_EQ(t.editedSet, (std::set<int>{6}));

  t.ForgetRemoved(0);  // an unchanged old row
  EXPECT_EQ(t.DeletedCount, 2);
  EXPECT_EQ(t.newIndices, (std::set<int>{3}));
}

TEST(ChangeTracker, RemapFollowsMapAndDropsOutsidePositions) {
  ChangeTracker t;
  t.MarkNew(0);
  t.MarkNew(9);  // outside a map of 3 entries
  t.MarkEdited(1, FromFile(1, "A"));
  t.MarkEdited(2, FromFile(2, "B"));
  t.DeletedCount = 4;

  // The map is indexed by old position and gives the new one: 0 goes to 2, 1 to 0 and 2 to 1.
  // Position 9 has no entry and is dropped, which takes AddedCount from 2 to 1. DeletedCount
  // stays, since deleted rows have no position to map.
  t.RemapAfterSort({2, 0, 1});
  EXPECT_EQ(t.newIndices, (std::set<int>{2}));
  EXPECT_EQ(t.editedSet, (std::set<int>{0, 1}));
  EXPECT_EQ(t.AddedCount, 1);
  EXPECT_EQ(t.EditedCount, 2);
  EXPECT_EQ(t.DeletedCount, 4);
  EXPECT_EQ(t.originalQSOs.size(), 2u);
}

TEST(ChangeTracker, RemapNeverPutsAPositionInBothSets) {
  ChangeTracker t;
  // The sets are filled directly, past the Mark methods. Positions 0 and 1 both map to 3, where
  // the new mark wins and the edited one is dropped.
  t.newIndices = {0};
  t.editedSet = {1};
  t.RemapAfterSort({3, 3, 0, 1});  // a malformed map sending both to 3
  EXPECT_EQ(t.newIndices, (std::set<int>{3}));
  EXPECT_TRUE(t.editedSet.empty());
  EXPECT_EQ(t.EditedCount, 0);
}

TEST(ChangeTracker, ResetEmptiesEverything) {
  ChangeTracker t;
  t.MarkNew(0);
  t.MarkEdited(1, FromFile(3, "A"));
  t.ForgetRemoved(2);
  t.Reset();
  EXPECT_EQ(t.AddedCount, 0);
  EXPECT_EQ(t.EditedCount, 0);
  EXPECT_EQ(t.DeletedCount, 0);
  EXPECT_TRUE(t.newIndices.empty());
  EXPECT_TRUE(t.editedSet.empty());
  EXPECT_TRUE(t.originalQSOs.empty());
}

}  // namespace
}  // namespace velt::model
