// OneShot: an event closed once, such as the program's shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <stop_token>
#include <vector>

#include "util/thread_annotations.h"

namespace velt::app {

// A one-shot event: closed once, never reopened; waiters wake when it closes.
class OneShot {
 public:
  // True for the call that closed it.
  bool Close();
  bool Closed() const;
  void Wait() const;
  // True when closed within the time.
  bool WaitFor(std::chrono::milliseconds d) const;
  // Called once when it closes (at once when already closed).
  void OnClose(std::function<void()> f);
  // Requested when it closes: tasks that end with it take this token (TaskGroup::Go).
  std::stop_token StopToken() const { return stop_.get_token(); }

 private:
  std::stop_source stop_;
  mutable util::Mutex mu_;
  mutable std::condition_variable_any cv_;
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<std::function<void()>> onClose_ GUARDED_BY(mu_);
};

}  // namespace velt::app
