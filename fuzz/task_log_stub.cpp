// The fuzz build's stand-in for the package's task log (the logging facade needs g++).
#include <cstdio>
#include <string>

#include "skimmer/task_log.h"

namespace velt::skimmer {

void LogTaskFailure(std::string_view task, std::string_view what) {
  std::fprintf(stderr, "%s: %s\n", std::string(task).c_str(), std::string(what).c_str());
}

}  // namespace velt::skimmer

// The fuzz build's stand-in for the task hand-over of util/background.cpp (which logs through the
// g++-only facade): a task released from its own thread is kept and joined when the target exits.
#include <mutex>
#include <thread>
#include <vector>

#include "util/background.h"

namespace velt::util {

void ReleaseFromOwnThread(std::jthread task) {
  static std::mutex mu;
  static std::vector<std::jthread> kept;
  std::lock_guard lk(mu);
  kept.push_back(std::move(task));
}

}  // namespace velt::util
