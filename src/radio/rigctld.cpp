/*
 * Speaks rigctld's line protocol over one TCP connection, one command and one reply line at a
 * time. Connect dials, then tests the peer by reading the frequency, and keeps the connection only
 * if that works. Reading and tuning hold mu_ from the command until the reply is in, so threads
 * can't take each other's replies; the methods ending in Locked expect it held. Each exchange sets
 * a single deadline that covers both sending and receiving.
 */
#include "radio/rigctld.h"

#include <fmt/format.h>

#include "model/text.h"
#include "radio/band.h"

namespace velt::radio {

namespace {

Result<std::int64_t> ParseInt64(std::string_view s) {
  if (s.empty()) return Fail("invalid syntax");
  bool neg = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return Fail("invalid syntax");
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return Fail("invalid syntax");
    // Tested before multiplying, so v can't overflow: at v = 922337203685477580 a next digit of 7
    // gives INT64_MAX and passes, while 8 is refused. The sign is applied last, so the smallest
    // int64 is out of range too.
    if (v > (INT64_MAX - (c - '0')) / 10) return Fail("value out of range");
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

RigctldBackend::RigctldBackend(std::string host, int port, Options options)
    : host_(std::move(host)), port_(port), options_(options) {}

std::string RigctldBackend::Name() const { return fmt::format("rigctld ({}:{})", host_, port_); }

Result<void> RigctldBackend::Connect(std::stop_token stop) {
  // Dialled without mu_, so a slow connect doesn't hold up the other calls.
  auto conn = net::Dial(host_, port_, options_.dialLimit, stop);
  if (!conn) return std::unexpected(Wrap("rigctld connect: ", conn.error()));
  std::lock_guard lk(mu_);
  conn_ = *conn;
  pending_.clear();
  auto probe = readLocked();
  if (probe.error) {
    conn_->Close();
    conn_.reset();
    return std::unexpected(Wrap("rigctld probe failed: ", *probe.error));
  }
  return {};
}

Result<void> RigctldBackend::Close() {
  std::lock_guard lk(mu_);
  if (!conn_) return {};
  auto r = conn_->Close();
  conn_.reset();
  pending_.clear();
  return r;
}

Result<std::string> RigctldBackend::readLineLocked() {
  std::string line;
  while (true) {
    auto nl = pending_.find('\n');
    size_t take = nl == std::string::npos ? pending_.size() : nl;
    // Bytes beyond lineCap are dropped, yet reading goes on to the newline, so the rest of a long
    // line isn't taken for the next reply.
    if (line.size() < options_.lineCap) line.append(pending_, 0, std::min(take, options_.lineCap - line.size()));
    if (nl != std::string::npos) {
      // With "14074000\nRPRT" pending, the line is 14074000 and RPRT stays for the next call.
      pending_.erase(0, nl + 1);
      return std::string(model::TrimView(line));
    }
    pending_.clear();
    std::uint8_t buf[4096];
    auto n = conn_->Read(buf);
    if (!n) {
      if (n.error().kind == ErrorKind::Timeout) return Fail("rigctld not responding", ErrorKind::Timeout);
      return std::unexpected(Wrap("rigctld disconnected: ", n.error()));
    }
    pending_.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// rigctld's answer to "f\n" is the frequency alone: "14074000\n"; a failure "RPRT -11\n".
BackendRead RigctldBackend::readLocked() {
  if (!conn_) return {0, "", MakeError("rigctld not connected")};
  conn_->SetDeadline(net::Clock::now() + options_.exchangeLimit);
  if (auto w = conn_->Write(std::string_view("f\n")); !w) return {0, "f", Wrap("rigctld send: ", w.error())};
  auto line = readLineLocked();
  if (!line) return {0, "f", line.error()};
  const std::string exchange = "f → " + *line;
  // Checked before parsing, so a failure is reported with rigctld's own code and not as an invalid
  // number.
  if (line->size() >= 4 && line->starts_with("RPRT")) return {0, exchange, MakeError("rigctld error: " + *line)};
  auto hz = ParseInt64(*line);
  if (hz && !ReadingInRange(*hz)) hz = Fail("frequency out of range");
  if (!hz)
    return {0, exchange, Wrap(fmt::format("rigctld invalid frequency {}: ", QuoteText(*line)), hz.error())};
  return {*hz, exchange, std::nullopt};
}

BackendRead RigctldBackend::ReadFrequency() {
  std::lock_guard lk(mu_);
  return readLocked();
}

BackendWrite RigctldBackend::WriteFrequency(std::int64_t hz) {
  std::lock_guard lk(mu_);
  if (!conn_) return {"", MakeError("rigctld not connected")};
  const std::string cmd = fmt::format("F {}", hz);
  conn_->SetDeadline(net::Clock::now() + options_.exchangeLimit);
  if (auto w = conn_->Write(cmd + "\n"); !w) return {cmd, Wrap("rigctld send: ", w.error())};
  auto line = readLineLocked();
  if (!line) return {cmd, line.error()};
  const std::string exchange = fmt::format("{} → {}", cmd, *line);
  if (line->starts_with("RPRT")) {
    auto f = Fields(*line);
    // "RPRT 0" splits into two fields with 0 as the second and passes; "RPRT -1" gives error code
    // -1.
    if (f.size() >= 2 && f[1] != "0") return {exchange, MakeError(fmt::format("rigctld error code {}", f[1]))};
  }
  return {exchange, std::nullopt};
}

}  // namespace velt::radio
