// The member-aware aids of the log-entry form and the Tools menu: the previous-QSO panel for a
// typed call, and adding member numbers to the whole open log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "membership/member_number_fill.h"
#include "membership/previous_qsos.h"
#include "util/thread_annotations.h"

namespace velt::app {

class App;

class MemberAids {
 public:
  explicit MemberAids(App& app) : app_(app) {}

  // Reads the open log under its read lock; never fails.
  membership::PreviousQSOsResult GetPreviousQSOsForCall(const membership::PreviousQSOsQuery& q);
  // Changes the open log under its write lock; the changed rows are marked edited.
  membership::AddVELTNumbersResult AddVELTNumbersToLog(std::string_view scope);

 private:
  App& app_;
  // The open log's rows by call, rebuilt when the log was replaced or changed since it was built.
  // Taken under the read lock of logMu.
  util::Mutex indexMu_;
  membership::PreviousQSOIndex index_ GUARDED_BY(indexMu_);
  bool indexBuilt_ GUARDED_BY(indexMu_) = false;
  std::uint64_t indexGen_ GUARDED_BY(indexMu_) = 0;  // logGen when built
  std::uint64_t indexEdits_ GUARDED_BY(indexMu_) = 0;  // logEdits when built
};

}  // namespace velt::app
