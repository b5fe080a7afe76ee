// A radio behind flrig, over its XML-RPC interface: "rig.get_vfo" reads the frequency in Hz,
// "rig.set_vfo" tunes it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "httpclient/http_client.h"
#include "radio/interfaces.h"

namespace velt::radio {

// The value of the first <value> element of an XML-RPC reply: the text inside its first type
// element of string, double, i4 or int, else the inner text itself; trimmed. A reply holding a
// <fault> is "XML-RPC fault: ...".
Result<std::string> extractXMLRPCValue(std::string_view body);

class FlrigBackend : public Backend {
 public:
  struct Options {
    std::chrono::milliseconds requestLimit{2000};
    size_t textCap = 4096;  // reply bodies are cut to this before they reach error texts
  };

  FlrigBackend(std::string host, int port, Options options);
  FlrigBackend(std::string host, int port) : FlrigBackend(std::move(host), port, Options{}) {}

  Result<void> Close() override;
  Result<void> Connect(std::stop_token stop) override;
  std::string Name() const override;
  BackendRead ReadFrequency() override;
  BackendWrite WriteFrequency(std::int64_t hz) override;

  const std::string& url() const { return url_; }

 private:
  Result<std::string> call(std::string_view method, std::string_view params, std::stop_token stop = {});
  BackendRead readLocked(std::stop_token stop);

  const std::string host_;
  const int port_;
  const std::string url_;
  const Options options_;
  std::mutex mu_;  // held for a whole exchange
  std::unique_ptr<httpclient::Client> client_;
};

}  // namespace velt::radio
