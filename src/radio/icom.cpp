/*
 * Speaks CI-V by building command frames and scanning whatever comes back for a frame addressed to
 * the controller. Frequency reads and writes collect received bytes in a buffer and rescan all of
 * it after each read, because an answer may arrive in pieces and behind the echo of the command. A
 * frequency read needs a valid answer to succeed, whereas a frequency write fails only on a write
 * error or an explicit refusal. The PTT and scope commands make one read and ignore what it
 * brings.
 */
#include "radio/icom.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace velt::radio {

namespace {

constexpr std::uint8_t kPre = 0xFE, kEnd = 0xFD, kReadFreq = 0x03, kSetFreq = 0x05, kAck = 0xFB, kNak = 0xFA;
constexpr size_t kReadCap = 256;
constexpr size_t kAckCap = 32;

// The 5 covers two preambles, two addresses and the end byte: address 94 with body 03 gives FE FE
// 94 E0 03 FD.
Bytes Frame(std::uint8_t addr, std::initializer_list<std::uint8_t> body) {
  Bytes f;
  f.reserve(5 + body.size());
  for (std::uint8_t b : {kPre, kPre, addr, kCIVController}) f.push_back(b);
  for (std::uint8_t b : body) f.push_back(b);
  f.push_back(kEnd);
  return f;
}

}  // namespace

