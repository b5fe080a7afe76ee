/*
 * Close sets the flag, wakes the waiters, requests the stop token and then runs the callbacks on
 * the closing thread.
 */
#include "app/tasks/one_shot.h"

#include <utility>

namespace velt::app {

bool OneShot::Close() {
  std::vector<std::function<void()>> fns;
  {
    util::MutexLock lk(mu_);
    if (closed_) return false;
    closed_ = true;
    fns.swap(onClose_);
  }
  cv_.notify_all();
  stop_.request_stop();
  // Run with the lock released, so a callback may use this object again.
  for (auto& f : fns) f();
  return true;
}

bool OneShot::Closed() const {
  util::MutexLock lk(mu_);
  return closed_;
}

void OneShot::Wait() const {
  util::MutexLock lk(mu_);
  cv_.wait(lk, [&]() REQUIRES(mu_) { return closed_; });
}

bool OneShot::WaitFor(std::chrono::milliseconds d) const {
  util::MutexLock lk(mu_);
  return cv_.wait_for(lk, d, [&]() REQUIRES(mu_) { return closed_; });
}

void OneShot::OnClose(std::function<void()> f) {
  {
    util::MutexLock lk(mu_);
    // Checked under the lock that guards Close's swap, so a callback is either in the list taken
    // there or run below.
    if (!closed_) {
      onClose_.push_back(std::move(f));
      return;
    }
  }
  f();
}

}  // namespace velt::app
