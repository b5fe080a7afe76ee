// Adding, editing, deleting and reverting single QSOs of the open log.
//
// The log is kept in its current order after every change. A changed or new
// row is moved to its place by binary search (the rest of the log is already
// in order), so a change costs O(log n) comparisons plus the rows it moves,
// not a sort of the whole log. After an edit that deferred its sort the order
// is not trusted and the next change sorts the whole log once.
#include <algorithm>
#include <set>

#include "app/logbook/log_book.h"
#include "app/logbook/qso_hooks.h"
#include "model/fields.h"
#include "model/sort_orders.h"
#include "model/text.h"

namespace velt::app {

namespace {

// True when `probe` goes before `x` in the order; an equal probe goes after.
// The comparison is the sort itself, applied to the pair.
bool SortsBefore(const model::QSO& probe, const model::QSO& x, std::string_view field, int order) {
  std::vector<model::QSO> pair;
  pair.reserve(2);
  pair.push_back(x);
  pair.push_back(probe);
  return model::SortQSOsWithIndexMap(pair, field, order)[1] == 0;
}

void SetLogModifiedFromCounts(model::LogFile& log, const model::ChangeTracker& t) {
  log.Modified = t.AddedCount + t.EditedCount + t.DeletedCount > 0;
}

}  // namespace

// ---------------------------------------------------------------- input rules

std::pair<bool, std::string> LogBook::isSelfQSO(const std::string& call) const {
  auto cfg = LoadConfig();
  std::string own = model::Trim(cfg->myCallsign);
  if (own.empty()) own = model::Trim(cfg->apMyCallsign);
  if (!own.empty() && model::AsciiUpper(own) == model::AsciiUpper(call)) return {true, kSelfQSOWarning};
  return {false, {}};
}

QSOValidation LogBook::parseAndValidateQSO(const AddQSOInput& in, const UnchangedFields& unchanged) const {
  return validateQSOInput(in, [this](const std::string& call) { return isSelfQSO(call).first; }, unchanged);
}

std::string LogBook::effectiveStationCall() const {
  std::string s;
  {
    util::ReaderLock lk(logMu_);
    s = model::Trim(logFile_.StationCallsign);
  }
  return s.empty() ? model::Trim(LoadConfig()->myCallsign) : s;
}

std::string LogBook::effectiveOperatorCall() const {
  std::string op;
  bool team = false;
  {
    util::ReaderLock lk(logMu_);
    op = model::Trim(logFile_.OperatorCall);
    team = logFile_.TeamLog;
  }
  auto cfg = LoadConfig();
  if (team) {
    if (std::string s = deps_.teams().teamsSessionCall(); !s.empty()) return s;
    if (std::string t = teamsOperatorCall(*cfg); !t.empty()) return t;
  } else if (!op.empty()) {
    return op;
  }
  if (std::string o = model::Trim(cfg->operatorCall); !o.empty()) return o;
  return effectiveStationCall();
}

model::QSO LogBook::newQSOFromInput(const AddQSOInput& in, const ParsedQSO& p) const {
  model::QSO q;
  q.MyGrid = LoadConfig()->myGridsquare;
  q.Operator = effectiveOperatorCall();
  q.StationCallsign = effectiveStationCall();
  applyQSOInput(q, in, p);
  return q;
}

void LogBook::tagQSOEvent(model::QSO& q) const {
  if (!q.VeltEvent.empty() || !q.Date) return;
  const SprintInstant t = SprintInstant(model::ToSysDays(*q.Date)) +
                          std::chrono::seconds(q.TimeOn ? q.TimeOn->seconds : 0);
  auto cfg = LoadConfig();
  if (auto m = deps_.sprints().openSprintContaining(t); m.found && IsEventEnabled(*cfg, m.sprintType)) {
    if (m.sprintType == "ZAV") q.VeltEvent = "VELT-ZAV";
    else if (m.sprintType == "JOR") q.VeltEvent = "VELT-JOR";
    else if (m.sprintType == "JOR-A") q.VeltEvent = "VELT-JORA";
    else if (m.sprintType == "JOR-E") q.VeltEvent = "VELT-JORE";
    else if (m.sprintType == "VQP") q.VeltEvent = "VELT-VQP";
  }
  if (q.VeltEvent.empty() && IsEventEnabled(*cfg, "MIV")) {
    auto w = deps_.sprints().sprintWindowFor("MIV", static_cast<int>(q.Date->month), q.Date->year);
    if (w && w->first <= t && w->second > t) q.VeltEvent = "VELT-MIV";
  }
}

// ---------------------------------------------------------------- tracker

void LogBook::markQSOEditedLocked(int pos, const model::QSO& before) {
  util::MutexLock lk(changesMu_);
  changes_.MarkEdited(pos, before);
}

void LogBook::remapChangeTrackerAfterSortLocked(const std::vector<int>& oldToNew) {
  util::MutexLock lk(changesMu_);
  changes_.RemapAfterSort(oldToNew);
}

namespace {

// Carries the tracker's positions through a move of one row from `from` to
// `to` (the rows between shift by one), with the rules of a re-sort.
void RemapForMove(model::ChangeTracker& t, int from, int to) {
  auto f = [from, to](int i) {
    if (i == from) return to;
    if (to < from && i >= to && i < from) return i + 1;
    if (to > from && i > from && i <= to) return i - 1;
    return i;
  };
  std::set<int> newNew;
  for (int p : t.newIndices) newNew.insert(f(p));
  std::set<int> newEdited;
  for (int p : t.editedSet)
    if (!newNew.contains(f(p))) newEdited.insert(f(p));
  t.newIndices.swap(newNew);
  t.editedSet.swap(newEdited);
  t.AddedCount = static_cast<int>(t.newIndices.size());
  t.EditedCount = static_cast<int>(t.editedSet.size());
}

}  // namespace

int LogBook::placeRowLocked(int pos) {
  auto& qsos = logFile_.QSOs;
  if (logOrderDeferred_) {
    auto map = model::SortQSOsWithIndexMap(qsos, sortField_, sortOrder_);
    remapChangeTrackerAfterSortLocked(map);
    logOrderDeferred_ = false;
    return map[pos];
  }
  const int n = static_cast<int>(qsos.size());
  // The place a stable sort of the whole log gives the row (positions skip `pos`): after the
  // rows that sort before it, and among rows that sort equal to it where it was, so an edit
  // that leaves the sort key alone never moves the row.
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int at = mid < pos ? mid : mid + 1;
    const bool before = SortsBefore(qsos[pos], qsos[at], sortField_, sortOrder_) ||
                        (at > pos && !SortsBefore(qsos[at], qsos[pos], sortField_, sortOrder_));
    if (before) hi = mid;
    else lo = mid + 1;
  }
  const int to = lo;
  if (to == pos) return pos;
  // One row moves and the rows between shift by one: only their pointers move.
  qsos.MoveRow(static_cast<size_t>(pos), static_cast<size_t>(to));
  util::MutexLock lk(changesMu_);
  RemapForMove(changes_, pos, to);
  return to;
}

