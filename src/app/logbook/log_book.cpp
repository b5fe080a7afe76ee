#include "app/logbook/log_book.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "app/logbook/qso_hooks.h"
#include "model/sort_orders.h"

namespace velt::app {

// ---------------------------------------------------------------- LogEdit

void LogEdit::MarkEdited(int pos, const model::QSO& before) {
  tracker_.MarkEdited(pos, before);
  edited_.push_back(pos);
}

void LogEdit::Edited(int pos) { edited_.push_back(pos); }

void LogEdit::Rewrote(bool sorted) {
  rewrote_ = true;
  if (sorted) orderDeferred_ = false;
}

void LogEdit::Sort(std::string field, int order) {
  std::vector<int> map = model::SortQSOsWithIndexMap(log_.QSOs, field, order);
  tracker_.RemapAfterSort(map);
  if (sorted_) {
    // A second sort in one edit: the change tells where each row of the log before the edit went.
    for (int& to : sortMap_) to = map[static_cast<std::size_t>(to)];
  } else {
    sortMap_ = std::move(map);
  }
  sortField_ = std::move(field);
  sortOrder_ = order;
  orderDeferred_ = false;
  sorted_ = true;
}

// ---------------------------------------------------------------- LogBook

LogBook::LogBook() : logFile_(model::NewLogFile()) {}

model::RowID LogBook::NewRowID() {
  std::uint32_t id = nextRowID_.fetch_add(1) + 1;
  if (id == 0) id = nextRowID_.fetch_add(1) + 1;  // after four billion ids; 0 stands for none
  return model::RowID{id};
}

// A row without an id came into the open log in the edit that holds the lock now, so nobody
// else can read it yet.
void LogBook::giveRowIDsLocked(const std::vector<int>& rows) {
  auto& qsos = logFile_.QSOs;
  for (int r : rows)
    if (qsos[static_cast<std::size_t>(r)].Row.value == 0) qsos.SetRowID(static_cast<std::size_t>(r), NewRowID());
}

void LogBook::giveRowIDsLocked() {
  auto& qsos = logFile_.QSOs;
  for (std::size_t i = 0; i < qsos.size(); ++i)
    if (qsos[i].Row.value == 0) qsos.SetRowID(i, NewRowID());
}

int LogBook::findRowLocked(int index, std::uint32_t rowId) const {
  const auto& qsos = logFile_.QSOs;
  const int n = static_cast<int>(qsos.size());
  if (rowId == 0) return index;
  if (index >= 0 && index < n && qsos[static_cast<std::size_t>(index)].Row.value == rowId) return index;
  // Rows came in before it, or the log was sorted: the row is elsewhere, or gone.
  for (int i = 0; i < n; ++i)
    if (qsos[static_cast<std::size_t>(i)].Row.value == rowId) return i;
  return -1;
}

OpenLogView LogBook::ViewLocked() const {
  return OpenLogView{logFile_, logGen_.load(), logEdits_, journalSeq_.load(), logOrderDeferred_, sortField_, sortOrder_};
}

std::string LogBook::GetFilePath() const {
  util::ReaderLock lk(logMu_);
  return logFile_.FilePath;
}

int LogBook::currentQSOCount() const {
  util::ReaderLock lk(logMu_);
  return static_cast<int>(logFile_.QSOs.size());
}

LogSnapshot LogBook::Snapshot() const {
  util::ReaderLock lk(logMu_);
  return LogSnapshot{logFile_, logGen_.load(), logEdits_};
}

bool LogBook::Edit(const std::function<void(LogEdit&)>& body, EditOptions opts) {
  LogChange change;
  change.saveWanted = opts.saveWanted;
  std::vector<model::QSO> journalled;
  std::uint64_t firstSeq = 0;
  {
    util::WriterLock lk(logMu_);
    util::MutexLock ck(changesMu_);
    LogEdit e(logFile_, changes_, sortField_, sortOrder_, logOrderDeferred_);
    body(e);
    if (!e.Changed()) return false;
    // Rows that came in (a merge, team records, restored QSOs) or were put in place get their ids.
    if (e.rewrote_) giveRowIDsLocked();
    else giveRowIDsLocked(e.edited_);
    change.edits = ++logEdits_;
    if (e.header_ || !e.edited_.empty()) logFile_.Modified = true;
    if (opts.journal && !e.edited_.empty()) {
      journalled.reserve(e.edited_.size());
      for (int r : e.edited_) journalled.push_back(logFile_.QSOs[static_cast<std::size_t>(r)]);
      firstSeq = journalSeq_.fetch_add(journalled.size()) + 1;
      change.seq = firstSeq + journalled.size() - 1;
    }
    if (e.rewrote_ || (e.sorted_ && !e.edited_.empty())) {
      change.kind = LogChange::Kind::kRewritten;
    } else if (e.sorted_) {
      change.kind = LogChange::Kind::kSorted;
      change.rows = std::move(e.sortMap_);
    } else {
      change.kind = LogChange::Kind::kEdited;
      change.rows = std::move(e.edited_);
      std::sort(change.rows.begin(), change.rows.end());
      change.rows.erase(std::unique(change.rows.begin(), change.rows.end()), change.rows.end());
    }
    change.logGen = logGen_.load();
    change.qsoCount = static_cast<int>(logFile_.QSOs.size());
  }
  // The edits reach the journal like single edits, so a crash before the next save keeps them.
  for (std::size_t k = 0; k < journalled.size(); ++k) appendToJournal(journalled[k], "update", firstSeq + k, change.logGen);
  logChanges.Publish(change);
  return true;
}

LogBook::Replaced LogBook::Replace(model::LogFile log, ReplaceOptions opts) {
  Replaced out;
  LogChange change;
  change.kind = LogChange::Kind::kReplaced;
  change.saveWanted = false;
  change.qsoCount = static_cast<int>(log.QSOs.size());
  // Room for the session's adds, so the first add after opening does not copy the whole list;
  // the pages of the room are touched only when used.
  if (const std::size_t room = openLogRoom(log.QSOs.size()); log.QSOs.capacity() < room) log.QSOs.reserve(room);
  // Every row of another log is a new row to the windows, even one read again from the same file.
  for (std::size_t i = 0; i < log.QSOs.size(); ++i) log.QSOs.SetRowID(i, NewRowID());
  {
    util::WriterLock lk(logMu_);
    change.edits = ++logEdits_;
    out.old = std::exchange(logFile_, std::move(log));
    out.gen = ++logGen_;
    if (!opts.keepOrder) {
      sortField_ = "date";
      sortOrder_ = 1;
    }
    logOrderDeferred_ = false;
    util::MutexLock ck(changesMu_);
    changes_.Reset();
    if (opts.allNew) changes_.AddedCount = change.qsoCount;
  }
  change.logGen = out.gen;
  logChanges.Publish(change);
  return out;
}

void LogBook::RecordSaved(std::uint64_t gen, std::uint64_t edits, const std::string& viewPath, const std::string& path,
                          std::chrono::system_clock::time_point modTime) {
  util::WriterLock lk(logMu_);
  // Only the log that was written takes the file; changes made while it was written stay
  // unsaved (the change that made them asks for the next save).
  if (logGen_.load() != gen || logFile_.FilePath != viewPath) return;
  logFile_.FilePath = path;
  logFile_.FileModTime = modTime;
  if (logEdits_ != edits) return;
  logFile_.Modified = false;
  auto& rows = logFile_.QSOs;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].Modified) rows.Mut(i).Modified = false;
  util::MutexLock ck(changesMu_);
  changes_.Reset();
}

