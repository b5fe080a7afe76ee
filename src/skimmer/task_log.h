// One line in the program's log about a failure on one of the package's own tasks. Kept apart
// from the logging facade so that the parser's fuzz build (clang) needs none of it.
#pragma once

#include <string_view>

namespace velt::skimmer {

void LogTaskFailure(std::string_view task, std::string_view what);

}  // namespace velt::skimmer
