// Plain POSIX sockets for the radio's network peers (the K4's CAT port, rigctld, the
// FlexRadio): a TCP dial with a limit, reads and writes with deadlines, a close that wakes a
// blocked read from another thread, and a UDP listener for discovery broadcasts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "radio/errors.h"

namespace velt::radio::net {

using Clock = std::chrono::steady_clock;

// "host:port", the host in square brackets when it holds a colon (an IPv6 literal).
std::string JoinHostPort(std::string_view host, int port);

class Conn {
 public:
  Conn(int fd, int wakeFd);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // At least one byte, or an error: Timeout ("i/o timeout") when the read deadline passes,
  // EndOfStream ("EOF") when the peer closed, Closed after Close.
  Result<size_t> Read(std::span<std::uint8_t> buf);
  // All bytes, or an error (Timeout when the write deadline passes).
  Result<size_t> Write(std::span<const std::uint8_t> data);
  Result<size_t> Write(std::string_view s) {
    return Write(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  // No deadline when empty.
  void SetReadDeadline(std::optional<Clock::time_point> t);
  void SetWriteDeadline(std::optional<Clock::time_point> t);
  void SetDeadline(std::optional<Clock::time_point> t) {
    SetReadDeadline(t);
    SetWriteDeadline(t);
  }
  // Wakes every blocked call; the descriptor itself is released with the object.
  Result<void> Close();
  bool closed() const { return closed_.load(); }

 private:
  int fd_;
  int wake_;
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> readDeadline_{0};  // steady-clock ns, 0 = none
  std::atomic<std::int64_t> writeDeadline_{0};
};

// Connects to host:port over TCP within the limit, trying every address of the host. Errors
// read "dial tcp ADDR: <cause>" ("connection refused", "timed out after 5s", ...); a stop
// request ends the wait with a Cancelled error.
Result<std::shared_ptr<Conn>> Dial(std::string_view host, int port, std::chrono::milliseconds limit,
                                   std::stop_token stop = {});

// A UDP socket bound to a port on every local address.
class UdpListener {
 public:
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // reuseAddr lets several programs that all ask for it share the port. A port held by a
  // program that did not gives an AddrInUse error ("... address already in use").
  static Result<std::unique_ptr<UdpListener>> Listen(int port, bool reuseAddr);
  struct Datagram {
    Bytes data;
    std::string fromIP;
  };
  // The next datagram, or Timeout at the deadline, or Cancelled on a stop request.
  Result<Datagram> Receive(Clock::time_point deadline, std::stop_token stop = {});
  int port() const { return port_; }

 private:
  UdpListener(int fd, int port) : fd_(fd), port_(port) {}
  int fd_;
  int port_;
};

}  // namespace velt::radio::net
