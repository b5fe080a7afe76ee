#include "app/web/server.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "app/web/server_internal.h"
#include "app/web/worker_pool.h"
#include "util/memory.h"
#include "util/thread_annotations.h"

namespace velt::app {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

struct HttpServer::Impl {
  // One connection (defined below).
  class Session;

  Impl(Handler h, int ioThreads, int workerThreads, BodyLimitFn limitFn, ServerLimits l)
      : handler(std::move(h)),
        bodyLimit(std::move(limitFn)),
        limits(l),
        ioCount(ioThreads),
        workers(static_cast<size_t>(workerThreads)),
        acceptStrand(net::make_strand(ioc)),
        backoff(acceptStrand) {}

  Handler handler;
  BodyLimitFn bodyLimit;
  ServerLimits limits;
  int ioCount;
  // Before the io_context and the pools: sessions they still hold at the end
  // report to these when they are destroyed.
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};
  // Before the workers too: a request still running when they are joined
  // reports its end here.
  util::Mutex mu;
  std::condition_variable_any idle;
  // Requests being handled, counted without the lock; the last one to end
  // takes it to wake a shutdown waiting for none to be left.
  std::atomic<int> inflight{0};
  bool stopped GUARDED_BY(mu) = false;
  // Asked to stop when a shutdown gives up waiting: every request's outbound
  // work ends through it.
  std::stop_source cancel;
  // Connections waiting for the first byte of a request, oldest first: at the
  // connection cap the oldest of them makes room for a new one.
  util::Mutex idleMu;
  std::list<std::weak_ptr<Session>> idleSessions GUARDED_BY(idleMu);
  net::io_context ioc;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  WorkerPool workers;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> ioThreads;
  int port = 0;

  // Accepting runs on its own strand: the acceptor and the back-off timer are
  // only touched there.
  net::strand<net::io_context::executor_type> acceptStrand;
  net::steady_timer backoff;
  std::chrono::milliseconds backoffDelay{0};

  void Begin() { ++inflight; }
  void End() {
    if (--inflight == 0) {
      util::MutexLock lk(mu);
      idle.notify_all();
    }
  }

  // Waits up to limit for no request to be left; false when some still run.
  bool WaitIdle(std::chrono::milliseconds limit) {
    util::MutexLock lk(mu);
    return idle.wait_for(lk, limit, [&]() REQUIRES(mu) { return inflight == 0; });
  }

  void DoAccept();
  void OnAccept(beast::error_code ec, tcp::socket s);
  bool EvictOldestIdle();
};

