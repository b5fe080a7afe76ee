// Whether the browser can run with its own sandbox. Pages show outside text (spot lines, names,
// chat), so the sandbox stays on unless it cannot start: as root Chromium refuses to start with
// it, and where the kernel allows no unprivileged user namespaces and no setuid sandbox helper is
// installed it cannot build one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velt::desktop {

struct SandboxFacts {
  bool root = false;
  bool userNamespaces = false;  // this user may create user, pid and network namespaces
  bool setuidHelper = false;    // a root-owned setuid "chrome-sandbox" is installed
  std::string namespaceError;   // why the namespaces failed, for the log
};

// Empty when the browser keeps its sandbox; otherwise why it starts with "--no-sandbox".
std::optional<std::string> noSandboxReason(const SandboxFacts& facts);

// Tries, in a short-lived child process, what the browser's namespace sandbox does first: a new
// user namespace, then pid and network namespaces inside it. Empty on success, else the failed
// step and its error.
std::optional<std::string> userNamespaceError();

// True when path is a regular file owned by root with the setuid and owner-execute bits.
bool setuidSandboxHelper(const std::string& path);

// The folders where the installed browsers keep their "chrome-sandbox": the real folder of each browser
// command found on PATH, and Debian's Chromium folder (its command is a wrapper script).
std::vector<std::string> sandboxHelperFolders();

// The facts of this process and machine (forks once for the namespace check).
SandboxFacts probeSandbox();

}  // namespace velt::desktop
