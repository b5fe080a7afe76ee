/*
 * Starts child processes, reaps them on one background task and signals those still running, with
 * children_ under mu_ as the shared record. Spawn enters each child there, starts the task with
 * the first one, and later wakes it through an eventfd. The task polls a pidfd per child, stores
 * the wait status, notifies ended_ and then calls the watch callbacks. The caller-side Run reads
 * the pipes on its own thread and relies on the task for the exit status. EndAll closes the owner
 * to new children before it signals the rest and joins the task.
 */
#include "desktop/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/background.h"

extern char** environ;

namespace velt::desktop {

namespace {

using SteadyClock = std::chrono::steady_clock;

// -1 stands for no descriptor, so reset can run more than once, and every early return in Run
// closes the pipe ends it still holds.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The descriptor becomes readable when the process ends, which lets the task poll it beside its
// wake descriptor. A failed call also gives -1, and the task then falls back to looking every 100
// ms.
int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
  (void)pid;
  return -1;
#endif
}

// Adds one to the eventfd's counter, so several pokes before a Drain merge into a single wake-up
// and none is lost while nobody polls.
void Poke(int fd) {
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

void Drain(int fd) {
  std::uint64_t n = 0;
  (void)!::read(fd, &n, sizeof n);
}

// Poll timeout for a deadline: a past one gives 0, so poll returns at once instead of taking a
// negative value as "forever". The upper bound of 1 << 30 ms (about 12 days) keeps the value
// within int; callers recheck the clock after waking.
int MillisUntil(SteadyClock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

}  // namespace

std::string findOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string all = path;
  size_t start = 0;
  // With PATH "/a:/b" start goes 0, 3, 6 and the loop ends, since 6 is past the size of 5. Empty
  // entries are skipped rather than read as the current directory.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    // Directories commonly pass the X_OK test too, so the regular-file check is what keeps them
    // out.
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

ProcessOwner& ProcessOwner::Instance() {
  static ProcessOwner owner;
  return owner;
}

ProcessOwner::ProcessOwner() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// EndAll joins the task first, because the task polls wake_ until it ends.
ProcessOwner::~ProcessOwner() {
  EndAll(std::chrono::milliseconds(0));
  if (wake_ >= 0) ::close(wake_);
}

// Takes no lock, so it can be called with mu_ held (Spawn) and from a stop callback on whatever
// thread requests the stop.
void ProcessOwner::Wake() {
  if (wake_ >= 0) Poke(wake_);
}

std::expected<pid_t, std::string> ProcessOwner::Spawn(const std::vector<std::string>& argv, int outFd, int errFd,
                                                      bool group, std::optional<Child::Watch> watch) {
  if (argv.empty()) return std::unexpected("no program given");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicate made by dup2 stays open across exec, while the pipe ends themselves are
  // close-on-exec and do not leak into the child.
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, STDOUT_FILENO);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The program blocks SIGINT and SIGTERM for its own waiter: children start with none blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  // A group of its own: a terminal's Ctrl+C reaches the program, which ends its children itself.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Held from the closing_ check until the child is recorded: either EndAll finds the child in
  // children_, or Spawn sees closing_ and starts nothing. It also keeps the task from missing a
  // child that ends at once.
  util::MutexLock lk(mu_);
  if (closing_) {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return std::unexpected("exec: \"" + argv[0] + "\": the program is closing");
  }
  pid_t pid = 0;
  // The error comes back as the return value, not in errno.
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected("exec: \"" + argv[0] + "\": " + std::strerror(rc));
  Child c;
  c.pidfd = PidFd(pid);
  c.group = group;
  if (watch) c.watches.push_back(std::move(*watch));
  children_[pid] = std::move(c);
  if (!task_.joinable()) {
    task_ = util::StartTask("child-processes", [this](std::stop_token st) { Run(st); });
  } else {
    Wake();
  }
  return pid;
}

std::expected<pid_t, std::string> ProcessOwner::Start(const std::vector<std::string>& argv) {
  return Spawn(argv, -1, -1, false);
}

std::expected<pid_t, std::string> ProcessOwner::Start(const std::vector<std::string>& argv,
                                                      std::chrono::milliseconds limit,
                                                      std::function<void(std::optional<int>)> done,
                                                      std::stop_token stop) {
  // The token is copied into the watch before it is moved into the callback below. The task
  // decides by the token; the callback only wakes it to look. With a stop already requested the
  // callback fires right here, the program is still started, and done gets nullopt unless it has
  // ended by then.
  Child::Watch w{SteadyClock::now() + limit, std::move(done), stop, nullptr};
  if (stop.stop_possible()) {
    auto wake = [this] { Wake(); };
    w.onStop = std::make_shared<std::stop_callback<decltype(wake)>>(std::move(stop), wake);
  }
  // If the start fails the watch is dropped with it, and done is not called.
  return Spawn(argv, -1, -1, false, std::move(w));
}

ProcessOutcome ProcessOwner::Run(const std::vector<std::string>& argv, const RunOptions& options) {
  ProcessOutcome o;
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    o.startError = std::string("pipe: ") + std::strerror(errno);
    return o;
  }
  Fd outR{outPipe[0]}, outW{outPipe[1]};
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    o.startError = std::string("pipe: ") + std::strerror(errno);
    return o;
  }
  Fd errR{errPipe[0]}, errW{errPipe[1]};
  Fd stopFd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (options.stop.stop_requested()) {
    o.stopped = true;
    o.startError = "stopped";
    return o;
  }
  auto pid = Spawn(argv, outW.fd, options.mergeStderr ? outW.fd : errW.fd, true);
  // The parent's write ends must go, or the reads below would never see end of file. With
  // mergeStderr the child holds no copy of errW, so errR reaches its end at once.
  outW.reset();
  errW.reset();
  if (!pid) {
    o.startError = pid.error();
    return o;
  }
  // A stop requested since the check above runs this immediately, and the poked eventfd stays
  // readable for the first poll. Being declared after stopFd, the callback is removed before that
  // descriptor closes.
  std::stop_callback onStop(options.stop, [fd = stopFd.fd] {
    if (fd >= 0) Poke(fd);
  });

  std::optional<SteadyClock::time_point> deadline;
  if (options.limit) deadline = SteadyClock::now() + *options.limit;
  std::optional<SteadyClock::time_point> killAt;  // after a stop: the end of the grace
  char buf[4096];
  while (outR.fd >= 0 || errR.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outR.fd >= 0) fds[n++] = {outR.fd, POLLIN, 0};
    if (errR.fd >= 0) fds[n++] = {errR.fd, POLLIN, 0};
    // The stop descriptor is never drained, so it is left out once the grace runs; otherwise each
    // poll would return at once.
    if (!killAt && stopFd.fd >= 0) fds[n++] = {stopFd.fd, POLLIN, 0};
    // After a stop the grace replaces the limit: with a limit of 5 s and a stop at 4.8 s, SIGKILL
    // is due at 5.8 s and timedOut stays false.
    std::optional<SteadyClock::time_point> until = killAt ? killAt : deadline;
    if (until && SteadyClock::now() >= *until) {
      if (killAt) {
        util::MutexLock lk(mu_);
        if (auto it = children_.find(*pid); it != children_.end() && !it->second.ended)
          SignalLocked(*pid, it->second, SIGKILL);
      } else {
        o.timedOut = true;
      }
      break;
    }
    int r = ::poll(fds, n, until ? MillisUntil(*until) : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (fds[i].fd == stopFd.fd) {
        // Told to stop: the tool and what it started get SIGTERM, then the grace.
        o.stopped = true;
        killAt = SteadyClock::now() + kStopGrace;
        util::MutexLock lk(mu_);
        if (auto it = children_.find(*pid); it != children_.end() && !it->second.ended)
          SignalLocked(*pid, it->second, SIGTERM);
        continue;
      }
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool isOut = fds[i].fd == outR.fd;
      // Either end of file or a read error closes this stream; the loop ends when both are closed.
      if (got <= 0) {
        (isOut ? outR : errR).reset();
        continue;
      }
      std::string& sink = isOut ? o.out : o.err;
      // The cap holds for each stream separately. With a cap of 1048576 and 1046528 bytes kept,
      // room is 2048, so half of a full 4096-byte read is stored. Reading goes on past the cap so
      // the child does not block on a full pipe.
      size_t room = options.maxOutputBytes > sink.size() ? options.maxOutputBytes - sink.size() : 0;
      sink.append(buf, std::min(room, static_cast<size_t>(got)));
    }
  }
  if (o.timedOut) {
    util::MutexLock lk(mu_);
    if (auto it = children_.find(*pid); it != children_.end() && !it->second.ended)
      SignalLocked(*pid, it->second, SIGKILL);
  }
  // Its output is done: the owner's task tells its end.
  (void)WaitEnded(*pid, std::nullopt, {});
  // The task keeps ended group children in the map, so the status is still there to collect;
  // erasing the entry is this method's job.
  util::MutexLock lk(mu_);
  auto it = children_.find(*pid);
  if (it == children_.end()) return o;
  const int status = it->second.status;
  children_.erase(it);
  if (WIFEXITED(status)) {
    o.exited = true;
    o.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
  }
  return o;
}

