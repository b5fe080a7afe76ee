/*
 * Wraps TCP and UDP sockets in calls that wait with a limit. Reads, writes and receives share a
 * pattern: try the system call on a non-blocking descriptor, and when it would block, poll the
 * socket together with an eventfd and try again; Dial waits for its connect in the same way. A
 * Conn owns its eventfd, which Close writes to, while a dial or a UDP receive gets a temporary one
 * tied to its stop token. A Conn keeps its deadlines in atomics, so another thread may change them
 * during a call.
 */
#include "radio/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velt::radio::net {

namespace {

std::int64_t ToNs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Milliseconds until the deadline for poll: -1 without one, 0 once it has passed.
int PollTimeout(std::int64_t deadlineNs) {
  if (deadlineNs == 0) return -1;
  auto left = deadlineNs - ToNs(Clock::now());
  if (left <= 0) return 0;
  // Rounds up, so the last part of a millisecond still sleeps instead of giving 0, which callers
  // take as expired: 1,500,000 ns left gives 2, and 1 ns gives 1.
  return static_cast<int>((left + 999'999) / 1'000'000);
}

// An eventfd that becomes readable when a stop is requested.
class StopWaker {
 public:
  // A stop already requested runs the callback inside this constructor, so the descriptor is
  // readable before the first poll. Nothing reads the counter back, so it stays readable.
  explicit StopWaker(std::stop_token stop)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), cb_(std::move(stop), Waker{fd_}) {}
  ~StopWaker() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  struct Waker {
    int fd;
    void operator()() const {
      std::uint64_t one = 1;
      if (fd >= 0) (void)!::write(fd, &one, sizeof one);
    }
  };
  // Declared before cb_ because members are initialised in this order and the callback copies the
  // number.
  int fd_;
  std::stop_callback<Waker> cb_;
};

Error Closed() { return MakeError("use of closed network connection", ErrorKind::Closed); }
Error IOTimeout() { return MakeError("i/o timeout", ErrorKind::Timeout); }

}  // namespace

std::string JoinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Conn::Conn(int fd, int wakeFd) : fd_(fd), wake_(wakeFd) {}

Conn::~Conn() {
  ::close(fd_);
  ::close(wake_);
}

void Conn::SetReadDeadline(std::optional<Clock::time_point> t) { readDeadline_.store(t ? ToNs(*t) : 0); }
void Conn::SetWriteDeadline(std::optional<Clock::time_point> t) { writeDeadline_.store(t ? ToNs(*t) : 0); }

Result<size_t> Conn::Read(std::span<std::uint8_t> buf) {
  // recv with no room also returns 0, which would read as the peer's EOF below.
  if (buf.empty()) return 0;
  while (true) {
    if (closed_.load()) return std::unexpected(Closed());
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return std::unexpected(MakeError("EOF", ErrorKind::EndOfStream));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (closed_.load()) return std::unexpected(Closed());
      return std::unexpected(ErrnoError("read", errno));
    }
    int timeout = PollTimeout(readDeadline_.load());
    if (timeout == 0) return std::unexpected(IOTimeout());
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return std::unexpected(ErrnoError("poll", errno));
    if (fds[1].revents) return std::unexpected(Closed());
    // The deadline is loaded again because another thread may have moved it during the wait; if it
    // now lies later, the loop goes on with the new one.
    if (r == 0 && PollTimeout(readDeadline_.load()) == 0) return std::unexpected(IOTimeout());
  }
}

Result<size_t> Conn::Write(std::span<const std::uint8_t> data) {
  size_t done = 0;
  // send may take only part of the data: of 10 bytes with 6 accepted, done is 6 and the next call
  // sends the remaining 4. An error returns without the count.
  while (done < data.size()) {
    if (closed_.load()) return std::unexpected(Closed());
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (closed_.load()) return std::unexpected(Closed());
      return std::unexpected(ErrnoError("write", errno));
    }
    int timeout = PollTimeout(writeDeadline_.load());
    if (timeout == 0) return std::unexpected(IOTimeout());
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return std::unexpected(ErrnoError("poll", errno));
    if (fds[1].revents) return std::unexpected(Closed());
  }
  return done;
}