// ---------------------------------------------------------------- operations

AddQSOResult LogBook::AddQSO(AddQSOInput in) {
  AddQSOResult res;
  sanitizeQSOTextFields(in);
  auto v = parseAndValidateQSO(in);
  if (!v.error.empty()) {
    res.message = v.error;
    res.warning = v.warning;
    return res;
  }
  model::QSO q = newQSOFromInput(in, v.parsed);
  q.Modified = true;
  q.OriginalIndex = -1;
  tagQSOEvent(q);
  deps_.teams().teamsPrepareQSOAs(q, deps_.teams().teamsSessionCall());

  std::uint64_t seq = 0, gen = 0;
  LogChange change;
  {
    util::WriterLock lk(logMu_);
    const int oldPos = static_cast<int>(logFile_.QSOs.size());
    q.Row = NewRowID();
    logFile_.QSOs.push_back(q);
    change.edits = ++logEdits_;
    logFile_.Modified = true;
    {
      util::MutexLock ck(changesMu_);
      changes_.MarkNew(oldPos);
    }
    const int pos = placeRowLocked(oldPos);
    res.qso = qsoToQSOData(logFile_.QSOs[pos], pos + 1);
    res.qso.masterIndex = pos;
    res.success = true;
    res.message = "QSO added";
    res.index = pos;
    seq = ++journalSeq_;
    gen = logGen_.load();
    change.qsoCount = static_cast<int>(logFile_.QSOs.size());
  }
  auto journaled = appendToJournal(q, "add", seq, gen);
  deps_.teams().teamsReplicate("qso-add", q);
  change.kind = LogChange::Kind::kAdded;
  change.rows = {res.index};
  change.logGen = gen;
  change.seq = seq;
  change.qso = res.qso;
  logChanges.Publish(change);
  // A journal that cannot be written never undoes the add: the QSO stays in the open log,
  // unsaved. It is acknowledged only once a file holds it, else the reply says it is not kept.
  res.kept = keep(model::Kept::What::kAdded, journaled);
  return res;
}

