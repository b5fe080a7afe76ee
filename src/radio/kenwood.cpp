/*
 * Reads and sets the frequency with "FA" and "FB" commands ended by a semicolon. With a fixed VFO
 * a read asks for that one alone; otherwise it asks for A and usually B, and follows the one whose
 * frequency changed since the last read. That choice is kept under stateMu_ and also decides which
 * VFO a write tunes, so writes depend on earlier reads.
 */
#include "radio/kenwood.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

namespace velt::radio {

namespace {

constexpr size_t kHeldCap = 4096;
constexpr int kBMissesBeforeSkipping = 3;
constexpr int kBRetryEvery = 20;

// Accepts digits only, with no sign or spaces, and tests for overflow before multiplying.
Result<std::int64_t> ParseDecimal(std::string_view s) {
  if (s.empty()) return Fail("invalid syntax");
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return Fail("invalid syntax");
    if (v > (INT64_MAX - (c - '0')) / 10) return Fail("value out of range");
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

// Edits the buffer in place. Commands too short to be an answer, such as an echoed "FA;", are
// dropped from the front; on success everything after the semicolon is cut off. On false, the
// unfinished tail stays for the next bytes to complete.
bool findKenwoodAnswer(Bytes& held, int digits) {
  while (true) {
    auto semi = std::find(held.begin(), held.end(), ';');
    if (semi == held.end()) return false;
    auto len = static_cast<size_t>(semi - held.begin()) + 1;
    if (len >= static_cast<size_t>(digits) + 3) {
      held.resize(len);
      return true;
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(len));
  }
}

// A radio's answer to "FA;" at 11 digits: 46 41 30 30 30 31 34 30 37 34 30 30 30 3B
// ("FA00014074000;"); at 8 digits (FT-450 family) "FA14074000;".
Result<std::int64_t> parseKenwoodAnswer(std::span<const std::uint8_t> held, char letter) {
  if (held.size() < 4) return Fail(fmt::format("response too short: {} bytes", held.size()));
  if (held[0] == 'F' && held[1] == static_cast<std::uint8_t>(letter)) {
    if (held.back() != ';') return Fail("response missing semicolon terminator");
    // Leaves out the two-letter prefix and the semicolon, three bytes in all.
    std::string_view digits(reinterpret_cast<const char*>(held.data()) + 2, held.size() - 3);
    auto v = ParseDecimal(digits);
    if (!v) return std::unexpected(Wrap(fmt::format("parse frequency {}: ", QuoteText(digits)), v.error()));
    return *v;
  }
  return Fail(fmt::format("unexpected response prefix: {}", QuoteBytes(held.first(2))));
}

KenwoodProtocol::KenwoodProtocol(int digits, VFOID vfo, ExchangeTiming timing)
    : digits_(digits), vfo_(std::move(vfo)), timing_(timing) {}

std::string KenwoodProtocol::Name() const { return fmt::format("kenwood_{}", digits_); }

std::int64_t KenwoodProtocol::MaxFrequencyHz() const {
  std::int64_t m = 1;
  for (int i = 0; i < digits_ && m <= INT64_MAX / 10; ++i) m *= 10;
  return m - 1;
}

// Before the first read no VFO is active, and A is used.
std::string KenwoodProtocol::vfoLetter() const {
  if (vfo_ == "A" || vfo_ == "B") return vfo_;
  std::shared_lock lk(stateMu_);
  return activeVFO_ == "B" ? "B" : "A";
}

VFOID KenwoodProtocol::ActiveVFO() const {
  std::shared_lock lk(stateMu_);
  return activeVFO_;
}

ProtocolRead KenwoodProtocol::readVFO(Transport& t, char letter) {
  drainPending(t);
  const std::uint8_t cmd[3] = {'F', static_cast<std::uint8_t>(letter), ';'};
  if (auto w = t.Write(cmd); !w) {
    return {0, Bytes(cmd, cmd + 3), Wrap(fmt::format("write F{};: ", letter), w.error())};
  }
  (void)t.SetReadTimeout(timing_.readLimit);
  const auto deadline = std::chrono::steady_clock::now() + timing_.window;
  Bytes held;
  bool found = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (findKenwoodAnswer(held, digits_)) {
      found = true;
      break;
    }
    // Asks for the rest of the answer plus 8 spare bytes: at 11 digits, 22 with nothing held, and
    // never below 8. The arithmetic is signed because more may be held than one answer needs.
    size_t want = std::max<std::int64_t>(8, static_cast<std::int64_t>(digits_) + 11 - static_cast<std::int64_t>(held.size()));
    std::uint8_t buf[64];
    auto n = t.Read(std::span(buf, std::min(want, sizeof buf)));
    if (n) held.insert(held.end(), buf, buf + *n);
    // Keeps the newest bytes, so a stream without semicolons cannot grow the buffer without end.
    if (held.size() > kHeldCap) held.erase(held.begin(), held.end() - kHeldCap);
    if (!n) {
      if (findKenwoodAnswer(held, digits_)) {
        found = true;
        break;
      }
      return {0, held, Wrap("read response: ", n.error())};
    }
  }
  // The last read may have completed the answer just as the window ran out.
  if (!found) findKenwoodAnswer(held, digits_);
  auto hz = parseKenwoodAnswer(held, letter);
  if (!hz) return {0, held, hz.error()};
  return {*hz, held, std::nullopt};
}

// After three misses in a row, 19 polls go without B and the 20th asks again. The miss count is
// left alone here, so a failed retry resumes the skipping and only a good answer from B ends it.
bool KenwoodProtocol::skipB() {
  std::unique_lock lk(stateMu_);
  if (bMisses_ < kBMissesBeforeSkipping) return false;
  if (++bSkipped_ >= kBRetryEvery) {
    bSkipped_ = 0;
    return false;
  }
  return true;
}

ProtocolRead KenwoodProtocol::ReadFrequency(Transport& t) {
  if (vfo_ == "A") return readVFO(t, 'A');
  if (vfo_ == "B") return readVFO(t, 'B');

  ProtocolRead a = readVFO(t, 'A');
  if (a.error) return a;
  std::optional<ProtocolRead> b;
  if (!skipB()) b = readVFO(t, 'B');
  ProtocolRead out{0, a.raw, std::nullopt};
  if (b) out.raw.insert(out.raw.end(), b->raw.begin(), b->raw.end());

  // Locked only now, so the serial waits do not hold up ActiveVFO or vfoLetter, and because skipB
  // takes the same lock itself.
  std::unique_lock lk(stateMu_);
  // A missing B does not fail the read. If B is active, its last known frequency is reported; a
  // poll that skipped B does not count as a miss.
  if (!b || b->error) {
    if (b) ++bMisses_;
    lastFreqA_ = a.hz;
    if (!haveBaseline_) {
      haveBaseline_ = true;
      activeVFO_ = "A";
      out.hz = a.hz;
    } else {
      out.hz = activeVFO_ == "B" ? lastFreqB_ : a.hz;
    }
    return out;
  }
  bMisses_ = 0;
  if (haveBaseline_) {
    bool aChanged = a.hz != lastFreqA_;
    bool bChanged = b->hz != lastFreqB_;
    // The active VFO changes only when exactly one frequency moved. If A goes from 14074000 to
    // 14075000 while B stays, A becomes active; if both or neither moved, the earlier choice
    // stands.
    if (aChanged && !bChanged) activeVFO_ = "A";
    if (bChanged && !aChanged) activeVFO_ = "B";
    lastFreqA_ = a.hz;
    lastFreqB_ = b->hz;
  } else {
    lastFreqA_ = a.hz;
    lastFreqB_ = b->hz;
    haveBaseline_ = true;
    if (activeVFO_.empty()) activeVFO_ = "A";
  }
  out.hz = activeVFO_ == "B" ? b->hz : a.hz;
  return out;
}

ProtocolWrite KenwoodProtocol::WriteFrequency(Transport& t, std::int64_t hz) {
  // Pads with zeros to the digit count: 14074000 at 11 digits becomes "FA00014074000;". The count
  // is a minimum width, so a larger value would lengthen the command.
  std::string cmd = fmt::format("F{}{:0{}d};", vfoLetter(), hz, digits_);
  Bytes raw(cmd.begin(), cmd.end());
  if (auto w = t.Write(raw); !w) return {raw, Wrap("write frequency: ", w.error())};
  drainPending(t);
  return {raw, std::nullopt};
}

}  // namespace velt::radio
