#include "adif/merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "model/sort_orders.h"
#include "model/text.h"

namespace velt::adif {
namespace {

void appendDigits(std::string& out, int v, int width) {
  char buf[16];
  int n = 0;
  unsigned u = v < 0 ? 0u : static_cast<unsigned>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && n < 16);
  for (int i = n; i < width; ++i) out += '0';
  while (n) out += buf[--n];
}

void appendUpper(std::string& out, std::string_view s) {
  if (!model::IsAscii(s)) {
    out += model::ToUpper(s);
    return;
  }
  for (char c : s) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

void appendLower(std::string& out, std::string_view s) {
  if (!model::IsAscii(s)) {
    out += model::ToLower(s);
    return;
  }
  for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

namespace {

void appendQSOKey(std::string& key, const model::QSO& q) {
  if (q.Date) {
    if (q.Date->year >= 0 && q.Date->year <= 9999) {
      appendDigits(key, q.Date->year, 4);
      appendDigits(key, q.Date->month, 2);
      appendDigits(key, q.Date->day, 2);
    } else {
      key += fmt::format("{:04d}{:02d}{:02d}", q.Date->year, q.Date->month, q.Date->day);
    }
  }
  key += '|';
  if (q.TimeOn) {
    appendDigits(key, q.TimeOn->hour(), 2);
    appendDigits(key, q.TimeOn->minute(), 2);
    appendDigits(key, q.TimeOn->second(), 2);
  }
  key += '|';
  appendUpper(key, q.Call);
  key += '|';
  appendLower(key, q.Band);
}

}  // namespace

std::string makeQSOKey(const model::QSO& q) {
  std::string key;
  key.reserve(18 + q.Call.size() + q.Band.size());
  appendQSOKey(key, q);
  return key;
}

std::string MergeMessage(int added, int skipped) {
  return fmt::format("Added {} {}, skipped {} {}", added, added == 1 ? "QSO" : "QSOs", skipped,
                     skipped == 1 ? "duplicate" : "duplicates");
}

LogMerger::Rows* LogMerger::entry(const model::QSO& qso, bool insert, bool* inserted) {
  scratch_.clear();
  appendQSOKey(scratch_, qso);
  if (auto it = keys_.find(std::string_view(scratch_)); it != keys_.end()) {
    if (inserted) *inserted = false;
    return &it->second;
  }
  if (!insert) return nullptr;
  if (scratch_.size() > arenaLeft_) {
    const size_t size = std::max(size_t{1} << 20, scratch_.size());
    arena_.push_back(std::make_unique_for_overwrite<char[]>(size));
    arenaPos_ = arena_.back().get();
    arenaLeft_ = size;
  }
  std::memcpy(arenaPos_, scratch_.data(), scratch_.size());
  const std::string_view key(arenaPos_, scratch_.size());
  arenaPos_ += scratch_.size();
  arenaLeft_ -= scratch_.size();
  if (inserted) *inserted = true;
  return &keys_.try_emplace(key).first->second;
}

LogMerger::LogMerger(const model::LogFile& log, size_t incoming) {
  keys_.reserve(log.QSOs.size() + incoming);
  for (const model::QSO& q : log.QSOs) ++entry(q, true)->inLog;
}

void LogMerger::ReadTracker(const model::LogFile& log, const model::ChangeTracker& tracker) {
  const int rows = static_cast<int>(log.QSOs.size());
  for (const auto& [originalIndex, before] : tracker.originalQSOs) editedOriginals_.insert(originalIndex);
  for (int pos : tracker.editedSet)
    if (pos >= 0 && pos < rows && log.QSOs[static_cast<size_t>(pos)].OriginalIndex >= 0)
      editedOriginals_.insert(log.QSOs[static_cast<size_t>(pos)].OriginalIndex);
  for (int pos : tracker.newIndices) {
    if (pos < 0 || pos >= rows) continue;
    const model::QSO& q = log.QSOs[static_cast<size_t>(pos)];
    Rows* r = entry(q, true);
    ++r->added;
    ++pendingNew_;
    if (r->inLog > 1 || q.OriginalIndex >= 0) loadedRowsMayBeNew_ = true;
  }
}

MergeCounts LogMerger::Append(model::LogFile& log, std::vector<model::QSO>&& incoming) {
  MergeCounts counts;
  counts.total = static_cast<int>(incoming.size());
  std::vector<bool> fresh(incoming.size());
  for (size_t i = 0; i < incoming.size(); ++i) {
    bool inserted = false;
    Rows* r = entry(incoming[i], true, &inserted);
    if (!inserted) {
      ++counts.skipped;
      continue;
    }
    fresh[i] = true;
    ++r->added;
    ++pendingNew_;
    ++counts.added;
  }
  size_t kept = 0;
  for (size_t i = 0; i < incoming.size(); ++i) {
    if (!fresh[i]) continue;
    model::QSO& q = incoming[i];
    q.Modified = true;
    q.OriginalIndex = -1;
    if (kept != i) incoming[kept] = std::move(q);
    ++kept;
  }
  incoming.resize(kept);
  log.QSOs.Append(std::move(incoming));
  incoming.clear();
  if (counts.added > 0) log.Modified = true;
  return counts;
}

void LogMerger::RebuildTracker(const model::LogFile& log, model::ChangeTracker& tracker) {
  tracker.newIndices.clear();
  tracker.editedSet.clear();
  std::vector<int> added, edited;
  for (int row = 0; row < static_cast<int>(log.QSOs.size()); ++row) {
    const model::QSO& q = log.QSOs[static_cast<size_t>(row)];
    if (q.OriginalIndex >= 0 && editedOriginals_.contains(q.OriginalIndex)) {
      edited.push_back(row);
      continue;
    }
    // Rows that cannot match a key with marks left are not looked up; the result is the same.
    if (pendingNew_ == 0 || (q.OriginalIndex >= 0 && !loadedRowsMayBeNew_)) continue;
    if (Rows* r = entry(q, false); r && r->added > 0) {
      --r->added;
      --pendingNew_;
      added.push_back(row);
    }
  }
  // Rows come in ascending order: a hinted insert at the end is constant time.
  for (int row : added) tracker.newIndices.insert(tracker.newIndices.end(), row);
  for (int row : edited) tracker.editedSet.insert(tracker.editedSet.end(), row);
  tracker.AddedCount = static_cast<int>(added.size());
  tracker.EditedCount = static_cast<int>(edited.size());
}

MergeCounts MergeQSOs(model::LogFile& log, model::ChangeTracker& tracker,
                      std::vector<model::QSO>&& incoming, std::string_view orderField, int orderDirection) {
  LogMerger merger(log, incoming.size());
  merger.ReadTracker(log, tracker);
  const MergeCounts counts = merger.Append(log, std::move(incoming));
  if (counts.added > 0) {
    model::SortQSOs(log.QSOs, orderField, orderDirection);
    merger.RebuildTracker(log, tracker);
  }
  return counts;
}

}  // namespace velt::adif
