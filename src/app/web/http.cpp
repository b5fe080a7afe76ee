/*
 * Holds the request and response helpers: header lookup, the upgrade test, body reading,
 * plain-text errors, percent-decoding and host and port splitting. The parsers return nullopt on
 * malformed input rather than a partial result.
 */
#include "app/web/http.h"

#include <algorithm>

#include "model/text.h"

namespace velt::app {

// Orders by lower-cased ASCII, so "Cookie" and "cookie" compare as equal.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return model::AsciiLower(x) < model::AsciiLower(y);
  });
}

std::string Request::Header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string{} : it->second;
}

bool Request::WantsUpgrade() const {
  // Connection may hold a list such as "keep-alive, Upgrade", hence the search inside the value.
  return model::AsciiLower(Header("Connection")).find("upgrade") != std::string::npos && !Header("Upgrade").empty();
}

std::expected<std::string, std::string> Request::Body() {
  // The first outcome is kept, an error included, so the reader runs once and a later change of
  // bodyLimit has no effect.
  if (!bodyResult_) {
    if (bodyReader) {
      bodyResult_ = bodyReader(bodyLimit);
    } else {
      bodyResult_ = std::string{};
    }
  }
  return *bodyResult_;
}

std::string Response::Get(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string{} : it->second;
}

// Replaces any body already set and ends the message with a newline.
void httpError(Response& w, std::string_view message, int code) {
  w.Set("Content-Type", "text/plain; charset=utf-8");
  w.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  w.body.assign(message);
  w.body.push_back('\n');
}

namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two digits must follow: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" at the end fails the
      // whole text.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexVal(s[i + 1]);
      int lo = HexVal(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// A plus sign stays as it is in a path but means a space in a query.
std::optional<std::string> PathUnescape(std::string_view s) { return Unescape(s, false); }
std::optional<std::string> QueryUnescape(std::string_view s) { return Unescape(s, true); }

// An IPv6 host needs brackets: "[::1]:80" gives "::1" and "80", while "::1" is refused. Host and
// port may be empty, and the port is not checked to be a number.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  auto colon = hp.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;  // missing port
  std::string_view host;
  if (!hp.empty() && hp[0] == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    // The last colon must directly follow the bracket, which refuses "[::1]", where that colon
    // lies inside the address.
    if (end + 1 != colon) return std::nullopt;
    host = hp.substr(1, end - 1);
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return std::nullopt;
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // too many colons
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) return std::nullopt;
  }
  std::string_view port = hp.substr(colon + 1);
  if (port.find('[') != std::string_view::npos || port.find(']') != std::string_view::npos) return std::nullopt;
  return std::pair<std::string, std::string>{std::string(host), std::string(port)};
}

}  // namespace velt::app
