// Icom's CI-V bus protocol, also spoken by some Ten-Tec and Xiegu radios. The bus echoes our
// own commands, so every answer is found by scanning the received bytes for a frame addressed
// to us (E0).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "radio/interfaces.h"

namespace velt::radio {

inline constexpr std::uint8_t kCIVController = 0xE0;

// BCD, least significant pair first, cut to the last 2 x bytes digits:
// 14074000 in 5 bytes is 00 40 07 14 00.
Bytes encodeCIVFrequency(std::int64_t hz, int bytes);
// From last byte to first: value x 100 + high x 10 + low (nibbles above 9 are not refused).
std::int64_t decodeCIVFrequency(std::span<const std::uint8_t> bcd);

// Finds the answer to a frequency read (FE FE E0 addr 03 <bcd> FD) in the held bytes. A frame
// from another address counts only when no matching one is there: then the error names both.
Result<std::int64_t> parseCIVResponse(std::span<const std::uint8_t> held, std::uint8_t addr, int freqBytes);
// The radio's answer to a set command: 1 accepted (FB), -1 refused (FA), 0 none yet.
int findACKStatus(std::span<const std::uint8_t> held, std::uint8_t addr);

class IcomProtocol : public Protocol {
 public:
  IcomProtocol(std::uint8_t civAddr, int freqBytes, ExchangeTiming timing = {});

  std::string Name() const override;
  ProtocolRead ReadFrequency(Transport& t) override;
  ProtocolWrite WriteFrequency(Transport& t, std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override;

  ProtocolWrite SendPTTOff(Transport& t);
  ProtocolWrite SendScopeDataOff(Transport& t);

  std::uint8_t CIVAddr() const { return addr_; }
  int FreqBytes() const { return freqBytes_; }

 private:
  const std::uint8_t addr_;
  const int freqBytes_;
  const ExchangeTiming timing_;
};

}  // namespace velt::radio
