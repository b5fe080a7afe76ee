// A TCP server on 127.0.0.1 that accepts every connection and never answers: the stand-in for an
// outside service that hangs (an HTTP or TLS exchange through it never ends). It keeps what it
// accepted until Close and tells whether the program has given up any of those connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velt::testing {

class BlackHole {
 public:
  BlackHole() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 512) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] {
      for (;;) {
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;  // the listener was shut down
        }
        std::lock_guard lk(mu_);
        held_.push_back(fd);
        cv_.notify_all();
      }
    });
  }
  ~BlackHole() { Close(); }
  BlackHole(const BlackHole&) = delete;
  BlackHole& operator=(const BlackHole&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string Base(const std::string& scheme = "https") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

  // Waits until n connections were accepted; false when the time ran out first.
  bool WaitAccepted(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return held_.size() >= n; });
  }
  size_t Accepted() {
    std::lock_guard lk(mu_);
    return held_.size();
  }
  // Connections the program has closed; what it sent on them is read and dropped.
  size_t GivenUp() {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (int fd : held_) {
      char buf[4096];
      ssize_t got;
      do {
        got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      } while (got > 0 || (got < 0 && errno == EINTR));
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ++n;
    }
    return n;
  }

  // Closes the listener and every connection: what still waits on the service fails at once.
  void Close() {
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    std::lock_guard lk(mu_);
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> held_;
};

}  // namespace velt::testing
