/*
 * Implements one shared request and reply exchange and four byte formats that plug into it.
 * ReadFrequency drains old input, sends the request, collects a reply of fixed length and hands it
 * to the protocol's decode; WriteFrequency sends what setCommand builds. Results carry the raw
 * bytes next to the value or error. The decoders index into the reply without checking its size,
 * so they depend on ReadFrequency passing on complete replies.
 */
#include "radio/binary_protocols.h"

#include <chrono>

#include <fmt/format.h>

namespace velt::radio {

namespace {

// Two decimal digits packed in one byte: 0x74 gives 7 * 10 + 4 = 74.
std::int64_t BCDByte(std::uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

std::uint32_t BigEndian32(std::span<const std::uint8_t> b) {
  // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would
  // shift into the sign bit.
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

}  // namespace

ProtocolRead FixedReplyProtocol::ReadFrequency(Transport& t) {
  // Left-over bytes would otherwise count towards the fixed length and shift the whole reply.
  drainPending(t);
  if (auto w = t.Write(request_); !w)
    return {0, request_, Wrap(fmt::format("write {} read cmd: ", label_), w.error())};
  (void)t.SetReadTimeout(timing_.readLimit);
  // The read limit is set on the transport for its reads, while this deadline bounds the
  // collecting loop, however the bytes are split up.
  const auto deadline = std::chrono::steady_clock::now() + timing_.window;
  Bytes held;
  std::uint8_t buf[64];
  while (held.size() < replyLength_ && std::chrono::steady_clock::now() < deadline) {
    // Asks for no more than is missing: with 5 of 12 bytes held, at most 7. The reply therefore
    // cannot grow past its length.
    auto n = t.Read(std::span(buf, std::min(sizeof buf, replyLength_ - held.size())));
    if (!n) {
      Error e = Wrap(fmt::format("read {} response: ", label_), n.error());
      e.message += fmt::format(" (got {} bytes)", held.size());
      return {0, held, e};
    }
    held.insert(held.end(), buf, buf + *n);
  }
  if (held.size() < replyLength_)
    return {0, held, MakeError(fmt::format("incomplete {} response: {} bytes", label_, held.size()))};
  auto hz = decode(held);
  if (!hz) return {0, held, hz.error()};
  return {*hz, held, std::nullopt};
}

// Sends the command without waiting for an answer; the command bytes are returned on failure too.
ProtocolWrite FixedReplyProtocol::WriteFrequency(Transport& t, std::int64_t hz) {
  Bytes cmd = setCommand(hz);
  if (auto w = t.Write(cmd); !w) return {cmd, Wrap(fmt::format("write {} set freq: ", label_), w.error())};
  return {cmd, std::nullopt};
}

Bytes yaesuBCD(std::int64_t hz) {
  // Negative input is sent as zero. The digits are then taken from the right: 1407400 fills the
  // bytes 00, 74, 40 and 01 from last to first.
  std::uint64_t tens = hz < 0 ? 0 : static_cast<std::uint64_t>(hz) / 10;
  Bytes out(4);
  for (int i = 3; i >= 0; --i) {
    std::uint8_t low = tens % 10;
    tens /= 10;
    std::uint8_t high = tens % 10;
    tens /= 10;
    out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

// ---- five-byte Yaesu ----
// Read request 00 00 00 00 03; the FT-817ND answers 01 40 74 00 0C: 14.074000 MHz, mode CW.

YaesuLegacyProtocol::YaesuLegacyProtocol(ExchangeTiming timing)
    : FixedReplyProtocol("Yaesu", {0x00, 0x00, 0x00, 0x00, 0x03}, 5, timing) {}

Result<std::int64_t> YaesuLegacyProtocol::decode(std::span<const std::uint8_t> r) const {
  std::int64_t tens = 0;
  // 01 40 74 00 builds up as 1, 140, 14074, 1407400, and times 10 gives 14074000 Hz. The fifth
  // byte is not used.
  for (size_t i = 0; i < 4; ++i) tens = tens * 100 + BCDByte(r[i]);
  return tens * 10;
}

Bytes YaesuLegacyProtocol::setCommand(std::int64_t hz) const {
  Bytes cmd = yaesuBCD(hz);
  cmd.push_back(0x01);
  return cmd;
}

// ---- FT-1000MP ----
// Read request 00 00 00 02 10 (the VFO-A data); of the 16-byte answer, bytes 1 to 4 hold the
// frequency in units of 0.625 Hz x 16: 01 57 9A 80 -> 0x01579A80 >> 4 = 1407400 tens of Hz.

YaesuMP1Protocol::YaesuMP1Protocol(ExchangeTiming timing)
    : FixedReplyProtocol("FT-1000MP", {0x00, 0x00, 0x00, 0x02, 0x10}, 16, timing) {}

Result<std::int64_t> YaesuMP1Protocol::decode(std::span<const std::uint8_t> r) const {
  return static_cast<std::int64_t>(BigEndian32(r.subspan(1, 4)) >> 4) * 10;
}

Bytes YaesuMP1Protocol::setCommand(std::int64_t hz) const {
  Bytes bcd = yaesuBCD(hz);
  // The pairs go out least significant first, the reverse of the five-byte set: 14074000 gives 00
  // 74 40 01 0A.
  Bytes cmd(bcd.rbegin(), bcd.rend());
  cmd.push_back(0x0A);
  return cmd;
}

// ---- Ten-Tec Eagle ----
// "?AF\r" is answered "@AF14074000\r".

TentecEagleProtocol::TentecEagleProtocol(ExchangeTiming timing)
    : FixedReplyProtocol("Ten-Tec Eagle", {'?', 'A', 'F', '\r'}, 12, timing) {}

Result<std::int64_t> TentecEagleProtocol::decode(std::span<const std::uint8_t> r) const {
  if (r[0] != '@' || r[1] != 'A' || r[2] != 'F')
    return Fail(fmt::format("Ten-Tec Eagle response missing @AF header: {}", QuoteBytes(r)));
  // Eight digits follow the three header bytes; the final byte of the reply is not examined.
  auto digits = r.subspan(3, 8);
  std::int64_t v = 0;
  for (std::uint8_t c : digits) {
    if (c < '0' || c > '9')
      return Fail(fmt::format("Ten-Tec Eagle response parse: invalid syntax ({})", QuoteBytes(digits)));
    v = v * 10 + (c - '0');
  }
  return v;
}

Bytes TentecEagleProtocol::setCommand(std::int64_t hz) const {
  // Zero padding keeps the field at eight digits, so 7000000 is sent as 07000000. MaxFrequencyHz
  // is the largest value that still fits.
  std::string s = fmt::format("*AF{:08d}\r", hz);
  return Bytes(s.begin(), s.end());
}

// ---- Ten-Tec Pegasus ----
// "?A\r" is answered 41 00 D6 C0 90 0D: 'A', the frequency in Hz big-endian, CR.

TentecPegasusProtocol::TentecPegasusProtocol(ExchangeTiming timing)
    : FixedReplyProtocol("Ten-Tec Pegasus", {'?', 'A', '\r'}, 6, timing) {}

Result<std::int64_t> TentecPegasusProtocol::decode(std::span<const std::uint8_t> r) const {
  return static_cast<std::int64_t>(BigEndian32(r.subspan(1, 4)));
}

Bytes TentecPegasusProtocol::setCommand(std::int64_t hz) const {
  // Only the low 32 bits are kept, which MaxFrequencyHz just fills. 14074000 is 0x00D6C090 and
  // goes out as 2A 41 00 D6 C0 90 0D.
  auto v = static_cast<std::uint32_t>(static_cast<std::uint64_t>(hz));
  return {0x2A, 0x41, static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 0x0D};
}

}  // namespace velt::radio
