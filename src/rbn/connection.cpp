/*
 * Keeps a line-based TCP session to a spot server running: it resolves, dials, logs in with the
 * callsign and hands the received lines to a callback. Connect does the first dial and login on
 * the caller's thread, then gives the socket to a supervisor thread. For each session the
 * supervisor starts a reader thread that fills a bounded queue, delivers the lines itself, and
 * dials again after a loss. One cancellation signal interrupts the socket waits, the queue's push
 * and the reconnect delay; it stays set once fired, so a Connection is finished after its first
 * Disconnect.
 */
#include "rbn/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "logger/logger.h"
#include "model/text.h"
#include "util/background.h"
#include "util/quote.h"

namespace velt::rbn {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The cancellation signal: a stop source for waits on condition variables and an eventfd that
// stays readable once fired, for waits in poll.
struct Connection::Signal {
  std::stop_source source;
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~Signal() {
    if (fd >= 0) ::close(fd);
  }
  void Fire() {
    // request_stop returns true just for the call that makes the change, so the eventfd is written
    // once however many threads fire.
    if (source.request_stop()) {
      std::uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    }
  }
  bool Fired() const { return source.stop_requested(); }
};

namespace {

enum class ReadStatus { Ok, Timeout, Cancelled, Closed, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  std::string error;  // for Closed and Failed
};

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // The text is placed inside longer messages, so "Connection refused" becomes "connection
  // refused".
  if (!s.empty()) s[0] = model::AsciiLower(s[0]);
  return s;
}

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits for the socket to be ready for events, the deadline or the cancellation signal.
ReadStatus WaitFor(int fd, short events, int cancelFd, Clock::time_point deadline) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    int n = ::poll(p, 2, MillisUntil(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::Failed;
    }
    // Cancellation is tested first, so it wins when the socket is ready at the same moment.
    if (p[1].revents) return ReadStatus::Cancelled;
    if (n == 0) {
      if (Clock::now() >= deadline) return ReadStatus::Timeout;
      continue;
    }
    // Error and hang-up events count as ready too; the caller's next socket call then brings out
    // the actual cause.
    return ReadStatus::Ok;
  }
}

}  // namespace

// One TCP socket with a 4096-byte read buffer. Close shuts it down, which wakes a blocked
// read; the descriptor itself is closed when the last holder lets go, so it is never reused
// under a reader's feet.
struct Connection::Socket {
  int fd = -1;
  // Borrowed from the Signal, which closes it; the socket merely polls it, so the Signal must
  // outlive the socket's use.
  int cancelFd = -1;
  std::atomic<bool> closed{false};
  char buf[4096];
  // The bytes from pos up to len have been received but not yet consumed.
  size_t pos = 0, len = 0;

  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  void Close() {
    // The exchange lets several threads call Close while just the first one shuts the socket down.
    if (!closed.exchange(true)) ::shutdown(fd, SHUT_RDWR);
  }

  // Reads into the buffer once it is empty.
  ReadResult Fill(Clock::time_point deadline) {
    if (pos < len) return {};
    pos = len = 0;
    for (;;) {
      ReadStatus w = WaitFor(fd, POLLIN, cancelFd, deadline);
      if (w != ReadStatus::Ok) return {w, w == ReadStatus::Failed ? ErrnoText(errno) : ""};
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        len = static_cast<size_t>(n);
        return {};
      }
      if (n == 0) return {ReadStatus::Closed, "EOF"};
      // Readiness from poll is a hint, and the socket is non-blocking, so an empty recv goes back
      // to waiting under the same deadline.
      if (errno == EAGAIN || errno == EINTR) continue;
      if (closed.load()) return {ReadStatus::Closed, "use of closed network connection"};
      return {ReadStatus::Failed, "read: " + ErrnoText(errno)};
    }
  }

  // Reads up to and including delim, handing every piece read to sink.
  template <class Sink>
  ReadResult ReadUntil(char delim, Clock::time_point deadline, Sink&& sink) {
    // A pass consumes at most what the buffer holds, so text longer than 4096 bytes reaches sink
    // in several pieces, all under the one deadline.
    for (;;) {
      if (auto r = Fill(deadline); r.status != ReadStatus::Ok) return r;
      const char* start = buf + pos;
      size_t avail = len - pos;
      const char* hit = static_cast<const char*>(std::memchr(start, delim, avail));
      // With "ab:cd" buffered and ':' as delimiter, n is 3 and "cd" stays in the buffer for the
      // next call.
      size_t n = hit ? static_cast<size_t>(hit - start) + 1 : avail;
      sink(std::string_view(start, n));
      pos += n;
      if (hit) return {};
    }
  }

  // Writes all of data before the deadline.
  ReadResult Write(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed link into an EPIPE error instead of a SIGPIPE that
      // could end the process. Sending is tried first; the deadline comes into play when the
      // kernel's buffer is full.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        ReadStatus w = WaitFor(fd, POLLOUT, cancelFd, deadline);
        if (w != ReadStatus::Ok) return {w, ""};
        continue;
      }
      return {ReadStatus::Failed, "write: " + ErrnoText(errno)};
    }
    return {};
  }
};

