// A radio behind Hamlib's rigctld, over its text protocol: "f" reads the frequency in Hz,
// "F <hz>" tunes it and is answered "RPRT 0".
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "radio/interfaces.h"
#include "radio/net.h"

namespace velt::radio {

class RigctldBackend : public Backend {
 public:
  struct Options {
    std::chrono::milliseconds dialLimit{5000};
    std::chrono::milliseconds exchangeLimit{2000};
    size_t lineCap = 4096;  // longer reply lines are cut before they reach texts and the CAT log
  };

  RigctldBackend(std::string host, int port, Options options);
  RigctldBackend(std::string host, int port) : RigctldBackend(std::move(host), port, Options{}) {}

  Result<void> Close() override;
  Result<void> Connect(std::stop_token stop) override;
  std::string Name() const override;
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;

 private:
  BackendRead readLocked();
  // One reply line without its line end; the deadline and peer errors as the Part's texts.
  Result<std::string> readLineLocked();

  const std::string host_;
  const int port_;
  const Options options_;
  std::mutex mu_;  // held for a whole exchange
  std::shared_ptr<net::Conn> conn_;
  std::string pending_;  // bytes after the last line read
};

}  // namespace velt::radio
