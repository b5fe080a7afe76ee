// A FlexRadio on 127.0.0.1 as the SmartSDR API shows it: the command port (version and handle
// lines, numbered commands and responses, slice status lines) and discovery broadcasts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "servers.h"

namespace velt::radio::testing {

class FlexSim {
 public:
  // Slice state by slice number: the key=value text the radio reports.
  std::map<int, std::string> slices;
  std::uint32_t tuneError = 0;  // non-zero: tunes are refused with this code
  std::string tuneMessage = "Invalid frequency";

  FlexSim() : server_([this](int fd, std::stop_token st) { Session(fd, st); }) {}
  int port() const { return server_.port(); }
  int connections() const { return server_.accepted(); }

  std::vector<std::string> Commands() {
    std::lock_guard lk(mu_);
    return commands_;
  }
  // Sends a status line to the connected client.
  void Status(const std::string& objectAndPairs) {
    std::lock_guard lk(mu_);
    if (fd_ >= 0) SendAll(fd_, "S4A7B2C1D|" + objectAndPairs + "\n");
  }
  void SetTuneError(std::uint32_t code) {
    std::lock_guard lk(mu_);
    tuneError = code;
  }
  // The radio drops the connection.
  void Drop() {
    std::lock_guard lk(mu_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  void Session(int fd, std::stop_token st) {
    {
      std::lock_guard lk(mu_);
      fd_ = fd;
      SendAll(fd, "V1.4.0.0\nH4A7B2C1D\n");
    }
    std::string buf, line;
    while (TCPServer::ReadLine(fd, buf, line, st)) {
      std::lock_guard lk(mu_);
      commands_.push_back(line);
      auto bar = line.find('|');
      std::string seq = line.substr(1, bar - 1), cmd = line.substr(bar + 1);
      if (cmd.starts_with("slice t ")) {
        int n = 0;
        char mhz[32] = {};
        std::sscanf(cmd.c_str(), "slice t %d %31s", &n, mhz);
        if (tuneError) {
          SendAll(fd, fmt::format("R{}|{:08X}|{}\n", seq, tuneError, tuneMessage));
          continue;
        }
        SendAll(fd, fmt::format("R{}|0|\n", seq));
        SendAll(fd, fmt::format("S4A7B2C1D|slice {} RF_frequency={}\n", n, mhz));
        continue;
      }
      SendAll(fd, fmt::format("R{}|0|\n", seq));
      if (cmd == "sub slice all")
        for (auto& [n, state] : slices) SendAll(fd, fmt::format("S4A7B2C1D|slice {} {}\n", n, state));
    }
    std::lock_guard lk(mu_);
    fd_ = -1;
  }

  std::mutex mu_;
  int fd_ = -1;
  std::vector<std::string> commands_;
  TCPServer server_;
};

// A VITA-49 discovery packet (extension data with stream id and class id, packet class FFFF)
// carrying the radio's key=value text.
inline std::vector<std::uint8_t> DiscoveryPacket(const std::string& text) {
  std::string payload = text;
  while (payload.size() % 4) payload.push_back('\0');
  const size_t words = 7 + payload.size() / 4;
  std::vector<std::uint8_t> p;
  auto put32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<std::uint8_t>(v >> s));
  };
  put32(0x38500000u | static_cast<std::uint32_t>(words));  // type 3, class id, TSI and TSF set
  put32(0x00000800);                                        // stream id
  put32(0x00001C2D);                                        // OUI
  put32(0x534CFFFF);                                        // information class, packet class FFFF
  put32(0);                                                 // integer timestamp
  put32(0);
  put32(0);  // fractional timestamp
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Sends a datagram to 127.0.0.1:port.
inline void SendDatagram(int port, const std::vector<std::uint8_t>& data) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

inline int FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace velt::radio::testing