bool LogBook::DetachFile(const std::string& path) {
  util::WriterLock lk(logMu_);
  if (logFile_.FilePath != path) return false;
  logFile_.FilePath.clear();
  logFile_.FileModTime = {};
  return true;
}

LogBook::PendingChanges LogBook::Changes() const {
  util::ReaderLock lk(logMu_);
  util::MutexLock ck(changesMu_);
  return PendingChanges{changes_.AddedCount, changes_.EditedCount, changes_.DeletedCount, logFile_.Modified};
}

bool LogBook::isTeamLogLocked(const std::string& teamLogPath) const {
  if (teamLogPath.empty() || logFile_.FilePath.empty()) return false;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(logFile_.FilePath, ec);
  return (ec ? logFile_.FilePath : abs.lexically_normal().string()) == teamLogPath;
}

std::expected<void, std::string> LogBook::appendToJournal(const model::QSO& q, const std::string& op,
                                                         std::uint64_t seq, std::uint64_t gen) const {
  if (journalSink) journalSink(q, op, seq);
  if (!deps_.appendJournal) return {};
  return deps_.appendJournal(q, op, seq, gen);
}

int LogBook::AddRestoredQSOs(std::vector<model::QSO> qsos) {
  int added = 0;
  Edit(
      [&](LogEdit& e) {
        model::LogFile& log = e.whole();
        auto& rows = log.QSOs;
        std::unordered_set<std::string> keys;
        keys.reserve(rows.size() + qsos.size());
        for (const auto& q : rows) keys.insert(qsoKey(q));
        for (auto& q : qsos) {
          std::string key = qsoKey(q);
          if (keys.contains(key)) continue;
          q.Modified = true;
          q.OriginalIndex = -1;
          e.tracker().MarkNew(static_cast<int>(rows.size()));
          rows.push_back(std::move(q));
          keys.insert(std::move(key));
          ++added;
        }
        if (added == 0) return;
        log.Modified = true;
        e.Rewrote();
        e.Sort(std::string(e.orderField()), e.orderDirection());
      },
      // Restored QSOs wait for the user's save, as a revert does.
      EditOptions{.journal = false, .saveWanted = false});
  return added;
}

std::uint64_t LogBook::InstallRecoveredLog(model::LogFile log) {
  {
    // Every row is new to the open log: marked before the log is installed.
    std::vector<model::QSO> rows = log.QSOs.ToVector();
    for (auto& q : rows) q.Modified = true;
    log.QSOs = model::QSOList(std::move(rows));
  }
  log.Modified = true;
  return Replace(std::move(log), ReplaceOptions{.keepOrder = false, .allNew = true}).gen;
  // the old log is freed on the way out, outside the lock
}

}  // namespace velt::app
