// Merging the QSOs of another ADIF file into the open log: the key that tells two QSOs apart,
// the duplicate test against the log and inside the merged file, the rebuild of the change
// tracker after the re-sort, and the message the windows show.
//
// It lives with the reader because it works on what the reader hands back and knows nothing of
// the running program; the application takes the locks and calls it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "model/change_tracker.h"
#include "model/qso.h"

namespace velt::adif {

// The merge key: the date as YYYYMMDD, the time on as HHMMSS (each empty when unset), the call
// upper-cased and the band lower-cased, joined by "|". Nothing is trimmed and no other field
// takes part: QSOs that differ only in mode, frequency or the case of the call are duplicates.
std::string makeQSOKey(const model::QSO& qso);

// "Added 1 QSO, skipped 2 duplicates": each count with its noun, singular only for 1.
std::string MergeMessage(int added, int skipped);

struct MergeCounts {
  int added = 0;
  int skipped = 0;
  int total = 0;  // QSOs in the merged file
};

// One merge, in the steps the application runs while it holds the open log's write lock
// throughout and the tracker's lock in ReadTracker and RebuildTracker only:
//
//   LogMerger m(log, incoming.size());   // keys of the open log
//   m.ReadTracker(log, tracker);         // under the tracker's lock
//   counts = m.Append(log, std::move(incoming));
//   if (counts.added > 0) { sort log.QSOs in the current order; m.RebuildTracker(log, tracker); }
//
// When nothing was added, the log, its order and the tracker are left as they were.
class LogMerger {
 public:
  // Sizes the key table for both logs and fills it with the open log's keys.
  LogMerger(const model::LogFile& log, size_t incoming);

  // Remembers which rows the tracker holds as edited (by OriginalIndex) and how many of its new
  // rows carry each key. Positions outside the log are ignored.
  void ReadTracker(const model::LogFile& log, const model::ChangeTracker& tracker);

  // Appends each QSO of the merged file, in file order, whose key is not yet in the log (so a
  // second copy in the same file is skipped too): marked modified, OriginalIndex -1. Sets the
  // log's Modified flag when one was added.
  MergeCounts Append(model::LogFile& log, std::vector<model::QSO>&& incoming);

  // After the re-sort: new-row and edited-row sets and their counts rebuilt from scratch, row by
  // row in the new order. A row read from the file whose original was edited is edited;
  // otherwise a row whose key still has new rows to place is new (the first rows of a key in the
  // new order take its marks). The deleted count and the saved originals stay.
  void RebuildTracker(const model::LogFile& log, model::ChangeTracker& tracker);

 private:
  struct Rows {
    int inLog = 0;  // rows of the open log with this key
    int added = 0;  // of all rows with this key, how many count as added
  };
  // The entry of the QSO's key; inserted (zero counts) when missing if insert is set, else null.
  Rows* entry(const model::QSO& qso, bool insert, bool* inserted = nullptr);

  // Every key of the log and the merged file. The key texts live in arena_, so the table holds
  // no allocation of its own per key.
  boost::unordered_flat_map<std::string_view, Rows> keys_;
  std::vector<std::unique_ptr<char[]>> arena_;
  char* arenaPos_ = nullptr;
  size_t arenaLeft_ = 0;
  std::string scratch_;
  std::unordered_set<int> editedOriginals_;
  long long pendingNew_ = 0;  // sum of the added counts
  // Whether a row read from the file can take an added mark: only when a new row shares its key
  // with another row of the log, or is itself a row read from the file. Otherwise the rebuild
  // looks up the keys of the rows added since loading only.
  bool loadedRowsMayBeNew_ = false;
};

// The whole merge for a caller that holds both locks: the steps above, the log re-sorted by the
// named order when something was added.
MergeCounts MergeQSOs(model::LogFile& log, model::ChangeTracker& tracker,
                      std::vector<model::QSO>&& incoming, std::string_view orderField, int orderDirection);

}  // namespace velt::adif
