// The Kenwood-family text protocol (Elecraft, Kenwood, QRP Labs and the newer Yaesu radios):
// "FA;" asks for VFO A, the radio answers "FA00014074000;" with its fixed number of digits.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>

#include "radio/interfaces.h"

namespace velt::radio {

using VFOID = std::string;

// Looks for a complete answer in the bytes received so far: the first piece up to a semicolon
// that is at least digits + 3 bytes long. Shorter pieces (an echoed command, "?;") are dropped
// from the front. On success held keeps exactly the answer.
bool findKenwoodAnswer(Bytes& held, int digits);
// Checks the held bytes of a read of VFO letter and reads the frequency from them.
Result<std::int64_t> parseKenwoodAnswer(std::span<const std::uint8_t> held, char letter);

class KenwoodProtocol : public Protocol, public VFOLabeler {
 public:
  // vfo "A" or "B" fixes the VFO; anything else follows the VFO the operator last tuned.
  KenwoodProtocol(int digits, VFOID vfo, ExchangeTiming timing = {});

  std::string Name() const override;
  ProtocolRead ReadFrequency(Transport& t) override;
  ProtocolWrite WriteFrequency(Transport& t, std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override;

  // The VFO letter used: the fixed one, else "B" while following B, else "A".
  std::string vfoLetter() const;
  std::string VFOLabel() const override { return "VFO " + vfoLetter(); }

  int Digits() const { return digits_; }
  VFOID ActiveVFO() const;

 private:
  ProtocolRead readVFO(Transport& t, char letter);
  bool skipB();

  const int digits_;
  const VFOID vfo_;
  const ExchangeTiming timing_;

  mutable std::shared_mutex stateMu_;
  VFOID activeVFO_;  // guarded by stateMu_
  std::int64_t lastFreqA_ = 0;
  std::int64_t lastFreqB_ = 0;
  bool haveBaseline_ = false;
  // A radio that never answers "FB;" would cost the whole reply window on every poll; after a
  // few misses in a row B is asked only now and then.
  int bMisses_ = 0;
  int bSkipped_ = 0;
};

}  // namespace velt::radio
