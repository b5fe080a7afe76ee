// The fuzz build's stand-in for the package's task log (the logging facade needs g++).
#include <cstdio>
#include <string>

#include "skimmer/task_log.h"

namespace velt::skimmer {

void LogTaskFailure(std::string_view task, std::string_view what) {
  std::fprintf(stderr, "%s: %s\n", std::string(task).c_str(), std::string(what).c_str());
}

}  // namespace velt::skimmer
