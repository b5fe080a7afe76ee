// A fixed number of named threads working through a bounded queue, for outside work that many
// callers ask for (the grid look-ups of spotted calls): a slow or hung service then costs at
// most `workers` threads and `queueLimit` waiting jobs, never one thread per job, and a caller
// only queues and returns. Threads start as jobs come, up to `workers`, and stay until the pool
// stops; a job gets its thread's stop token.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "util/thread_annotations.h"

namespace velt::app {

class WorkPool {
 public:
  using Job = std::function<void(std::stop_token)>;

  WorkPool(std::string name, unsigned workers, std::size_t queueLimit);
  ~WorkPool() { StopAndJoin(); }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues the job; false (the job is dropped) when the queue is full or the pool stopped.
  bool TrySubmit(Job job) EXCLUDES(mu_);
  // Drops the queued jobs and asks the running ones to stop; returns at once.
  void Stop() EXCLUDES(mu_);
  // Stop, then joins the threads.
  void StopAndJoin() EXCLUDES(mu_);

  std::size_t Threads() const EXCLUDES(mu_);
  std::size_t Queued() const EXCLUDES(mu_);

 private:
  void Work(std::stop_token stop) EXCLUDES(mu_);

  const std::string name_;
  const unsigned workers_;
  const std::size_t queueLimit_;
  mutable util::Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Job> queue_ GUARDED_BY(mu_);
  std::vector<std::jthread> threads_ GUARDED_BY(mu_);
  std::size_t idle_ GUARDED_BY(mu_) = 0;  // threads waiting for a job
  bool stopped_ GUARDED_BY(mu_) = false;
};

}  // namespace velt::app