// Spawn makes each child the leader of a group whose id equals its pid, hence -pid. Callers hold
// mu_ and check ended first; reaping happens under the same lock, so the pid cannot have been
// reused by another process.
void ProcessOwner::SignalLocked(pid_t pid, const Child& c, int sig) {
  // A group signal also reaches what the tool started; the leader may be gone while they run.
  if (c.group && ::kill(-pid, sig) == 0) return;
  if (!c.ended) ::kill(pid, sig);
}

// Waits for the task to mark the child ended; a pid not in the map counts as ended. Calling it
// from a done callback would hold up the very task it waits for.
bool ProcessOwner::WaitEnded(pid_t pid, std::optional<SteadyClock::time_point> until, std::stop_token stop) {
  util::MutexLock lk(mu_);
  auto ended = [&]() REQUIRES(mu_) {
    auto it = children_.find(pid);
    return it == children_.end() || it->second.ended;
  };
  if (until) return ended_.wait_until(lk, stop, *until, ended);
  return ended_.wait(lk, stop, ended);
}

bool ProcessOwner::Wait(pid_t pid, std::chrono::milliseconds limit, std::stop_token stop) {
  return WaitEnded(pid, SteadyClock::now() + limit, std::move(stop));
}

bool ProcessOwner::Running(pid_t pid) const {
  util::MutexLock lk(mu_);
  auto it = children_.find(pid);
  return it != children_.end() && !it->second.ended;
}