namespace {

// After refusing a body the client may still be sending: at most this much is
// skipped, for at most this long, so that it reads the reply instead of a reset.
constexpr std::size_t kLingerBytes = 16u << 20;
constexpr std::chrono::seconds kLingerTime{2};

constexpr std::size_t kReadChunk = 64 * 1024;
// A reply buffer up to this size serves the connection's next reply, which a
// handler then writes without growing it again; a larger one goes back.
constexpr std::size_t kKeptReplyBuffer = 256 * 1024;
// Making a reply of this size or more leaves a transient of several times its size (the result
// it was written from, the reply's own growth): once the reply is sent and gone, the free memory
// goes back to the system instead of staying with the thread that made it, on a worker, before
// the connection reads its next request.
constexpr std::size_t kLargeReply = std::size_t{1} << 20;
// Header nodes a connection keeps for its next request.
constexpr std::size_t kSpareFields = 32;

// A reply's field value as Beast's fields keep it: without the blanks around it.
std::string_view TrimField(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

class HttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Impl* srv) : stream_(std::move(socket)), srv_(srv) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remoteAddr_ = fmt::format("{}:{}", ep.address().to_string(), ep.port());
  }
  ~Session() {
    LeaveIdle();
    --srv_->connections;
  }

  // Ends the connection while it waits for a request (from any thread). Only
  // shut down: a request that came in just before may be answered on a worker
  // now, and the descriptor must not be closed (and reused) under it. The
  // waiting read ends, and closes the connection.
  void Evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    });
  }

  // Where this session sits in the server's idle list; guarded by idleMu.
  std::optional<std::list<std::weak_ptr<Session>>::iterator> idlePos;

  void Run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->StartRequest(); });
  }

 private:
  // ---- reading, on the connection's strand ----

  void StartRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_->limits.headerLimit));
    parser_->body_limit(boost::none);  // the route's limit is set once the head is in
    parser_->eager(false);             // stop after the head
    headDone_ = false;
    headUsed_ = 0;
    tooLarge_ = false;
    sendContinue_ = false;
    started_ = false;
    if (buffer_.size() > 0) Begin();  // a pipelined request is already here
    Parse();
  }

  void Begin() {
    started_ = true;
    requestStart_ = SteadyClock::now();
  }

  void EnterIdle() {
    util::MutexLock lk(srv_->idleMu);
    if (!idlePos) idlePos = srv_->idleSessions.insert(srv_->idleSessions.end(), weak_from_this());
  }

  void LeaveIdle() {
    util::MutexLock lk(srv_->idleMu);
    if (idlePos) srv_->idleSessions.erase(*idlePos);
    idlePos.reset();
  }

  void ReadMore() {
    if (!started_) EnterIdle();
    const auto now = SteadyClock::now();
    const auto& l = srv_->limits;
    SteadyClock::time_point deadline =
        started_ ? std::min(requestStart_ + l.request, now + l.gap) : now + l.idle;
    stream_.expires_at(deadline);
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->OnRead(ec, n); });
  }

  void OnRead(beast::error_code ec, std::size_t n) {
    if (ec) {
      // Time-out, end of stream or reset: nothing to answer.
      Close();
      return;
    }
    buffer_.commit(n);
    if (!started_) {
      LeaveIdle();
      Begin();
    }
    Parse();
  }

  void Parse() {
    while (buffer_.size() > 0) {
      beast::error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (!headDone_) headUsed_ += used;
      if (ec == http::error::need_more) break;
      if (ec == http::error::header_limit) {
        // The parser takes the request line whole once it is complete: when
        // nothing was taken the line alone did not fit (414), else the fields (431).
        if (headUsed_ == 0)
          ReplyAndClose(http::status::uri_too_long, "414 Request-URI Too Long");
        else
          ReplyAndClose(http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
        return;
      }
      if (ec == http::error::body_limit) {
        tooLarge_ = true;
        Dispatch();
        return;
      }
      if (ec) {
        ReplyAndClose(http::status::bad_request, "400 Bad Request");
        return;
      }
      if (!headDone_ && parser_->is_header_done()) {
        headDone_ = true;
        if (!OnHead()) return;
      }
      if (parser_->is_done()) {
        Dispatch();
        return;
      }
      if (used == 0) break;
    }
    if (sendContinue_) {
      sendContinue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(srv_->limits.write);
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->Close();
                         self->ReadMore();
                       });
      return;
    }
    ReadMore();
  }

  // The head is in: the route's body limit decides how much more is read.
  // False when the request was dispatched already.
  bool OnHead() {
    MakeRequest();
    std::uint64_t limit = srv_->bodyLimit ? srv_->bodyLimit(req_) : kDefaultBodyLimit;
    auto len = parser_->content_length();
    if (len && *len > limit) {
      tooLarge_ = true;  // not read at all: the connection closes after the reply
      Dispatch();
      return false;
    }
    parser_->body_limit(limit);
    parser_->eager(true);
    auto& head = parser_->get();
    sendContinue_ = !parser_->is_done() && beast::iequals(head[http::field::expect], "100-continue");
    return true;
  }

  void MakeRequest() {
    auto& head = parser_->get();
    req_ = Request{};
    req_.method = std::string(head.method_string());
    req_.target = std::string(head.target());
    auto q = req_.target.find('?');
    req_.path = req_.target.substr(0, q);
    if (q != std::string::npos) req_.rawQuery = req_.target.substr(q + 1);
    for (const auto& f : head) {
      const auto name = f.name_string();
      const auto value = f.value();
      if (spareFields_.empty()) {
        auto [it, fresh] = req_.headers.emplace(std::string(name), std::string(value));
        if (!fresh && f.name() != http::field::host) it->second.append(", ").append(value.data(), value.size());
        continue;
      }
      auto node = std::move(spareFields_.back());
      spareFields_.pop_back();
      node.key().assign(name.data(), name.size());
      node.mapped().assign(value.data(), value.size());
      auto ins = req_.headers.insert(std::move(node));
      if (!ins.inserted) {
        if (f.name() != http::field::host) ins.position->second.append(", ").append(value.data(), value.size());
        spareFields_.push_back(std::move(ins.node));
      }
    }
    req_.proto = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    req_.remoteAddr = remoteAddr_;
  }

  // ---- the handler, on a worker ----

  void Dispatch() {
    srv_->Begin();
    srv_->workers.Post([self = shared_from_this()] {
      if (self->Process()) self->srv_->End();
    });
  }

  // False when the handler deferred its reply: the request counts as running until it is sent.
  bool Process() {
    auto& head = parser_->get();
    Request& req = req_;
    req.stop = srv_->cancel.get_token();
    const bool tooLarge = tooLarge_;
    req.bodyReader = [this, tooLarge](std::optional<std::uint64_t> limit) -> std::expected<std::string, std::string> {
      if (tooLarge) return std::unexpected(kBodyTooLarge);
      auto& body = parser_->get().body();
      if (limit && body.size() > *limit) return std::unexpected(kBodyTooLarge);
      return std::move(body);
    };

    bool taken = false;
    if (beast::websocket::is_upgrade(head)) {
      auto up = std::make_shared<UpgradeSource>();
      up->head = head;
      auto self = shared_from_this();
      up->take = [self, &taken]() -> std::optional<beast::tcp_stream> {
        if (taken) return std::nullopt;
        taken = true;
        self->stream_.expires_never();
        return std::move(self->stream_);
      };
      HttpServer::Impl* srv = srv_;
      up->runBlocking = [srv](std::function<void()> task) { srv->workers.Post(std::move(task)); };
      req.upgrade = std::move(up);
    }

    reply_ = Response{};
    Response& w = reply_;
    w.body = std::move(replyBody_);
    w.body.clear();
    // A deferred reply is finished only once the handler (and the middleware around it) is done
    // with the reply: a program that ended at once may call back before that.
    auto deferral = std::make_shared<Deferral>();
    w.deferrer = [this, deferral] {
      return ReplyLater([self = shared_from_this(), deferral](const std::function<void(Response&)>& write) {
        std::lock_guard lk(deferral->mu);
        if (deferral->returned) {
          self->FinishDeferred(write);
        } else {
          deferral->pending = write;
        }
      });
    };
    srv_->handler(w, req);
    w.deferrer = nullptr;
    if (req.upgrade) req.upgrade->take = nullptr;  // drop the session reference
    if (taken || w.hijacked) return true;
    if (!w.deferred) {
      Reply();
      return true;
    }
    std::lock_guard lk(deferral->mu);
    deferral->returned = true;
    if (deferral->pending) FinishDeferred(std::move(deferral->pending));
    return false;
  }

  struct Deferral {
    std::mutex mu;
    bool returned = false;                        // the handler returned
    std::function<void(Response&)> pending;       // a reply given before that
  };

  // The reply is made and sent on a worker, as an ordinary one is.
  void FinishDeferred(std::function<void(Response&)> write) {
    srv_->workers.Post([self = shared_from_this(), write = std::move(write)] {
      write(self->reply_);
      self->Reply();
      self->srv_->End();
    });
  }

  // Sends the handler's reply (reply_) to the request in parser_ and req_.
  void Reply() {
    auto& head = parser_->get();
    Response& w = reply_;
    keep_ = head.keep_alive() && !w.closeAfter && !tooLarge_ && !srv_->stopping.load();
    SetReply(head.version(), static_cast<unsigned>(w.status), w.headers,
             req_.method != "HEAD" ? std::move(w.body) : std::string{});
    // The request's header nodes (and their text buffers) serve the next
    // request on this connection.
    while (!req_.headers.empty() && spareFields_.size() < kSpareFields) {
      spareFields_.push_back(req_.headers.extract(req_.headers.begin()));
    }
    req_ = Request{};
    reply_ = Response{};
    parser_.reset();
    Send();
  }

  // ---- writing ----

  // The reply as Beast's serializer wrote it: status line, the fields in
  // their order, Connection as keep_ asks, the length, then the body.
  void SetReply(unsigned version, unsigned status, const Headers& fields, std::string body) {
    std::string& h = replyHead_;
    h.assign("HTTP/");
    h.push_back(static_cast<char>('0' + version / 10 % 10));
    h.push_back('.');
    h.push_back(static_cast<char>('0' + version % 10));
    h.push_back(' ');
    h.append(std::to_string(status));
    h.push_back(' ');
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    h.append(reason.data(), reason.size());
    h.append("\r\n");
    for (const auto& [name, value] : fields) {
      h.append(name);
      h.append(": ");
      h.append(TrimField(value));
      h.append("\r\n");
    }
    if (version >= 11 && !keep_) h.append("Connection: close\r\n");
    if (version < 11 && keep_) h.append("Connection: keep-alive\r\n");
    h.append("Content-Length: ");
    h.append(std::to_string(body.size()));
    h.append("\r\n\r\n");
    replyBody_ = std::move(body);
    replySent_ = 0;
  }

  // Sends the reply from the thread that made it, with no operation of the
  // connection pending: what the socket takes at once leaves without a trip
  // through the I/O threads, and the wait for the next request starts here.
  // The rest of a larger reply is written asynchronously.
  void Send() {
    const int fd = stream_.socket().native_handle();
    for (;;) {
      iovec iov[2];
      int n = 0;
      const std::size_t headLeft = replySent_ < replyHead_.size() ? replyHead_.size() - replySent_ : 0;
      if (headLeft > 0) iov[n++] = {replyHead_.data() + replySent_, headLeft};
      const std::size_t bodyFrom = replySent_ - (replyHead_.size() - headLeft);
      if (bodyFrom < replyBody_.size()) iov[n++] = {replyBody_.data() + bodyFrom, replyBody_.size() - bodyFrom};
      if (n == 0) return AfterReply();
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<std::size_t>(n);
      const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        replySent_ += static_cast<std::size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WriteRest();
      return PostClose();
    }
  }

  // Writes what is left of the reply under the write deadline.
  void WriteRest() {
    std::array<net::const_buffer, 2> rest;
    if (replySent_ < replyHead_.size()) {
      rest[0] = net::buffer(replyHead_.data() + replySent_, replyHead_.size() - replySent_);
      rest[1] = net::buffer(replyBody_);
    } else {
      const std::size_t from = replySent_ - replyHead_.size();
      rest[0] = net::buffer(replyBody_.data() + from, replyBody_.size() - from);
    }
    stream_.expires_after(srv_->limits.write);
    net::async_write(stream_, rest, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->AfterReply();
    });
  }

  void AfterReply() {
    if (replyBody_.capacity() > kKeptReplyBuffer) {
      const bool large = replyBody_.size() >= kLargeReply;
      std::string().swap(replyBody_);  // a large reply's memory goes back now
      if (large) {
        // On a worker: giving memory back takes milliseconds, which no I/O thread waits for.
        srv_->workers.Post([self = shared_from_this()] {
          util::ReturnFreeMemory();
          self->NextRequest();
        });
        return;
      }
    }
    NextRequest();
  }

  void NextRequest() {
    if (tooLarge_) return Linger();
    if (!keep_) return PostClose();
    StartRequest();
  }

  // Closing belongs to the connection's strand, not to a worker.
  void PostClose() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

  // A reply of the server's own for a request it cannot read.
  void ReplyAndClose(http::status status, std::string_view text) {
    keep_ = false;
    tooLarge_ = true;  // the rest of the request is still coming
    Headers fields;
    fields.emplace("Content-Type", "text/plain; charset=utf-8");
    SetReply(11, static_cast<unsigned>(status), fields, std::string(text) + "\n");
    WriteRest();
  }

  // Stops sending, then skips what the client still sends for a moment.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    lingerEnd_ = SteadyClock::now() + kLingerTime;
    lingered_ = 0;
    DrainSome();
  }

  void DrainSome() {
    stream_.expires_at(lingerEnd_);
    buffer_.clear();
    stream_.async_read_some(buffer_.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ >= kLingerBytes) return self->Close();
      self->DrainSome();
    });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Request req_;
  Response reply_;  // the handler's reply, kept while a deferred one is made
  std::vector<Headers::node_type> spareFields_;
  std::string remoteAddr_;  // "ip:port" of the client
  // The reply being sent: head and body, and how many bytes of them went.
  std::string replyHead_;
  std::string replyBody_;
  std::size_t replySent_ = 0;
  HttpServer::Impl* srv_;  // outlives every session: sessions live in its io_context
  SteadyClock::time_point requestStart_{}, lingerEnd_{};
  std::size_t lingered_ = 0;
  std::size_t headUsed_ = 0;  // bytes of the head the parser has taken
  bool started_ = false;
  bool headDone_ = false;
  bool tooLarge_ = false;  // part of the request stays unread
  bool sendContinue_ = false;
  bool keep_ = false;
};

