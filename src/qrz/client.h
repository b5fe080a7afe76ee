// The client of the QRZ XML data service: one session per credential set, a lazy login, one
// re-login when the service reports the session expired, and the legacy password file.
//
// The service takes the password in the query string of a GET, so the client speaks to it
// only over verified HTTPS, follows no redirect, never puts a URL into an error text, redacts
// any "password=" value that might still reach one, and wipes its copy of the password when it
// closes. A refused login is remembered for the life of the client (a new credential set gets a
// new client), and other failures back off before the service is asked again, so a burst of
// look-ups cannot lock the user's account with repeated failed logins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpclient/context.h"
#include "httpclient/http_client.h"
#include "qrz/xml_reply.h"
#include "util/thread_annotations.h"

namespace velt::qrz {

using httpclient::Context;

// The service's root; the client adds "/xml/current/".
inline constexpr std::string_view kDefaultBaseURL = "https://xmldata.qrz.com";
inline constexpr std::string_view kServicePath = "/xml/current/";
// Replies are a few KiB; anything past this is not the service.
inline constexpr std::uint64_t kMaxReplyBytes = 1 << 20;

enum class ResultSource { QRZ, Callook };
// "qrz" or "callook".
std::string_view SourceText(ResultSource s);

struct LookupResult {
  std::string Call{};
  std::string Name{};
  std::string QTH{};
  std::string SPC{};
  std::string Country{};
  std::string DXCC{};
  std::string Grid{};
  ResultSource Source = ResultSource::QRZ;

  bool operator==(const LookupResult&) const = default;
};

enum class ErrorKind {
  // The four fixed errors that callers tell apart.
  NotConfigured,   // "qrz: not configured"
  SessionExpired,  // "qrz: session expired"
  NotFound,        // "qrz: callsign not found"
  BadCredentials,  // "qrz: username/password incorrect"
  // Built per case.
  EmptyCall,     // "qrz: empty callsign"
  Request,       // "qrz request: ..." (transport, time-out, cancelled)
  HttpStatus,    // "qrz http status: 503 Service Unavailable"
  Xml,           // "qrz xml: ..."
  Auth,          // "qrz auth: <the service's text>"
  Lookup,        // "qrz lookup: <the service's text>"
  PasswordFile,  // the legacy password file could not be used
  Context,       // the caller's context ended while waiting for another caller's look-up
  Other,         // a failure of another service passed through this package (callook)
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message{};
  // For Request: what the HTTP client reported (time-out, cancelled, transport ...).
  std::optional<httpclient::ErrorKind> transport{};

  bool Is(ErrorKind k) const { return kind == k; }
};

Error ErrNotConfigured();
Error ErrSessionExpired();
Error ErrNotFound();
Error ErrBadCredentials();

// Where the client finds the service.
struct Endpoint {
  std::string baseURL{kDefaultBaseURL};  // https only
  // PEM file of the only authorities to trust; empty keeps the system's store.
  std::string caFile;
  std::chrono::milliseconds timeout{30'000};
  // The clock of the failure back-off; empty is the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Pauses after consecutive failures of the service: 2 s, 4 s, 8 s ... up to a minute.
inline constexpr std::chrono::seconds kFirstBackoff{2};
inline constexpr std::chrono::seconds kMaxBackoff{60};

class Client {
 public:
  // agent names the calling program and goes with each login; it may be empty.
  Client(std::string username, std::string password, std::string agent, Endpoint endpoint = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Looks one call up, logging in first when there is no session and once more when the
  // service says the session expired.
  std::expected<LookupResult, Error> LookupCall(const Context& ctx, std::string_view call);
  // Drops the session and logs in afresh; gives the subscription expiry text of the reply.
  // An explicit test: it runs also after a refused login or during a back-off.
  std::expected<std::string, Error> TestAuth(const Context& ctx);
  bool HasSession() const;
  // Drops the session and wipes the password; a closed client reports not configured.
  void Close();

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Held across one login exchange: callers without a key wait for it (authMu).
  class LoginGate {
   public:
    bool Acquire(const Context& ctx);
    void Release();

   private:
    util::Mutex mu_;
    std::condition_variable_any cv_;
    bool held_ GUARDED_BY(mu_) = false;
  };

  std::expected<std::string, Error> currentKey(const Context& ctx);
  std::string sessionKeySnapshot() const;
  void clearSession();
  std::expected<std::string, Error> authenticate(const Context& ctx);
  std::expected<std::string, Error> login(const Context& ctx);
  std::expected<LookupResult, Error> doLookup(const Context& ctx, const std::string& call);
  std::expected<XmlReply, Error> get(const Context& ctx, std::vector<std::pair<std::string, std::string>> query);
  // An error text the service wrote, with the password and the session key it may echo masked.
  std::string maskServiceText(std::string_view text, std::string_view key) const;

  SteadyTime Now() const;
  // The failure to repeat instead of asking the service, while a refusal or back-off holds.
  std::optional<Error> heldFailure() const;
  void noteOutcome(const Error* failure, const Context& ctx);

  Endpoint endpoint_;
  httpclient::Client http_;
  LoginGate authMu_;

  mutable util::Mutex mu_;
  std::string username_ GUARDED_BY(mu_);
  std::string password_ GUARDED_BY(mu_);
  std::string agent_ GUARDED_BY(mu_);
  std::string sessionKey_ GUARDED_BY(mu_);
  bool refused_ GUARDED_BY(mu_) = false;
  int failures_ GUARDED_BY(mu_) = 0;
  SteadyTime retryAt_ GUARDED_BY(mu_){};
  std::optional<Error> lastFailure_ GUARDED_BY(mu_);
};

// "Fred Lloyd": first and last name trimmed, joined by one blank when both are there.
std::string joinName(std::string_view first, std::string_view last);

// Reads the legacy plain-text password file: trailing blanks, tabs and line ends dropped,
// leading ones kept. An empty path is not configured.
std::expected<std::string, Error> ReadPasswordFile(const std::string& path);

// The text with every "password=" value replaced by "REDACTED".
std::string RedactPassword(std::string_view text);

// Overwrites the text's bytes before emptying it.
void Wipe(std::string& s);

}  // namespace velt::qrz
