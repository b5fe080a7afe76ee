// The one "file-watcher" thread of the open log: started again for every
// opened file, stopped through its stop token and joined.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "util/thread_annotations.h"

namespace velt::app {

class FileWatcher {
 public:
  FileWatcher() = default;
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  ~FileWatcher() { Stop(); }

  // Stops and joins the running loop, then starts this one.
  void Start(std::function<void(std::stop_token)> loop);
  // Asks the loop to stop and joins it; nothing when none runs.
  void Stop();
  // Asks the loop to stop and waits at most the limit: true when it ended and
  // was joined. A loop that did not end in time is joined by the next Start or
  // Stop (at the latest by the destructor).
  bool StopWithin(std::chrono::milliseconds limit);
  // True while a loop was started and not yet joined.
  bool Running() const;

 private:
  mutable util::Mutex mu_;  // serialises starting and stopping
  std::jthread thread_ GUARDED_BY(mu_);
  std::shared_future<void> ended_ GUARDED_BY(mu_);
};

}  // namespace velt::app
