// What changed in the open log since it was last loaded, saved, closed or recovered.
//
// Row positions refer to the current order of the open log's QSOs. The tracker has no lock of
// its own: its owner, the log book, guards it (under the open log's lock held for writing).
#pragma once

#include <map>
#include <set>
#include <vector>

#include "model/qso.h"

namespace velt::model {

struct ChangeTracker {
  int AddedCount = 0;
  int EditedCount = 0;
  int DeletedCount = 0;
  std::set<int> newIndices;  // current positions of rows added since the last reset
  std::set<int> editedSet;   // current positions of old rows changed since the last reset
  // For each changed row read from a file: the row before its first change, by OriginalIndex.
  std::map<int, QSO> originalQSOs;

  // Every count 0, both sets and the copies empty.
  void Reset();

  // A row was added at this position.
  void MarkNew(int pos);

  // The row at pos is about to change; before is the row as it was. A new row stays new, and
  // only the first copy of a row read from a file is kept.
  void MarkEdited(int pos, const QSO& before);

  // The row at pos was removed from the log: a new row is forgotten, an old one counts as
  // deleted (its copy stays). Positions above it move down by one.
  void ForgetRemoved(int pos);

  // Positions above pos move down by one in both sets.
  void ShiftDownAbove(int pos);

  // Carries both sets through a re-sort (entry i of the map = new position of the row that was
  // at i). Positions outside the map are dropped; the two counts follow the set sizes.
  void RemapAfterSort(const std::vector<int>& oldToNew);
};

inline ChangeTracker NewChangeTracker() { return ChangeTracker{}; }

}  // namespace velt::model
