/*
 * Talks to the radio in numbered text lines over TCP and finds radios by the UDP packets they
 * send. Run reads the socket and cuts it into lines; handleLine then either completes the command
 * waiting under the same number or merges a status into the stored state of its object and queues
 * a copy for each subscription whose prefix matches. Commands can come from other threads, but
 * SendAndWait gets its reply only while Run is running. The client's mu_ guards the waiting
 * commands, object states and subscription list, and each subscription has its own lock. When Run
 * ends, waiting commands fail and the subscriptions close.
 */
#include "radio/flex_client.h"

#include <algorithm>

#include <fmt/format.h>

namespace velt::radio::flex {

namespace {

// Runs of spaces give no empty words. The views point into s, so its text must outlive them.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::uint32_t> ParseHex32(std::string_view s) {
  // Eight digits fill 32 bits exactly, so the shift below loses nothing.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

std::optional<std::uint32_t> ParseDec32(std::string_view s) {
  // Nine digits reach at most 999,999,999, which fits 32 bits; ten might not.
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

}  // namespace

// A slice's status as the radio sends it:
//   S4A7B2C1D|slice 0 in_use=1 RF_frequency=14.074000 tx=1 mode=CW
std::optional<StatusLine> parseStatusLine(std::string_view line) {
  if (line.size() < 2 || line[0] != 'S') return std::nullopt;
  auto bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  StatusLine out;
  out.handle = std::string(line.substr(1, bar - 1));
  std::string object;
  bool inPairs = false;
  for (auto w : Words(line.substr(bar + 1))) {
    auto eq = w.find('=');
    if (eq == std::string_view::npos) {
      // Taken as a flag wherever it stands: "slice 0 removed" gives the object "slice 0" with
      // removed set.
      if (w == "removed") {
        out.removed = true;
        continue;
      }
      if (inPairs) continue;  // a bare word among the pairs carries nothing here
      // Bare words before the first pair form the object's name, joined by one space.
      if (!object.empty()) object += ' ';
      object += w;
      continue;
    }
    inPairs = true;
    if (eq == 0) continue;
    // Split at the first '=', so a value may contain more of them. A repeated key keeps its last
    // value.
    out.values[std::string(w.substr(0, eq))] = std::string(w.substr(eq + 1));
  }
  if (object.empty()) return std::nullopt;
  out.object = std::move(object);
  return out;
}

// "R12|50000015|Invalid frequency" or "R7|0|".
std::optional<std::pair<std::uint32_t, Response>> parseResponseLine(std::string_view line) {
  if (line.size() < 2 || line[0] != 'R') return std::nullopt;
  auto bar1 = line.find('|');
  if (bar1 == std::string_view::npos) return std::nullopt;
  auto seq = ParseDec32(line.substr(1, bar1 - 1));
  if (!seq) return std::nullopt;
  auto rest = line.substr(bar1 + 1);
  auto bar2 = rest.find('|');
  // Without a second bar the code is all of the rest, so "R7|0" is read as code 0 with an empty
  // message.
  auto code = ParseHex32(rest.substr(0, bar2));
  if (!code) return std::nullopt;
  Response r{*code, bar2 == std::string_view::npos ? "" : std::string(rest.substr(bar2 + 1))};
  return std::make_pair(*seq, std::move(r));
}

// Walks the VITA-49 header to find where the text starts. With a stream id, class id and both
// timestamps that is byte 4 + 4 + 8 + 4 + 8 = 28. The result always has an "ip" key, though its
// value may be empty.
std::optional<KeyValues> parseDiscoveryPacket(std::span<const std::uint8_t> p) {
  if (p.size() < 4) return std::nullopt;
  const std::uint32_t w0 = static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
  const unsigned type = w0 >> 28;
  const bool hasClass = (w0 >> 27) & 1, hasTrailer = (w0 >> 26) & 1;
  const unsigned tsi = (w0 >> 22) & 3, tsf = (w0 >> 20) & 3;
  size_t off = 4;
  if (type == 1 || type == 3) off += 4;  // stream id
  if (!hasClass) return std::nullopt;
  if (p.size() < off + 8) return std::nullopt;
  const unsigned packetClass = static_cast<unsigned>(p[off + 6]) << 8 | p[off + 7];
  if (packetClass != 0xFFFF) return std::nullopt;
  off += 8;
  if (tsi) off += 4;
  if (tsf) off += 8;
  // The header gives its length in 32-bit words, so 100 means 400 bytes. Capped by what arrived,
  // so a larger claim cannot lead to a read past the datagram.
  size_t end = std::min(p.size(), static_cast<size_t>(w0 & 0xFFFF) * 4);
  if (hasTrailer && end >= 4) end -= 4;
  // Also catches a packet too short for the timestamps skipped above, before off is used.
  if (end <= off) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(p.data()) + off, end - off);
  KeyValues kv;
  // The text ends at the first zero byte, if there is one.
  for (auto w : Words(text.substr(0, text.find('\0')))) {
    auto eq = w.find('=');
    if (eq != std::string_view::npos && eq > 0) kv[std::string(w.substr(0, eq))] = std::string(w.substr(eq + 1));
  }
  if (!kv.contains("ip")) return std::nullopt;
  return kv;
}

// Works in whole numbers, so no floating-point error gets in: "14.074" is 14,000,000 + 70,000 +
// 4,000 = 14,074,000 Hz. One side of the dot may be empty, but not both.
std::optional<std::int64_t> parseMHz(std::string_view s) {
  auto dot = s.find('.');
  std::string_view whole = s.substr(0, dot), frac = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  // Nine digits times a million stay below 10^15, well within 64 bits.
  if (whole.size() > 9) return std::nullopt;
  std::int64_t hz = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    hz = hz * 10 + (c - '0');
  }
  hz *= 1'000'000;
  std::int64_t scale = 100'000;
  bool roundUp = false;
  for (size_t i = 0; i < frac.size(); ++i) {
    char c = frac[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (i < 6) {
      hz += (c - '0') * scale;
      scale /= 10;
    } else if (i == 6) {
      // The seventh decimal alone decides the rounding: "14.0740005" gives 14,074,001. Later ones
      // only have to be digits.
      roundUp = c >= '5';
    }
  }
  return hz + (roundUp ? 1 : 0);
}

Result<KeyValues> Discover(int port, std::chrono::milliseconds limit, std::stop_token stop) {
  auto listener = net::UdpListener::Listen(port, true);
  if (!listener) return std::unexpected(listener.error());
  // One deadline covers the whole search, so unrelated packets, which are skipped, cannot prolong
  // it.
  const auto deadline = net::Clock::now() + limit;
  while (true) {
    auto d = (*listener)->Receive(deadline, stop);
    if (!d) {
      if (d.error().kind == ErrorKind::Timeout)
        return Fail(fmt::format("no radio found within {}", FormatDuration(limit)), ErrorKind::Timeout);
      return std::unexpected(d.error());
    }
    if (auto kv = parseDiscoveryPacket(d->data)) return *kv;
  }
}

// ---- subscription ----

bool Subscription::Push(Update u) {
  // Waits while the queue is full instead of dropping updates, which holds up the receive loop.
  // Room in the queue or Close ends the wait; false means closed.
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || queue_.size() < capacity_; });
  if (closed_) return false;
  queue_.push_back(std::move(u));
  // Readers and writers wait on the same condition, so all are woken; waking just one could pick
  // the wrong side.
  cv_.notify_all();
  return true;
}

