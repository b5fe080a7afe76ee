// The single-instance lock between real processes: forked children take the lock as a second
// start would, and report through their exit status and a pipe.
#include "desktop/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velt::desktop {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives the same empty string as an empty
// one, so a test that cares about the difference checks for existence too.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets its own root under /tmp, with XDG_RUNTIME_DIR pointing at its run folder, so lock
// files stay out of the real session's directory. Forked children inherit that setting and
// therefore compete for the same files.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/velt-lock-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    runDir_ = root_ + "/run";
    fs::create_directory(runDir_);
    fs::permissions(runDir_, fs::perms::owner_all);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the setenv below may invalidate the pointer from getenv. hadRun_
    // keeps "unset" apart from "set but empty" for TearDown.
    if (old) oldRun_ = old;
    hadRun_ = old != nullptr;
    ::setenv("XDG_RUNTIME_DIR", runDir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadRun_)
      ::setenv("XDG_RUNTIME_DIR", oldRun_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(root_);
  }
  // The file name comes from the tested code, so the tests do not depend on how it is formed from
  // dataDir.
  std::string lockPath(const std::string& dataDir) { return runDir_ + "/" + singleInstanceLockName(dataDir); }

  // A second start in its own process: exits 0 when it got the lock (holding it until its
  // standard input pipe closes), 1 with the refusal text on the pipe otherwise.
  struct Child {
    // There is no destructor: whoever holds a Child calls finish() once, or the descriptors stay
    // open and the process is not reaped.
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    // Blocks until the child has tried for the lock, which is what puts parent and child in order.
    // End of file also ends the line, so a child that dies early gives an empty or partial string.
    std::string readLine() {
      std::string line;
      char c;
      while (::read(fromChild, &c, 1) == 1 && c != '\n') line += c;
      return line;
    }
    // Closing the pipe lets a child that holds the lock go on to release it, so it must come
    // before waitpid or both sides would wait for ever. Death by signal is reported as 128 plus
    // the signal number: SIGKILL (9) gives 137.
    int finish() {
      if (toChild >= 0) ::close(toChild);
      toChild = -1;
      int status = 0;
      ::waitpid(pid, &status, 0);
      ::close(fromChild);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  };
  // The child leaves through _exit on both paths, so it does not return into the test runner or
  // run the exit handlers it inherited.
  static Child startSecond(const std::string& dataDir) {
    int up[2], down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    pid_t pid = ::fork();
    // The child has to drop its own copy of down[1]. While that is open, its read below would
    // never see end of file when the parent closes the other end.
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      auto got = acquireSingleInstanceLock(dataDir);
      std::string line = got ? std::string("locked\n") : got.error() + "\n";
      (void)!::write(up[1], line.data(), line.size());
      if (!got) ::_exit(1);
      // Waits with the lock held. The read returns 0 once finish() closes the parent's end, and
      // the release follows.
      char c;
      (void)!::read(down[0], &c, 1);
      (*got)();
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    return Child{pid, down[1], up[0]};
  }

  std::string root_, runDir_, oldRun_;
  bool hadRun_ = false;
};