UpdateQSOResult LogBook::UpdateQSO(UpdateQSOInput in) {
  UpdateQSOResult res;
  const UpdateQSOInput sent = in;  // before cleaning, to tell the fields the user left alone
  sanitizeQSOTextFields(in);
  const std::string ownCall = deps_.teams().teamsSessionCall();
  const std::string teamLogPath = deps_.teams().teamsTeamLogPath();

  model::QSO oldQ, newQ;
  std::uint64_t seqDelete = 0, seqUpdate = 0, gen = 0, edits = 0;
  int count = 0, idx = in.Index;
  {
    util::WriterLock lk(logMu_);
    const bool teamLog = isTeamLogLocked(teamLogPath);
    idx = findRowLocked(in.Index, in.RowID);
    if (in.RowID != 0 && idx < 0) {
      res.message = kRowMoved;
      return res;
    }
    const bool inRange = idx >= 0 && idx < static_cast<int>(logFile_.QSOs.size());
    // Which fields are checked depends on the row as it is now, so validation runs under the
    // lock; it is quick and takes no other lock.
    const UnchangedFields unchanged = inRange ? unchangedFields(sent, logFile_.QSOs[idx]) : UnchangedFields{};
    auto v = parseAndValidateQSO(in, unchanged);
    if (!v.error.empty()) {
      res.message = v.error;
      res.warning = v.warning;
      return res;
    }
    if (!inRange) {
      res.message = "Invalid QSO index";
      return res;
    }
    if (auto t = teamsLockoutViolation(logFile_.QSOs[idx], teamLog, ownCall); !t.empty()) {
      res.message = t;
      return res;
    }
    oldQ = logFile_.QSOs[idx];
    model::QSO& row = logFile_.QSOs.Mut(idx);
    edits = ++logEdits_;
    markQSOEditedLocked(idx, oldQ);
    applyQSOInput(row, in, v.parsed);
    applyLoggedAsInput(row, in);
    keepUnchangedFields(row, oldQ, unchanged);
    row.Modified = true;
    deps_.teams().teamsPrepareQSOAs(row, ownCall);
    logFile_.Modified = true;
    newQ = row;

    int pos = idx;
    if (in.DeferSort) {
      util::MutexLock ck(changesMu_);
      changes_.AddedCount = static_cast<int>(changes_.newIndices.size());
      changes_.EditedCount = static_cast<int>(changes_.editedSet.size());
      logOrderDeferred_ = true;
    } else {
      pos = placeRowLocked(idx);
    }
    res.qso = qsoToQSOData(logFile_.QSOs[pos], pos + 1);
    res.qso.masterIndex = pos;
    res.success = true;
    res.message = "QSO updated";
    res.index = pos;
    if (qsoKey(oldQ) != qsoKey(newQ)) seqDelete = ++journalSeq_;
    seqUpdate = ++journalSeq_;
    gen = logGen_.load();
    count = static_cast<int>(logFile_.QSOs.size());
  }
  // The edit is kept when both records are written; the first failure is the one reported.
  std::expected<void, std::string> journaled;
  if (seqDelete != 0) journaled = appendToJournal(oldQ, "delete", seqDelete, gen);
  auto updated = appendToJournal(newQ, "update", seqUpdate, gen);
  if (journaled) journaled = std::move(updated);
  deps_.teams().teamsReplicate("qso-edit", newQ);
  LogChange change;
  change.kind = LogChange::Kind::kUpdated;
  change.edits = edits;
  // The row's position before the move (the index the window sent, unless the row had moved).
  change.rows = {idx};
  change.logGen = gen;
  change.seq = seqUpdate;
  change.qsoCount = count;
  change.qso = res.qso;
  logChanges.Publish(change);
  // As with an add: the edit stands, and is acknowledged only once a file holds it.
  res.kept = keep(model::Kept::What::kUpdated, journaled);
  return res;
}

