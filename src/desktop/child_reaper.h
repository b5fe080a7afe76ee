// Waits for the programs the application starts and forgets (the system's file opener, a
// browser for a link), so none lingers as a zombie: one task for all of them, woken only when a
// child ends, a new one arrives or the reaper stops.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <stop_token>
#include <thread>
#include <vector>

#include "util/thread_annotations.h"

namespace velt::desktop {

class ChildReaper {
 public:
  ChildReaper();
  ~ChildReaper() { Stop(); }
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Reaps pid once it ends; the task starts with the first child. After Stop a child that has
  // already ended is reaped at once and one still running is left to the system.
  void Watch(pid_t pid) EXCLUDES(mu_);
  // Ends the task and joins it; children still running are not waited for.
  void Stop() EXCLUDES(mu_);
  // Children watched and not yet reaped.
  std::size_t Watching() const EXCLUDES(mu_);

 private:
  struct Child {
    pid_t pid;
    int pidfd;  // -1 when the system gives none: then reaped whenever the task wakes
  };
  void Run(std::stop_token stop) EXCLUDES(mu_);
  void Wake();

  int wake_ = -1;  // eventfd
  mutable util::Mutex mu_;
  std::vector<Child> children_ GUARDED_BY(mu_);
  bool stopped_ GUARDED_BY(mu_) = false;
  std::jthread task_ GUARDED_BY(mu_);
};

}  // namespace velt::desktop
