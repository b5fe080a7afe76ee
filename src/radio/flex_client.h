// A client of the FlexRadio SmartSDR API: discovery of a radio by its broadcasts on UDP 4992,
// the command connection on TCP 4992 ("C<seq>|command" answered "R<seq>|<hex code>|message"),
// and status lines ("S<handle>|slice 0 RF_frequency=14.074000 tx=1") kept as object state and
// handed to subscribers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "radio/errors.h"
#include "radio/net.h"

namespace velt::radio::flex {

using KeyValues = std::map<std::string, std::string>;

// A status line: the object's name (the words before the first key=value) and its pairs.
// "removed" as a bare word marks an object that went away.
struct StatusLine {
  std::string handle;
  std::string object;
  KeyValues values;
  bool removed = false;
};
std::optional<StatusLine> parseStatusLine(std::string_view line);

struct Response {
  std::uint32_t code = 0;
  std::string message;
};
// "R<seq>|<hex code>|<message>".
std::optional<std::pair<std::uint32_t, Response>> parseResponseLine(std::string_view line);

// The key/value text of a VITA-49 discovery packet (packet class FFFF), or none.
std::optional<KeyValues> parseDiscoveryPacket(std::span<const std::uint8_t> packet);

// A decimal number of megahertz as whole hertz, half a hertz rounding up: "14.0745" ->
// 14074500, "7.0300004" -> 7030000. None for anything else.
std::optional<std::int64_t> parseMHz(std::string_view text);

// Waits for the first discovery broadcast of a FlexRadio on the port. Errors: the listener's
// ("... address already in use" when another program holds the port without sharing it),
// "no radio found within %v", or Cancelled on a stop request.
Result<KeyValues> Discover(int port, std::chrono::milliseconds limit, std::stop_token stop = {});

// One change of an object: its name and its whole current state.
struct Update {
  std::string object;
  KeyValues state;
};

// A bounded queue of updates for one subscriber; closed when the connection ends.
class Subscription {
 public:
  Subscription(std::string prefix, size_t capacity) : prefix_(std::move(prefix)), capacity_(capacity) {}
  const std::string& prefix() const { return prefix_; }
  // Waits while the queue is full; false once closed.
  bool Push(Update u);
  // The next update, or none when closed (or on a stop request).
  std::optional<Update> Pop(std::stop_token stop);
  // Every update waiting now, without waiting for more.
  std::deque<Update> TakeAll();
  void Close();
  bool closed() const;

 private:
  const std::string prefix_;
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Update> queue_;
  bool closed_ = false;
};

class Client {
 public:
  struct Options {
    size_t lineCap = 8192;     // longer received lines are dropped
    size_t maxPending = 256;   // commands waiting for their responses
  };

  static Result<std::unique_ptr<Client>> Dial(const std::string& host, int port, std::chrono::milliseconds limit,
                                              std::stop_token stop, Options options);
  ~Client();

  // The receive loop; returns when the connection ends, closing every subscription and failing
  // every waiting command.
  void Run();
  Result<void> Send(std::string_view command);
  // Waits for the numbered response, at most limit (none: until it comes, the connection ends
  // or a stop is requested).
  Result<Response> SendAndWait(std::string_view command, std::optional<std::chrono::milliseconds> limit,
                               std::stop_token stop = {});
  std::shared_ptr<Subscription> Subscribe(std::string prefix, size_t capacity);
  void Unsubscribe(const std::shared_ptr<Subscription>& sub);
  Result<void> Close();

 private:
  struct Pending {
    bool done = false;
    std::optional<Response> response;
    std::optional<Error> error;
  };

  Client(std::shared_ptr<net::Conn> conn, Options options) : conn_(std::move(conn)), options_(options) {}
  Result<std::uint32_t> sendNumbered(std::string_view command, std::shared_ptr<Pending> pending);
  void handleLine(std::string_view line);

  std::shared_ptr<net::Conn> conn_;
  const Options options_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint32_t nextSeq_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Pending>> pending_;
  std::vector<std::shared_ptr<Subscription>> subs_;
  std::map<std::string, KeyValues> objects_;
  bool ended_ = false;
};

}  // namespace velt::radio::flex
