// The one queue through which team QSO changes reach the relay, so that logging never waits for
// the network: sends go out one at a time in queue order on the outbox's own thread. An edit or
// delete that could not be written (the line was down) is kept as the latest pending change of
// its id and sent again once the session has caught up with the relay.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/qso.h"
#include "teams/session.h"

namespace velt::teams {

inline constexpr std::size_t kOutboxLimit = 256;

inline constexpr const char* kOpAdd = "qso-add";
inline constexpr const char* kOpEdit = "qso-edit";
inline constexpr const char* kOpDelete = "qso-delete";

struct OutboxSend {
  std::string Op;
  std::shared_ptr<Session> To;  // the session current when queued
  std::string ID;
  model::QSO QSO;
};

// Writes one send on its session: the rendered record for an add or edit, the id for a delete.
std::expected<void, std::string> teamsWriteSend(const OutboxSend& s);

class Outbox {
 public:
  using Writer = std::function<std::expected<void, std::string>(const OutboxSend&)>;
  // writer: empty means teamsWriteSend. afterSend runs after every send, whatever its outcome.
  explicit Outbox(Writer writer = {}, std::function<void()> afterSend = {});
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Queues a send; a full queue drops its oldest send first.
  void Enqueue(OutboxSend s);
  // Waits until nothing is queued or being written, at most limit; whether it emptied.
  bool Flush(std::chrono::milliseconds limit);

  // The pending changes of ids whose write failed; each is sent again on to, in id order.
  void ReplayPending(const std::shared_ptr<Session>& to);
  bool HasPendingDelete(const std::string& id) const;
  std::size_t PendingCount() const;
  // Forgets the pending changes (a new team or event: they belong to the old shared log).
  void ClearPending();
  std::uint64_t Dropped() const;

 private:
  void Run(std::stop_token st);

  Writer writer_;
  std::function<void()> afterSend_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable idle_;
  std::deque<OutboxSend> queue_;
  bool busy_ = false;
  std::uint64_t dropped_ = 0;
  std::map<std::string, OutboxSend> pending_;
  std::jthread worker_;  // last: started after everything it reads
};

}  // namespace velt::teams
