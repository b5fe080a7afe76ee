// The RBN feed's generation: moved on by every connect and disconnect, so that work begun for
// an older one (a set-up being built, a nearby-spotter retry, a status line) is dropped.
//
// Only the feed moves it, while holding its lock; the set-up and the sked poller read it under
// their own lock. A disconnect clears the published set-up after moving the generation, under
// the set-up's lock, so a set-up published by a reader that saw the old value is cleared too.
#pragma once

#include <atomic>
#include <cstdint>

namespace velt::app {

class RBNFeed;

class FeedGeneration {
 public:
  std::uint64_t Current() const { return gen_.load(); }
  bool IsCurrent(std::uint64_t gen) const { return gen_.load() == gen; }

 private:
  friend class RBNFeed;
  std::uint64_t Next() { return gen_.fetch_add(1) + 1; }

  std::atomic<std::uint64_t> gen_{0};
};

}  // namespace velt::app
