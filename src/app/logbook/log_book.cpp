#include "app/logbook/log_book.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <unordered_set>

#include "app/logbook/qso_hooks.h"
#include "model/sort_orders.h"

namespace velt::app {

// ---------------------------------------------------------------- LogEdit

void LogEdit::MarkEdited(int pos, const model::QSO& before) {
  tracker_.MarkEdited(pos, before);
  edited_.push_back(pos);
  keysBefore_.push_back(
      EditedRowIdentity{pos, before.Row, before.OriginalIndex, before.Call, before.Band, before.Date, before.TimeOn});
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

namespace {

// The id before this run's first. A window left open from an earlier run may still name that
// run's rows by their ids (its changes are refused before they reach the log book), so the ids of
// one run should name no row of the next: each run starts at a random point below 2^30. Two runs'
// ids meet only when their starts lie closer than the ids they gave; for runs of 10,000 QSOs each
// that is one pair of runs in about 50,000. Ids stay below 2^31 for readers that take them as int.
std::uint32_t RowIDsStartAfter() { return static_cast<std::uint32_t>(std::random_device{}() % (1u << 30)); }

}  // namespace

LogBook::LogBook() : logFile_(model::NewLogFile()), nextRowID_(RowIDsStartAfter()) {}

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
  if (rowId == 0) return index;
  // Rows may have come in before it, or the log was sorted: the row is elsewhere, or gone.
  auto at = model::FindRow(logFile_.QSOs, rowId, index >= 0 ? static_cast<std::size_t>(index) : model::QSORange::npos);
  return at ? static_cast<int>(*at) : -1;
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

namespace {

// A record that names a QSO by its journal identity and its row alone: a "delete" needs no more.
model::QSO IdentityOnly(model::RowID row, int originalIndex, const model::FieldText& call, const model::FieldText& band,
                        const std::optional<model::Date>& date, const std::optional<model::TimeOfDay>& timeOn) {
  model::QSO q;
  q.Row = row;
  q.OriginalIndex = originalIndex;
  q.Call = call;
  q.Band = band;
  q.Date = date;
  q.TimeOn = timeOn;
  return q;
}

bool SameIdentity(const model::QSO& a, const model::QSO& b) {
  return a.Call == b.Call && a.Band == b.Band && a.Date == b.Date && a.TimeOn == b.TimeOn;
}

// The records of rows changed where they stand: an "update" of each, after a "delete" of the
// identity it had when the change gave it another one. Deletions go first, so that two rows
// that swap identities both survive a replay.
std::vector<JournalRecord> NamedRowRecords(const model::QSOList& rows, std::vector<int> named,
                                           const std::vector<EditedRowIdentity>& before) {
  std::vector<JournalRecord> out;
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  std::vector<bool> seen(rows.size(), false);
  for (const auto& k : before) {
    const auto pos = static_cast<std::size_t>(k.pos);
    if (pos >= rows.size() || seen[pos]) continue;
    seen[pos] = true;  // the first is the row as it was before the edit
    model::QSO was = IdentityOnly(k.row, k.originalIndex, k.call, k.band, k.date, k.timeOn);
    if (!SameIdentity(was, rows[pos])) out.push_back(JournalRecord{std::move(was), "delete", 0, -1});
  }
  out.reserve(out.size() + named.size());
  for (int r : named) out.push_back(JournalRecord{rows[static_cast<std::size_t>(r)], "update", 0, r});
  return out;
}

// The records of a rewrite, told from the rows before it: a row whose record none of those had
// was added (it has no id yet) or changed (its id was there), and a record of before that no
// row holds any more was removed. Deletions first, as above.
std::vector<JournalRecord> RewriteRecords(const model::QSOList& before, const model::QSOList& after) {
  std::vector<const model::QSO*> was, now;
  was.reserve(before.size());
  now.reserve(after.size());
  for (const auto& q : before) was.push_back(&q);
  for (const auto& q : after) now.push_back(&q);
  std::sort(was.begin(), was.end());
  std::sort(now.begin(), now.end());
  std::vector<const model::QSO*> goneRecords;
  std::set_difference(was.begin(), was.end(), now.begin(), now.end(), std::back_inserter(goneRecords));
  // By row id; a changed row keeps its id.
  std::vector<std::pair<std::uint32_t, const model::QSO*>> gone;
  gone.reserve(goneRecords.size());
  for (const model::QSO* q : goneRecords) gone.emplace_back(q->Row.value, q);
  std::sort(gone.begin(), gone.end());
  std::vector<bool> replaced(gone.size(), false);

  std::vector<JournalRecord> deletes, puts;
  for (std::size_t pos = 0; pos < after.size(); ++pos) {
    const model::QSO& q = after[pos];
    if (std::binary_search(was.begin(), was.end(), &q)) continue;
    if (q.Row.value == 0) {
      puts.push_back(JournalRecord{q, "add", 0, static_cast<int>(pos)});
      continue;
    }
    auto it = std::lower_bound(gone.begin(), gone.end(), std::pair<std::uint32_t, const model::QSO*>{q.Row.value, nullptr});
    if (it != gone.end() && it->first == q.Row.value) {
      replaced[static_cast<std::size_t>(it - gone.begin())] = true;
      const model::QSO& old = *it->second;
      if (!SameIdentity(old, q))
        deletes.push_back(
            JournalRecord{IdentityOnly(old.Row, old.OriginalIndex, old.Call, old.Band, old.Date, old.TimeOn), "delete", 0, -1});
    }
    puts.push_back(JournalRecord{q, "update", 0, static_cast<int>(pos)});
  }
  for (std::size_t i = 0; i < gone.size(); ++i) {
    if (replaced[i]) continue;
    const model::QSO& old = *gone[i].second;
    deletes.push_back(
        JournalRecord{IdentityOnly(old.Row, old.OriginalIndex, old.Call, old.Band, old.Date, old.TimeOn), "delete", 0, -1});
  }
  deletes.reserve(deletes.size() + puts.size());
  for (auto& r : puts) deletes.push_back(std::move(r));
  return deletes;
}

}  // namespace

model::Kept LogBook::Edit(const std::function<void(LogEdit&)>& body, EditOptions opts) {
  using How = model::Kept::How;
  LogChange change;
  change.saveWanted = opts.save == EditOptions::Save::kLater;
  std::vector<JournalRecord> records;
  bool freshSession = false;
  {
    util::WriterLock lk(logMu_);
    util::MutexLock ck(changesMu_);
    LogEdit e(logFile_, changes_, sortField_, sortOrder_, logOrderDeferred_);
    body(e);
    if (!e.Changed()) return {};
    // What the edit did to the rows reaches the journal: told before the rows that came in get
    // their ids. A rewrite that did not go through whole() cannot be told row by row: a new
    // session's snapshot holds it.
    const bool runJournals = opts.run && opts.run->snapshotAtEnd;
    if (runJournals) {
      opts.run->changed = true;  // the session the run's end starts holds these rows
    } else if (e.rewrote_) {
      if (e.before_) records = RewriteRecords(*e.before_, logFile_.QSOs);
      else freshSession = true;
    } else if (!e.edited_.empty()) {
      records = NamedRowRecords(logFile_.QSOs, e.edited_, e.keysBefore_);
    }
    e.before_.reset();  // the rows' records are the log's alone again
    // Rows that came in (a merge, team records, restored QSOs) or were put in place get their ids,
    // and their records with them: the journal names a row by its id.
    if (e.rewrote_) giveRowIDsLocked();
    else giveRowIDsLocked(e.edited_);
    for (auto& r : records)
      if (r.pos >= 0 && r.qso.Row.value == 0) r.qso.Row = logFile_.QSOs[static_cast<std::size_t>(r.pos)].Row;
    change.edits = ++logEdits_;
    if (e.header_ || !e.edited_.empty()) logFile_.Modified = true;
    // A change of most of a large log costs less as a new session's snapshot than as a record per row.
    if (records.size() >= kSnapshotInsteadOfRecords && records.size() * 2 >= logFile_.QSOs.size()) {
      records.clear();
      freshSession = true;
    }
    if (!records.empty()) {
      const std::uint64_t first = journalSeq_.fetch_add(records.size()) + 1;
      for (std::size_t k = 0; k < records.size(); ++k) records[k].seq = first + k;
      change.seq = records.back().seq;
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
  std::expected<void, std::string> journaled;
  How how = How::kJournal;
  if (opts.run && opts.run->snapshotAtEnd) {
    how = How::kRunEnd;
  } else if (freshSession) {
    if (deps_.startJournalSession) journaled = deps_.startJournalSession();
  } else if (!records.empty()) {
    journaled = appendAllToJournal(records, change.logGen);
  } else {
    how = How::kNoRecord;  // an order or the header: the journal keeps no record of them
  }
  records.clear();
  logChanges.Publish(change);
  // A journal that failed is the save's to make up for (keep); one that held the change leaves it
  // to the caller's choice.
  if (journaled && opts.save == EditOptions::Save::kNow && deps_.saveNowIfImmediate) deps_.saveNowIfImmediate();
  // As with a single change: the rows stand, and are acknowledged once a file holds them.
  return keep(model::Kept::What::kRows, journaled, how);
}

model::Kept LogBook::keep(model::Kept::What what, const std::expected<void, std::string>& journaled,
                          model::Kept::How how) const {
  if (journaled) return model::Kept(what, how);
  if (deps_.saveNowIfImmediate && deps_.saveNowIfImmediate()) return model::Kept(what, model::Kept::How::kSaved);
  return model::Kept(what, model::Kept::How::kNotKept, journaled.error());
}

BulkRun LogBook::BeginBulkRun(std::size_t plannedRows) {
  BulkRun run;
  const std::size_t rows = currentQSOCount();
  run.snapshotAtEnd = plannedRows >= kSnapshotInsteadOfRecords && plannedRows * 2 >= rows;
  if (run.snapshotAtEnd && deps_.changesUnrecorded) deps_.changesUnrecorded();
  return run;
}

model::Kept LogBook::EndBulkRun(BulkRun& run) {
  if (!run.snapshotAtEnd || !run.changed) return {};
  run.changed = false;
  std::expected<void, std::string> journaled;
  if (deps_.startJournalSession) journaled = deps_.startJournalSession();
  return keep(model::Kept::What::kRows, journaled);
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
  logFile_.ReadBytes.reset();  // the file holds the bytes written now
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
  logFile_.ReadBytes.reset();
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

std::expected<void, std::string> LogBook::appendAllToJournal(const std::vector<JournalRecord>& records,
                                                            std::uint64_t gen) const {
  if (journalSink)
    for (const auto& r : records) journalSink(r.qso, r.op, r.seq);
  if (!deps_.appendJournalAll) return {};
  return deps_.appendJournalAll(records, gen);
}

LogBook::Restored LogBook::AddRestoredQSOs(std::vector<model::QSO> qsos,
                                           const std::unordered_map<std::string, int>& openCounts) {
  int added = 0;
  model::Kept kept = Edit(
      [&](LogEdit& e) {
        model::LogFile& log = e.whole();
        auto& rows = log.QSOs;
        // Of each identity restored: how many more QSOs the log holds than when they were found
        // missing (those came back another way), each taking one restored QSO's place.
        std::unordered_map<std::string, int> arrived;
        for (const auto& q : qsos) arrived.emplace(qsoKey(q), 0);
        for (const auto& q : rows)
          if (auto it = arrived.find(qsoKey(q)); it != arrived.end()) ++it->second;
        for (auto& [key, n] : arrived) {
          auto had = openCounts.find(key);
          n = had == openCounts.end() ? (n > 0 ? static_cast<int>(qsos.size()) : 0) : n - had->second;
        }
        for (auto& q : qsos) {
          const std::string key = qsoKey(q);
          if (int& n = arrived[key]; n > 0) {
            --n;
            continue;
          }
          q.Modified = true;
          q.OriginalIndex = -1;
          e.tracker().MarkNew(static_cast<int>(rows.size()));
          rows.push_back(std::move(q));
          ++added;
        }
        if (added == 0) return;
        log.Modified = true;
        e.Rewrote();
        e.Sort(std::string(e.orderField()), e.orderDirection());
      });
  return Restored{added, std::move(kept)};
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
