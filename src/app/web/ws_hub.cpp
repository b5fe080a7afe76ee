/*
 * Queues messages for the connected windows and tracks which windows are there. A message is
 * turned into JSON text once, and the same shared bytes go into the send queue of each client
 * picked; the queue's notification then has them written. mu_ guards the client list and the
 * window types, mainTimerMu_ the gone callbacks and the main window's state, and goneMu_ serves
 * the wait for the last client. The gone callbacks are copied under their lock and run after its
 * release.
 */
#include "app/web/ws_hub.h"

#include <algorithm>

#include "app/log.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

WSSendQueue::Offer WSSendQueue::TryPush(WSBytes msg) {
  std::function<void()> notify;
  {
    util::MutexLock lk(mu_);
    if (closed_) return Offer::kClosed;
    if (q_.size() >= kCapacity) return Offer::kFull;
    q_.push_back(std::move(msg));
    notify = notify_;
  }
  if (notify) notify();
  return Offer::kQueued;
}

std::optional<WSBytes> WSSendQueue::Pop(bool& closed) {
  util::MutexLock lk(mu_);
  // closed may be true together with a message: what was queued before Close still comes out, and
  // only an empty result with closed set means the end.
  closed = closed_;
  if (q_.empty()) return std::nullopt;
  WSBytes m = std::move(q_.front());
  q_.pop_front();
  return m;
}

void WSSendQueue::Close() {
  std::function<void()> notify;
  {
    util::MutexLock lk(mu_);
    if (closed_) return;
    closed_ = true;
    notify = notify_;
  }
  if (notify) notify();
}

size_t WSSendQueue::Size() const {
  util::MutexLock lk(mu_);
  return q_.size();
}

void WSSendQueue::SetNotify(std::function<void()> f) {
  util::MutexLock lk(mu_);
  notify_ = std::move(f);
}

// The type "t" with payload {"a":1} gives {"type":"t","data":{"a":1}}, and with a null payload
// pointer {"type":"t"}. Invalid UTF-8 is replaced instead of making dump throw.
std::optional<WSBytes> marshalWSMessage(std::string_view type, const ojson* payload) {
  try {
    std::string out = "{\"type\":";
    out += ojson(std::string(type)).dump(-1, ' ', false, ojson::error_handler_t::replace);
    if (payload) {
      out += ",\"data\":";
      out += payload->dump(-1, ' ', false, ojson::error_handler_t::replace);
    }
    out += "}";
    return std::make_shared<const std::string>(std::move(out));
  } catch (const std::exception& e) {
    Logf("WS: failed to marshal {}: {}", GoQuote(type), e.what());
    return std::nullopt;
  }
}

void trySend(WSClient& c, std::string_view type, const WSBytes& msg) {
  if (c.closing.load()) return;
  auto offer = c.send.TryPush(msg);
  if (offer != WSSendQueue::Offer::kFull) return;
  bool expected = false;
  // Senders share the hub's lock, so several may find the queue full at once; the one that flips
  // closing logs and cancels, the others return.
  if (!c.closing.compare_exchange_strong(expected, true)) return;
  Logf("WS: client {} send buffer full (windowType={}, last msg {}); disconnecting", c.id, c.windowType, GoQuote(type));
  if (c.cancel) c.cancel();
}

WSHub::WSHub(std::string bootID) : bootID_(std::move(bootID)) {}

void WSHub::SetMainGoneCallback(std::function<void()> cb) {
  util::MutexLock lk(mainTimerMu_);
  onMainGone_ = std::move(cb);
}

void WSHub::SetChildGoneCallback(std::function<void(const std::string&)> cb) {
  util::MutexLock lk(mainTimerMu_);
  onChildGone_ = std::move(cb);
}

void WSHub::Register(const std::shared_ptr<WSClient>& c) {
  util::WriterLock lk(mu_);
  c->hub = this;
  clients_.push_back(c);
  if (closedAll_) c->send.Close();
}

void WSHub::CloseAll() {
  util::WriterLock lk(mu_);
  closedAll_ = true;
  for (const auto& c : clients_) c->send.Close();
}

bool WSHub::WaitAllGone(std::chrono::milliseconds limit) {
  util::MutexLock lk(goneMu_);
  // The predicate takes mu_ while goneMu_ is held, so goneMu_ must not be taken while holding mu_.
  // False means clients were still registered when the limit ran out.
  return gone_.wait_for(lk, limit, [this] { return ClientCount() == 0; });
}

bool WSHub::SetWindowTypeIfUnique(WSClient& c, const std::string& windowType) {
  util::WriterLock lk(mu_);
  // Check and claim happen under one writer lock, so two windows cannot both get the same type.
  // "main" may be held twice, which lets a main window register again before its old connection is
  // gone.
  if (windowType != "main") {
    for (const auto& other : clients_) {
      if (other.get() != &c && other->windowType == windowType) return false;
    }
  }
  c.windowType = windowType;
  return true;
}

