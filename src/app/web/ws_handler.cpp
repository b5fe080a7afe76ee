// The websocket endpoint /api/ws: accepts the upgrade, registers the window
// with the hub, reads its messages one at a time (handled off the I/O
// threads) and writes its queued messages in order.
#include "app/web/ws_handler.h"

#include <atomic>
#include <chrono>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/log.h"
#include "app/web/server_internal.h"
#include "model/text.h"
#include "util/json_text.h"

namespace velt::app {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {

// A longer message fails the read, and OnRead then ends the session.
constexpr std::size_t kMaxMessage = 32768;

// Host (with port) of an Origin value; empty when it has none.
std::string OriginHost(std::string_view origin) {
  auto p = origin.find("://");
  if (p == std::string_view::npos) return {};
  std::string_view rest = origin.substr(p + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

// One window's connection. Each pending operation and posted task holds a shared_ptr to the
// session, so it lives until the last of them ends; once started, the stream and the flags are
// touched through the stream's executor, also when a worker or the hub asks for something.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(WSHub& hub, std::shared_ptr<const WSMessageHandler> onMessage, beast::tcp_stream stream,
            std::function<void(std::function<void()>)> runBlocking)
      : hub_(hub), onMessage_(std::move(onMessage)), ws_(std::move(stream)), runBlocking_(std::move(runBlocking)) {}

  void Start(http::request<http::string_body> head) {
    ws_.read_message_max(kMaxMessage);
    // The 30 seconds bound the accept and the closing handshake, so the close ends even when the
    // window never answers; a quiet connection is not timed out, and no pings are sent.
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    net::dispatch(ws_.get_executor(), [self = shared_from_this(), head = std::move(head)]() mutable {
      self->ws_.async_accept(head, [self](beast::error_code ec) { self->OnAccept(ec); });
    });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) {
      Logf("WS: accept error: {}", ec.message());
      return;
    }
    client_ = std::make_shared<WSClient>();
    client_->id = "ws-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    // The session owns the client and the client owns these callbacks: a shared_ptr in them would
    // be a cycle that keeps both alive. They post rather than act, because the hub may run them on
    // another thread with its lock held.
    std::weak_ptr<WsSession> weak = shared_from_this();
    client_->cancel = [weak] {
      if (auto s = weak.lock()) net::post(s->ws_.get_executor(), [s] { s->Cancel(); });
    };
    client_->send.SetNotify([weak] {
      if (auto s = weak.lock()) net::post(s->ws_.get_executor(), [s] { s->PumpWrites(); });
    });
    // Last, once both callbacks are set: senders can reach the client from here on, and after
    // CloseAll Register closes its queue at once, whose notification must reach PumpWrites.
    hub_.Register(client_);
    DoRead();
  }

  void DoRead() {
    ws_.async_read(rbuf_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      bool orderly = ec == websocket::error::closed &&
                     (ws_.reason().code == websocket::close_code::normal ||
                      ws_.reason().code == websocket::close_code::going_away);
      if (!orderly && !cancelled_) Logf("WS: read error for {}: {}", client_->id, ec.message());
      Cleanup();
      return;
    }
    std::string text = beast::buffers_to_string(rbuf_.data());
    rbuf_.consume(rbuf_.size());
    auto self = shared_from_this();
    // No read is pending while the handler runs: the task posts the next DoRead at its end, which
    // keeps one window's messages in order.
    runBlocking_([self, text = std::move(text)] {
      auto parsed = util::ParseJSON(text);
      if (!parsed || !parsed->is_object()) {
        Logf("WS: invalid JSON from {}: {}", self->client_->id,
             !parsed ? parsed.error() : std::string("message is not an object"));
      } else {
        auto& j = *parsed;
        std::string type;
        auto it = j.find("type");
        if (it != j.end() && it->is_string()) type = it->get<std::string>();
        nlohmann::json data;
        if (auto d = j.find("data"); d != j.end()) data = *d;
        // An exception leaving the task would skip the DoRead below, and the window would never be
        // read again.
        try {
          (*self->onMessage_)(*self->client_, type, data);
        } catch (const std::exception& e) {
          Logf("WS: handler for {} failed: {}", GoQuote(type), e.what());
        }
      }
      net::post(self->ws_.get_executor(), [self] { self->DoRead(); });
    });
  }

  void PumpWrites() {
    // One write at a time, as Beast requires: a notification during a write returns here, and the
    // write's completion pumps on until the queue is empty.
    if (writing_ || !client_) return;
    bool closed = false;
    auto m = client_->send.Pop(closed);
    if (!m) {
      if (closed) CloseOrderly();
      return;
    }
    writing_ = true;
    ws_.text(true);
    // net::buffer does not own the bytes; the captured m keeps them until the write is done.
    ws_.async_write(net::buffer(**m), [self = shared_from_this(), m](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) {
        if (!self->cancelled_) Logf("WS: write error for {}: {}", self->client_->id, ec.message());
        self->Cancel();
        return;
      }
      self->PumpWrites();
    });
  }

  // Everything queued went out and the queue is closed: a close frame tells
  // the window the program is going away; the read loop sees the window's
  // answer and cleans up. A connection that already ended is just closed.
  void CloseOrderly() {
    if (cancelled_ || closeSent_) return;
    closeSent_ = true;
    if (cleaned_) return Cancel();
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
      self->Cancel();
    });
  }

  // Does not unregister: closing the socket makes the pending read, or the next one started, fail,
  // and OnRead then calls Cleanup.
  void Cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.shutdown(net::ip::tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  void Cleanup() {
    if (cleaned_) return;
    cleaned_ = true;
    hub_.Unregister(client_);
    Cancel();
  }

  WSHub& hub_;
  std::shared_ptr<const WSMessageHandler> onMessage_;
  websocket::stream<beast::tcp_stream> ws_;
  std::function<void(std::function<void()>)> runBlocking_;
  beast::flat_buffer rbuf_;
  std::shared_ptr<WSClient> client_;
  bool writing_ = false;
  bool cancelled_ = false;
  bool cleaned_ = false;
  bool closeSent_ = false;
};

}  // namespace

Handler handleWebSocket(WSHub& hub, WSMessageHandler onMessage) {
  auto handle = std::make_shared<const WSMessageHandler>(std::move(onMessage));
  return [&hub, handle](Response& w, Request& r) {
    if (!r.upgrade || !websocket::is_upgrade(r.upgrade->head)) {
      Logf("WS: accept error: {}", "request is not a websocket upgrade");
      httpError(w, "Bad Request", 400);
      return;
    }
    std::string origin = r.Header("Origin");
    // The port counts and ASCII case does not: Origin host "app:81" matches Host "APP:81" but not
    // "app:82". A request without an Origin skips the check.
    if (!origin.empty() && !model::AsciiEqualFold(OriginHost(origin), r.Host())) {
      Logf("WS: accept error: request Origin {} is not authorized for Host {}", GoQuote(origin), GoQuote(r.Host()));
      httpError(w, "Forbidden", 403);
      return;
    }
    // After the checks, since their refusals still need the connection to reply on.
    auto stream = r.upgrade->take();
    if (!stream) {
      httpError(w, "Internal Server Error", 500);
      return;
    }
    w.hijacked = true;
    auto session = std::make_shared<WsSession>(hub, handle, std::move(*stream), r.upgrade->runBlocking);
    session->Start(r.upgrade->head);
  };
}

}  // namespace velt::app
