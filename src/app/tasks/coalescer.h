// Work asked for by many callers and done by one task (the immediate save,
// the spot refresh): a caller only asks and returns. Requests are coalesced:
// at most one run is in flight, and a request that comes while one runs makes
// one more run after it, so the last request is always answered. A stop ends
// the task once nothing is pending; the task sleeps while nothing is asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <stop_token>
#include <string>

#include "util/thread_annotations.h"

namespace velt::app {

class Coalescer {
 public:
  // work: one whole run with its reporting; called on the task only.
  // minSpacing: runs start at least that far apart; requests made meanwhile join the next run.
  Coalescer(std::string name, std::function<void()> work,
            std::chrono::milliseconds minSpacing = std::chrono::milliseconds::zero())
      : name_(std::move(name)), work_(std::move(work)), minSpacing_(minSpacing) {}

  // Asks for a run; returns at once.
  void Request() EXCLUDES(mu_);
  // The task's body: runs while requests come, until stopped with nothing pending.
  void Run(std::stop_token stop) EXCLUDES(mu_);
  // Waits until no run is pending or in flight.
  void WaitIdle() EXCLUDES(mu_);

 private:
  std::string name_;
  std::function<void()> work_;
  const std::chrono::milliseconds minSpacing_;
  util::Mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;
};

}  // namespace velt::app
