// The open log as the log book's doors hand it out: a view for a reader under the
// shared lock, a copy for work done with no lock, and the edit a writer makes
// under the exclusive lock. The log book alone makes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/change_tracker.h"
#include "model/qso.h"

namespace velt::app {

class LogBook;

// The capacity kept for a per-row list of a log of n rows: room for a session's adds, so the
// first add after opening copies no whole list. The room's pages are touched only when used.
inline std::size_t openLogRoom(std::size_t n) { return n + n / 16 + 1024; }

// The open log while the log book's shared lock is held; valid only inside the reader.
struct OpenLogView {
  const model::LogFile& log;  // the rows (log.QSOs) and the header (path, station, team-log flag, ...)
  std::uint64_t gen = 0;      // the log's generation: a new one for each load, new log or recovery
  std::uint64_t edits = 0;    // changes of the log so far (each change counts one)
  std::uint64_t seq = 0;      // the last journal sequence number drawn
  bool orderDeferred = false;  // an edit left its row out of order: the next placed row sorts the log
  std::string_view orderField;  // the log's sort order and its direction (1 or -1)
  int orderDirection = 1;

  const model::QSOList& rows() const { return log.QSOs; }
  const std::string& path() const { return log.FilePath; }
  bool teamLog() const { return log.TeamLog; }
};

// A copy of the open log taken under the shared lock, read afterwards with no lock: the rows
// share their records with the log (a later edit clones the record it changes).
struct LogSnapshot {
  model::LogFile log;
  std::uint64_t gen = 0;
  std::uint64_t edits = 0;
};

// A tool's run of many edits of a row or a few each (the grid fill), begun and ended through the
// log book. A run that may change most of a large log writes no journal record per edit: its end
// starts a journal session holding the whole log, as a single edit of that size does.
struct BulkRun {
  bool snapshotAtEnd = false;  // the run's edits are journaled by the session its end starts
  bool changed = false;        // an edit of the run changed the log since that session
};

// How an edit reaches the rest of the program. Every row it changes, adds or removes reaches
// the crash-recovery journal before the edit returns, or, for an edit of a run whose end starts
// a session (BulkRun), when the run ends.
struct EditOptions {
  // When the log file follows a change of a log whose changes are saved as they come (a team log,
  // or the setting immediateSaveQso).
  enum class Save {
    kLater,  // the saver writes it soon after
    kNow,    // written before the edit returns, so the reply's reader finds the log saved
    kNone,   // not by the log book: the user's save, or the caller's own
  };
  Save save = Save::kLater;
  BulkRun* run = nullptr;  // the run the edit belongs to
};

// The fields of a row's journal identity (call, date, time, band) as they were before an edit.
struct EditedRowIdentity {
  int pos = 0;
  model::RowID row;
  int originalIndex = -1;
  model::FieldText call, band;
  std::optional<model::Date> date;
  std::optional<model::TimeOfDay> timeOn;
};

// What an edit of the open log may do while the exclusive lock is held. The body says what it
// changed; the log book counts the change, marks the log modified and publishes one LogChange.
class LogEdit {
 public:
  LogEdit(const LogEdit&) = delete;
  LogEdit& operator=(const LogEdit&) = delete;

  const model::LogFile& log() const { return log_; }
  // The log's sort order and its direction (1 or -1).
  std::string_view orderField() const { return sortField_; }
  int orderDirection() const { return sortOrder_; }

  // ---- rows changed where they stand (none added, removed or moved) ----
  model::QSOList& rows() { return log_.QSOs; }
  // The row at pos is about to change; before is the row as it was.
  void MarkEdited(int pos, const model::QSO& before);
  // The row at pos changed and the body already told the tracker.
  void Edited(int pos);

  // ---- the header (station, operator, sprint bonus); the rows stay as they are ----
  model::LogFile& header() {
    header_ = true;
    return log_;
  }

  // ---- the whole log: a body that adds, removes or moves rows through it says so with
  // Rewrote() and keeps the tracker in step; rows changed where they stand are named as above ----
  model::LogFile& whole() {
    // The rows as they were, sharing their records: what a rewrite changed is told from them.
    if (!before_) before_ = log_.QSOs;
    return log_;
  }
  model::ChangeTracker& tracker() { return tracker_; }
  // The body changed the rows through whole(); sorted: they are in the log's order now.
  void Rewrote(bool sorted = false);

  // Makes field and order the log's order and sorts the rows; the tracker follows them.
  void Sort(std::string field, int order);

 private:
  friend class LogBook;
  LogEdit(model::LogFile& log, model::ChangeTracker& tracker, std::string& sortField, int& sortOrder,
          bool& orderDeferred)
      : log_(log), tracker_(tracker), sortField_(sortField), sortOrder_(sortOrder), orderDeferred_(orderDeferred) {}

  bool Changed() const { return header_ || rewrote_ || sorted_ || !edited_.empty(); }

  model::LogFile& log_;
  model::ChangeTracker& tracker_;
  std::string& sortField_;
  int& sortOrder_;
  bool& orderDeferred_;
  std::vector<int> edited_;    // rows named, in the order the body named them
  std::vector<EditedRowIdentity> keysBefore_;  // of the rows named with MarkEdited, in that order
  std::optional<model::QSOList> before_;  // the rows before the body reached the whole log
  std::vector<int> sortMap_;   // of the last sort: the new position of each row
  bool header_ = false, rewrote_ = false, sorted_ = false;
};

}  // namespace velt::app