void HttpServer::Impl::DoAccept() {
  if (!acceptor || !acceptor->is_open()) return;
  acceptor->async_accept(net::make_strand(ioc), net::bind_executor(acceptStrand, [this](beast::error_code ec, tcp::socket s) {
                           OnAccept(ec, std::move(s));
                         }));
}

void HttpServer::Impl::OnAccept(beast::error_code ec, tcp::socket s) {
  if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
  if (ec) {
    // Out of descriptors or memory: the failure repeats at once, so wait
    // (longer each time, up to a second) instead of spinning.
    backoffDelay = std::clamp(backoffDelay * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
    backoff.expires_after(backoffDelay);
    backoff.async_wait([this](beast::error_code werr) {
      if (!werr) DoAccept();
    });
    return;
  }
  backoffDelay = std::chrono::milliseconds(0);
  // At the cap an idle connection makes room; when every connection is busy
  // with a request the new one is turned away.
  if (connections.load() >= limits.maxConnections && !EvictOldestIdle()) {
    s.close(ec);
  } else {
    s.set_option(tcp::no_delay(true), ec);
    ++connections;
    std::make_shared<Session>(std::move(s), this)->Run();
  }
  DoAccept();
}

bool HttpServer::Impl::EvictOldestIdle() {
  std::shared_ptr<Session> victim;
  {
    util::MutexLock lk(idleMu);
    // A session that is being destroyed removes its own entry.
    for (auto it = idleSessions.begin(); it != idleSessions.end(); ++it) {
      if ((victim = it->lock())) {
        victim->idlePos.reset();
        idleSessions.erase(it);
        break;
      }
    }
  }
  if (!victim) return false;
  victim->Evict();
  return true;
}

HttpServer::HttpServer(Handler root, int ioThreads, int workerThreads, BodyLimitFn bodyLimit, ServerLimits limits)
    : impl_(std::make_shared<Impl>(std::move(root), ioThreads, workerThreads, std::move(bodyLimit), limits)) {}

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
    impl_->port = a.local_endpoint().port();
    impl_->acceptor.emplace(std::move(a));
    return impl_->port;
  }
  return std::unexpected(fmt::format("No available ports in range {}-{}", first, last));
}

