// The background tasks of the running program: each a named std::jthread
// started through the failure reporting of util::StartTask, stopped through its
// stop token and joined in the order it was started.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "util/thread_annotations.h"

namespace velt::app {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { StopAndJoin(); }

  // Starts body on a thread named after the task (the system keeps 15
  // characters). A group that was stopped starts nothing. Tasks that have
  // ended are joined and forgotten here, so short jobs do not pile up.
  // The body's stop token is requested by StopAndJoin, and also by endsWith
  // when given (the program's shutdown, a job's own cancel): the body watches
  // one token whatever ends it.
  void Go(std::string name, std::function<void(std::stop_token)> body, std::stop_token endsWith = {})
      EXCLUDES(mu_);
  // Asks every task to stop, then joins them in the order they were started.
  void StopAndJoin() EXCLUDES(mu_);
  // Names of the tasks started and not yet joined, in start order.
  std::vector<std::string> Names() const EXCLUDES(mu_);

 private:
  struct RequestStop {
    std::stop_source task;
    void operator()() { task.request_stop(); }
  };
  struct Task {
    std::string name;
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
    std::unique_ptr<std::stop_callback<RequestStop>> endsWith;  // dropped before the thread
  };
  mutable util::Mutex mu_;
  std::vector<Task> tasks_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace velt::app
