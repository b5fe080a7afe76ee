// The relay's websocket client over Beast. Each connection owns one io_context run by one I/O
// thread; reads, writes and the close are coroutines on it, so the websocket stream is only ever
// touched by that thread while the session's threads wait for the results.
#include "teams/websocket.h"

#include <openssl/ssl.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "teams/relay_url.h"

namespace velt::teams {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;

// Makes each co_await return its error code in a tuple instead of throwing, so the coroutines can
// report a failure through their Result.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr std::chrono::seconds kCloseGrace{1};
constexpr std::size_t kReadChunk = 16384;

bool IsIPLiteral(const std::string& host) {
  error_code ec;
  net::ip::make_address(host, ec);
  return !ec;
}

// Carries one value from a coroutine on the I/O thread to the thread that waits. Future and Set
// may each be called once, as a second call throws; every path through a coroutine therefore sets
// it exactly once.
template <class T>
class Result {
 public:
  std::future<T> Future() { return p_.get_future(); }
  void Set(T v) { p_.set_value(std::move(v)); }

 private:
  std::promise<T> p_;
};

// One connection, with or without TLS. The public calls start a coroutine on ioc_ and block until
// it sets its Result, so they must not be made from the I/O thread, which would then wait for
// itself. Open has to succeed before frames can be read or written, and a closed connection is not
// opened again.
template <bool Secure>
class WsConn final : public FrameConn {
  using Next = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
  using Stream = websocket::stream<Next>;

 public:
  // The work guard keeps ioc_.run() from returning while nothing is pending. The thread starts
  // last, when the stream it will serve exists.
  WsConn(WebSocketOptions options, std::shared_ptr<ssl::context> tls)
      : options_(std::move(options)), tls_(std::move(tls)), work_(net::make_work_guard(ioc_)) {
    if constexpr (Secure) {
      ws_.emplace(ioc_, *tls_);
    } else {
      ws_.emplace(ioc_);
    }
    io_ = std::thread([this] { ioc_.run(); });
  }

  // Close comes first because it needs the I/O thread to be running; the join then makes sure that
  // no handler touches the members while they are destroyed.
  ~WsConn() override {
    (void)Close();
    work_.reset();
    ioc_.stop();
    if (io_.joinable()) io_.join();
  }

  std::expected<void, std::string> Open(const RelayEndpoint& ep, std::chrono::milliseconds timeout,
                                        std::stop_token stop) {
    auto result = std::make_shared<Result<std::string>>();
    auto fut = result->Future();
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    // Posted ahead of the handshake, so the deadline covers resolving, connecting, TLS and the
    // websocket upgrade together.
    net::post(ioc_, [this, timeout, timedOut] {
      timer_.expires_after(timeout);
      timer_.async_wait([this, timedOut](error_code ec) {
        // Cancelling the timer cannot recall a handler that is already queued; dialDone_ stops
        // such a handler from closing a connection that has just been made.
        if (ec || dialDone_) return;
        *timedOut = true;
        Abort();
      });
    });
    net::co_spawn(ioc_, Handshake(ep, result), net::detached);
    std::string err;
    {
      // The callback may run on the thread that requests the stop, so it only posts the Abort. It
      // is registered just for the wait and is gone before the result is looked at.
      std::stop_callback onStop(stop, [this] { net::post(ioc_, [this] { Abort(); }); });
      err = fut.get();
    }
    net::post(ioc_, [this] { timer_.cancel(); });
    if (err.empty()) {
      std::lock_guard lock(mu_);
      open_ = true;
      return {};
    }
    // Abort shows up in err only as a failed operation, so the deadline and the stop request are
    // tested first to name the real cause.
    if (*timedOut) return std::unexpected(fmt::format("teams: dial: no connection within {}ms", timeout.count()));
    if (stop.stop_requested()) return std::unexpected(std::string("teams: dial: cancelled"));
    return std::unexpected(err);
  }

