/*
 * Finds out whether Chromium's own sandbox can work on this machine and, if not, words the reason.
 * probeSandbox gathers the facts and stops at the first one that settles the matter;
 * noSandboxReason then turns them into a text or nothing. Facts after the deciding one keep their
 * defaults, so a false setuidHelper can also mean that nobody looked.
 */
#include "desktop/sandbox.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "desktop/browser.h"
#include "desktop/process.h"

namespace velt::desktop {

namespace fs = std::filesystem;

std::optional<std::string> noSandboxReason(const SandboxFacts& f) {
  if (f.root) return "running as root";
  if (f.userNamespaces || f.setuidHelper) return std::nullopt;
  std::string why = "the kernel allows no user namespaces for this user";
  if (!f.namespaceError.empty()) why += " (" + f.namespaceError + ")";
  return why + " and no setuid chrome-sandbox is installed";
}

std::optional<std::string> userNamespaceError() {
  // The child only makes system calls before it ends: safe in a threaded program. Its exit
  // status tells the step (1 or 2) and the error number (the low bits).
  pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    // The high bits name the step and the low six hold errno: EPERM (1) ends as 0x81 here and as
    // 0x41 in the next step.
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(0x80 | (errno & 0x3f));
    // This must come second: the new user namespace gives the child the capability these two need.
    if (::unshare(CLONE_NEWPID | CLONE_NEWNET) != 0) ::_exit(0x40 | (errno & 0x3f));
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
  }
  if (!WIFEXITED(status)) return "namespace check ended by signal " + std::to_string(WTERMSIG(status));
  int code = WEXITSTATUS(status);
  if (code == 0) return std::nullopt;
  const char* step = (code & 0x80) ? "user namespace" : "pid and network namespaces";
  // For 0x81 this reads "user namespace: Operation not permitted".
  return std::string(step) + ": " + std::strerror(code & 0x3f);
}

bool setuidSandboxHelper(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link is judged by the file it leads to.
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISUID) && (st.st_mode & S_IXUSR);
}

std::vector<std::string> sandboxHelperFolders() {
  std::vector<std::string> out;
  auto add = [&out](const std::string& f) {
    if (!f.empty() && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  };
  for (const auto& b : browserTable()) {
    for (const auto& name : b.spec.lookPaths) {
      std::string p = findOnPath(name);
      if (p.empty()) continue;
      std::error_code ec;
      // A command on PATH is often a link; the helper lies beside the real file, not beside the
      // link.
      auto real = fs::canonical(p, ec);
      if (!ec) add(real.parent_path().string());
    }
  }
  add("/usr/lib/chromium");
  return out;
}

SandboxFacts probeSandbox() {
  SandboxFacts f;
  f.root = ::geteuid() == 0;
  if (f.root) return f;
  auto err = userNamespaceError();
  f.userNamespaces = !err;
  if (err) f.namespaceError = *err;
  if (f.userNamespaces) return f;
  // Chromium takes the helper named by this variable first.
  if (const char* dev = std::getenv("CHROME_DEVEL_SANDBOX"); dev && *dev) f.setuidHelper = setuidSandboxHelper(dev);
  for (const auto& folder : sandboxHelperFolders()) {
    // The || keeps an earlier hit and spares the remaining lookups.
    f.setuidHelper = f.setuidHelper || setuidSandboxHelper((fs::path(folder) / "chrome-sandbox").string());
  }
  return f;
}

}  // namespace velt::desktop