// The bounded queue between the reader and the line callback. Push waits while it is full
// but gives up when the connection is cancelled; Pop waits until a line comes or the reader
// closes it.
class LineQueue {
 public:
  explicit LineQueue(size_t cap) : cap_(cap) {}

  bool Push(std::string line, std::stop_token cancel) {
    std::unique_lock lock(mu_);
    // The wait returns the predicate's value, so false means cancelled while still full. If there
    // is room, a line is accepted even after cancellation.
    if (!cv_.wait(lock, cancel, [&] { return lines_.size() < cap_; })) return false;
    lines_.push_back(std::move(line));
    cv_.notify_all();
    return true;
  }
  std::optional<std::string> Pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !lines_.empty() || closed_; });
    // Lines queued before Close are still delivered; nullopt comes once the queue is both closed
    // and empty.
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    cv_.notify_all();
    return line;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  const size_t cap_;
  std::mutex mu_;
  // Serves both directions, waiting for room and waiting for lines, hence notify_all. The _any
  // variant is needed for the wait that takes a stop token.
  std::condition_variable_any cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

namespace {

// Lower case is refused, so the callsign must be normalised beforehand. Refusing other characters
// also keeps line breaks out of the login line that authenticate sends.
bool ValidCallsign(std::string_view c) {
  if (c.size() < 3 || c.size() > 15) return false;
  return std::all_of(c.begin(), c.end(), [](char x) {
    return (x >= 'A' && x <= 'Z') || (x >= '0' && x <= '9') || x == '/';
  });
}

bool IsIPv4(std::string_view ip) {
  // An IPv4-mapped IPv6 address counts as IPv4. So does text that does not parse as IPv6, without
  // a further check; dial rejects it later if it is malformed.
  in6_addr a6{};
  if (::inet_pton(AF_INET6, std::string(ip).c_str(), &a6) == 1) return IN6_IS_ADDR_V4MAPPED(&a6);
  return true;
}

std::expected<std::vector<std::string>, std::string> SystemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return std::unexpected(fmt::format("lookup {}: {}", host, ::gai_strerror(rc)));
  // Keeps the resolver's order and drops repeated addresses.
  std::vector<std::string> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* src = a->ai_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    if (::inet_ntop(a->ai_family, src, text, sizeof text) &&
        std::find(out.begin(), out.end(), text) == out.end())
      out.emplace_back(text);
  }
  ::freeaddrinfo(res);
  return out;
}

// Linux allows 15 characters and a terminator, and refuses longer names; "rbn-read-spots" has 14.
void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace

