// What the rest of the program asks of radio control: the status of the one
// radio connection, a tune, the disconnect at shutdown and the start-up
// auto-connect. The radio area installs the real component (RadioComponent);
// NullRadioService answers "not connected" where none is installed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "config/config.h"
#include "radio/manager.h"

namespace velt::app {

class RadioService {
 public:
  virtual ~RadioService() = default;
  virtual radio::RadioStatus Status() const = 0;
  virtual std::expected<void, std::string> SetFrequency(std::int64_t hz) = 0;
  // Stops polling and closes the radio; the close error, if any.
  virtual std::expected<void, std::string> Disconnect() = 0;
  // Chooses the stored configuration to connect at start-up and connects it on
  // a task of its own; the outcome is only logged. In the end-to-end test mode
  // the auto-connect marks are not considered.
  virtual void StartAutoConnect(const config::Config& cfg, bool e2e) = 0;
};

class NullRadioService final : public RadioService {
 public:
  radio::RadioStatus Status() const override { return {}; }
  std::expected<void, std::string> SetFrequency(std::int64_t) override {
    return std::unexpected(std::string("not connected"));
  }
  std::expected<void, std::string> Disconnect() override { return {}; }
  void StartAutoConnect(const config::Config&, bool) override {}
};

}  // namespace velt::app