void ProcessOwner::Signal(const std::vector<pid_t>& pids, int sig) {
  util::MutexLock lk(mu_);
  for (pid_t pid : pids) {
    if (auto it = children_.find(pid); it != children_.end() && !it->second.ended) SignalLocked(pid, it->second, sig);
  }
}

// Signal looks the child up again each time, so one that ends just after the wait gets no SIGKILL.
void ProcessOwner::Stop(pid_t pid, std::chrono::milliseconds grace) {
  Signal({pid}, SIGTERM);
  if (!Wait(pid, grace)) Signal({pid}, SIGKILL);
}

void ProcessOwner::EndAll(std::chrono::milliseconds grace) {
  std::vector<pid_t> live;
  std::jthread task;
  {
    util::MutexLock lk(mu_);
    closing_ = true;
    for (auto& [pid, c] : children_) {
      if (c.ended) continue;
      SignalLocked(pid, c, SIGTERM);
      live.push_back(pid);
    }
  }
  // One deadline is shared by all: three stubborn children with a grace of 500 ms get 500 ms
  // together, not 1500.
  const auto until = SteadyClock::now() + grace;
  for (pid_t pid : live) {
    if (!WaitEnded(pid, until, {})) Signal({pid}, SIGKILL);
  }
  // A killed process ends at once; the task reaps it (a process stuck in the kernel is left).
  for (pid_t pid : live) (void)WaitEnded(pid, SteadyClock::now() + std::chrono::seconds(1), {});
  {
    // The thread is moved out and joined without the lock, because the task needs mu_ to finish
    // its pass.
    util::MutexLock lk(mu_);
    task = std::move(task_);
  }
  if (task.joinable()) {
    task.request_stop();
    // The stop request alone does not interrupt poll, which may be waiting without a timeout.
    Wake();
    task.join();
  }
}