// Each pass takes two decimal digits off the low end. For 14074000 the passes give 00, 40, 07, 14
// and then 00 as padding. A negative value is encoded as zero, and digits that do not fit are
// dropped silently.
Bytes encodeCIVFrequency(std::int64_t hz, int bytes) {
  Bytes out(static_cast<size_t>(bytes));
  std::uint64_t v = hz < 0 ? 0 : static_cast<std::uint64_t>(hz);
  for (int i = 0; i < bytes; ++i) {
    std::uint8_t low = v % 10;
    v /= 10;
    std::uint8_t high = v % 10;
    v /= 10;
    out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::int64_t decodeCIVFrequency(std::span<const std::uint8_t> bcd) {
  std::int64_t v = 0;
  // Counts down with the test before the decrement, so the unsigned index never wraps. 00 40 07 14
  // 00 builds up as 0, 14, 1407, 140740, 14074000.
  for (size_t i = bcd.size(); i-- > 0;) v = v * 100 + (bcd[i] >> 4) * 10 + (bcd[i] & 0x0F);
  return v;
}

// An IC-7300 (94) answering a read, after the echo of our request:
//   FE FE 94 E0 03 FD  FE FE E0 94 03 00 40 07 14 00 FD   -> 14.074000 MHz
Result<std::int64_t> parseCIVResponse(std::span<const std::uint8_t> held, std::uint8_t addr, int freqBytes) {
  // Six bytes surround the digits: two preambles, two addresses, the command and the end byte.
  // Five frequency bytes make a frame of 11, and the loop bound keeps every index below inside the
  // held bytes.
  const size_t frameLen = static_cast<size_t>(freqBytes) + 6;
  std::optional<std::uint8_t> otherAddr;
  for (size_t i = 0; i + frameLen <= held.size(); ++i) {
    // The echo of our request fails here, as its third byte is the radio's address and not E0.
    if (held[i] != kPre || held[i + 1] != kPre || held[i + 2] != kCIVController || held[i + 4] != kReadFreq) continue;
    if (held[i + 3] != addr) {
      if (!otherAddr) otherAddr = held[i + 3];
      continue;
    }
    // A candidate without the end byte in exactly this place has another length or is damaged, so
    // the scan moves on.
    if (held[i + 5 + static_cast<size_t>(freqBytes)] == kEnd)
      return decodeCIVFrequency(held.subspan(i + 5, static_cast<size_t>(freqBytes)));
  }
  if (otherAddr)
    return Fail(fmt::format("CI-V address mismatch: expected 0x{:02X}, radio responded with 0x{:02X} "
                            "(change CI-V address in radio settings)",
                            addr, *otherAddr));
  return Fail(fmt::format("no valid CI-V response frame found in {} bytes", held.size()));
}

int findACKStatus(std::span<const std::uint8_t> held, std::uint8_t addr) {
  for (size_t i = 0; i + 6 <= held.size(); ++i) {
    if (held[i] != kPre || held[i + 1] != kPre || held[i + 2] != kCIVController || held[i + 3] != addr ||
        held[i + 5] != kEnd)
      continue;
    if (held[i + 4] == kAck) return 1;
    if (held[i + 4] == kNak) return -1;
  }
  return 0;
}

IcomProtocol::IcomProtocol(std::uint8_t civAddr, int freqBytes, ExchangeTiming timing)
    : addr_(civAddr), freqBytes_(freqBytes), timing_(timing) {}

std::string IcomProtocol::Name() const { return fmt::format("icom_civ_{:02X}", addr_); }

// Two digits per byte: 5 bytes give 9999999999. The loop stops before the product could overflow.
std::int64_t IcomProtocol::MaxFrequencyHz() const {
  std::int64_t m = 1;
  for (int i = 0; i < 2 * freqBytes_ && m <= INT64_MAX / 10; ++i) m *= 10;
  return m - 1;
}

ProtocolRead IcomProtocol::ReadFrequency(Transport& t) {
  // Old bytes must go first, or a late answer to an earlier read could be taken for this one.
  // Draining leaves the read limit at 1 ms, so the limit has to be set again afterwards.
  drainPending(t);
  Bytes cmd = Frame(addr_, {kReadFreq});
  if (auto w = t.Write(cmd); !w) return {0, cmd, Wrap("write CI-V read cmd: ", w.error())};
  (void)t.SetReadTimeout(timing_.readLimit);
  const auto deadline = std::chrono::steady_clock::now() + timing_.window;
  Bytes held;
  held.reserve(kReadCap);
  std::uint8_t buf[kReadCap];
  while (held.size() < kReadCap && std::chrono::steady_clock::now() < deadline) {
    auto n = t.Read(std::span(buf, kReadCap - held.size()));
    if (n) {
      held.insert(held.end(), buf, buf + *n);
      if (auto hz = parseCIVResponse(held, addr_, freqBytes_)) return {*hz, held, std::nullopt};
      continue;
    }
    // With some bytes in hand the read error is set aside, and the final parse decides, which can
    // name a wrong address.
    if (!held.empty()) break;
    return {0, held, Wrap("read CI-V response: ", n.error())};
  }
  auto hz = parseCIVResponse(held, addr_, freqBytes_);
  if (!hz) return {0, held, hz.error()};
  return {*hz, held, std::nullopt};
}

ProtocolWrite IcomProtocol::WriteFrequency(Transport& t, std::int64_t hz) {
  Bytes cmd;
  cmd.reserve(6 + static_cast<size_t>(freqBytes_));
  // Built by hand because Frame takes a fixed list, while the number of frequency bytes varies.
  for (std::uint8_t b : {kPre, kPre, addr_, kCIVController, kSetFreq}) cmd.push_back(b);
  for (std::uint8_t b : encodeCIVFrequency(hz, freqBytes_)) cmd.push_back(b);
  cmd.push_back(kEnd);
  if (auto w = t.Write(cmd); !w) return {cmd, Wrap("write CI-V set freq: ", w.error())};
  (void)t.SetReadTimeout(std::chrono::milliseconds(50));
  const auto deadline = std::chrono::steady_clock::now() + timing_.ackWindow;
  Bytes held;
  std::uint8_t buf[kAckCap];
  // Silence counts as accepted: many radios answer a set command with nothing at all.
  while (std::chrono::steady_clock::now() < deadline && held.size() < kAckCap) {
    auto n = t.Read(std::span(buf, kAckCap - held.size()));
    if (n)
      held.insert(held.end(), buf, buf + *n);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Runs over everything held so far, since an answer may be split between two reads.
    int ack = findACKStatus(held, addr_);
    if (ack > 0) break;
    if (ack < 0) return {cmd, MakeError("radio rejected frequency change (CI-V NAK)")};
  }
  return {cmd, std::nullopt};
}

// Only a failed write is reported; the single read discards up to 16 bytes of echo or answer.
ProtocolWrite IcomProtocol::SendPTTOff(Transport& t) {
  Bytes cmd = Frame(addr_, {0x1C, 0x00, 0x00});
  if (auto w = t.Write(cmd); !w) return {cmd, Wrap("write CI-V PTT off: ", w.error())};
  (void)t.SetReadTimeout(std::chrono::milliseconds(200));
  std::uint8_t buf[16];
  (void)t.Read(buf);
  return {cmd, std::nullopt};
}

ProtocolWrite IcomProtocol::SendScopeDataOff(Transport& t) {
  Bytes cmd = Frame(addr_, {0x27, 0x11, 0x00});
  if (auto w = t.Write(cmd); !w) return {cmd, Wrap("write CI-V scope data off: ", w.error())};
  (void)t.SetReadTimeout(timing_.readLimit);
  std::uint8_t buf[256];
  (void)t.Read(buf);
  return {cmd, std::nullopt};
}

}  // namespace velt::radio
