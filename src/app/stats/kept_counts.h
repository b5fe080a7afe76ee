// The counts of the statistics round (members per band, levels, SPCs, the bonus station's
// bands), kept up to date from the log book's changes so a round reads them without walking
// the log. Each QSO's part is worked out once, as small integers, and kept beside the log's
// rows; distinct values carry reference counts, so a delete drops a value only with its last
// QSO. Single QSOs, rows edited where they stand (a fill, a tag) and a new order are followed
// row by row; a change the counts cannot follow (another log, a merge, team records, a
// revert, a new bonus station, a change whose event comes out of order) leaves them stale,
// and the next read counts the whole log again, in short holds of the log's lock.
//
// Lock order: recountMu_ -> the log book's lock (read) -> mu_.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/logbook/log_change.h"
#include "app/logbook/open_log.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {

// What the kept counts give a statistics round.
struct KeptTotals {
  int QSOCount = 0;       // distinct (band, member number) pairs
  int UniqueMembers = 0;  // distinct member numbers of QSOs with a band
  int SPCCount = 0;
  int CsLogged = 0, TsLogged = 0, SsLogged = 0;
  int BonusBands = 0;     // distinct band texts of the bonus station's QSOs
  std::vector<std::string> SPCs;  // sorted; filled only when asked for
  bool operator==(const KeptTotals&) const = default;
};

class KeptCounts {
 public:
  // The open log as the counts read it, under the log's shared lock.
  using LogView = OpenLogView;
  // Calls f with the open log while holding the log's shared lock.
  using ReadLog = std::function<void(const std::function<void(const LogView&)>& f)>;

  explicit KeptCounts(ReadLog readLog);
  ~KeptCounts();
  KeptCounts(const KeptCounts&) = delete;
  KeptCounts& operator=(const KeptCounts&) = delete;

  // The log book's change subscriber: follows an add, edit or delete row by row, or marks the
  // counts stale. Called on the operation's thread after it released the log's lock.
  void Apply(const LogChange& c) EXCLUDES(mu_);

  // The counts of the log as it is now; counts the whole log again when the kept ones are stale.
  KeptTotals Get(bool withSPCs) EXCLUDES(mu_, recountMu_);

  // The kept counts when they are up to date with the log, without counting anything again.
  std::optional<KeptTotals> Current(bool withSPCs) const EXCLUDES(mu_);

  // A full count of the log as it is now; the kept counts are left as they are.
  KeptTotals Recount(bool withSPCs) const;

  // One QSO's part of the counts.
  struct Part {
    std::uint64_t member = 0;  // the member number as an integer; 0: none
    std::int32_t spc = -1;     // SPC id; -1: the QSO's SPC does not count
    std::int32_t band = -1;    // normalised band id; -1: no band
    std::int32_t bonusBand = -1;  // band text id of a bonus-station QSO; -1: not one
    std::int8_t level = -1;    // 0, 1, 2 for C, T, S; -1: none
  };

 private:
  struct Version {
    std::uint64_t gen = 0, edits = 0;
    std::size_t size = 0;
    bool operator==(const Version&) const = default;
  };
  struct State;

  // Apply's work, while the caller holds the log's shared lock.
  void ApplyLocked(const LogChange& c, const LogView& v) EXCLUDES(mu_);
  static Version VersionOf(const LogView& v);
  static bool UpToDate(const LogView& v, const State& s);
  std::unique_ptr<State> Build() const;
  static KeptTotals TotalsOf(const State& s, bool withSPCs);

  ReadLog readLog_;
  util::Mutex recountMu_;  // one full count at a time
  mutable util::Mutex mu_;
  std::condition_variable_any changed_;
  std::unique_ptr<State> state_ GUARDED_BY(mu_);  // null: stale
};

}  // namespace velt::app
