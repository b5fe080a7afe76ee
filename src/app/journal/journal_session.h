// What restoring the QSOs a session holds that the open log lacks, and
// recovering a session as the open log, report (Journal::restoreMissingQSOs,
// Journal::recoverFromSession).
#pragma once

#include <cstdint>
#include <string>

namespace velt::app {

struct RestoreResult {
  bool success = false;
  std::string message;
  int restored = 0;
  std::string warning;  // the restored QSOs are in no file (a full disk): what to do
};

struct RecoverResult {
  bool success = false;
  std::string message;
  int qsoCount = 0;
  std::string filePath;
  std::uint64_t logGen = 0;
};

}  // namespace velt::app
