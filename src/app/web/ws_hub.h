// The live-update hub: the set of connected windows and the typed messages
// pushed to them. Senders never block: each window has a bounded queue and a
// window whose queue is full is dropped. Transport-free; ws_handler.cpp
// connects it to real websockets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/thread_annotations.h"

namespace velt::app {

class WSHub;

using WSBytes = std::shared_ptr<const std::string>;

// Bounded queue of encoded messages drained by one write loop.
class WSSendQueue {
 public:
  static constexpr size_t kCapacity = 256;
  enum class Offer { kQueued, kFull, kClosed };

  Offer TryPush(WSBytes msg);
  // Next message; nullopt when empty. `closed` tells whether the queue is closed.
  std::optional<WSBytes> Pop(bool& closed);
  void Close();
  size_t Size() const;
  // Called (outside the queue's lock) after a message was queued or the queue closed.
  void SetNotify(std::function<void()> f);

 private:
  mutable util::Mutex mu_;
  std::deque<WSBytes> q_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::function<void()> notify_ GUARDED_BY(mu_);
};

struct WSClient {
  std::string id;
  std::string windowType;  // guarded by the hub's mu (written by the client's own read loop)
  WSSendQueue send;
  WSHub* hub = nullptr;
  std::atomic<bool> closing{false};
  // The window registered with the boot id of an earlier run of the program:
  // it is told the current one and nothing it sends is acted on.
  std::atomic<bool> earlierRun{false};
  std::function<void()> cancel;
};

// {"type": ..., "data": ...}; "data" left out when there is no payload.
struct WSMessage {
  std::string type;
  nlohmann::json data;  // null when absent
};

std::optional<WSBytes> marshalWSMessage(std::string_view type, const nlohmann::ordered_json* payload);

// Queues without waiting; a full queue drops the client (once).
void trySend(WSClient& c, std::string_view type, const WSBytes& msg);

class WSHub {
 public:
  explicit WSHub(std::string bootID);

  const std::string& BootID() const { return bootID_; }

  void SetMainGoneCallback(std::function<void()> cb);
  void SetChildGoneCallback(std::function<void(const std::string&)> cb);

  void Register(const std::shared_ptr<WSClient>& c);
  bool SetWindowTypeIfUnique(WSClient& c, const std::string& windowType);
  void Unregister(const std::shared_ptr<WSClient>& c);
  void MainClosingReceived();
  void CancelMainGraceTimer();

  // Payloads: any JSON value; the overloads without one send no "data" key.
  void Broadcast(std::string_view type, const nlohmann::ordered_json& payload);
  void Broadcast(std::string_view type);
  void BroadcastExcept(const WSClient& except, std::string_view type, const nlohmann::ordered_json& payload);
  void BroadcastExcept(const WSClient& except, std::string_view type);
  void SendToWindow(std::string_view windowType, std::string_view type, const nlohmann::ordered_json& payload);
  void SendToWindow(std::string_view windowType, std::string_view type);
  void SendToClient(WSClient& c, std::string_view type, const nlohmann::ordered_json& payload);
  void SendToClient(WSClient& c, std::string_view type);

  // Pre-encoded form, for senders that reuse one encoding.
  void BroadcastBytes(std::string_view type, const WSBytes& msg);

  size_t ClientCount() const;
  bool HasWindowType(std::string_view windowType) const;

  // The program is ending: every window gets what is queued for it, then its
  // connection closes in order; a window that connects later is closed at once.
  void CloseAll() EXCLUDES(mu_);
  // Waits until every window's connection has ended, at most limit; false
  // when some are still open.
  bool WaitAllGone(std::chrono::milliseconds limit) EXCLUDES(goneMu_, mu_);

 private:
  void startMainGraceTimer();
  void SendWhere(std::string_view type, const std::optional<WSBytes>& msg,
                 const std::function<bool(const WSClient&)>& pick);

  mutable util::SharedMutex mu_;
  std::vector<std::shared_ptr<WSClient>> clients_ GUARDED_BY(mu_);
  bool closedAll_ GUARDED_BY(mu_) = false;

  // Woken when a client is removed (never taken while mu_ is held).
  util::Mutex goneMu_;
  std::condition_variable_any gone_;

  util::Mutex mainTimerMu_;
  std::function<void()> onMainGone_ GUARDED_BY(mainTimerMu_);
  std::function<void(const std::string&)> onChildGone_ GUARDED_BY(mainTimerMu_);
  bool mainClosing_ GUARDED_BY(mainTimerMu_) = false;
  bool mainEverConnected_ GUARDED_BY(mainTimerMu_) = false;

  const std::string bootID_;
};

}  // namespace velt::app
