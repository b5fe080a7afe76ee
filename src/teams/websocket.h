// One websocket connection to the relay as the session sees it: whole messages in and out.
// The websocket client behind WebSocketDialer lives in websocket.cpp alone, so nothing that
// includes this header pulls in Beast or Asio.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "teams/frames.h"

namespace velt::teams {

struct ReadError {
  enum class Kind {
    Closed,    // the connection ended (closed by either side, or by a stop request)
    Failed,    // a network or protocol error
    TooLarge,  // one message was longer than the limit; it was read to its end and dropped
  };
  Kind kind = Kind::Failed;
  std::string message;
};

class FrameConn {
 public:
  virtual ~FrameConn() = default;
  // Closes with status 1000 and no reason; pending reads and writes end with an error. Safe to
  // call more than once and from any thread.
  virtual std::expected<void, std::string> Close() = 0;
  // One whole message, whatever its kind. One reader at a time; a stop request ends the
  // connection.
  virtual std::expected<std::string, ReadError> ReadFrame(std::stop_token stop) = 0;
  // One text message. Writes are serialised; a write that takes longer than timeout ends the
  // connection.
  virtual std::expected<void, std::string> WriteFrame(std::string_view bytes, std::chrono::milliseconds timeout) = 0;
};

class Dialer {
 public:
  virtual ~Dialer() = default;
  // Opens a connection to a relay URL (as RelayWSURL gives it) within timeout; a stop request
  // gives up early.
  virtual std::expected<std::shared_ptr<FrameConn>, std::string> Dial(const std::string& url,
                                                                      std::chrono::milliseconds timeout,
                                                                      std::stop_token stop) = 0;
};

struct WebSocketOptions {
  // Extra certificate authorities (a PEM file) trusted besides the system's store.
  std::string caFile;
  // Longer relay messages are read to their end and dropped.
  std::size_t maxMessageBytes = kMaxRelayFrameBytes;
};

// The websocket client: wss:// verifies the relay's certificate and host name (with SNI);
// ws:// connects only to loopback addresses. There is no switch to turn the checks off.
class WebSocketDialer : public Dialer {
 public:
  WebSocketDialer() = default;
  explicit WebSocketDialer(WebSocketOptions options) : options_(std::move(options)) {}
  std::expected<std::shared_ptr<FrameConn>, std::string> Dial(const std::string& url,
                                                              std::chrono::milliseconds timeout,
                                                              std::stop_token stop) override;

 private:
  WebSocketOptions options_;
};

}  // namespace velt::teams
