/*
 * Turns the first of several ending events into one stored reason. The constructor's task polls
 * the descriptors and posts what it finds, Post may also be called directly, and Wait sleeps until
 * a reason is set. The reason is never reset, so later waits return at once.
 */
#include "app/tasks/end_waiter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "util/background.h"

namespace velt::app {

EndWaiter::EndWaiter(const sigset_t& signals, int input)
    : signalFd_(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK)),
      stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  task_ = util::StartTask("end-waiter", [this, input](std::stop_token stop) { Run(stop, input); });
}

void EndWaiter::Post(Reason r, int signal) {
  util::MutexLock lk(mu_);
  if (reason_ != Reason::kNone) return;
  reason_ = r;
  signal_ = signal;
  cv_.notify_all();
}

EndWaiter::Reason EndWaiter::Wait() {
  util::MutexLock lk(mu_);
  cv_.wait(lk, [&]() REQUIRES(mu_) { return reason_ != Reason::kNone; });
  return reason_;
}

int EndWaiter::Signal() {
  util::MutexLock lk(mu_);
  return signal_;
}

void EndWaiter::Run(std::stop_token stop, int input) {
  while (!stop.stop_requested()) {
    // The stop descriptor is looked at first, so a stop wins over a signal ready at the same
    // moment. A negative input drops the third entry from the poll.
    std::array<pollfd, 3> fds{{{stopFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}, {input, POLLIN, 0}}};
    int r = ::poll(fds.data(), input >= 0 ? 3 : 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        Post(Reason::kSignal, static_cast<int>(info.ssi_signo));
        return;
      }
    }
    if (input >= 0 && fds[2].revents) {
      std::array<char, 256> buf{};
      ssize_t n = ::read(input, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End of input or a lasting read error counts as Enter. Otherwise a newline is needed: "ab"
      // polls again, "ab\n" ends the wait.
      bool enter = n <= 0;
      for (ssize_t i = 0; i < n && !enter; ++i) enter = buf[static_cast<std::size_t>(i)] == '\n';
      if (enter) {
        Post(Reason::kStdin);
        return;
      }
    }
  }
}

void EndWaiter::Stop() {
  if (task_.joinable()) {
    task_.request_stop();
    // The poll has no timeout and does not see the stop token, so this write is what wakes it.
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    task_.join();
  }
  // Closed only after the join, since the task polls them; the -1 makes a second Stop, as from the
  // destructor, harmless.
  if (signalFd_ >= 0) ::close(signalFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
  signalFd_ = stopFd_ = -1;
}

}  // namespace velt::app
