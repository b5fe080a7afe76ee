// A small HTTP/1.1 server on 127.0.0.1 for tests: each connection gets one reply chosen by a
// handler, with faults on request (wrong Content-Length, a stall, a dropped connection).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velt::testing {

struct StubRequest {
  std::string method;
  // Taken from the request line as sent, query included and nothing decoded.
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
};

struct StubReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Content-Length to advertise; -1 sends the body's true length.
  long long contentLength = -1;
  // Send only this many bytes of the body, then close; -1 sends all.
  long long sendBytes = -1;
  // Wait this long before replying (a stalled server).
  std::chrono::milliseconds stall{0};
  // Close without any reply.
  bool drop = false;
};

// One thread accepts and each connection gets a thread of its own, so the handler may run on
// several threads at once and must guard what it shares. Whatever it captures by reference has to
// outlive the server.
class StubServer {
 public:
  using Handler = std::function<StubReply(const StubRequest&)>;

  explicit StubServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, which getsockname reads back below. The socket is
    // listening before the thread starts, so a client may connect as soon as the constructor
    // returns.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  // The order matters: once the acceptor is joined nothing adds to workers_, so the loop can walk
  // it without a lock. The loops that wait look at stop_ every few milliseconds, which keeps this
  // short even during a long stall.
  ~StubServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  std::string Url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Affects requests whose handler has not been picked up yet; one already being answered keeps
  // its own copy.
  void SetHandler(Handler h) {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }

  std::vector<StubRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t Count(const std::string& method) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& r : requests_) n += r.method == method;
    return n;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short poll keeps accept from blocking for good, so stop_ is looked at again at least
      // about every 20 ms.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Returns false if the server was stopped before the time was up, which tells Serve to close
  // without replying.
  bool Sleep(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Owns the socket c and closes it on every way out. It handles a single request and reads as far
  // as the blank line after the headers; a request body is not parsed.
  void Serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) { ::close(c); return; }
      head.append(buf, static_cast<size_t>(n));
    }
    StubRequest req;
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    // The target lies between the first and the last space: for "GET /x HTTP/1.1" these are at 3
    // and 6, so two characters are taken from 4.
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == pos || e == std::string::npos) break;
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string k = line.substr(0, colon);
        for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        // A repeated header overwrites the earlier one, and an all-blank value becomes empty.
        req.headers[k] = v == std::string::npos ? "" : line.substr(v);
      }
      pos = e + 2;
    }
    Handler h;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      // The copy lets the handler run without the lock, so a slow one does not hold up Requests,
      // Count or other connections.
      h = handler_;
    }
    StubReply r = h(req);
    if (r.stall.count() > 0 && !Sleep(r.stall)) { ::close(c); return; }
    if (!r.drop) {
      long long cl = r.contentLength >= 0 ? r.contentLength : static_cast<long long>(r.body.size());
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
      for (auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(cl) + "\r\nConnection: close\r\n\r\n";
      if (req.method != "HEAD") {
        // Clamped to the body: asking for 900 bytes of a 500-byte body sends 500.
        size_t n = r.sendBytes >= 0 ? std::min<size_t>(static_cast<size_t>(r.sendBytes), r.body.size()) : r.body.size();
        out.append(r.body, 0, n);
      }
      size_t off = 0;
      while (off < out.size()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL matters when the
        // client has already hung up, as after a time-out: SIGPIPE would otherwise kill the whole
        // test program.
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }

  Handler handler_;
  mutable std::mutex mu_;
  std::vector<StubRequest> requests_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched only by the acceptor, joined after it
};

}  // namespace velt::testing
