// Running a helper program (a dialog tool, the browser asked for its version) by argument list,
// never through a shell, and collecting what it wrote.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velt::desktop {

struct ProcessOutcome {
  std::string startError;   // the program could not be started; nothing else is set
  bool exited = false;      // ended by exit(): exitStatus holds its status
  int exitStatus = -1;
  int signal = 0;           // ended by this signal (0 when it exited)
  bool timedOut = false;    // killed at the limit
  std::string out;
  std::string err;          // standard error; with mergeStderr everything is in out
};

struct RunOptions {
  std::optional<std::chrono::milliseconds> limit;  // none: wait as long as it runs
  bool mergeStderr = false;
  std::size_t maxOutputBytes = 1 << 20;  // further output is read and dropped
};

// argv[0] is looked up on PATH when it holds no "/". Children start with an empty signal mask
// (the program blocks SIGINT and SIGTERM for its own waiter) and standard input on /dev/null.
ProcessOutcome runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// The full path of an executable named name on PATH, or empty.
std::string findOnPath(const std::string& name);

}  // namespace velt::desktop
