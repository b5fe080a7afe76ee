// At most one running program per data directory: an advisory lock on a small file that records
// its holder (process id and start time), so a lock left behind by a process that is gone, or
// whose id now belongs to another process, can be taken over. A blocking lock on a guard file
// makes simultaneous starts pass the acquisition one after another.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace velt::desktop {

using ReleaseFn = std::function<void()>;

// The folder holding the lock and guard files: $XDG_RUNTIME_DIR when set, else
// "<TMPDIR or /tmp>/veltlogger-<uid>", created 0700 and checked to be the user's own private
// folder (not a symlink, no access for others). A shared /tmp would let another user plant or
// hold the lock file.
std::expected<std::string, std::string> singleInstanceLockDir();

// "<lock folder>/veltlogger-<16 hex digits of SHA-256(data directory)>.lock"; the directory's
// bytes are hashed as given, so "/a/b" and "/a/b/" get different files.
std::string singleInstanceLockName(const std::string& dataDir);

// Empty data directory: a release that does nothing. Errors are the texts the user sees.
std::expected<ReleaseFn, std::string> acquireSingleInstanceLock(const std::string& dataDir);

// Takes the guard file's exclusive lock, waiting as long as another start holds it.
std::expected<ReleaseFn, std::string> acquireSingleInstanceGuard(const std::string& lockPath);

// Closes fd in every case. When its recorded holder is gone, removes the lock path and gives a
// new file at that path, locked.
std::optional<int> tryReclaimStaleLock(const std::string& lockPath, int fd);
bool isStaleSingleInstanceLock(int fd);

struct LockIdentity {
  pid_t pid = 0;
  std::string startTime;  // empty when the holder could not read its stat file
};
std::optional<LockIdentity> readLockIdentity(int fd);
// Replaces the file's content with "<pid>\n<start time>\n" of this process.
std::expected<void, std::string> writeLockIdentity(int fd);

// Field 22 of /proc/<pid>/stat (start time in clock ticks after boot) as written there.
std::optional<std::string> getProcessStartTime(pid_t pid);

}  // namespace velt::desktop
