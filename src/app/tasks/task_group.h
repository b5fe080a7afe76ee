// The background tasks of the running program: each a named std::jthread
// started through the failure reporting of GoWithRecover, stopped through its
// stop token and joined in the order it was started.
#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velt::app {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { StopAndJoin(); }

  // Starts body on a thread named after the task (the system keeps 15
  // characters). A group that was stopped starts nothing.
  void Go(std::string name, std::function<void(std::stop_token)> body);
  // Asks every task to stop, then joins them in the order they were started.
  void StopAndJoin();
  // Names of the tasks started and not yet joined, in start order.
  std::vector<std::string> Names() const;

 private:
  struct Task {
    std::string name;
    std::jthread thread;
  };
  mutable std::mutex mu_;
  std::vector<Task> tasks_;  // guarded by mu_
  bool stopped_ = false;     // guarded by mu_
};

}  // namespace velt::app
