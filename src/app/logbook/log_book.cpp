#include "app/logbook/log_book.h"

#include <unordered_set>

#include "app/logbook/qso_hooks.h"
#include "model/sort_orders.h"

namespace velt::app {

LogBook::LogBook() : logFile(model::NewLogFile()) {}

std::string LogBook::GetFilePath() const {
  util::ReaderLock lk(logMu);
  return logFile.FilePath;
}

int LogBook::currentQSOCount() const {
  util::ReaderLock lk(logMu);
  return static_cast<int>(logFile.QSOs.size());
}

std::expected<void, std::string> LogBook::appendToJournal(const model::QSO& q, const std::string& op,
                                                         std::uint64_t seq, std::uint64_t gen) const {
  if (journalSink) journalSink(q, op, seq);
  if (!deps_.appendJournal) return {};
  return deps_.appendJournal(q, op, seq, gen);
}

int LogBook::AddRestoredQSOs(std::vector<model::QSO> qsos) {
  util::WriterLock lk(logMu);
  ++logEdits;
  auto& rows = logFile.QSOs;
  std::unordered_set<std::string> keys;
  keys.reserve(rows.size() + qsos.size());
  for (const auto& q : rows) keys.insert(qsoKey(q));
  std::vector<int> added;
  for (auto& q : qsos) {
    std::string key = qsoKey(q);
    if (keys.contains(key)) continue;
    q.Modified = true;
    q.OriginalIndex = -1;
    added.push_back(static_cast<int>(rows.size()));
    rows.push_back(std::move(q));
    keys.insert(std::move(key));
  }
  if (!added.empty()) {
    logFile.Modified = true;
    {
      util::MutexLock ck(changesMu);
      for (int r : added) changes.MarkNew(r);
    }
    auto map = model::SortQSOsWithIndexMap(rows, sortField, sortOrder);
    remapChangeTrackerAfterSortLocked(map);
  }
  return static_cast<int>(added.size());
}

std::uint64_t LogBook::InstallRecoveredLog(model::LogFile log) {
  const int count = static_cast<int>(log.QSOs.size());
  {
    // Every row is new to the open log: marked before the log is installed.
    std::vector<model::QSO> rows = log.QSOs.ToVector();
    for (auto& q : rows) q.Modified = true;
    log.QSOs = model::QSOList(std::move(rows));
  }
  log.Modified = true;
  std::uint64_t gen = 0;
  model::LogFile old;
  {
    util::WriterLock lk(logMu);
    ++logEdits;
    old = std::exchange(logFile, std::move(log));
    gen = ++logGen;
    sortField = "date";
    sortOrder = 1;
    logOrderDeferred = false;
    util::MutexLock ck(changesMu);
    changes.Reset();
    changes.AddedCount = count;
  }
  return gen;  // the old log is freed here, outside the lock
}

}  // namespace velt::app