std::optional<Update> Subscription::Pop(std::stop_token stop) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, stop, [&] { return closed_ || !queue_.empty(); });
  // Updates still queued are handed out even after Close or a stop request; none is returned only
  // when nothing is left.
  if (queue_.empty()) return std::nullopt;
  Update u = std::move(queue_.front());
  queue_.pop_front();
  cv_.notify_all();
  return u;
}

// Never waits and may return an empty batch. Emptying the queue lets a blocked Push go on.
std::deque<Update> Subscription::TakeAll() {
  std::lock_guard lk(mu_);
  std::deque<Update> out;
  out.swap(queue_);
  cv_.notify_all();
  return out;
}

void Subscription::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool Subscription::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

// ---- client ----

Result<std::unique_ptr<Client>> Client::Dial(const std::string& host, int port, std::chrono::milliseconds limit,
                                             std::stop_token stop, Options options) {
  auto conn = net::Dial(host, port, limit, std::move(stop));
  if (!conn) return std::unexpected(conn.error());
  return std::unique_ptr<Client>(new Client(*conn, options));
}

// Close does not wait for Run, so the thread in Run needs its own reference to the client, as
// FlexBackend's has.
Client::~Client() { (void)Close(); }

// Blocks until the connection ends. A line split over several reads stays in buf until its newline
// arrives.
void Client::Run() {
  std::string buf;
  bool dropping = false;  // inside a line over the cap
  std::uint8_t chunk[4096];
  while (true) {
    // A radio may stay quiet for any length of time, so reading has no time limit.
    conn_->SetReadDeadline(std::nullopt);
    auto n = conn_->Read(chunk);
    if (!n) break;
    buf.append(reinterpret_cast<const char*>(chunk), *n);
    size_t start = 0;
    while (true) {
      auto nl = buf.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(buf.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The first newline after an overlong line only ends the dropping; normal handling resumes
      // with the next line.
      if (!dropping) handleLine(line);
      dropping = false;
      start = nl + 1;
    }
    buf.erase(0, start);
    // Keeps a stream without newlines from growing buf without bound.
    if (buf.size() > options_.lineCap) {
      buf.clear();
      dropping = true;
    }
  }
  std::vector<std::shared_ptr<Subscription>> subs;
  {
    std::lock_guard lk(mu_);
    // Set under the same lock that fails the waiting commands, so a command is either failed here
    // or refused by sendNumbered, and none waits for a reply that cannot come.
    ended_ = true;
    for (auto& [seq, p] : pending_) {
      p->done = true;
      p->error = MakeError("connection closed", ErrorKind::Closed);
    }
    pending_.clear();
    subs = subs_;
    cv_.notify_all();
  }
  for (auto& s : subs) s->Close();
}

void Client::handleLine(std::string_view line) {
  if (line.empty()) return;
  if (line[0] == 'R') {
    auto r = parseResponseLine(line);
    if (!r) return;
    std::lock_guard lk(mu_);
    auto it = pending_.find(r->first);
    // Replies to Send, which registers nothing, and to commands that already gave up waiting end
    // here.
    if (it == pending_.end()) return;
    it->second->done = true;
    it->second->response = std::move(r->second);
    pending_.erase(it);
    cv_.notify_all();
    return;
  }
  if (line[0] != 'S') return;  // version, handle and messages are not used
  auto s = parseStatusLine(line);
  if (!s) return;
  std::vector<std::shared_ptr<Subscription>> targets;
  KeyValues state;
  {
    std::lock_guard lk(mu_);
    // Forgetting the state keeps old fields out of a later object of the same name. Subscribers
    // get no update for a removal.
    if (s->removed) {
      objects_.erase(s->object);
      return;
    }
    auto& obj = objects_[s->object];
    // Fields missing from this status keep their earlier values: RF_frequency=14.074000 followed
    // by a status with just tx=1 gives an update holding both.
    for (auto& [k, v] : s->values) obj[k] = v;
    state = obj;
    for (auto& sub : subs_)
      if (s->object.starts_with(sub->prefix())) targets.push_back(sub);
  }
  // Push can wait on a full queue, so it runs without mu_; otherwise senders and Close would wait
  // too.
  for (auto& sub : targets) sub->Push({s->object, state});
}

Result<std::uint32_t> Client::sendNumbered(std::string_view command, std::shared_ptr<Pending> pending) {
  std::uint32_t seq;
  {
    std::lock_guard lk(mu_);
    if (ended_) return Fail("connection closed", ErrorKind::Closed);
    if (pending && pending_.size() >= options_.maxPending) return Fail("too many commands waiting for a response");
    seq = nextSeq_++;
    // Registered before the write, so that even an immediate reply finds its entry.
    if (pending) pending_[seq] = std::move(pending);
  }
  // Command 12 goes out as "C12|slice t 0 14.074000" and a newline. If the write fails, the entry
  // is taken back.
  if (auto w = conn_->Write(fmt::format("C{}|{}\n", seq, command)); !w) {
    std::lock_guard lk(mu_);
    pending_.erase(seq);
    return std::unexpected(w.error());
  }
  return seq;
}

Result<void> Client::Send(std::string_view command) {
  auto r = sendNumbered(command, nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<Response> Client::SendAndWait(std::string_view command, std::optional<std::chrono::milliseconds> limit,
                                     std::stop_token stop) {
  auto pending = std::make_shared<Pending>();
  auto seq = sendNumbered(command, pending);
  if (!seq) return std::unexpected(seq.error());
  std::unique_lock lk(mu_);
  // All waiting commands share cv_, so each checks its own entry. The wait releases mu_, which
  // handleLine needs to store the reply.
  auto ready = [&] { return pending->done; };
  bool done = limit ? cv_.wait_for(lk, stop, *limit, ready) : cv_.wait(lk, stop, ready);
  if (!done) {
    // Frees the place counted against maxPending and lets a late reply be ignored.
    pending_.erase(*seq);
    // Without a limit, only a stop can end the wait undone, so limit is set whenever the next
    // return is reached.
    if (stop.stop_requested()) return Fail("cancelled", ErrorKind::Cancelled);
    return Fail(fmt::format("no response within {}", FormatDuration(*limit)), ErrorKind::Timeout);
  }
  if (pending->error) return std::unexpected(*pending->error);
  return *pending->response;
}

std::shared_ptr<Subscription> Client::Subscribe(std::string prefix, size_t capacity) {
  auto sub = std::make_shared<Subscription>(std::move(prefix), capacity);
  std::lock_guard lk(mu_);
  // After Run has ended nobody else would close this queue, and a reader would wait for updates
  // that never come.
  if (ended_) sub->Close();
  subs_.push_back(sub);
  return sub;
}

void Client::Unsubscribe(const std::shared_ptr<Subscription>& sub) {
  {
    std::lock_guard lk(mu_);
    subs_.erase(std::remove(subs_.begin(), subs_.end(), sub), subs_.end());
  }
  // handleLine may already have picked this queue for an update; once closed, its Push returns
  // false instead of waiting.
  sub->Close();
}

// Closing the socket first ends the read in Run, which then fails the commands still waiting.
Result<void> Client::Close() {
  auto r = conn_->Close();
  std::vector<std::shared_ptr<Subscription>> subs;
  {
    std::lock_guard lk(mu_);
    subs = subs_;
  }
  // A receive loop waiting on a full queue gets out.
  for (auto& s : subs) s->Close();
  return r;
}

}  // namespace velt::radio::flex