TEST_F(InstanceLockTest, SecondStartOnOneDirectoryIsRefusedAnotherDirectoryRuns) {
  const std::string dir = root_ + "/data";
  auto held = acquireSingleInstanceLock(dir);
  ASSERT_TRUE(held) << held.error();

  // The holder's identity: its pid and the start time from its stat file, each ended by a line feed.
  auto start = getProcessStartTime(::getpid());
  ASSERT_TRUE(start);
  EXPECT_EQ(readAll(lockPath(dir)), std::to_string(::getpid()) + "\n" + *start + "\n");
  // The mask leaves only the nine permission bits, so this means exactly 0600.
  EXPECT_EQ(fs::status(lockPath(dir)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  auto second = startSecond(dir);
  EXPECT_EQ(second.readLine(), "another instance of VeltLogger v2 is already running against " + dir);
  EXPECT_EQ(second.finish(), 1);

  // A trailing slash is another directory as far as the lock goes.
  auto other = startSecond(dir + "/");
  EXPECT_EQ(other.readLine(), "locked");
  EXPECT_EQ(other.finish(), 0);

  (*held)();
  EXPECT_FALSE(fs::exists(lockPath(dir)));
  auto after = startSecond(dir);
  EXPECT_EQ(after.readLine(), "locked");
  EXPECT_EQ(after.finish(), 0);
}

// SIGKILL leaves the holder no chance to run its release function, so the next start has to
// succeed over a leftover file.
TEST_F(InstanceLockTest, CrashedHolderLeavesNoLockBehind) {
  const std::string dir = root_ + "/data";
  auto holder = startSecond(dir);
  ASSERT_EQ(holder.readLine(), "locked");
  ::kill(holder.pid, SIGKILL);
  EXPECT_EQ(holder.finish(), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(lockPath(dir)));  // left behind, but its advisory lock ended with the process

  auto next = acquireSingleInstanceLock(dir);
  ASSERT_TRUE(next) << next.error();
  // The first line must now be this process's pid, not that of the killed child.
  EXPECT_EQ(readAll(lockPath(dir)).substr(0, readAll(lockPath(dir)).find('\n')), std::to_string(::getpid()));
  (*next)();
}

// The lock file is still held by an open file (a stuck or inherited descriptor) while its recorded
// identity says who the holder was.
TEST_F(InstanceLockTest, HeldLockIsTakenOverOnlyWhenItsHolderIsProvablyGone) {
  // Yields a pid with no process behind it. The waitpid matters: until it is reaped, an ended
  // child still occupies its pid.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  auto myStart = getProcessStartTime(::getpid());
  ASSERT_TRUE(myStart);

  struct Case {
    const char* name;
    // The whole content of the lock file: a pid line, then a start time line.
    std::string identity;
    bool takenOver;
  };
  // Takeover needs proof: the pid does not exist, or it exists with a start time other than the
  // recorded one, as with this process's pid and "1". A live pid without a recorded time, or text
  // that is no positive pid, proves nothing, so the start is refused.
  const std::vector<Case> cases = {
      {"holder gone", std::to_string(gone) + "\n123\n", true},
      {"holder gone, no start time", std::to_string(gone) + "\n\n", true},
      {"pid reused by another process", std::to_string(::getpid()) + "\n1\n", true},
      {"holder alive", std::to_string(::getpid()) + "\n" + *myStart + "\n", false},
      {"holder alive, start time unknown", std::to_string(::getpid()) + "\n\n", false},
      {"garbage", "not a pid\n", false},
      {"zero pid", "0\n1\n", false},
      {"negative pid", "-5\n1\n", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the case's index, so the cases use data-0, data-1 and so on, each
    // with its own lock file.
    const std::string dir = root_ + "/data-" + std::to_string(&c - cases.data());
    const std::string path = lockPath(dir);
    // An flock belongs to the open file description. A fresh open of the same path is therefore
    // denied the lock while this descriptor stays open, even in a child that inherited it.
    int stuck = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(stuck, 0);
    ASSERT_EQ(::flock(stuck, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::write(stuck, c.identity.data(), c.identity.size()), static_cast<ssize_t>(c.identity.size()));

    auto second = startSecond(dir);
    std::string line = second.readLine();
    if (c.takenOver) {
      EXPECT_EQ(line, "locked");
      EXPECT_EQ(second.finish(), 0);
    } else {
      EXPECT_EQ(line, "another instance of VeltLogger v2 is already running against " + dir);
      EXPECT_EQ(second.finish(), 1);
      EXPECT_EQ(readAll(path), c.identity);  // untouched
    }
    ::close(stuck);
  }
}

// All six are started before an answer is read, and the winner keeps the lock until its finish().
// The count is thus 1 whichever child comes first.
TEST_F(InstanceLockTest, SimultaneousStartsLetExactlyOneRun) {
  const std::string dir = root_ + "/data";
  std::vector<Child> starts;
  for (int i = 0; i < 6; ++i) starts.push_back(startSecond(dir));
  int locked = 0;
  for (auto& s : starts) locked += s.readLine() == "locked";
  EXPECT_EQ(locked, 1);
  // Later children inherited copies of the earlier ones' toChild ends. The refused ones exit by
  // themselves, so the winner still gets its end of file.
  for (auto& s : starts) s.finish();
}

// Both calls succeed side by side and still return release functions that can be called.
TEST_F(InstanceLockTest, EmptyDataDirectoryNeedsNoLock) {
  auto a = acquireSingleInstanceLock("");
  auto b = acquireSingleInstanceLock("");
  ASSERT_TRUE(a && b);
  (*a)();
  (*b)();
  EXPECT_TRUE(fs::is_empty(runDir_));
}

// Without XDG_RUNTIME_DIR the lock folder is veltlogger-<uid> under TMPDIR. Other users may be
// able to write to such a place, so a folder found there is accepted only after checks.
TEST_F(InstanceLockTest, PrivateFolderUnderTmpIsCheckedBeforeUse) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const char* oldTmp = std::getenv("TMPDIR");
  std::string savedTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", root_.c_str(), 1);
  const std::string priv = root_ + "/veltlogger-" + std::to_string(::getuid());

  auto dir = singleInstanceLockDir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, priv);
  EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all, fs::perms::owner_all);

  // Turns 0700 into 0707, which must stop the start and not merely drop the lock.
  fs::permissions(priv, fs::perms::others_all, fs::perm_options::add);
  auto open = acquireSingleInstanceLock(root_ + "/data");
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("refusing to launch without dual-instance protection"), std::string::npos);

  fs::remove_all(priv);
  // The target is owner-only and belongs to this user, so the refusal below comes from priv being
  // a symbolic link.
  fs::create_directory(root_ + "/elsewhere");
  fs::permissions(root_ + "/elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(root_ + "/elsewhere", priv);
  EXPECT_FALSE(singleInstanceLockDir());

  if (oldTmp)
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// The stat line reads like "123 (x) 1 2 (y) S ...", where only the last ")" ends the name.
TEST(ProcessStartTime, CountsFieldsFromTheLastParenOfTheCommandName) {
  // A process may name itself "x) 1 2 (y": counting from the first ")" would give the wrong field.
  int ready[2], hold[2];
  // ready tells the parent that the new name is set; hold keeps the child alive until its stat
  // file has been read.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(hold[1]);
    ::prctl(PR_SET_NAME, "x) 1 2 (y", 0, 0, 0);
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(hold[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto child = getProcessStartTime(pid);
  auto self = getProcessStartTime(::getpid());
  ::close(hold[1]);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]), ::close(ready[1]), ::close(hold[0]);
  ASSERT_TRUE(child && self);
  ASSERT_FALSE(child->empty());
  EXPECT_EQ(child->find_first_not_of("0123456789"), std::string::npos) << *child;
  // Equality is allowed because start times are counted in clock ticks, and a fork can fall within
  // the same tick.
  EXPECT_GE(std::stoull(*child), std::stoull(*self));  // started after this test program
  EXPECT_FALSE(getProcessStartTime(pid));                // gone now
}

}  // namespace
}  // namespace velt::desktop
