// The member-aware aids of the log-entry form and the Tools menu: the previous-QSO panel for a
// typed call, and adding member numbers to the whole open log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "membership/member_number_fill.h"
#include "membership/previous_qsos.h"
#include "model/kept.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Roster;

class MemberAids {
 public:
  // Marks a row the fill changed as edited, with the QSO it was before.
  using MarkEdited = std::function<void(int row, const model::QSO& before)>;
  // What the aids need of the open log; each runs its body under the log's lock.
  struct OpenLog {
    // The body reads the rows under the read lock, with the log's generation and count of changes.
    std::function<void(const std::function<void(const model::QSOList& qsos, std::uint64_t gen, std::uint64_t edits)>&)>
        read;
    // The body changes the rows under the write lock and marks the rows it changed (the log
    // book counts the change, journals it, saves a log saved as it changes and tells the rest of
    // the program). What keeps the changed rows on disk.
    std::function<model::Kept(const std::function<void(model::QSOList& qsos, const MarkEdited& mark)>&)> edit;
  };
  using RunningSprint = std::function<std::optional<membership::SprintWindow>()>;

  MemberAids(const Roster& roster, RunningSprint runningSprint, OpenLog log)
      : roster_(roster), runningSprint_(std::move(runningSprint)), log_(std::move(log)) {}

  // Reads the open log under its read lock; never fails.
  membership::PreviousQSOsResult GetPreviousQSOsForCall(const membership::PreviousQSOsQuery& q);
  // Changes the open log under its write lock; the changed rows are marked edited. A log saved as
  // it changes is saved before this returns, so the reply's reader finds it saved. The result
  // carries what keeps the changes on disk.
  membership::AddVELTNumbersResult AddVELTNumbersToLog(std::string_view scope);

 private:
  const Roster& roster_;
  const RunningSprint runningSprint_;
  const OpenLog log_;
  // The open log's rows by call, as of the snapshot indexRows_ (which keeps those records alive,
  // so a record changed since is a new one): reloaded when another log was opened, followed row by
  // row when rows were added, deleted or edited. Taken without the log's lock.
  util::Mutex indexMu_;
  membership::PreviousQSOIndex index_ GUARDED_BY(indexMu_);
  model::QSOSnapshot indexRows_ GUARDED_BY(indexMu_);
  bool indexBuilt_ GUARDED_BY(indexMu_) = false;
  std::uint64_t indexGen_ GUARDED_BY(indexMu_) = 0;    // the log's generation when built
  std::uint64_t indexEdits_ GUARDED_BY(indexMu_) = 0;  // the log's count of changes when built
};

}  // namespace velt::app
