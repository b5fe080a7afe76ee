/*
 * Reaps ended child processes on one background task that sleeps in poll on an eventfd and on a
 * pidfd for each child that has one. Watch and Stop change the shared state under mu_ and then
 * write to the eventfd, so that Run wakes and sees the change. Stop ends the task before it closes
 * the descriptors, because Run polls them without holding the lock.
 */
#include "desktop/child_reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/background.h"

namespace velt::desktop {

namespace {

int PidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec by itself
#else
  (void)pid;
  return -1;
#endif
}

// True when the child has ended and is now reaped (or is not ours to wait for).
bool Reaped(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // waitpid gives 0 only while the child still runs; an error such as ECHILD counts as done, or
  // its entry would stay in the list.
  return r != 0;
}

}  // namespace

ChildReaper::ChildReaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void ChildReaper::Watch(pid_t pid) {
  util::MutexLock lk(mu_);
  if (stopped_) {
    (void)Reaped(pid);
    return;
  }
  int fd = PidFd(pid);
  children_.push_back({pid, fd});
  // The first child needs no Wake, since Run reads children_ before it first polls.
  if (!task_.joinable()) {
    task_ = util::StartTask("child-reaper", [this](std::stop_token stop) { Run(stop); });
  } else {
    Wake();
  }
}

void ChildReaper::Wake() {
  // The eventfd keeps a count, so a wake sent before poll starts is not lost and several merge
  // into one.
  std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void ChildReaper::Run(std::stop_token stop) {
  std::vector<pollfd> fds;
  // A copy, so that poll runs without the lock; fds[i] belongs to polled[i - 1], as slot 0 is the
  // eventfd.
  std::vector<Child> polled;
  while (!stop.stop_requested()) {
    bool unwatched = false;  // a child without a pidfd: looked at on every wake
    {
      util::MutexLock lk(mu_);
      std::erase_if(children_, [&](const Child& c) {
        if (c.pidfd >= 0) return false;
        if (!Reaped(c.pid)) {
          unwatched = true;
          return false;
        }
        return true;
      });
      polled.clear();
      for (const auto& c : children_)
        if (c.pidfd >= 0) polled.push_back(c);
    }
    fds.assign(1, pollfd{wake_, POLLIN, 0});
    for (const auto& c : polled) fds.push_back(pollfd{c.pidfd, POLLIN, 0});
    // Without pidfds a child's end cannot wake the task: then it looks again each second.
    int r = ::poll(fds.data(), fds.size(), unwatched ? 1000 : -1);
    if (r < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      // Reading sets the count back to 0; otherwise each later poll would return at once.
      std::uint64_t n = 0;
      (void)!::read(wake_, &n, sizeof n);
    }
    util::MutexLock lk(mu_);
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const pid_t pid = polled[i - 1].pid;
      if (!Reaped(pid)) continue;
      ::close(polled[i - 1].pidfd);
      std::erase_if(children_, [&](const Child& c) { return c.pid == pid; });
    }
  }
}

void ChildReaper::Stop() {
  std::jthread task;
  {
    util::MutexLock lk(mu_);
    if (stopped_) return;
    stopped_ = true;
    // Joined outside the lock, because Run takes mu_ and would deadlock with a join made under it.
    task = std::move(task_);
  }
  if (task.joinable()) {
    // The request comes before the wake, so that Run finds it when poll returns.
    task.request_stop();
    Wake();
    task.join();
  }
  util::MutexLock lk(mu_);
  for (const auto& c : children_) {
    (void)Reaped(c.pid);
    if (c.pidfd >= 0) ::close(c.pidfd);
  }
  children_.clear();
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

std::size_t ChildReaper::Watching() const {
  util::MutexLock lk(mu_);
  return children_.size();
}

}  // namespace velt::desktop