int HttpServer::Port() const { return impl_->port; }

bool HttpServer::Abandoned() const { return abandoned_; }

std::size_t HttpServer::Connections() const { return impl_->connections.load(); }

void HttpServer::Start() {
  impl_->work.emplace(net::make_work_guard(impl_->ioc));
  net::post(impl_->acceptStrand, [impl = impl_.get()] { impl->DoAccept(); });
  for (int i = 0; i < impl_->ioCount; ++i) {
    impl_->ioThreads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
  }
}

void HttpServer::RunBlocking(std::function<void()> task) { impl_->workers.Post(std::move(task)); }

std::expected<void, std::string> HttpServer::Shutdown(std::chrono::milliseconds limit) {
  auto& m = *impl_;
  {
    util::MutexLock lk(m.mu);
    if (m.stopped) return {};
    m.stopped = true;
  }
  m.stopping.store(true);
  if (m.acceptor) {
    net::post(m.acceptStrand, [impl = impl_.get()] {
      beast::error_code ec;
      impl->acceptor->close(ec);
      impl->backoff.cancel();
    });
  }
  // Every request still running is told to give up what it waits on (if the exit has not told
  // it already), and gets the limit to end.
  m.cancel.request_stop();
  const bool ended = m.WaitIdle(limit);
  m.work.reset();
  m.ioc.stop();
  for (auto& t : m.ioThreads) {
    if (t.joinable()) t.join();
  }
  if (ended) {
    m.workers.Join();
  } else {
    // A request that ignores the stop still runs on a worker and will touch
    // the server's state when it ends: that state stays for the rest of the
    // process, never destroyed under it.
    abandoned_ = true;
    new std::shared_ptr<Impl>(impl_);  // never deleted
  }
  if (!ended) return std::unexpected("context deadline exceeded");
  return {};
}

void HttpServer::StopRequests() { impl_->cancel.request_stop(); }

}  // namespace velt::app
