// The program's one outbound HTTP client: every download from an outside server goes through
// it. TLS is always verified (against the system's CA store unless a CA file is given); there is
// no way to turn that off.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velt::httpclient {

struct Options {
  // Sent as User-Agent on every request, e.g. "VeltLogger/v2.0.0".
  std::string userAgent{};
  // Deadline of one whole exchange, body included.
  std::chrono::milliseconds timeout{60'000};
  std::chrono::milliseconds connectTimeout{15'000};
  // Bodies longer than this are refused.
  std::uint64_t maxBodyBytes = 64ull << 20;
  // A PEM file of the only certificate authorities to trust instead of the system's store;
  // empty keeps the system's. Tests point it at a private test CA.
  std::string caFile{};
  // Off: a redirect comes back as the 3xx response itself and nothing is sent to the new
  // address (for requests that carry a secret in their URL).
  bool followRedirects = true;
};

struct Request {
  std::string method = "GET";  // "GET" or "HEAD", or any other verb (with body when one is set)
  std::string url;
  // Sent as the request body (e.g. a POST to a local XML-RPC service); give its Content-Type
  // in headers.
  std::string body;
  // Extra request headers as (name, value).
  std::vector<std::pair<std::string, std::string>> headers;
  // Sends If-Modified-Since; a 304 reply then comes back as a normal response.
  std::optional<std::chrono::system_clock::time_point> ifModifiedSince;
  // Zero keeps the client's own deadline and cap.
  std::chrono::milliseconds timeout{0};
  std::uint64_t maxBodyBytes = 0;
  // Stops this request at once when stop is requested.
  std::stop_token stop;
};

struct Response {
  int status = 0;
  std::string statusText;  // "404 Not Found": code and reason phrase
  // Headers of the final reply in the order received; names as the server wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> Header(std::string_view name) const;
  // The Content-Length header when present and a whole number, else -1.
  std::int64_t ContentLength() const;
  // The Last-Modified header in one of the HTTP date forms, or none.
  std::optional<std::chrono::system_clock::time_point> LastModified() const;
};

enum class ErrorKind {
  Invalid,    // bad URL or a scheme other than http/https
  Transport,  // connection, TLS or protocol failure
  Timeout,
  TooLarge,   // body over the cap
  Truncated,  // the connection ended before the advertised Content-Length
  Cancelled,
};

struct Error {
  ErrorKind kind = ErrorKind::Transport;
  std::string message;  // "httpclient: ..."
  // For Truncated: bytes received and the advertised length.
  std::uint64_t received = 0;
  std::int64_t advertised = -1;
};

class Client {
 public:
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs one exchange to completion in the calling thread. Any status code is a response;
  // only failures to get one are errors.
  std::expected<Response, Error> Do(const Request& request);

  // Aborts every exchange in progress at once and refuses later ones (shutdown).
  void Cancel();
  bool Cancelled() const { return cancel_.stop_requested(); }

  const Options& options() const { return options_; }

 private:
  Options options_;
  std::stop_source cancel_;
};

// HTTP dates (RFC 7231): IMF-fixdate, RFC 850 and asctime forms, the first that reads wins.
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text);
// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(std::chrono::system_clock::time_point t);

}  // namespace velt::httpclient