std::string AddressText(std::string_view ip, std::uint16_t port) {
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  if (ip.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", ip, port);
  return fmt::format("{}:{}", ip, port);
}

std::vector<std::string> SortIPv6First(std::vector<std::string> ips) {
  // The partition is stable, so the resolver's order of preference survives within each family.
  std::stable_partition(ips.begin(), ips.end(), [](const std::string& ip) { return !IsIPv4(ip); });
  return ips;
}

std::shared_ptr<Connection> Connection::NewConnection(std::string callsign, StatusFunc onStatus,
                                                      SpotFunc onLine, Options options) {
  return std::shared_ptr<Connection>(
      new Connection(std::move(callsign), std::move(onStatus), std::move(onLine), std::move(options)));
}

Connection::Connection(std::string callsign, StatusFunc onStatus, SpotFunc onLine, Options options)
    : callsign_(model::AsciiNormalize(callsign)),
      onStatus_(std::move(onStatus)),
      onLine_(std::move(onLine)),
      options_(std::move(options)),
      cancel_(std::make_unique<Signal>()) {}

Connection::~Connection() {
  // The supervisor uses this object: it is stopped and joined before any member goes.
  Disconnect();
  if (supervisor_.joinable()) supervisor_.join();
}

// Called from the thread in Connect, from the supervisor and from the reader, so the callback must
// not count on one particular thread.
void Connection::status(bool connected, const std::string& message) {
  if (onStatus_) onStatus_(connected, message);
}

void Connection::log(const std::string& line) {
  if (options_.log) options_.log(line);
  else logger::Println(line);
}

std::expected<void, Error> Connection::Connect() {
  if (callsign_.empty()) return std::unexpected(Error{ErrorKind::CallsignRequired, "callsign is required"});
  if (!ValidCallsign(callsign_))
    return std::unexpected(Error{ErrorKind::InvalidCallsign, "invalid callsign " + util::Quote(callsign_)});
  // Running the first attempt here lets its error come back as Connect's result; the supervisor
  // retries only after a session has been established.
  auto sock = dial();
  if (!sock) return std::unexpected(sock.error());
  {
    // Set before the thread starts: otherwise WaitStopped could return too early, or a quick end
    // of the thread could be overwritten with true.
    std::lock_guard lock(doneMu_);
    supervising_ = true;
  }
  // The thread's stop request (from the destructor) cancels like Disconnect.
  supervisor_ = util::StartTask("rbn-supervisor", [this, s = *sock](std::stop_token stop) mutable {
    std::stop_callback onStop(stop, [this] { cancel_->Fire(); });
    // The destructor runs on an exception from the line callback as well, so waiters in
    // WaitStopped are woken in that case too.
    struct Done {
      Connection* c;
      ~Done() {
        std::lock_guard lock(c->doneMu_);
        c->supervising_ = false;
        c->doneCv_.notify_all();
      }
    } done{this};
    supervise(std::move(s));
  });
  return {};
}

void Connection::Disconnect() {
  // The signal fires before the socket is taken. A dial that completes just afterwards then sees
  // it in setActiveConn and closes its socket; in the other order that socket could slip through.
  // This does not wait for the supervisor, which is what WaitStopped is for.
  cancel_->Fire();
  std::shared_ptr<Socket> sock;
  {
    std::lock_guard lock(connMu_);
    sock = std::move(activeConn_);
    activeConn_.reset();
  }
  if (sock) sock->Close();
}

// True at once when no supervisor was started, false when the limit passes first.
bool Connection::WaitStopped(std::chrono::milliseconds limit) {
  std::unique_lock lock(doneMu_);
  return doneCv_.wait_for(lock, limit, [&] { return !supervising_; });
}

// Tries the addresses in turn, IPv6 first, and settles on the first that accepts a connection: a
// failed login there ends the dial without trying the rest. Failed addresses are logged one by
// one, while the returned error carries the last failure.
std::expected<std::shared_ptr<Connection::Socket>, Error> Connection::dial() {
  const std::string& host = options_.host;
  status(false, "Resolving " + host + "...");
  auto resolved = options_.resolve ? options_.resolve(host) : SystemResolve(host);
  if (!resolved) return std::unexpected(Error{ErrorKind::Resolve, "DNS resolution failed: " + resolved.error()});
  if (resolved->empty()) return std::unexpected(Error{ErrorKind::Resolve, "no IP addresses found for " + host});
  std::vector<std::string> ips = SortIPv6First(std::move(*resolved));

  status(false, "Connecting...");
  std::string lastErr;
  for (const auto& ip : ips) {
    std::string addr = AddressText(ip, options_.port);
    // The lookup does not watch the signal, so a Disconnect that came during it is noticed here.
    if (cancel_->Fired()) return std::unexpected(Error{ErrorKind::Cancelled, "failed to connect to " + host + ": cancelled"});
    auto fail = [&](std::string why) {
      lastErr = "dial tcp " + addr + ": " + why;
      log("RBN: dial " + addr + " failed: " + lastErr);
    };
    sockaddr_storage ss{};
    socklen_t sslen = 0;
    bool v6 = ip.find(':') != std::string::npos;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(options_.port);
      if (::inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr) != 1) { fail("invalid address"); continue; }
      sslen = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(options_.port);
      if (::inet_pton(AF_INET, ip.c_str(), &a->sin_addr) != 1) { fail("invalid address"); continue; }
      sslen = sizeof *a;
    }
    // Created inside the loop, so each continue below drops the last reference and closes the
    // descriptor.
    auto sock = std::make_shared<Socket>();
    sock->cancelFd = cancel_->fd;
    // Non-blocking mode lets connecting, reading and writing wait in poll, where the cancellation
    // signal is watched as well.
    sock->fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock->fd < 0) { fail("socket: " + ErrnoText(errno)); continue; }
    if (::connect(sock->fd, reinterpret_cast<sockaddr*>(&ss), sslen) != 0) {
      if (errno != EINPROGRESS) { fail("connect: " + ErrnoText(errno)); continue; }
      ReadStatus w = WaitFor(sock->fd, POLLOUT, cancel_->fd, Clock::now() + options_.limits.dial);
      if (w == ReadStatus::Cancelled)
        return std::unexpected(Error{ErrorKind::Cancelled, "failed to connect to " + host + ": cancelled"});
      if (w == ReadStatus::Timeout) { fail("i/o timeout"); continue; }
      // A socket also becomes writable when its connect has failed. SO_ERROR holds the outcome,
      // with 0 meaning connected.
      int err = 0;
      socklen_t errLen = sizeof err;
      ::getsockopt(sock->fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
      if (w != ReadStatus::Ok || err != 0) { fail("connect: " + ErrnoText(err ? err : errno)); continue; }
    }

    int on = 1;
    // The kernel takes the two keep-alive times in whole seconds and count() converts nothing, so
    // keepAlive must be expressed in seconds.
    int period = static_cast<int>(options_.limits.keepAlive.count());
    ::setsockopt(sock->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(sock->fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
    ::setsockopt(sock->fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
    status(false, "Authenticating...");
    if (auto ok = authenticate(*sock); !ok) {
      sock->Close();
      // A login cut short by Disconnect gets the Cancelled kind, so the caller can tell it from a
      // refused one.
      return std::unexpected(Error{cancel_->Fired() ? ErrorKind::Cancelled : ErrorKind::Auth,
                                   "authentication failed: " + ok.error()});
    }
    status(true, "Connected to RBN");
    return sock;
  }
  return std::unexpected(Error{ErrorKind::Dial, "failed to connect to " + host + ": " + lastErr});
}

// The prompt, the sending and the wait for ">" each get the full login limit, so a limit of 10 s
// allows up to 30 s in all.
std::expected<void, std::string> Connection::authenticate(Socket& sock) {
  auto why = [](const ReadResult& r) {
    switch (r.status) {
      case ReadStatus::Timeout: return std::string("i/o timeout");
      case ReadStatus::Cancelled: return std::string("cancelled");
      default: return r.error;
    }
  };
  auto ignore = [](std::string_view) {};
  // The prompt: anything up to and including the first ":".
  if (auto r = sock.ReadUntil(':', Clock::now() + options_.limits.login, ignore); r.status != ReadStatus::Ok)
    return std::unexpected("login prompt timeout: " + why(r));
  if (auto r = sock.Write(callsign_ + "\r\n", Clock::now() + options_.limits.login); r.status != ReadStatus::Ok)
    return std::unexpected("failed to send callsign: " + why(r));
  // Lines up to the first one holding ">"; the others are discarded unread.
  auto deadline = Clock::now() + options_.limits.login;
  for (;;) {
    // A line may arrive in several pieces, so the finding is carried across them. It counts once
    // the line feed has come; a ">" without one keeps waiting until the deadline.
    bool mark = false;
    auto r = sock.ReadUntil('\n', deadline, [&](std::string_view piece) {
      mark = mark || piece.find('>') != std::string_view::npos;
    });
    if (r.status != ReadStatus::Ok) return std::unexpected("waiting for prompt: " + why(r));
    if (mark) return {};
  }
}

// Reads lines until the link fails or the connection is cancelled. Streaming goes on with the
// login's buffer, so lines that arrived together with the ">" line are kept.
void Connection::readSpots(const std::shared_ptr<Socket>& sock, LineQueue& queue) {
  // Runs on each way out, exceptions included. Without closing the queue, the Pop loop in
  // runPipelineSafely would wait for ever.
  struct Finally {
    LineQueue& q;
    Socket& s;
    ~Finally() {
      q.Close();
      s.Close();
    }
  } finally{queue, *sock};
  const auto& lim = options_.limits;
  while (!cancel_->Fired()) {
    std::string line;
    bool overflow = false;
    // Room for the limit and the line's CR LF; more than that is never kept.
    const size_t keep = lim.maxLineBytes + 2;
    auto r = sock->ReadUntil('\n', Clock::now() + lim.idle, [&](std::string_view piece) {
      // With a limit of 100, keep is 102: a line of 150 bytes stores 102 and sets overflow, while
      // its remaining bytes are still consumed so that the next line starts cleanly.
      size_t room = line.size() < keep ? keep - line.size() : 0;
      if (piece.size() > room) overflow = true;
      line.append(piece.substr(0, std::min(piece.size(), room)));
    });
    if (r.status != ReadStatus::Ok) {
      // Cancellation is not reported as a lost connection; supervise sends the final status.
      if (cancel_->Fired() || r.status == ReadStatus::Cancelled) return;
      if (r.status == ReadStatus::Timeout) {
        // A quiet link: a bare CR LF keeps it open.
        (void)sock->Write("\r\n", Clock::now() + lim.login);
        continue;
      }
      status(false, "Connection lost: " + r.error);
      return;
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The size test catches what overflow misses: with a limit of 100, 101 characters and a bare
    // line feed fit into the 102 kept bytes but are one too long.
    if (overflow || line.size() > lim.maxLineBytes) continue;  // over the limit: dropped whole
    std::string_view t = model::AsciiTrimView(line);
    if (t.empty()) continue;
    if (!queue.Push(std::string(t), cancel_->source.get_token())) return;
  }
}

void Connection::runPipelineSafely(const std::shared_ptr<Socket>& sock) {
  // When the callback is slow the queue fills and the reader stops receiving, so memory stays
  // bounded. Declared before the reader thread, which refers to it and must be joined before it
  // goes.
  LineQueue queue(options_.limits.queueLines);
  std::jthread reader([this, &sock, &queue] {
    NameThisThread("rbn-read-spots");
    // An exception leaving a thread function would terminate the program. Firing the signal makes
    // supervise finish instead of reconnecting.
    try {
      readSpots(sock, queue);
    } catch (const std::exception& e) {
      log(std::string("background task \"rbn-read-spots\" failed: ") + e.what());
      cancel_->Fire();
    }
  });
  // The callback runs on the supervisor thread. The loop ends after the reader has closed the
  // queue and the remaining lines have been delivered.
  try {
    while (auto line = queue.Pop())
      if (onLine_) onLine_(*line);
  } catch (...) {
    // A crash in the line callback: stop this connection for good and let the task's starter
    // log it; no further status is reported.
    cancel_->Fire();
    // Both steps must precede the join: the signal frees a reader stuck in Push on a full queue,
    // and the shutdown wakes one waiting for data.
    sock->Close();
    reader.join();
    clearActiveConn(sock);
    throw;
  }
  reader.join();
  clearActiveConn(sock);
}

bool Connection::waitCancelled(std::chrono::milliseconds d) {
  pollfd p{cancel_->fd, POLLIN, 0};
  auto deadline = Clock::now() + d;
  // An interrupted poll and one that returns a little early both go round again with the time that
  // is left.
  for (;;) {
    int n = ::poll(&p, 1, MillisUntil(deadline));
    if (n > 0) return true;
    if (n == 0 && Clock::now() >= deadline) return cancel_->Fired();
  }
}

// The outer loop runs one session per pass; the inner one dials until a login succeeds or the
// signal fires, with the same delay each time and no limit on attempts. An exception from the line
// callback passes straight through to the task.
void Connection::supervise(std::shared_ptr<Socket> sock) {
  setActiveConn(sock);
  const auto delay = options_.limits.reconnectDelay;
  // Used for the message alone: a delay of 1500 ms is shown as 1 second but waited in full.
  const auto delaySeconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  for (;;) {
    runPipelineSafely(sock);
    for (;;) {
      // Tested before the announcement, so a deliberate Disconnect does not show a reconnect
      // message.
      if (cancel_->Fired()) {
        status(false, "Disconnected from RBN");
        return;
      }
      status(false, fmt::format("Reconnecting in {} seconds...", delaySeconds));
      if (waitCancelled(delay)) {
        status(false, "Disconnected from RBN");
        return;
      }
      auto next = dial();
      if (next) {
        sock = *next;
        setActiveConn(sock);
        break;
      }
      if (next.error().kind == ErrorKind::Cancelled || cancel_->Fired()) {
        status(false, "Disconnected from RBN");
        return;
      }
      status(false, "Reconnect failed: " + next.error().message);
    }
  }
}

void Connection::setActiveConn(const std::shared_ptr<Socket>& sock) {
  std::shared_ptr<Socket> old;
  {
    // The lock covers just the exchange of pointers; the old socket is shut down after it is
    // released.
    std::lock_guard lock(connMu_);
    old = std::exchange(activeConn_, sock);
  }
  if (old && old != sock) old->Close();
  // A Disconnect that came while this socket was being dialled found nothing to close.
  if (cancel_->Fired()) sock->Close();
}

void Connection::clearActiveConn(const std::shared_ptr<Socket>& sock) {
  std::lock_guard lock(connMu_);
  // Disconnect may already have taken the pointer, so it is cleared only while it still refers to
  // this socket.
  if (activeConn_ == sock) activeConn_.reset();
}

}  // namespace velt::rbn
