// What restoring the QSOs a session holds that the open log lacks, and
// recovering a session as the open log, report (Journal::restoreMissingQSOs,
// Journal::recoverFromSession).
#pragma once

#include <cstdint>
#include <string>

#include "model/kept.h"

namespace velt::app {

struct RestoreResult {
  bool success = false;
  std::string message;
  int restored = 0;
  model::Kept kept;  // what keeps the restored QSOs on disk (WriteKept)
};

struct RecoverResult {
  bool success = false;
  std::string message;
  int qsoCount = 0;
  std::string filePath;
  std::uint64_t logGen = 0;
};

}  // namespace velt::app
