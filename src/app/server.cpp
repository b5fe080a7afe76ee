/*
 * Serves HTTP with two pools: I/O threads accept connections and read request headers
 * asynchronously, while worker threads read the body, run the handler and write the reply with
 * blocking calls. A Session alternates between them: DoRead runs on its strand, OnHeader posts
 * Process to a worker, and Process posts the next DoRead back if the connection is kept, so one
 * request at a time uses the stream. Impl holds what sessions share, including the count of
 * running requests that Shutdown waits on. Listen must succeed before Start, which accepts on the
 * acceptor that Listen stored.
 */
#include "app/server.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "app/server_internal.h"

namespace velt::app {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct HttpServer::Impl {
  Impl(Handler h, int ioThreads, int workerThreads)
      : handler(std::move(h)), ioCount(ioThreads), workers(static_cast<size_t>(workerThreads)) {}

  Handler handler;
  int ioCount;
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  net::thread_pool workers;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> ioThreads;
  int port = 0;

  std::mutex mu;
  std::condition_variable idle;
  int inflight = 0;
  std::atomic<bool> stopping{false};
  bool stopped = false;

  // Called before the work is posted, so Shutdown cannot see a count of zero while a request still
  // waits for a worker.
  void Begin() {
    std::lock_guard lk(mu);
    ++inflight;
  }
  void End() {
    std::lock_guard lk(mu);
    if (--inflight == 0) idle.notify_all();
  }

  void DoAccept();
};

namespace {

constexpr std::uint64_t kDrainLimit = 1 << 20;  // unread body we still skip to keep the connection

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Impl* srv) : stream_(std::move(socket)), srv_(srv) {}

  void Run() { DoRead(); }

 private:
  void DoRead() {
    // A Beast parser handles one message, so each request gets a new one. buffer_ is kept, since
    // it may already hold bytes of the next request.
    parser_.emplace();
    parser_->body_limit(boost::none);  // the limit is applied when the body is read
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) {
      Close();
      return;
    }
    srv_->Begin();
    net::post(srv_->workers, [self = shared_from_this()] {
      self->Process();
      self->srv_->End();
    });
  }

  std::expected<std::string, std::string> ReadBody(std::optional<std::uint64_t> limit) {
    if (parser_->is_done()) return std::move(parser_->get().body());
    auto len = parser_->content_length();
    // A declared length over the limit is refused before more is read: with a limit of 100, a
    // Content-Length of 250 fails here. A chunked body declares no length, so the parser's own
    // limit below has to catch it.
    if (limit && len && *len > *limit) {
      // Unread body bytes remain on the connection and would be parsed as the next request, so
      // this flag makes Process close it.
      unusable_ = true;
      return std::unexpected("http: request body too large");
    }
    parser_->body_limit(limit ? boost::optional<std::uint64_t>(*limit) : boost::none);
    beast::error_code ec;
    http::read(stream_, buffer_, *parser_, ec);
    if (ec == http::error::body_limit) {
      unusable_ = true;
      return std::unexpected("http: request body too large");
    }
    if (ec) {
      unusable_ = true;
      return std::unexpected(ec.message());
    }
    return std::move(parser_->get().body());
  }

  void Process() {
    auto& head = parser_->get();
    Request req;
    req.method = std::string(head.method_string());
    req.target = std::string(head.target());
    // "/log?x=1" gives path "/log" and rawQuery "x=1"; without a question mark, npos makes path
    // the whole target.
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
    for (const auto& f : head) {
      auto [it, fresh] = req.headers.emplace(std::string(f.name_string()), std::string(f.value()));
      // Repeated headers are joined, so "a" and "b" become "a, b"; a repeated Host keeps its first
      // value.
      if (!fresh && f.name() != http::field::host) it->second += ", " + std::string(f.value());
    }
    req.proto = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    beast::error_code rec;
    auto ep = stream_.socket().remote_endpoint(rec);
    if (!rec) req.remoteAddr = fmt::format("{}:{}", ep.address().to_string(), ep.port());
    req.bodyReader = [this](std::optional<std::uint64_t> limit) { return ReadBody(limit); };

    bool taken = false;
    if (beast::websocket::is_upgrade(head)) {
      auto up = std::make_shared<UpgradeSource>();
      up->head = head;
      auto self = shared_from_this();
      // Hands the stream over once and refuses further calls. It refers to the local variable
      // taken, so it is usable only while Process runs, a second reason to clear it once the
      // handler returns.
      up->take = [self, &taken]() -> std::optional<beast::tcp_stream> {
        if (taken) return std::nullopt;
        taken = true;
        return std::move(self->stream_);
      };
      HttpServer::Impl* srv = srv_;
      up->runBlocking = [srv](std::function<void()> task) { net::post(srv->workers, std::move(task)); };
      req.upgrade = std::move(up);
    }

    Response w;
    srv_->handler(w, req);
    if (req.upgrade) req.upgrade->take = nullptr;  // drop the session reference
    // No reply and no further read: whoever took the connection now drives it.
    if (taken || w.hijacked) return;

    bool keep = head.keep_alive() && !w.closeAfter && !srv_->stopping.load();
    // A body the handler ignored is skipped up to 1 MiB, because its bytes would otherwise be
    // taken for the next request. A longer one sets unusable_ and ends the connection.
    if (!unusable_ && !parser_->is_done()) {
      if (!req.BodyWasRead()) {
        req.bodyLimit = kDrainLimit;
        (void)req.Body();
      }
    }
    if (unusable_) keep = false;

    http::response<http::string_body> res;
    res.version(head.version());
    res.result(static_cast<unsigned>(w.status));
    for (const auto& [k, v] : w.headers) res.set(k, v);
    if (req.method != "HEAD") res.body() = std::move(w.body);
    res.keep_alive(keep);
    // Derives Content-Length from the body, so it must follow the body assignment.
    res.prepare_payload();
    beast::error_code ec;
    http::write(stream_, res, ec);
    if (!ec && unusable_) LingerClose();
    if (ec || !keep) {
      Close();
      return;
    }
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
  }

  // After refusing a body mid-request: stop sending, then skip what the
  // client still sends for a moment so that it reads the reply instead of a reset.
  void LingerClose() {
    beast::error_code ec;
    auto& sock = stream_.socket();
    sock.shutdown(tcp::socket::shutdown_send, ec);
    timeval tv{1, 0};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[65536];
    std::size_t total = 0;
    while (total < (16u << 20)) {
      std::size_t n = sock.read_some(net::buffer(buf), ec);
      if (ec) break;
      total += n;
    }
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpServer::Impl* srv_;  // outlives every session: sessions live in its io_context
  bool unusable_ = false;
};

}  // namespace

