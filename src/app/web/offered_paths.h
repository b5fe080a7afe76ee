// The files the user chose in a native file dialog. A route that reads a file a request names
// (the skimmer settings import) reads only a path remembered here, so that a page cannot have
// the program read any file on the machine. The memory keeps the last few choices only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "util/thread_annotations.h"

namespace velt::app {

class OfferedPaths {
 public:
  static constexpr std::size_t kKeep = 32;

  void Offer(const std::string& path) {
    if (path.empty()) return;
    util::MutexLock lk(mu_);
    std::erase(paths_, path);
    paths_.push_back(path);
    while (paths_.size() > kKeep) paths_.pop_front();
  }

  bool Offered(const std::string& path) const {
    util::MutexLock lk(mu_);
    return !path.empty() && std::find(paths_.begin(), paths_.end(), path) != paths_.end();
  }

 private:
  mutable util::Mutex mu_;
  std::deque<std::string> paths_ GUARDED_BY(mu_);  // oldest first
};

}  // namespace velt::app