  // Only the first call does the work; later ones return success at once. The lock is released
  // before the wait, and from then on ReadFrame and WriteFrame refuse to start.
  std::expected<void, std::string> Close() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return {};
      closed_ = true;
      // Without a finished handshake there is no websocket to close politely, so pending dial
      // steps are just aborted.
      if (!open_) {
        net::post(ioc_, [this] { Abort(); });
        return {};
      }
    }
    auto result = std::make_shared<Result<std::string>>();
    auto fut = result->Future();
    net::co_spawn(ioc_, CloseWs(result), net::detached);
    std::string err = fut.get();
    if (!err.empty()) return std::unexpected(err);
    return {};
  }

  // Blocks until a whole message has arrived. Beast allows one pending read per stream and nothing
  // here queues a second, so calls must not overlap. A stop request closes the socket, which ends
  // the connection and not just this read.
  std::expected<std::string, ReadError> ReadFrame(std::stop_token stop) override {
    using R = std::expected<std::string, ReadError>;
    {
      std::lock_guard lock(mu_);
      if (closed_ || !open_) return std::unexpected(ReadError{ReadError::Kind::Closed, "teams: read: connection closed"});
    }
    auto result = std::make_shared<Result<R>>();
    auto fut = result->Future();
    net::co_spawn(ioc_, ReadOne(result), net::detached);
    std::stop_callback onStop(stop, [this] { net::post(ioc_, [this] { Abort(); }); });
    return fut.get();
  }

  std::expected<void, std::string> WriteFrame(std::string_view bytes, std::chrono::milliseconds timeout) override {
    // Held until the write has completed, because Beast does not allow two writes at once. A read
    // may run alongside.
    std::lock_guard writing(writeMu_);
    {
      std::lock_guard lock(mu_);
      if (closed_ || !open_) return std::unexpected(std::string("teams: write: connection closed"));
    }
    auto result = std::make_shared<Result<std::string>>();
    auto fut = result->Future();
    net::co_spawn(ioc_, WriteOne(std::string(bytes), timeout, result), net::detached);
    std::string err = fut.get();
    if (!err.empty()) return std::unexpected(err);
    return {};
  }

 private:
  // Ends every pending operation: they complete with an error. Runs on the I/O thread.
  void Abort() {
    // Cancelling ends a pending name lookup; closing the socket ends whatever connect, handshake,
    // read, write or close is under way.
    resolver_.cancel();
    error_code ec;
    beast::get_lowest_layer(*ws_).socket().close(ec);
  }

  net::awaitable<void> Handshake(RelayEndpoint ep, std::shared_ptr<Result<std::string>> result) {
    auto finish = [&](std::string err) {
      dialDone_ = true;
      result->Set(std::move(err));
    };
    auto fail = [&](const char* what, const error_code& ec) {
      finish(fmt::format("teams: dial: {}: {}", what, ec.message()));
    };
    auto [rec, found] = co_await resolver_.async_resolve(ep.Host, std::to_string(ep.Port), kTuple);
    if (rec) co_return fail("resolve", rec);
    std::vector<tcp::endpoint> endpoints;
    for (const auto& e : found)
      if (Secure || e.endpoint().address().is_loopback()) endpoints.push_back(e.endpoint());
    if (endpoints.empty()) {
      co_return finish("teams: dial: the host has no loopback address; use wss://");
    }
    auto [cec, chosen] = co_await beast::get_lowest_layer(*ws_).async_connect(endpoints, kTuple);
    (void)chosen;
    if (cec) co_return fail("connect", cec);

    if constexpr (Secure) {
      auto& tls = ws_->next_layer();
      // SNI carries a name, never an address.
      if (!IsIPLiteral(ep.Host) && !SSL_set_tlsext_host_name(tls.native_handle(), ep.Host.c_str())) {
        co_return finish("teams: dial: cannot set the TLS server name");
      }
      tls.set_verify_mode(ssl::verify_peer);
      // verify_peer alone accepts a valid certificate issued to some other host; this callback
      // ties it to the name that was dialled. Both must be set before the handshake.
      tls.set_verify_callback(ssl::host_name_verification(ep.Host));
      auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
      if (hec) co_return fail("tls", hec);
    }

    websocket::stream_base::timeout t{};
    // Beast's own timeouts and pings are off: timer_ limits the dial and WriteOne has its own
    // timer, while a silent connection is left for the caller to notice.
    t.handshake_timeout = websocket::stream_base::none();
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_->set_option(t);
    ws_->set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.erase(http::field::user_agent);
    }));
    // Each WriteFrame goes out as one websocket frame, marked as text.
    ws_->auto_fragment(false);
    ws_->text(true);
    bool defaultPort = ep.Port == (Secure ? 443 : 80);
    // A colon in the host means an IPv6 address, which needs brackets in the Host header: "::1"
    // with port 8080 becomes "[::1]:8080". The scheme's default port is left out.
    std::string host = ep.Host.find(':') != std::string::npos ? "[" + ep.Host + "]" : ep.Host;
    if (!defaultPort) host += ":" + std::to_string(ep.Port);
    auto [wec] = co_await ws_->async_handshake(host, ep.Target, kTuple);
    if (wec) co_return fail("websocket handshake", wec);
    finish("");
  }

  net::awaitable<void> ReadOne(std::shared_ptr<Result<std::expected<std::string, ReadError>>> result) {
    beast::flat_buffer buf;
    std::size_t total = 0;
    for (;;) {
      auto [ec, n] = co_await ws_->async_read_some(buf, kReadChunk, kTuple);
      if (ec) {
        // These are the errors left by a close from either side, Abort included; anything else is
        // reported as Failed.
        bool closed = ec == websocket::error::closed || ec == net::error::operation_aborted ||
                      ec == net::error::eof || ec == net::error::bad_descriptor;
        result->Set(std::unexpected(
            ReadError{closed ? ReadError::Kind::Closed : ReadError::Kind::Failed, "teams: read: " + ec.message()}));
        co_return;
      }
      total += n;
      // An oversized message is read to its end but not kept, so memory stays bounded and the next
      // read starts at a new message. With a limit of 20000 and full chunks, the buffer is emptied
      // at 32768 bytes while total goes on counting for the error text.
      if (total > options_.maxMessageBytes) buf.consume(buf.size());
      if (ws_->is_message_done()) break;
    }
    if (total > options_.maxMessageBytes) {
      result->Set(std::unexpected(ReadError{
          ReadError::Kind::TooLarge,
          fmt::format("teams: read: message of {} bytes over the {}-byte limit", total, options_.maxMessageBytes)}));
      co_return;
    }
    result->Set(beast::buffers_to_string(buf.data()));
  }

  net::awaitable<void> WriteOne(std::string data, std::chrono::milliseconds timeout,
                                std::shared_ptr<Result<std::string>> result) {
    auto timer = std::make_shared<net::steady_timer>(ioc_);
    // Shared with the timer's handler, which may run after this coroutine has finished.
    auto timedOut = std::make_shared<bool>(false);
    timer->expires_after(timeout);
    timer->async_wait([this, timedOut](error_code ec) {
      if (ec) return;
      *timedOut = true;
      Abort();
    });
    auto [ec, n] = co_await ws_->async_write(net::buffer(data), kTuple);
    (void)n;
    timer->cancel();
    // Tested before ec, since the Abort on timeout also makes the write fail. The socket is closed
    // by then, so a timed-out write ends the connection.
    if (*timedOut) {
      result->Set(fmt::format("teams: write: not sent within {}ms", timeout.count()));
    } else if (ec) {
      result->Set("teams: write: " + ec.message());
    } else {
      result->Set("");
    }
  }

  // Sends a normal close and waits for the peer's answer for at most kCloseGrace, then closes the
  // socket in any case, which also releases a pending ReadOne.
  net::awaitable<void> CloseWs(std::shared_ptr<Result<std::string>> result) {
    auto timer = std::make_shared<net::steady_timer>(ioc_);
    timer->expires_after(kCloseGrace);
    timer->async_wait([this](error_code ec) {
      if (!ec) Abort();
    });
    auto [ec] = co_await ws_->async_close(websocket::close_reason(websocket::close_code::normal), kTuple);
    timer->cancel();
    Abort();
    // Errors that only mean the connection is already gone count as a successful close, and so
    // does running out of the grace time.
    bool benign = !ec || ec == net::error::operation_aborted || ec == websocket::error::closed ||
                  ec == net::error::bad_descriptor || ec == net::error::eof || ec == net::error::broken_pipe ||
                  ec == net::error::connection_reset;
    result->Set(benign ? "" : "teams: close: " + ec.message());
  }

  WebSocketOptions options_;
  std::shared_ptr<ssl::context> tls_;
  // Declared before the guard, resolver, timer and stream that are built on it, so that it is
  // destroyed after them.
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  tcp::resolver resolver_{ioc_};
  net::steady_timer timer_{ioc_};  // the dial deadline
  bool dialDone_ = false;          // I/O thread only
  std::optional<Stream> ws_;
  std::thread io_;
  std::mutex writeMu_;  // one write at a time
  std::mutex mu_;       // guards open_ and closed_
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace

