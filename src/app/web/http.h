// The request and reply seen by middleware and handlers. The network layer
// (server.cpp) fills these in; nothing here depends on Beast or Asio.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velt::app {

// Header names compare without regard to letter case.
struct CaseLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Headers = std::map<std::string, std::string, CaseLess>;

// Handed to the websocket handler when a request asks for an upgrade; only
// server.cpp and ws_handler.cpp know what it holds.
struct UpgradeSource;

struct Request {
  std::string method;      // as sent, case kept ("GET", "post" ...)
  std::string target;      // raw request target: path plus query
  std::string path;        // raw path, not percent-decoded
  std::string rawQuery;    // text after "?", without it
  Headers headers;
  std::string remoteAddr;  // "ip:port"
  std::string proto = "HTTP/1.1";
  std::map<std::string, std::string> params;  // raw path parameters of the matched route

  std::string Header(std::string_view name) const;
  std::string Host() const { return Header("Host"); }
  bool WantsUpgrade() const;

  // Body limit in bytes: the matched route's, lowered by a handler that reads
  // less (none: unlimited).
  std::optional<std::uint64_t> bodyLimit;

  // The whole body (once; later calls return the same result). Fails with
  // "http: request body too large" past the limit.
  std::expected<std::string, std::string> Body();

  // Set by the network layer (or by a test): the body under a limit. The
  // network layer has read the body before the handler runs.
  std::function<std::expected<std::string, std::string>(std::optional<std::uint64_t>)> bodyReader;
  bool BodyWasRead() const { return bodyResult_.has_value(); }

  std::shared_ptr<UpgradeSource> upgrade;  // set when the connection can be taken over

  // Stop requested when the server shuts down and gives up waiting for the
  // request: outbound work done for it (a look-up) should end then.
  std::stop_token stop;

 private:
  std::optional<std::expected<std::string, std::string>> bodyResult_;
};

struct Response;
// Finishes a reply that a handler deferred: write fills the reply (status, headers, body) as a
// handler would. Called once, from any thread.
using ReplyLater = std::function<void(const std::function<void(Response&)>& write)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  bool hijacked = false;    // the connection was taken over (websocket)
  bool closeAfter = false;  // close the connection after this reply
  bool statusWritten = false;

  // A handler that would wait (on a program it started) defers its reply instead and returns:
  // the request's worker is free meanwhile, and the reply goes out when the returned function is
  // called. Set by the network layer (or by a test): without it the reply is written into this
  // object, which must then outlive the call.
  ReplyLater Defer() {
    deferred = true;
    if (deferrer) return deferrer();
    return [this](const std::function<void(Response&)>& write) { write(*this); };
  }
  bool deferred = false;
  std::function<ReplyLater()> deferrer;

  void Set(std::string name, std::string value) { headers[std::move(name)] = std::move(value); }
  std::string Get(std::string_view name) const;
  void WriteHeader(int code) {
    if (!statusWritten) {
      status = code;
      statusWritten = true;
    }
  }
};

using Handler = std::function<void(Response&, Request&)>;
using Middleware = std::function<Handler(Handler)>;

// The most body bytes the handler of a request reads, asked by the network
// layer once the request head is in: it reads no more than that.
using BodyLimitFn = std::function<std::uint64_t(const Request&)>;
inline constexpr std::uint64_t kDefaultBodyLimit = std::uint64_t{1} << 20;
inline constexpr const char* kBodyTooLarge = "http: request body too large";

// Plain-text error reply: the status, text/plain, nosniff, message plus a line feed.
void httpError(Response& w, std::string_view message, int code);

// Percent-decoding of one path segment or query part ("+" stays "+" for paths).
std::optional<std::string> PathUnescape(std::string_view s);
std::optional<std::string> QueryUnescape(std::string_view s);

// Splits "host:port" the way the loopback guard needs: bracketed IPv6 hosts,
// fails on a missing port or on extra colons.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

}  // namespace velt::app
