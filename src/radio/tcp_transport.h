// The TCP transport of the Elecraft K4's network CAT port: a telnet server that may negotiate
// options and send a banner after connecting. Reads drop line ends, writes add them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "radio/interfaces.h"
#include "radio/net.h"

namespace velt::radio {

// Filters one chunk received during the telnet negotiation: returns its data bytes and answers
// each option request through reply (IAC DO/WILL for ECHO and SUPPRESS-GO-AHEAD, a refusal for
// any other option). A failed reply ends the chunk with "IAC reply: %w".
using TelnetReply = std::function<Result<void>(std::span<const std::uint8_t>)>;
Result<Bytes> TelnetFilter(std::span<const std::uint8_t> chunk, const TelnetReply& reply);

class TCPTransport : public Transport {
 public:
  struct Options {
    std::chrono::milliseconds dialLimit{5000};
    std::chrono::milliseconds negotiation{500};
    size_t bannerCap = 4096;  // a peer that talks without end cannot grow the banner past this
  };

  TCPTransport(std::string host, int port, Options options);
  TCPTransport(std::string host, int port) : TCPTransport(std::move(host), port, Options{}) {}
  ~TCPTransport() override;

  Result<void> Close() override;
  Result<void> Open() override;
  // Carriage returns and line feeds are removed; the count is of the bytes kept (may be 0).
  Result<size_t> Read(std::span<std::uint8_t> buf) override;
  Result<void> SetReadTimeout(std::chrono::milliseconds d) override;
  // The bytes, then CR LF; reports the caller's length.
  Result<size_t> Write(std::span<const std::uint8_t> data) override;

  // What the peer sent during the negotiation, without telnet commands.
  std::string Banner() const;
  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  std::shared_ptr<net::Conn> current() const;
  Result<void> negotiate(net::Conn& conn);

  std::string host_;
  int port_;
  Options options_;
  mutable std::mutex mu_;
  std::shared_ptr<net::Conn> conn_;  // guarded by mu_
  std::string banner_;               // guarded by mu_
};

}  // namespace velt::radio
