// How many requests of the windows may wait on one kind of outside service at once. Every
// window is answered by the web server's workers; a request that would wait on a service while
// the limit of its kind is taken gets its route's "busy" reply at once instead, so a service
// that never answers holds at most `limit` workers and the windows are always answered.
#pragma once

#include <atomic>
#include <optional>
#include <utility>

namespace velt::app {

class OutboundLimit {
 public:
  // One request's place; given back when it goes.
  class Slot {
   public:
    Slot(Slot&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    ~Slot() {
      if (owner_) owner_->inUse_.fetch_sub(1);
    }

   private:
    friend class OutboundLimit;
    explicit Slot(OutboundLimit* owner) : owner_(owner) {}
    OutboundLimit* owner_;
  };

  explicit OutboundLimit(int limit) : limit_(limit) {}
  OutboundLimit(const OutboundLimit&) = delete;
  OutboundLimit& operator=(const OutboundLimit&) = delete;

  // A place, or none while `limit` requests already hold one.
  std::optional<Slot> TryEnter() {
    int n = inUse_.load();
    do {
      if (n >= limit_) return std::nullopt;
    } while (!inUse_.compare_exchange_weak(n, n + 1));
    return Slot(this);
  }

  int InUse() const { return inUse_.load(); }
  int Limit() const { return limit_; }

 private:
  const int limit_;
  std::atomic<int> inUse_{0};
};

}  // namespace velt::app
