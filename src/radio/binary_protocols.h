// The fixed-length CAT protocols: the five-byte Yaesu command set (FT-817ND, FT-847, FT-857D,
// FT-897D), the FT-1000MP, and Ten-Tec's Eagle and Pegasus families.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "radio/interfaces.h"

namespace velt::radio {

// Shared read and set of the four: a request, a reply of fixed length, a set command.
class FixedReplyProtocol : public Protocol {
 public:
  ProtocolRead ReadFrequency(Transport& t) override;
  ProtocolWrite WriteFrequency(Transport& t, std::int64_t hz) override;

  // The frequency in a whole reply, or the protocol's own decoding error.
  virtual Result<std::int64_t> decode(std::span<const std::uint8_t> reply) const = 0;
  virtual Bytes setCommand(std::int64_t hz) const = 0;

 protected:
  FixedReplyProtocol(std::string label, Bytes request, size_t replyLength, ExchangeTiming timing)
      : label_(std::move(label)), request_(std::move(request)), replyLength_(replyLength), timing_(timing) {}

 private:
  const std::string label_;  // "Yaesu", "FT-1000MP", "Ten-Tec Eagle", "Ten-Tec Pegasus"
  const Bytes request_;
  const size_t replyLength_;
  const ExchangeTiming timing_;
};

// Hz / 10 as eight BCD digits (the last eight when there are more) in four bytes, most
// significant pair first: 14074000 -> 01 40 74 00.
Bytes yaesuBCD(std::int64_t hz);

class YaesuLegacyProtocol : public FixedReplyProtocol {
 public:
  explicit YaesuLegacyProtocol(ExchangeTiming timing = {});
  std::string Name() const override { return "yaesu_legacy"; }
  std::int64_t MaxFrequencyHz() const override { return 999'999'999; }
  Result<std::int64_t> decode(std::span<const std::uint8_t> reply) const override;
  Bytes setCommand(std::int64_t hz) const override;
};

class YaesuMP1Protocol : public FixedReplyProtocol {
 public:
  explicit YaesuMP1Protocol(ExchangeTiming timing = {});
  std::string Name() const override { return "yaesu_mp1"; }
  std::int64_t MaxFrequencyHz() const override { return 999'999'999; }
  Result<std::int64_t> decode(std::span<const std::uint8_t> reply) const override;
  Bytes setCommand(std::int64_t hz) const override;
};

class TentecEagleProtocol : public FixedReplyProtocol {
 public:
  explicit TentecEagleProtocol(ExchangeTiming timing = {});
  std::string Name() const override { return "tentec_eagle"; }
  std::int64_t MaxFrequencyHz() const override { return 99'999'999; }
  Result<std::int64_t> decode(std::span<const std::uint8_t> reply) const override;
  Bytes setCommand(std::int64_t hz) const override;
};

class TentecPegasusProtocol : public FixedReplyProtocol {
 public:
  explicit TentecPegasusProtocol(ExchangeTiming timing = {});
  std::string Name() const override { return "tentec_pegasus"; }
  std::int64_t MaxFrequencyHz() const override { return 4'294'967'295; }
  Result<std::int64_t> decode(std::span<const std::uint8_t> reply) const override;
  Bytes setCommand(std::int64_t hz) const override;
};

}  // namespace velt::radio