void HttpServer::Impl::DoAccept() {
  // Each connection gets its own strand, so its completion handlers do not overlap although
  // several I/O threads run the context. A failed accept is passed over unless the acceptor was
  // closed.
  acceptor->async_accept(net::make_strand(ioc), [self = this](beast::error_code ec, tcp::socket s) {
    if (ec) {
      if (ec == net::error::operation_aborted || !self->acceptor->is_open()) return;
    } else {
      s.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(s), self)->Run();
    }
    if (self->acceptor->is_open()) self->DoAccept();
  });
}

HttpServer::HttpServer(Handler root, int ioThreads, int workerThreads)
    : impl_(std::make_shared<Impl>(std::move(root), ioThreads, workerThreads)) {}

HttpServer::~HttpServer() { (void)Shutdown(std::chrono::milliseconds(5000)); }

std::expected<int, std::string> HttpServer::Listen(int first, int last) {
  auto addr = net::ip::make_address("127.0.0.1");
  std::string lastErr;
  for (int p = first; p <= last; ++p) {
    tcp::acceptor a(impl_->ioc);
    beast::error_code ec;
    tcp::endpoint ep(addr, static_cast<unsigned short>(p));
    a.open(ep.protocol(), ec);
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      lastErr = ec.message();
      continue;
    }
    // With port 0 the system picks the number, so it is read back from the socket.
    impl_->port = a.local_endpoint().port();
    impl_->acceptor.emplace(std::move(a));
    return impl_->port;
  }
  return std::unexpected(fmt::format("No available ports in range {}-{}", first, last));
}

int HttpServer::Port() const { return impl_->port; }

void HttpServer::Start() {
  // The guard keeps run() from returning while no operation is pending.
  impl_->work.emplace(net::make_work_guard(impl_->ioc));
  impl_->DoAccept();
  for (int i = 0; i < impl_->ioCount; ++i) {
    impl_->ioThreads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
  }
}

void HttpServer::RunBlocking(std::function<void()> task) { net::post(impl_->workers, std::move(task)); }

std::expected<void, std::string> HttpServer::Shutdown(std::chrono::milliseconds limit) {
  auto& m = *impl_;
  {
    std::lock_guard lk(m.mu);
    // A second call, such as the destructor's after an explicit Shutdown, returns success at once.
    if (m.stopped) return {};
    m.stopped = true;
  }
  m.stopping.store(true);
  if (m.acceptor) {
    net::post(m.ioc, [impl = impl_.get()] {
      beast::error_code ec;
      impl->acceptor->close(ec);
    });
  }
  bool drained;
  {
    std::unique_lock lk(m.mu);
    // Only requests are counted here; tasks given to RunBlocking are waited for by the join at the
    // end.
    drained = m.idle.wait_for(lk, limit, [&] { return m.inflight == 0; });
  }
  m.work.reset();
  m.ioc.stop();
  for (auto& t : m.ioThreads) {
    if (t.joinable()) t.join();
  }
  if (!drained) return std::unexpected("context deadline exceeded");
  // Reached only when the requests drained. After a timeout this join would wait for the handler
  // still running, past the caller's limit.
  m.workers.join();
  return {};
}

}  // namespace velt::app
