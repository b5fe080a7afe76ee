#include "desktop/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velt::desktop {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::string findOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

ProcessOutcome runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  ProcessOutcome o;
  if (argv.empty()) {
    o.startError = "no program given";
    return o;
  }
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

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outW.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, options.mergeStderr ? outW.fd : errW.fd, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  outW.reset();
  errW.reset();
  if (rc != 0) {
    o.startError = "exec: \"" + argv[0] + "\": " + std::strerror(rc);
    return o;
  }

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (options.limit) deadline = Clock::now() + *options.limit;
  char buf[4096];
  while (outR.fd >= 0 || errR.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    if (outR.fd >= 0) fds[n++] = {outR.fd, POLLIN, 0};
    if (errR.fd >= 0) fds[n++] = {errR.fd, POLLIN, 0};
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        o.timedOut = true;
        break;
      }
      timeout = static_cast<int>(left);
    }
    int r = ::poll(fds, n, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool isOut = fds[i].fd == outR.fd;
      if (got <= 0) {
        (isOut ? outR : errR).reset();
        continue;
      }
      std::string& sink = isOut ? o.out : o.err;
      size_t room = options.maxOutputBytes > sink.size() ? options.maxOutputBytes - sink.size() : 0;
      sink.append(buf, std::min(room, static_cast<size_t>(got)));
    }
  }
  if (o.timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    o.exited = true;
    o.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
  }
  return o;
}

}  // namespace velt::desktop
