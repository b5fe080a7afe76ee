// What a change of the open log changed, published by the log book after the
// change is journalled and before the operation returns: one for each change,
// from a single QSO to a whole new log. The consequences (the broadcast to the
// windows, the statistics, the saver, the spot refresh) subscribe to it; the
// operation knows none of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/logbook/qso_rows.h"
#include "util/thread_annotations.h"

namespace velt::app {

struct LogChange {
  enum class Kind {
    kAdded,     // a new row
    kUpdated,   // an edited row, moved to its place
    kDeleted,   // a removed row (also a new row removed by a revert)
    kReverted,  // an edited row restored to its saved values
    kEdited,    // rows edited where they stand (a fill, a tag); the header alone when rows is empty
    kSorted,    // the rows put in another order; rows holds the new position of each row
    kRewritten,  // rows added, removed or moved in ways no list of rows tells (a merge, team records)
    kReplaced,   // another log in place of the open one (a load, a new log, a recovery)
  };
  Kind kind = Kind::kAdded;
  std::vector<int> rows;      // positions the change names: the row as it is now, or the removed row's position
  std::uint64_t logGen = 0;   // the log generation the change was made in
  std::uint64_t edits = 0;    // the log's count of changes, this one included
  std::uint64_t seq = 0;      // journal sequence of its last record; 0 when it wrote none
  int qsoCount = 0;           // QSOs of the log after the change
  std::optional<QSOData> qso;  // the row as the windows show it (added and updated rows)
  std::uint32_t rowId = 0;     // the removed row's id (deleted rows)
  bool saveWanted = true;      // an immediate save follows the change when the settings ask for one
};

// The subscribers of the log book's changes. Subscribers are added while the
// program is wired, before it serves; Publish calls each in the order they
// were added, on the thread of the operation, so they must be quick: slow
// consequences hand the change to a task of their own.
class LogChangeFeed {
 public:
  using Subscriber = std::function<void(const LogChange&)>;
  void Subscribe(Subscriber s) EXCLUDES(mu_) {
    util::MutexLock lk(mu_);
    auto next = std::make_shared<std::vector<Subscriber>>(subs_ ? *subs_ : std::vector<Subscriber>{});
    next->push_back(std::move(s));
    subs_ = std::move(next);
  }
  void Publish(const LogChange& c) const EXCLUDES(mu_) {
    std::shared_ptr<const std::vector<Subscriber>> subs;
    {
      util::MutexLock lk(mu_);
      subs = subs_;
    }
    if (!subs) return;
    for (const auto& s : *subs) s(c);
  }

 private:
  mutable util::Mutex mu_;
  std::shared_ptr<const std::vector<Subscriber>> subs_ GUARDED_BY(mu_);
};

}  // namespace velt::app
