// The programs the application starts: the browser and its windows, the dialog tools, the
// desktop's opener, the window tools and the helpers it asks for a version. One owner starts
// each from an argument list (never through a shell), in a process group of its own, with an
// empty signal mask and standard input on /dev/null; reaps each as it ends, on one task; and
// ends those still running when the program ends.
//
// A tool the program waits for (Run) is ended together with whatever it started (its group);
// a program it hands something to and leaves (Start: a browser, the opener) is ended itself,
// and what it handed on (the user's document viewer) stays.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "util/thread_annotations.h"

namespace velt::desktop {

struct ProcessOutcome {
  std::string startError;   // the program could not be started; nothing else is set
  bool exited = false;      // ended by exit(): exitStatus holds its status
  int exitStatus = -1;
  int signal = 0;           // ended by this signal (0 when it exited)
  bool timedOut = false;    // killed at the limit
  bool stopped = false;     // ended because the caller's stop was requested
  std::string out;
  std::string err;          // standard error; with mergeStderr everything is in out
};

// How long a tool told to stop may take to end before it is killed.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

struct RunOptions {
  std::optional<std::chrono::milliseconds> limit{};  // none: wait as long as it runs
  // A stop ends the run at once: the tool's group gets SIGTERM, and SIGKILL after kStopGrace.
  std::stop_token stop{};
  bool mergeStderr = false;
  std::size_t maxOutputBytes = 1 << 20;  // further output is read and dropped
};

class ProcessOwner {
 public:
  // The owner of this program's children.
  static ProcessOwner& Instance();

  ProcessOwner();
  // Ends what still runs (EndAll with no grace) and joins the task.
  ~ProcessOwner();
  ProcessOwner(const ProcessOwner&) = delete;
  ProcessOwner& operator=(const ProcessOwner&) = delete;

  // Starts argv (argv[0] looked up on PATH when it holds no "/") and does not wait for it.
  std::expected<pid_t, std::string> Start(const std::vector<std::string>& argv) EXCLUDES(mu_);
  // The same, and then done(wait status) once it ends, or done(nullopt) when it still runs after
  // the limit or the stop (it stays owned). done runs on the owner's task and must not block.
  std::expected<pid_t, std::string> Start(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                          std::function<void(std::optional<int>)> done, std::stop_token stop = {})
      EXCLUDES(mu_);
  // Runs argv to its end and collects what it writes; the limit (SIGKILL) or a stop ends it early.
  ProcessOutcome Run(const std::vector<std::string>& argv, const RunOptions& options = {}) EXCLUDES(mu_);

  // True once the process ended (at once for one not started here); false at the limit or a stop.
  bool Wait(pid_t pid, std::chrono::milliseconds limit, std::stop_token stop = {}) EXCLUDES(mu_);
  bool Running(pid_t pid) const EXCLUDES(mu_);
  // SIGTERM to a process of this owner that still runs, SIGKILL when it has not ended within the grace.
  void Stop(pid_t pid, std::chrono::milliseconds grace) EXCLUDES(mu_);
  // Sends sig to each of these processes still running (their groups for waited-for tools).
  void Signal(const std::vector<pid_t>& pids, int sig) EXCLUDES(mu_);
  // The end of the program: nothing starts any more; every process still running gets SIGTERM,
  // and SIGKILL when it has not ended within the grace; each is reaped. Joins the task.
  void EndAll(std::chrono::milliseconds grace) EXCLUDES(mu_);
  // Processes started and not yet reaped.
  std::size_t Live() const EXCLUDES(mu_);

 private:
  struct Child {
    int pidfd = -1;       // -1 where the system gives none: then looked at every 100 ms
    bool group = false;   // signals go to its process group
    bool ended = false;
    int status = 0;       // its wait status once ended
    struct Watch {
      std::chrono::steady_clock::time_point until;
      std::function<void(std::optional<int>)> done;
      std::stop_token stop;
      std::shared_ptr<void> onStop;  // wakes the task when stop is requested
    };
    std::vector<Watch> watches;
  };
  std::expected<pid_t, std::string> Spawn(const std::vector<std::string>& argv, int outFd, int errFd, bool group,
                                          std::optional<Child::Watch> watch = std::nullopt) EXCLUDES(mu_);
  void SignalLocked(pid_t pid, const Child& c, int sig) REQUIRES(mu_);
  bool WaitEnded(pid_t pid, std::optional<std::chrono::steady_clock::time_point> until, std::stop_token stop)
      EXCLUDES(mu_);
  void Run(std::stop_token stop) EXCLUDES(mu_);
  void Wake();

  int wake_ = -1;  // eventfd that wakes the task
  mutable util::Mutex mu_;
  std::condition_variable_any ended_;
  std::map<pid_t, Child> children_ GUARDED_BY(mu_);  // started and not yet forgotten
  bool closing_ GUARDED_BY(mu_) = false;
  std::jthread task_ GUARDED_BY(mu_);
};

// ProcessOwner::Instance().Run(argv, options).
ProcessOutcome runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// The full path of an executable named name on PATH, or empty.
std::string findOnPath(const std::string& name);

}  // namespace velt::desktop
