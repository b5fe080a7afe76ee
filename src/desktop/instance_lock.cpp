/*
 * Holds an exclusive flock on a file named after the data directory until the caller releases it,
 * and decides whether a lock that is already held may be taken over. acquireSingleInstanceLock
 * drives the rest: it finds the folder, waits for the guard, tries the lock, and on a conflict
 * compares the recorded process id and start time with the running processes. The caller owns the
 * returned function and must call it to release the lock. Failures come back as text, with a
 * failed lock refusing the start.
 */
#include "desktop/instance_lock.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "model/text.h"

namespace velt::desktop {

namespace {

constexpr const char* kProduct = "VeltLogger v2";

std::string unavailable(const std::string& dataDir, const std::string& step, const std::string& cause) {
  return "single-instance lock unavailable for " + dataDir + " (" + step + " failed: " + cause +
         "); refusing to launch without dual-instance protection";
}

// O_NOFOLLOW makes the open fail on a symlink at the final name, and O_CLOEXEC keeps the
// descriptor, and with it the lock, out of programs this process executes.
int openPrivate(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Takes over the descriptor. The returned function must run only once: a second call would close a
// number that may by then belong to another file.
ReleaseFn releaseFor(int fd, std::string path) {
  // The path goes while the lock is still held: unlinking after the unlock would let a start in
  // between lock the old file, which is then deleted under it while a third start makes a new one.
  return [fd, path = std::move(path)] {
    ::unlink(path.c_str());
    ::flock(fd, LOCK_UN);
    ::close(fd);
  };
}

}  // namespace

std::expected<std::string, std::string> singleInstanceLockDir() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run) return std::string(run);
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/veltlogger-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(dir + ": " + std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself, so a symlink to a folder fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(dir + ": not a folder");
  if (st.st_uid != ::getuid()) return std::unexpected(dir + ": owned by another user");
  // 077 covers the group and other bits: 0700 gives 0 and passes, 0750 gives 050 and is refused.
  if ((st.st_mode & 077) != 0) return std::unexpected(dir + ": open to other users");
  return dir;
}

// Gives the bare file name; acquireSingleInstanceLock puts the folder in front. The name has 32
// characters however long the directory is.
std::string singleInstanceLockName(const std::string& dataDir) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(dataDir.data()), dataDir.size(), digest);
  std::string name = "veltlogger-";
  for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
  return name + ".lock";
}

std::optional<std::string> getProcessStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name in parentheses may itself hold spaces and parentheses, so counting starts
  // after the last one. The first field there is number 3, so the 20th read gives number 22.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  for (int i = 0; i < 20; ++i)
    if (!(fields >> f)) return std::nullopt;
  return f;
}

std::optional<LockIdentity> readLockIdentity(int fd) {
  char buf[256];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  std::string text(buf, static_cast<size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  auto nl = text.find('\n');
  std::string first = model::AsciiTrim(text.substr(0, nl));
  // Nine digits, at most 999999999, fit a 32-bit pid_t, so neither stol nor the cast can overflow.
  if (first.empty() || first.size() > 9) return std::nullopt;
  for (char c : first)
    if (c < '0' || c > '9') return std::nullopt;
  LockIdentity id;
  id.pid = static_cast<pid_t>(std::stol(first));
  // kill with id 0 would address the caller's own process group instead of one process.
  if (id.pid <= 0) return std::nullopt;
  if (nl != std::string::npos) {
    std::string rest = text.substr(nl + 1);
    id.startTime = model::AsciiTrim(rest.substr(0, rest.find('\n')));
  }
  return id;
}

std::expected<void, std::string> writeLockIdentity(int fd) {
  pid_t self = ::getpid();
  std::string text = std::to_string(self) + "\n" + getProcessStartTime(self).value_or("") + "\n";
  // Truncating first keeps the tail of a longer earlier record from surviving.
  if (::ftruncate(fd, 0) != 0) return std::unexpected(std::string("truncate: ") + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return std::unexpected(std::string("write: ") + std::strerror(errno));
    done += static_cast<size_t>(w);
  }
  return {};
}

bool isStaleSingleInstanceLock(int fd) {
  auto id = readLockIdentity(fd);
  if (!id) return false;  // a holder that cannot be identified is never taken over
  // Signal 0 tests for existence without sending anything. ESRCH proves the process gone, whereas
  // EPERM means it exists under another user.
  if (::kill(id->pid, 0) != 0 && errno == ESRCH) return true;
  if (id->startTime.empty()) return false;
  auto now = getProcessStartTime(id->pid);
  if (!now) return false;
  // A recorded start of 5000 against 91200 now means that the id was reused by a later process.
  return *now != id->startTime;
}

// Relies on the caller holding the guard, since the unlink and the new file are separate steps. An
// flock belongs to the open file and can outlive the recorded process in a forked child; a new
// file at the path has a lock of its own.
std::optional<int> tryReclaimStaleLock(const std::string& lockPath, int fd) {
  bool stale = isStaleSingleInstanceLock(fd);
  ::close(fd);
  if (!stale) return std::nullopt;
  ::unlink(lockPath.c_str());
  int nfd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (nfd < 0) return std::nullopt;
  if (::flock(nfd, LOCK_EX | LOCK_NB) != 0) {
    ::close(nfd);
    return std::nullopt;
  }
  return nfd;
}

std::expected<ReleaseFn, std::string> acquireSingleInstanceGuard(const std::string& lockPath) {
  std::string path = lockPath + ".guard";
  int fd = openPrivate(path);
  if (fd < 0) return std::unexpected(std::string("open: ") + std::strerror(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close may change errno.
    int err = errno;
    ::close(fd);
    return std::unexpected(std::string("flock: ") + std::strerror(err));
  }
  // The guard file stays: a start waiting on a removed guard would no longer be ordered with a
  // later start that creates a new one.
  return ReleaseFn([fd] {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  });
}

std::expected<ReleaseFn, std::string> acquireSingleInstanceLock(const std::string& dataDir) {
  if (dataDir.empty()) return ReleaseFn([] {});
  auto dir = singleInstanceLockDir();
  if (!dir) return std::unexpected(unavailable(dataDir, "lock folder", dir.error()));
  std::string lockPath = *dir + "/" + singleInstanceLockName(dataDir);

  auto guard = acquireSingleInstanceGuard(lockPath);
  if (!guard) return std::unexpected(unavailable(dataDir, "guard acquire", guard.error()));
  int fd = openPrivate(lockPath);
  if (fd < 0) {
    int err = errno;
    (*guard)();
    return std::unexpected(unavailable(dataDir, "open", std::strerror(err)));
  }
  // The identity is recorded before the guard goes, so a start waiting there can read it. A failed
  // write is tolerated: the lock still holds, and a file without an identity is not taken over.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    (void)writeLockIdentity(fd);
    (*guard)();
    return releaseFor(fd, lockPath);
  }
  int err = errno;
  // EWOULDBLOCK means that another open file holds the lock; other errors are failures of flock
  // itself. tryReclaimStaleLock closes fd, so this branch must not.
  if (err == EWOULDBLOCK) {
    auto fresh = tryReclaimStaleLock(lockPath, fd);
    (*guard)();
    if (!fresh) return std::unexpected(fmt::format("another instance of {} is already running against {}", kProduct, dataDir));
    (void)writeLockIdentity(*fresh);
    return releaseFor(*fresh, lockPath);
  }
  ::close(fd);
  (*guard)();
  return std::unexpected(unavailable(dataDir, "flock", std::strerror(err)));
}

}  // namespace velt::desktop
