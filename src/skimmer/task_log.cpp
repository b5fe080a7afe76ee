/*
 * Forwards a failed task's name and error text to the program's log.
 */
#include "skimmer/task_log.h"

#include "logger/logger.h"

namespace velt::skimmer {

void LogTaskFailure(std::string_view task, std::string_view what) {
  logger::Printf("background task \"{}\" failed: {}", task, what);
}

}  // namespace velt::skimmer
