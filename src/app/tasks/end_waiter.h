// The wait for the end of the program: the program's own request, Enter (or the end of input)
// on a terminal, or a signal. One task watches the terminal and the signals together with a
// stop descriptor, so stopping it never waits on a blocked read.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/thread_annotations.h"

namespace velt::app {

class EndWaiter {
 public:
  enum class Reason { kNone, kApp, kStdin, kSignal };

  // signals: taken through a signalfd; the caller keeps them blocked in every thread.
  // input: a terminal read for Enter, or -1.
  EndWaiter(const sigset_t& signals, int input);
  ~EndWaiter() { Stop(); }
  EndWaiter(const EndWaiter&) = delete;
  EndWaiter& operator=(const EndWaiter&) = delete;

  // The first reason posted is kept.
  void Post(Reason r, int signal = 0) EXCLUDES(mu_);
  Reason Wait() EXCLUDES(mu_);
  // The signal behind kSignal.
  int Signal() EXCLUDES(mu_);
  // Ends the task and joins it.
  void Stop();

 private:
  void Run(std::stop_token stop, int input);

  int signalFd_ = -1;
  int stopFd_ = -1;  // eventfd
  util::Mutex mu_;
  std::condition_variable_any cv_;
  Reason reason_ GUARDED_BY(mu_) = Reason::kNone;
  int signal_ GUARDED_BY(mu_) = 0;
  std::jthread task_;
};

}  // namespace velt::app