DeleteQSOResult LogBook::DeleteQSO(int index, std::uint32_t rowId) {
  deps_.ensureSession();
  const std::string ownCall = deps_.teams().teamsSessionCall();
  const std::string teamLogPath = deps_.teams().teamsTeamLogPath();
  model::QSO removed;
  std::uint64_t seq = 0, gen = 0, edits = 0;
  int count = 0;
  {
    util::WriterLock lk(logMu_);
    const bool teamLog = isTeamLogLocked(teamLogPath);
    const int n = static_cast<int>(logFile_.QSOs.size());
    index = findRowLocked(index, rowId);
    if (rowId != 0 && index < 0) return {false, kRowMoved};
    if (index < 0 || index >= n)
      return {false, "Invalid QSO index " + std::to_string(index) + " (have " + std::to_string(n) + " QSOs)"};
    if (auto t = teamsLockoutViolation(logFile_.QSOs[index], teamLog, ownCall); !t.empty()) return {false, t};
    edits = ++logEdits_;
    {
      util::MutexLock ck(changesMu_);
      changes_.ForgetRemoved(index);
      removed = logFile_.QSOs.Take(index);
      SetLogModifiedFromCounts(logFile_, changes_);
    }
    seq = ++journalSeq_;
    gen = logGen_.load();
    count = static_cast<int>(logFile_.QSOs.size());
  }
  auto journaled = appendToJournal(removed, "delete", seq, gen);
  deps_.teams().teamsReplicate("qso-delete", removed);
  LogChange change;
  change.kind = LogChange::Kind::kDeleted;
  change.rows = {index};
  change.rowId = removed.Row.value;
  change.edits = edits;
  change.logGen = gen;
  change.seq = seq;
  change.qsoCount = count;
  logChanges.Publish(change);
  return {true, "QSO deleted", keep(model::Kept::What::kDeleted, journaled)};
}

