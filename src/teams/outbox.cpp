/*
 * Hands queued QSO changes to the relay on one worker thread, so a caller holds mu_ only briefly.
 * Run pops a send, writes it with mu_ released, then settles pending_: success clears the id,
 * failure may store the send there. ReplayPending passes the stored sends back through Enqueue
 * with a new session. mu_ guards queue_, busy_, dropped_ and pending_, while cv_ wakes the worker
 * and idle_ wakes Flush.
 */
#include "teams/outbox.h"

#include <exception>

#include "logger/logger.h"
#include "teams/replication.h"

namespace velt::teams {

std::expected<void, std::string> teamsWriteSend(const OutboxSend& s) {
  if (!s.To) return std::unexpected(std::string("teams: not connected"));
  if (s.Op == kOpDelete) return s.To->QSODelete(s.ID);
  std::string adif = teamsRenderADIF(s.QSO);
  if (s.Op == kOpEdit) return s.To->QSOEdit(s.ID, adif);
  return s.To->QSOAdd(s.ID, adif);
}

Outbox::Outbox(Writer writer, std::function<void()> afterSend)
    : writer_(writer ? std::move(writer) : Writer(teamsWriteSend)), afterSend_(std::move(afterSend)) {
  worker_ = std::jthread([this](std::stop_token st) { Run(st); });
}

// Run tests the stop request before it pops, so sends still queued here are discarded; call Flush
// first to let them go out. A write in progress is finished before the join returns.
Outbox::~Outbox() {
  worker_.request_stop();
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void Outbox::Enqueue(OutboxSend s) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= kOutboxLimit) {
      queue_.pop_front();
      ++dropped_;
      logger::Printf("teams: outbox full ({}), oldest frame dropped", kOutboxLimit);
    }
    queue_.push_back(std::move(s));
  }
  cv_.notify_one();
}

bool Outbox::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // busy_ belongs in the test because a send being written has already left queue_.
  bool empty = idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
  if (!empty) {
    if (limit.count() % 1000 == 0) {
      logger::Printf("teams: outbox flush timed out after {}s", limit.count() / 1000);
    } else {
      logger::Printf("teams: outbox flush timed out after {}ms", limit.count());
    }
  }
  return empty;
}

void Outbox::Run(std::stop_token st) {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, st, [this] { return !queue_.empty(); });
    if (st.stop_requested()) return;
    OutboxSend s = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    std::expected<void, std::string> r;
    // An exception leaving the thread function would end the program, so it is turned into a
    // failed result.
    try {
      r = writer_(s);
    } catch (const std::exception& e) {
      logger::Printf("teams: outbox write panicked: {}", e.what());
      r = std::unexpected(std::string(e.what()));
    }
    if (!r) logger::Printf("teams: replicate {} {}: {}", s.Op, s.ID, r.error());
    try {
      // Runs without mu_, so it may call PendingCount, but before pending_ takes in this result.
      if (afterSend_) afterSend_();
    } catch (const std::exception& e) {
      logger::Printf("teams: outbox write panicked: {}", e.what());
    }
    lock.lock();
    if (r) {
      pending_.erase(s.ID);
    } else if (s.Op != kOpAdd || !pending_.contains(s.ID)) {
      // The latest change of an id wins; an add never hides an edit or delete held for it.
      pending_[s.ID] = std::move(s);
    }
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

void Outbox::ReplayPending(const std::shared_ptr<Session>& to) {
  std::vector<OutboxSend> again;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : pending_) {
      OutboxSend copy = s;
      copy.To = to;
      again.push_back(std::move(copy));
    }
    // Cleared under the same lock as the copy. Enqueue waits until the lock is released because it
    // takes mu_ itself.
    pending_.clear();
  }
  for (auto& s : again) Enqueue(std::move(s));
}

bool Outbox::HasPendingDelete(const std::string& id) const {
  std::lock_guard lock(mu_);
  if (auto it = pending_.find(id); it != pending_.end() && it->second.Op == kOpDelete) return true;
  for (const auto& s : queue_)
    if (s.ID == id && s.Op == kOpDelete) return true;
  return false;
}

std::size_t Outbox::PendingCount() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

void Outbox::ClearPending() {
  std::lock_guard lock(mu_);
  pending_.clear();
}

std::uint64_t Outbox::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace velt::teams
