// The server's handler threads. The thread that went idle last takes the next
// task: requests that follow one another run on one warm thread instead of
// each waking the thread that has slept longest, which on a busy machine waits
// longer for a core.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "util/thread_annotations.h"

namespace velt::app {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  // Drops the tasks still queued (and those posted from now on) and waits for
  // the running ones.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> task) EXCLUDES(mu_);
  // Runs what is queued (and what those tasks post), then ends the threads.
  void Join() EXCLUDES(mu_);
  // Threads waiting for a task.
  std::size_t Idle() const EXCLUDES(mu_);

 private:
  struct Waiter {
    std::condition_variable_any cv;
    bool woken = false;
  };
  void Work() EXCLUDES(mu_);
  void End(bool dropQueued) EXCLUDES(mu_);

  mutable util::Mutex mu_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  std::vector<Waiter*> idle_ GUARDED_BY(mu_);  // the last to go idle at the back
  bool ending_ GUARDED_BY(mu_) = false;
  bool dropping_ GUARDED_BY(mu_) = false;  // ending without running what is queued
  std::vector<std::thread> threads_;
};

}  // namespace velt::app
