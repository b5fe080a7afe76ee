// The client of the callook service: one stateless JSON look-up of a United States licence.
// A reply reads (keys the program ignores cut out):
//
//   {"status": "VALID", "type": "CLUB", "name": "ARRL HQ OPERATORS CLUB",
//    "address": {"line1": "225 MAIN ST", "line2": "NEWINGTON, CT 06111", "attn": ""},
//    "location": {"latitude": "41.714775", "longitude": "-72.727260", "gridsquare": "FN31pr"}, ...}
//
// and an unknown call {"status": "INVALID", ...}.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "httpclient/context.h"
#include "httpclient/http_client.h"

namespace velt::callook {

using httpclient::Context;

inline constexpr std::string_view kDefaultBaseURL = "https://callook.info";
inline constexpr std::uint64_t kMaxReplyBytes = 1 << 20;

// The User-Agent of every request: "VeltLogger" until start-up sets the program name and
// version ("VeltLogger/v2.0.0").
void SetUserAgent(std::string agent);
std::string UserAgent();

struct LookupResult {
  std::string Call;  // the queried call, trimmed and upper-cased
  std::string Name;
  std::string City;
  std::string State;
  std::string Grid;

  bool operator==(const LookupResult&) const = default;
};

enum class ErrorKind {
  NotFound,    // "callook: callsign not found"
  EmptyCall,   // "callook: empty callsign"
  Request,     // "callook request: ..."
  HttpStatus,  // "callook http status: 404 Not Found"
  Json,        // "callook json: ..."
};

struct Error {
  ErrorKind kind = ErrorKind::Request;
  std::string message;
  std::optional<httpclient::ErrorKind> transport;

  bool Is(ErrorKind k) const { return kind == k; }
};

Error ErrNotFound();

struct Endpoint {
  std::string baseURL{kDefaultBaseURL};
  std::string caFile;  // PEM file of the only authorities to trust; empty: the system's
  std::chrono::milliseconds timeout{30'000};
};

class Client {
 public:
  explicit Client(Endpoint endpoint = {});

  // GET <base>/<call>/json; a status other than "VALID" is not found.
  std::expected<LookupResult, Error> Lookup(const Context& ctx, std::string_view call) const;

 private:
  Endpoint endpoint_;
  mutable httpclient::Client http_;
};

// "NEWINGTON, CT 06111" -> ("NEWINGTON", "CT"); no comma: the whole line trimmed, no state.
std::pair<std::string, std::string> splitAddress(std::string_view line);

}  // namespace velt::callook