// Ended children whose entry still waits for Run to collect it are not counted.
std::size_t ProcessOwner::Live() const {
  util::MutexLock lk(mu_);
  return static_cast<std::size_t>(
      std::count_if(children_.begin(), children_.end(), [](const auto& e) { return !e.second.ended; }));
}

// Each pass snapshots the running children under the lock, polls without it, then locks again to
// reap and settle watches. A child added during the poll is picked up in the next pass, which
// Spawn's wake brings on.
void ProcessOwner::Run(std::stop_token stop) {
  std::vector<pollfd> fds;
  std::vector<pid_t> polled;
  struct Due {
    std::function<void(std::optional<int>)> done;
    std::optional<int> status;
  };
  std::vector<Due> due;
  while (!stop.stop_requested()) {
    bool unwatched = false;  // a child without a pidfd: looked at every 100 ms
    std::optional<SteadyClock::time_point> next;
    fds.assign(1, pollfd{wake_, POLLIN, 0});
    polled.clear();
    {
      util::MutexLock lk(mu_);
      for (auto& [pid, c] : children_) {
        if (c.ended) continue;
        polled.push_back(pid);
        if (c.pidfd >= 0) {
          fds.push_back(pollfd{c.pidfd, POLLIN, 0});
        } else {
          unwatched = true;
          // poll ignores a negative descriptor; the placeholder keeps fds[i + 1] matched to
          // polled[i].
          fds.push_back(pollfd{-1, 0, 0});
        }
        for (const auto& w : c.watches)
          if (!next || w.until < *next) next = w.until;
      }
    }
    int timeout = -1;
    if (next) timeout = MillisUntil(*next);
    if (unwatched) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) Drain(wake_);
    const auto now = SteadyClock::now();
    {
      util::MutexLock lk(mu_);
      for (std::size_t i = 0; i < polled.size(); ++i) {
        // Looked up again because the map may have changed while the lock was released.
        auto it = children_.find(polled[i]);
        if (it == children_.end() || it->second.ended) continue;
        Child& c = it->second;
        if (c.pidfd >= 0 && !(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int status = 0;
        pid_t w;
        do {
          w = ::waitpid(polled[i], &status, WNOHANG);
        } while (w < 0 && errno == EINTR);
        if (w == 0) continue;
        c.ended = true;
        // If waitpid fails there is no status to be had, so the child counts as ended with status
        // 0 rather than being polled forever.
        c.status = w == polled[i] ? status : 0;
        if (c.pidfd >= 0) ::close(c.pidfd);
        c.pidfd = -1;
        for (auto& watch : c.watches) due.push_back({std::move(watch.done), c.status});
        c.watches.clear();
      }
      // Watches of children that ended in this pass are already gone, so an exit wins over a limit
      // reached at the same moment. Each watch is removed as it is queued and reports only once.
      for (auto& [pid, c] : children_) {
        std::erase_if(c.watches, [&](Child::Watch& w) {
          if (w.until > now && !w.stop.stop_requested()) return false;
          due.push_back({std::move(w.done), std::nullopt});
          return true;
        });
      }
      // Ended processes nobody waits for are forgotten; Run forgets its own.
      std::erase_if(children_, [](const auto& e) { return e.second.ended && e.second.watches.empty() && !e.second.group; });
    }
    ended_.notify_all();
    // Run without mu_, so a callback can call Start or Signal on this owner without deadlocking.
    for (auto& d : due) util::RunWithRecover("child-processes", [&] { d.done(d.status); });
    due.clear();
  }
}

ProcessOutcome runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  return ProcessOwner::Instance().Run(argv, options);
}

}  // namespace velt::desktop