Result<void> Conn::Close() {
  // The first caller does the work; later calls succeed without effect. The flag is set before the
  // wake so that a woken thread finds it set. The descriptors stay open until the destructor,
  // since closing them here could let the system reuse the numbers under a thread still in poll.
  if (closed_.exchange(true)) return {};
  ::shutdown(fd_, SHUT_RDWR);
  std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  return {};
}

Result<std::shared_ptr<Conn>> Dial(std::string_view host, int port, std::chrono::milliseconds limit,
                                   std::stop_token stop) {
  const std::string addr = JoinHostPort(host, port);
  auto fail = [&](const Error& cause) { return std::unexpected(Wrap("dial tcp " + addr + ": ", cause)); };
  const auto deadline = Clock::now() + limit;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string hostText(host);
  int gai = ::getaddrinfo(hostText.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (gai != 0) return fail(MakeError(fmt::format("lookup {}: {}", hostText, ::gai_strerror(gai))));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);

  StopWaker waker(stop);
  Error last = MakeError("no address");
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = ErrnoError(errno);
      continue;
    }
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc < 0 && errno != EINPROGRESS) {
      last = ErrnoError(errno);
      ::close(fd);
      continue;
    }
    bool connected = rc == 0;
    while (!connected) {
      // One deadline covers the lookup and all addresses: with a limit of 5 s and 3 s already
      // spent, the next address has 2 s left. Running out ends the dial without trying the rest.
      int timeout = PollTimeout(ToNs(deadline));
      if (timeout == 0) {
        ::close(fd);
        return fail(MakeError("timed out after " + FormatDuration(limit), ErrorKind::Timeout));
      }
      pollfd fds[2] = {{fd, POLLOUT, 0}, {waker.fd(), POLLIN, 0}};
      int r = ::poll(fds, 2, timeout);
      if (r < 0 && errno == EINTR) continue;
      if (fds[1].revents) {
        ::close(fd);
        return fail(MakeError("cancelled", ErrorKind::Cancelled));
      }
      if (r > 0) {
        // A non-blocking connect makes the socket writable on failure too; SO_ERROR tells the
        // outcome, and a nonzero value moves on to the next address.
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        if (soErr != 0) {
          last = ErrnoError(soErr);
          break;
        }
        connected = true;
      }
    }
    if (!connected) {
      ::close(fd);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
      int err = errno;
      ::close(fd);
      return fail(ErrnoError(err));
    }
    return std::make_shared<Conn>(fd, wake);
  }
  return fail(last);
}

UdpListener::~UdpListener() { ::close(fd_); }

Result<std::unique_ptr<UdpListener>> UdpListener::Listen(int port, bool reuseAddr) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(ErrnoError("listen udp", errno));
  int one = 1;
  if (reuseAddr) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(ErrnoError(fmt::format("listen udp 0.0.0.0:{}", port), err));
  }
  // With port 0 the system picks the port at bind, so the real number is read back for port().
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return std::unique_ptr<UdpListener>(new UdpListener(fd, ntohs(sa.sin_port)));
}

Result<UdpListener::Datagram> UdpListener::Receive(Clock::time_point deadline, std::stop_token stop) {
  StopWaker waker(stop);
  // Larger than the biggest UDP payload over IPv4, 65,507 bytes, so a datagram is not cut off.
  std::uint8_t buf[65536];
  while (true) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Zero is a valid empty datagram here, not an end of stream as it is on TCP.
    if (n >= 0) {
      char ip[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      return Datagram{Bytes(buf, buf + n), ip};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(ErrnoError("read udp", errno));
    int timeout = PollTimeout(ToNs(deadline));
    if (timeout == 0) return std::unexpected(IOTimeout());
    pollfd fds[2] = {{fd_, POLLIN, 0}, {waker.fd(), POLLIN, 0}};
    int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return std::unexpected(ErrnoError("poll", errno));
    if (fds[1].revents) return std::unexpected(MakeError("cancelled", ErrorKind::Cancelled));
  }
}

}  // namespace velt::radio::net
