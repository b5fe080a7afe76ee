// The secret of one run. Any local account can reach 127.0.0.1, so every /api
// request and the websocket upgrade must carry this token, either as the
// cookie a window receives when it first loads a page with "?token=…" or as
// the "X-Velt-Token" header. It is made from the system's random source at
// start-up and lives in memory only.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/web/http.h"

namespace velt::app {

class AccessToken {
 public:
  // 256 random bits from getrandom(2), as 64 lower-case hex digits.
  static std::expected<AccessToken, std::string> Generate();
  explicit AccessToken(std::string hex) : hex_(std::move(hex)) {}

  // Names the cookie after the port (cookies do not separate ports). Called
  // once, before the server starts serving.
  void SetPort(int port);

  const std::string& Hex() const { return hex_; }
  const std::string& CookieName() const { return cookieName_; }

  // Compares in constant time.
  bool Matches(std::string_view candidate) const;
  // The request carries the token in the header or in the cookie.
  bool Allows(const Request& r) const;
  // The request carries it in the header (a tool, not a window).
  bool InHeader(const Request& r) const;
  // The Set-Cookie value: HttpOnly, SameSite=Strict, Path=/, no expiry.
  std::string SetCookieValue() const;

 private:
  std::string hex_;
  std::string cookieName_ = "velt_token";
};

inline constexpr std::string_view kTokenHeader = "X-Velt-Token";

// The value of query parameter "name" in a raw query ("a=1&token=x"); the
// first one, not decoded.
std::optional<std::string_view> RawQueryValue(std::string_view rawQuery, std::string_view name);

// The address with "token=<hex>" added to its query (before any fragment).
std::string AddTokenToURL(std::string_view url, std::string_view hex);

// The text with the value of every "token=" parameter replaced, for log lines; with a token
// given, also every copy of it standing alone, in either letter case.
std::string RedactToken(std::string_view text, std::string_view token = {});

// Private pages that forward a browser to an address with the token. A
// command line is readable by every local account (/proc/PID/cmdline), so a
// browser is never started with the token itself: it gets the file address of
// such a page (mode 0600 in a folder of mode 0700), which moves on at once.
class ForwardPages {
 public:
  // A fresh folder "veltlogger-windows-XXXXXX" under base (empty: the user's
  // runtime folder when there is one, else TMPDIR or /tmp).
  static std::expected<std::shared_ptr<ForwardPages>, std::string> Create(std::string base = "");
  ~ForwardPages();  // removes the folder
  ForwardPages(const ForwardPages&) = delete;
  ForwardPages& operator=(const ForwardPages&) = delete;

  // Writes "<name>.html" forwarding to target; its file:// address.
  std::expected<std::string, std::string> Write(std::string_view name, std::string_view target) const;
  const std::string& Folder() const { return folder_; }

 private:
  explicit ForwardPages(std::string folder) : folder_(std::move(folder)) {}
  std::string folder_;
};

// The three forms of one window address.
struct WindowAddress {
  std::string shown;     // without the token: what the log may hold
  std::string personal;  // with the token: only for the user who started the program
  std::string open;      // what the browser is started with
};

// The address of window "name" at url (an address on the program's own
// origin). Without token or pages (as in tests), the plain address; when the
// forwarding page cannot be written, the plain address too, with the reason logged.
WindowAddress MakeWindowAddress(const AccessToken* token, const ForwardPages* pages, std::string_view name,
                                const std::string& url);

// "Please open %s manually.": the log gets the address without the token,
// standard error (the terminal of the user who started the program) the one with it.
void TellOpenManually(std::string_view prefix, const WindowAddress& addr);

}  // namespace velt::app
