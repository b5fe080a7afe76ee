// What the crash-recovery journal does to the open log itself: restoring the
// QSOs a session holds that the open log lacks, and recovering a session as the
// open log. Both change the log book and tell the statistics and the spots;
// the journal's own state is the Journal component (journal_component.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/journal/journal_component.h"

namespace velt::app {

class App;

struct RestoreResult {
  bool success = false;
  std::string message;
  int restored = 0;
};
RestoreResult restoreMissingQSOs(App& app, const std::vector<int>& indices, const std::string& session);

struct RecoverResult {
  bool success = false;
  std::string message;
  int qsoCount = 0;
  std::string filePath;
  std::uint64_t logGen = 0;
};
RecoverResult recoverFromSession(App& app, const std::string& session);

}  // namespace velt::app