RevertQSOResult LogBook::RevertQSO(int index, std::uint32_t rowId) {
  deps_.ensureSession();
  const std::string ownCall = deps_.teams().teamsSessionCall();
  const std::string teamLogPath = deps_.teams().teamsTeamLogPath();
  RevertQSOResult res;
  std::string replOp;
  model::QSO replQ;
  // The journal's records of the revert: a removed new QSO's "delete", or the restored QSO's
  // "update", after a "delete" of the identity the edit had given it.
  model::QSO editedQ;
  bool identityBack = false;
  std::uint64_t seqDelete = 0, seqUpdate = 0;
  LogChange change;
  {
    util::WriterLock lk(logMu_);
    index = findRowLocked(index, rowId);
    if (rowId != 0 && index < 0) {
      res.message = kRowMoved;
      return res;
    }
    if (index < 0 || index >= static_cast<int>(logFile_.QSOs.size())) {
      res.message = "Invalid QSO index";
      return res;
    }
    const bool teamLog = isTeamLogLocked(teamLogPath);
    const model::QSO& row = logFile_.QSOs[index];
    if (auto t = teamsLockoutViolation(row, teamLog, ownCall); !t.empty()) {
      res.message = t;
      return res;
    }
    if (!row.Modified) {
      res.message = "QSO has no unsaved changes";
      return res;
    }
    // A revert leaves the saving to the user, except in a log saved after every change of
    // its own: a team log's file then holds what the teammates were sent.
    change.saveWanted = logFile_.TeamLog;
    util::MutexLock ck(changesMu_);
    if (changes_.newIndices.contains(index)) {
      change.edits = ++logEdits_;
      changes_.ForgetRemoved(index);
      replQ = logFile_.QSOs.Take(index);
      SetLogModifiedFromCounts(logFile_, changes_);
      res = {true, "New QSO removed", "deleted", 0};
      replOp = "qso-delete";
      change.kind = LogChange::Kind::kDeleted;
      change.rows = {index};
      change.rowId = replQ.Row.value;
      seqDelete = ++journalSeq_;
    } else {
      auto it = changes_.originalQSOs.find(row.OriginalIndex);
      if (it == changes_.originalQSOs.end()) {
        res.message = "No original snapshot available for this QSO";
        return res;
      }
      model::QSO copy = std::move(it->second);
      changes_.originalQSOs.erase(it);
      change.edits = ++logEdits_;
      auto team = row.AppFields.find("APP_VELTLOGGER_TEAMQSOID");
      if (team != row.AppFields.end() && !team->second.empty()) {
        auto& mine = copy.AppFields["APP_VELTLOGGER_TEAMQSOID"];
        if (mine.empty()) mine = team->second;
      }
      identityBack = qsoKey(row) != qsoKey(copy);
      if (identityBack) editedQ = row;
      copy.Row = row.Row;  // the same row to the windows
      logFile_.QSOs.Set(index, std::move(copy));
      if (changes_.editedSet.erase(index) > 0) --changes_.EditedCount;
      ck.unlock();
      const int pos = placeRowLocked(index);
      ck.lock();
      SetLogModifiedFromCounts(logFile_, changes_);
      replQ = logFile_.QSOs[pos];
      res = {true, "QSO restored to original", "restored", pos};
      replOp = "qso-edit";
      change.kind = LogChange::Kind::kReverted;
      change.rows = {pos};
      if (identityBack) seqDelete = ++journalSeq_;
      seqUpdate = ++journalSeq_;
    }
    change.logGen = logGen_.load();
    change.qsoCount = static_cast<int>(logFile_.QSOs.size());
  }
  // The revert is kept when its records are written; the first failure is the one reported.
  std::expected<void, std::string> journaled;
  if (seqUpdate == 0) {
    journaled = appendToJournal(replQ, "delete", seqDelete, change.logGen);
  } else {
    if (identityBack) journaled = appendToJournal(editedQ, "delete", seqDelete, change.logGen);
    auto updated = appendToJournal(replQ, "update", seqUpdate, change.logGen);
    if (journaled) journaled = std::move(updated);
  }
  change.seq = seqUpdate != 0 ? seqUpdate : seqDelete;
  deps_.teams().teamsReplicate(replOp, replQ);
  logChanges.Publish(change);
  // As with an edit: the revert stands, and is acknowledged only once a file holds it.
  res.kept = keep(seqUpdate == 0 ? model::Kept::What::kDeleted : model::Kept::What::kRestored, journaled);
  return res;
}

}  // namespace velt::app
