/*
 * Tracks added, edited and deleted rows by position, so removals and sorts of the log must be
 * passed on here or the sets name the wrong rows. Editing a new row leaves it counted as added,
 * and removing it adds nothing to the deleted count.
 */
#include "model/change_tracker.h"

namespace velt::model {

void ChangeTracker::Reset() {
  AddedCount = 0;
  EditedCount = 0;
  DeletedCount = 0;
  newIndices.clear();
  editedSet.clear();
  originalQSOs.clear();
}

void ChangeTracker::MarkNew(int pos) {
  if (newIndices.insert(pos).second) ++AddedCount;
}

void ChangeTracker::MarkEdited(int pos, const QSO& before) {
  if (newIndices.contains(pos) || editedSet.contains(pos)) return;
  // A negative OriginalIndex gives no key for a copy, but the edit still counts.
  if (before.OriginalIndex >= 0) originalQSOs.try_emplace(before.OriginalIndex, before);
  editedSet.insert(pos);
  ++EditedCount;
}

void ChangeTracker::ForgetRemoved(int pos) {
  if (newIndices.erase(pos) > 0) {
    --AddedCount;
  } else {
    ++DeletedCount;
    if (editedSet.erase(pos) > 0) --EditedCount;
  }
  // The erase comes first: with pos 4 still in {4, 5}, the shift would merge both into 4.
  ShiftDownAbove(pos);
}

void ChangeTracker::ShiftDownAbove(int pos) {
  auto shift = [pos](std::set<int>& s) {
    std::set<int> out;
    for (int p : s) out.insert(p > pos ? p - 1 : p);
    s.swap(out);
  };
  shift(newIndices);
  shift(editedSet);
}

void ChangeTracker::RemapAfterSort(const std::vector<int>& oldToNew) {
  const int n = static_cast<int>(oldToNew.size());
  std::set<int> newNew;
  for (int p : newIndices)
    if (p >= 0 && p < n) newNew.insert(oldToNew[p]);
  std::set<int> newEdited;
  for (int p : editedSet)
    if (p >= 0 && p < n && !newNew.contains(oldToNew[p])) newEdited.insert(oldToNew[p]);
  newIndices.swap(newNew);
  editedSet.swap(newEdited);
  AddedCount = static_cast<int>(newIndices.size());
  EditedCount = static_cast<int>(editedSet.size());
}

}  // namespace velt::model
