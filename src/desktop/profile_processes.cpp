/*
 * Scans a proc-style folder for the user's own processes that carry one exact argument, and sends
 * them a signal. signalProfileProcesses takes its pids from findProfileProcesses, so a call to it
 * starts with a fresh scan of "/proc". A root folder that cannot be opened gives an empty list,
 * the same as no match.
 */
#include "desktop/profile_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace velt::desktop {

namespace {

bool allDigits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

std::vector<pid_t> findProfileProcesses(const std::string& profileDir, const std::string& procRoot) {
  std::vector<pid_t> found;
  const std::string want = "--user-data-dir=" + profileDir;
  int rootFd = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return found;
  DIR* dir = ::fdopendir(rootFd);
  // fdopendir takes over rootFd only on success, so a failure has to close it here; otherwise
  // closedir does it.
  if (!dir) {
    ::close(rootFd);
    return found;
  }
  const uid_t me = ::getuid();
  const pid_t self = ::getpid();
  std::string cmdline;
  char buf[8192];
  while (dirent* e = ::readdir(dir)) {
    if (!allDigits(e->d_name)) continue;
    struct stat st {};
    // A process may end while the scan runs; the failed stat then just skips it.
    if (::fstatat(rootFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me) continue;
    pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid == self) continue;
    std::string rel = std::string(e->d_name) + "/cmdline";
    int fd = ::openat(rootFd, rel.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    cmdline.clear();
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) cmdline.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // Arguments are NUL-terminated; compare each one whole.
    size_t pos = 0;
    while (pos < cmdline.size()) {
      size_t end = cmdline.find('\0', pos);
      // The last argument may lack its NUL; the rest of the text then counts as one argument.
      if (end == std::string::npos) end = cmdline.size();
      if (end - pos == want.size() && cmdline.compare(pos, want.size(), want) == 0) {
        found.push_back(pid);
        // One match is enough, and stopping here lists a pid once even if the argument is
        // repeated.
        break;
      }
      pos = end + 1;
    }
  }
  ::closedir(dir);
  return found;
}

std::vector<pid_t> signalProfileProcesses(const std::string& profileDir, int sig) {
  std::vector<pid_t> sent;
  for (pid_t pid : findProfileProcesses(profileDir))
    if (::kill(pid, sig) == 0) sent.push_back(pid);
  return sent;
}

}  // namespace velt::desktop
