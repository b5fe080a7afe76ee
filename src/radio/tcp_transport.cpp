/*
 * Connects to a telnet-style CAT server, spends a fixed period answering its option requests and
 * collecting its greeting, then passes CAT bytes with line ends removed on reads and added on
 * writes. Open must succeed before Read, Write or SetReadTimeout, which otherwise return a Closed
 * error. The mutex guards the connection pointer and the banner, not the I/O itself.
 */
#include "radio/tcp_transport.h"

#include <algorithm>

#include <fmt/format.h>

namespace velt::radio {

namespace {

constexpr std::uint8_t kIAC = 255, kSB = 250, kSE = 240, kWILL = 251, kWONT = 252, kDO = 253, kDONT = 254;
constexpr std::uint8_t kEcho = 1, kSuppressGoAhead = 3;

Error ConnectionClosed() { return MakeError("connection closed", ErrorKind::Closed); }

}  // namespace

// A K4 greets with a text line and IAC DO ECHO within its first half second, e.g.
//   "K4 CAT server\r\n" FF FD 01   -> we answer FF FB 01
Result<Bytes> TelnetFilter(std::span<const std::uint8_t> chunk, const TelnetReply& reply) {
  Bytes data;
  const size_t n = chunk.size();
  size_t i = 0;
  while (i < n) {
    std::uint8_t b = chunk[i];
    if (b != kIAC) {
      data.push_back(b);
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // IAC as the last byte: dropped
    std::uint8_t cmd = chunk[i + 1];
    // A doubled IAC stands for one data byte of 255, so FF FF yields a single FF.
    if (cmd == kIAC) {
      data.push_back(kIAC);
      i += 2;
      continue;
    }
    if (cmd == kSB) {
      // The scan stops at the IAC of the closing pair. In FF FA 18 01 FF F0 41, j stops at 4 and
      // parsing resumes at 6, with 41.
      size_t j = i + 2;
      while (j + 1 < n && !(chunk[j] == kIAC && chunk[j + 1] == kSE)) ++j;
      if (j + 1 >= n) break;  // no IAC SE: the rest is skipped
      i = j + 2;
      continue;
    }
    if (cmd != kWILL && cmd != kWONT && cmd != kDO && cmd != kDONT) {
      i += 2;
      continue;
    }
    if (i + 2 >= n) break;  // no option byte
    std::uint8_t opt = chunk[i + 2];
    i += 3;
    bool wanted = opt == kEcho || opt == kSuppressGoAhead;
    std::uint8_t answer = 0;
    // WILL is answered with DO or DONT, and DO with WILL or WONT, so FF FB 05 gets FF FE 05. WONT
    // and DONT leave answer at 0 and get no reply.
    if (cmd == kWILL) answer = wanted ? kDO : kDONT;
    if (cmd == kDO) answer = wanted ? kWILL : kWONT;
    if (answer == 0) continue;
    const std::uint8_t out[3] = {kIAC, answer, opt};
    if (auto r = reply(out); !r) return std::unexpected(Wrap("IAC reply: ", r.error()));
  }
  return data;
}

TCPTransport::TCPTransport(std::string host, int port, Options options)
    : host_(std::move(host)), port_(port), options_(options) {}

TCPTransport::~TCPTransport() { (void)Close(); }

Result<void> TCPTransport::Open() {
  const std::string addr = net::JoinHostPort(host_, port_);
  auto conn = net::Dial(host_, port_, options_.dialLimit);
  if (!conn) return std::unexpected(Wrap(fmt::format("connect TCP {}: ", addr), conn.error()));
  {
    // The connection is stored before the negotiation starts, so that a Close from another thread
    // can find it. Dialling happens outside the lock.
    std::lock_guard g(mu_);
    if (conn_) conn_->Close();
    conn_ = *conn;
    banner_.clear();
  }
  if (auto r = negotiate(**conn); !r) {
    std::lock_guard g(mu_);
    (*conn)->Close();
    // Another Open or a Close may have changed conn_ meanwhile, so it is cleared only if it is
    // still the connection that failed.
    if (conn_ == *conn) conn_.reset();
    return std::unexpected(Wrap("telnet negotiation: ", r.error()));
  }
  return {};
}

Result<void> TCPTransport::negotiate(net::Conn& conn) {
  // One absolute deadline covers the whole negotiation. Running into it is the normal end of the
  // loop, so a successful Open takes at least this long.
  conn.SetReadDeadline(net::Clock::now() + options_.negotiation);
  std::string banner;
  Result<void> outcome;
  std::uint8_t buf[256];
  while (true) {
    auto n = conn.Read(buf);
    if (!n) {
      if (n.error().kind != ErrorKind::Timeout) outcome = std::unexpected(n.error());
      break;
    }
    auto data = TelnetFilter(std::span(buf, *n), [&conn](std::span<const std::uint8_t> out) -> Result<void> {
      if (auto w = conn.Write(out); !w) return std::unexpected(w.error());
      return {};
    });
    if (!data) {
      outcome = std::unexpected(data.error());
      break;
    }
    // With a cap of 4096 and 4000 bytes stored, 96 more are kept. Later chunks still go through
    // the filter, so their option requests are answered.
    size_t room = options_.bannerCap - std::min(options_.bannerCap, banner.size());
    banner.append(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(std::min(room, data->size())));
  }
  // Without this, later reads would start with a deadline that has already passed.
  conn.SetReadDeadline(std::nullopt);
  if (outcome) {
    std::lock_guard g(mu_);
    banner_ = std::move(banner);
  }
  return outcome;
}

Result<void> TCPTransport::Close() {
  std::lock_guard g(mu_);
  if (!conn_) return {};
  auto r = conn_->Close();
  conn_.reset();
  return r;
}

// Hands out a counted reference so that I/O runs without mu_; Close can then take the lock while a
// read is blocked.
std::shared_ptr<net::Conn> TCPTransport::current() const {
  std::lock_guard g(mu_);
  return conn_;
}

std::string TCPTransport::Banner() const {
  std::lock_guard g(mu_);
  return banner_;
}

Result<size_t> TCPTransport::Read(std::span<std::uint8_t> buf) {
  auto c = current();
  if (!c) return std::unexpected(ConnectionClosed());
  auto n = c->Read(buf);
  if (!n) return n;
  auto end = std::remove_if(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n),
                            [](std::uint8_t b) { return b == '\r' || b == '\n'; });
  return static_cast<size_t>(end - buf.begin());
}

Result<void> TCPTransport::SetReadTimeout(std::chrono::milliseconds d) {
  auto c = current();
  if (!c) return std::unexpected(ConnectionClosed());
  // The duration becomes a fixed point in time, so a caller that wants the full timeout for a
  // later read must set it again.
  c->SetReadDeadline(net::Clock::now() + d);
  return {};
}

Result<size_t> TCPTransport::Write(std::span<const std::uint8_t> data) {
  auto c = current();
  if (!c) return std::unexpected(ConnectionClosed());
  if (auto w = c->Write(data); !w) return std::unexpected(w.error());
  if (auto w = c->Write(std::string_view("\r\n")); !w) return std::unexpected(w.error());
  return data.size();
}

}  // namespace velt::radio