// Blocks until the connection is ready for frames or has failed. On failure conn is dropped here,
// and its destructor ends the I/O thread.
std::expected<std::shared_ptr<FrameConn>, std::string> WebSocketDialer::Dial(const std::string& url,
                                                                            std::chrono::milliseconds timeout,
                                                                            std::stop_token stop) {
  auto ep = ParseRelayURL(url);
  if (!ep) return std::unexpected(ep.error());
  if (!ep->Secure) {
    auto conn = std::make_shared<WsConn<false>>(options_, nullptr);
    if (auto r = conn->Open(*ep, timeout, stop); !r) return std::unexpected(r.error());
    return conn;
  }
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  tls->set_default_verify_paths(ec);
  if (ec) return std::unexpected("teams: dial: system certificates: " + ec.message());
  // The extra certificates are added to the system's, not used in their place. A file that cannot
  // be loaded fails the dial.
  if (!options_.caFile.empty()) {
    tls->load_verify_file(options_.caFile, ec);
    if (ec) return std::unexpected("teams: dial: certificate file: " + ec.message());
  }
  tls->set_verify_mode(ssl::verify_peer);
  auto conn = std::make_shared<WsConn<true>>(options_, tls);
  if (auto r = conn->Open(*ep, timeout, stop); !r) return std::unexpected(r.error());
  return conn;
}

}  // namespace velt::teams