void WSHub::Unregister(const std::shared_ptr<WSClient>& c) {
  std::string noted;
  bool mainGone = false;
  {
    util::WriterLock lk(mu_);
    noted = c->windowType;
    auto it = std::find(clients_.begin(), clients_.end(), c);
    if (it != clients_.end()) {
      clients_.erase(it);
      c->send.Close();
    }
    // With two main clients the first to leave finds the other still listed, so the main window
    // does not count as gone.
    if (noted == "main") {
      mainGone = std::none_of(clients_.begin(), clients_.end(),
                              [](const auto& o) { return o->windowType == "main"; });
    }
  }
  Logf("WS: client {} unregistered, total={}", c->id, ClientCount());
  {
    // Taken after mu_ is released, to keep WaitAllGone's lock order, and needed for the notify:
    // otherwise it could fall between the waiter's check and its sleep and be lost.
    util::MutexLock lk(goneMu_);
    gone_.notify_all();
  }
  if (mainGone) startMainGraceTimer();
  if (!noted.empty() && noted != "main") {
    std::function<void(const std::string&)> cb;
    {
      util::MutexLock lk(mainTimerMu_);
      cb = onChildGone_;
    }
    if (cb) cb(noted);
  }
}

// Only logs: running the callback is left to MainClosingReceived, so a lost connection does not
// trigger it.
void WSHub::startMainGraceTimer() {
  util::MutexLock lk(mainTimerMu_);
  if (onMainGone_ && !mainClosing_) {
    Logf("WS: main window disconnected (unclean); staying alive for reconnection");
  }
}

void WSHub::MainClosingReceived() {
  std::function<void()> cb;
  {
    util::MutexLock lk(mainTimerMu_);
    mainClosing_ = true;
    cb = onMainGone_;
  }
  Logf("WS: main-closing received; triggering shutdown");
  if (cb) cb();
}

// Resets the closing state, so a later disconnect counts as unclean again; a callback already run
// is not undone.
void WSHub::CancelMainGraceTimer() {
  util::MutexLock lk(mainTimerMu_);
  if (mainClosing_) {
    mainClosing_ = false;
    Logf("WS: main window reconnected, main-closing state reset");
  } else if (mainEverConnected_) {
    Logf("WS: main window reconnected");
  }
  mainEverConnected_ = true;
}

void WSHub::SendWhere(std::string_view type, const std::optional<WSBytes>& msg,
                      const std::function<bool(const WSClient&)>& pick) {
  if (!msg) return;
  // pick may read windowType, which is written under the writer lock; it must not call hub methods
  // that lock mu_.
  util::ReaderLock lk(mu_);
  for (const auto& c : clients_) {
    if (pick(*c)) trySend(*c, type, *msg);
  }
}

void WSHub::Broadcast(std::string_view type, const ojson& payload) {
  SendWhere(type, marshalWSMessage(type, &payload), [](const WSClient&) { return true; });
}

void WSHub::Broadcast(std::string_view type) {
  SendWhere(type, marshalWSMessage(type, nullptr), [](const WSClient&) { return true; });
}

void WSHub::BroadcastBytes(std::string_view type, const WSBytes& msg) {
  SendWhere(type, msg, [](const WSClient&) { return true; });
}

void WSHub::BroadcastExcept(const WSClient& except, std::string_view type, const ojson& payload) {
  SendWhere(type, marshalWSMessage(type, &payload), [&](const WSClient& c) { return &c != &except; });
}

void WSHub::BroadcastExcept(const WSClient& except, std::string_view type) {
  SendWhere(type, marshalWSMessage(type, nullptr), [&](const WSClient& c) { return &c != &except; });
}

void WSHub::SendToWindow(std::string_view windowType, std::string_view type, const ojson& payload) {
  SendWhere(type, marshalWSMessage(type, &payload), [&](const WSClient& c) { return c.windowType == windowType; });
}

void WSHub::SendToWindow(std::string_view windowType, std::string_view type) {
  SendWhere(type, marshalWSMessage(type, nullptr), [&](const WSClient& c) { return c.windowType == windowType; });
}

void WSHub::SendToClient(WSClient& c, std::string_view type, const ojson& payload) {
  auto msg = marshalWSMessage(type, &payload);
  if (!msg) return;
  // For trySend's read of windowType; whether c is still registered is not checked, and a closed
  // queue drops the message.
  util::ReaderLock lk(mu_);
  trySend(c, type, *msg);
}

void WSHub::SendToClient(WSClient& c, std::string_view type) {
  auto msg = marshalWSMessage(type, nullptr);
  if (!msg) return;
  util::ReaderLock lk(mu_);
  trySend(c, type, *msg);
}

size_t WSHub::ClientCount() const {
  util::ReaderLock lk(mu_);
  return clients_.size();
}

bool WSHub::HasWindowType(std::string_view windowType) const {
  util::ReaderLock lk(mu_);
  // True only for the moment; to claim a type use SetWindowTypeIfUnique.
  return std::any_of(clients_.begin(), clients_.end(), [&](const auto& c) { return c->windowType == windowType; });
}

}  // namespace velt::app
