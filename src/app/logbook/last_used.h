// The frequency and band of the last QSO added: each window's "init" data starts from them.
#pragma once

#include <string>

#include "util/thread_annotations.h"

namespace velt::app {

class LastUsed {
 public:
  // An empty value keeps the previous one.
  void Set(const std::string& freq, const std::string& band) EXCLUDES(mu_) {
    util::WriterLock lk(mu_);
    if (!freq.empty()) freq_ = freq;
    if (!band.empty()) band_ = band;
  }
  std::string Freq() const EXCLUDES(mu_) {
    util::ReaderLock lk(mu_);
    return freq_;
  }
  std::string Band() const EXCLUDES(mu_) {
    util::ReaderLock lk(mu_);
    return band_;
  }

 private:
  mutable util::SharedMutex mu_;
  std::string freq_ GUARDED_BY(mu_);
  std::string band_ GUARDED_BY(mu_);
};

}  // namespace velt::app
