// The backend of every radio that speaks a CAT protocol over a byte stream: one model of the
// table, a transport (serial port, or TCP for the K4) and a protocol.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "radio/interfaces.h"
#include "radio/models.h"

namespace velt::radio {

// One step the manager writes to the CAT log as it is.
struct CatStep {
  Bytes raw;
  std::string decoded;
  std::optional<Error> error;
};

struct ProbeResult {
  std::int64_t hz = 0;
  Bytes raw;
  std::string decoded;
  std::optional<Error> error;
};

class SerialBackend : public Backend {
 public:
  SerialBackend(RadioModel model, std::shared_ptr<Transport> transport, std::shared_ptr<Protocol> protocol,
                std::chrono::milliseconds drainLimit = std::chrono::milliseconds(500));
  ~SerialBackend() override;

  Result<void> Close() override;
  Result<void> Connect(std::stop_token stop) override;
  std::string Name() const override { return model_.Name; }
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;
  std::int64_t MaxFrequencyHz() const override { return protocol_->MaxFrequencyHz(); }

  // Connect-time steps, run by the manager under its I/O lock. The safety step sends PTT off
  // and scope data off to a CI-V radio and then discards its chatter; other protocols: nothing.
  std::vector<CatStep> IcomSafety();
  // One read: "Probe OK: VFO A 14.074000 MHz", or "Probe (no response — radio may be off)".
  ProbeResult Probe();

  const RadioModel& model() const { return model_; }
  const std::shared_ptr<Transport>& transport() const { return transport_; }
  const std::shared_ptr<Protocol>& protocol() const { return protocol_; }
  // "VFO " and the letter for the Kenwood family, else "VFO A".
  std::string vfoLabel() const;

 private:
  RadioModel model_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<Protocol> protocol_;
  std::chrono::milliseconds drainLimit_;
};

}  // namespace velt::radio
