// The Reverse Beacon Network's telnet service: resolve, dial (IPv6 first), log in with the
// operator's callsign, hand every non-empty line to a callback, keep a quiet link alive and
// redial 30 s after a loss until told to stop. Nothing here knows the spot format.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velt::rbn {

inline constexpr std::string_view kDefaultHost = "telnet.reversebeacon.net";
inline constexpr std::uint16_t kDefaultPort = 7000;

enum class ErrorKind {
  CallsignRequired,  // "callsign is required"
  InvalidCallsign,
  Resolve,     // "DNS resolution failed: ..." or "no IP addresses found for ..."
  Dial,        // "failed to connect to ...": every address failed
  Auth,        // "authentication failed: ..."
  Cancelled,   // Disconnect during the first connection
};

struct Error {
  ErrorKind kind = ErrorKind::Dial;
  std::string message;
};

using StatusFunc = std::function<void(bool connected, const std::string& message)>;
using SpotFunc = std::function<void(const std::string& line)>;

// The time limits of the protocol; tests shorten them.
struct Limits {
  std::chrono::milliseconds dial{30'000};         // per address
  std::chrono::seconds keepAlive{300};            // TCP keep-alive period
  std::chrono::milliseconds login{10'000};        // for ":" and again for the ">" line
  std::chrono::milliseconds idle{600'000};        // without a line: write CR LF
  std::chrono::milliseconds reconnectDelay{30'000};
  std::size_t queueLines = 100;                   // between the reader and the line callback
  std::size_t maxLineBytes = 4096;                // a longer line is dropped
};

struct Options {
  std::string host = std::string(kDefaultHost);
  std::uint16_t port = kDefaultPort;
  Limits limits;
  // Every IPv4 and IPv6 address of a host as numeric text, in the resolver's order; the
  // system resolver when empty.
  std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)> resolve;
  // Log lines ("RBN: dial ... failed: ..."); the program's log when empty.
  std::function<void(const std::string&)> log;
};

// One connection per connect request; never reused after Disconnect.
class Connection {
 public:
  // Stores the callsign trimmed and upper-cased; dials nothing.
  static std::shared_ptr<Connection> NewConnection(std::string callsign, StatusFunc onStatus,
                                                   SpotFunc onLine, Options options = {});
  // Stops the connection and joins its supervisor. The last reference must not be released
  // inside onStatus or onLine (they run on the supervisor).
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Dials and logs in on the calling task; on success the "rbn-supervisor" thread, owned by
  // this connection, holds the link from then on and "Connected to RBN" has been reported. The callsign must be 3 to 15 of
  // A-Z, 0-9 and "/" (it is sent to the service as typed input).
  std::expected<void, Error> Connect();
  // Stops the connection at any time, more than once too; does not wait for the supervisor.
  void Disconnect();
  // Waits up to the limit until the supervisor has ended (true), for shutdown and tests. True
  // at once when no supervisor was started.
  bool WaitStopped(std::chrono::milliseconds limit);

  const std::string& callsign() const { return callsign_; }

 private:
  struct Socket;
  struct Signal;

  Connection(std::string callsign, StatusFunc onStatus, SpotFunc onLine, Options options);

  std::expected<std::shared_ptr<Socket>, Error> dial();
  std::expected<void, std::string> authenticate(Socket& sock);
  void readSpots(const std::shared_ptr<Socket>& sock, class LineQueue& queue);
  void runPipelineSafely(const std::shared_ptr<Socket>& sock);
  void supervise(std::shared_ptr<Socket> first);
  void setActiveConn(const std::shared_ptr<Socket>& sock);
  void clearActiveConn(const std::shared_ptr<Socket>& sock);
  void status(bool connected, const std::string& message);
  void log(const std::string& line);
  bool waitCancelled(std::chrono::milliseconds d);

  const std::string callsign_;
  const StatusFunc onStatus_;
  const SpotFunc onLine_;
  const Options options_;
  std::unique_ptr<Signal> cancel_;

  std::mutex connMu_;  // guards activeConn_ only
  std::shared_ptr<Socket> activeConn_;

  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool supervising_ = false;

  std::jthread supervisor_;  // started once by a successful Connect
};

// Address text as dialled: "1.2.3.4:7000" or "[::1]:7000".
std::string AddressText(std::string_view ip, std::uint16_t port);
// IPv6 addresses first, each family in the resolver's order; an IPv4-mapped IPv6 address
// counts as IPv4.
std::vector<std::string> SortIPv6First(std::vector<std::string> ips);

}  // namespace velt::rbn
