/*
 * Makes the run's token, checks requests for it, and gets it to the user's browser without putting
 * it on a command line or in the log. Generate yields the hex text; SetPort must run before
 * cookies are set or checked, since both use the cookie name. For a window, MakeWindowAddress adds
 * the token to the address, has ForwardPages write a page leading there, and falls back to the
 * plain address plus a message on standard error. RedactToken cleans text that may hold the token.
 */
#include "app/web/access_token.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/log.h"
#include "model/text.h"
#include "util/files.h"

namespace velt::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTokenBytes = 32;

// Characters that end a token value in free text, so that redaction stops at the next parameter,
// quote or tag and leaves the rest readable.
bool IsTokenEnd(char c) {
  return c == '&' || c == '#' || c == ';' || c == ',' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         model::IsAsciiSpace(c);
}

// The result fits element text and double-quoted attributes. Single quotes pass unchanged, so it
// must not be put in a single-quoted attribute.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// A JavaScript string literal that cannot end the script element.
std::string ScriptString(std::string_view s) {
  std::string json = nlohmann::json(std::string(s)).dump(-1, ' ', true);
  std::string out;
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

std::string FileURL(const std::string& path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

std::expected<AccessToken, std::string> AccessToken::Generate() {
  unsigned char buf[kTokenBytes];
  std::size_t got = 0;
  while (got < sizeof buf) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on from
    // what it already has.
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("token: getrandom: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  hex.reserve(2 * sizeof buf);
  for (unsigned char b : buf) hex += fmt::format("{:02x}", b);
  // A plain memset before the buffer goes out of scope could be optimised away.
  OPENSSL_cleanse(buf, sizeof buf);
  return AccessToken(std::move(hex));
}

void AccessToken::SetPort(int port) { cookieName_ = "velt_token_" + std::to_string(port); }

// An empty token matches nothing, not even an empty candidate. The size check also keeps
// CRYPTO_memcmp within both buffers.
bool AccessToken::Matches(std::string_view candidate) const {
  // The length is no secret: every token has 64 digits.
  if (candidate.size() != hex_.size() || hex_.empty()) return false;
  return CRYPTO_memcmp(candidate.data(), hex_.data(), hex_.size()) == 0;
}

bool AccessToken::InHeader(const Request& r) const {
  auto it = r.headers.find(kTokenHeader);
  return it != r.headers.end() && Matches(model::TrimBlanksView(it->second));
}

bool AccessToken::Allows(const Request& r) const {
  // A wrong header does not refuse the request; the cookie still gets its chance.
  if (InHeader(r)) return true;
  auto it = r.headers.find(std::string_view("Cookie"));
  if (it == r.headers.end()) return false;
  // "a=1; velt_token_8080=…". Several Cookie headers arrive joined with ", ";
  // a cookie value holds neither character.
  std::string_view rest = it->second;
  while (!rest.empty()) {
    // Not find_first_of: it searches the set once per character of the header.
    const auto sep = std::find_if(rest.begin(), rest.end(), [](char c) { return c == ';' || c == ','; });
    const auto end = sep == rest.end() ? std::string_view::npos : static_cast<std::size_t>(sep - rest.begin());
    std::string_view pair = model::TrimBlanksView(rest.substr(0, end));
    // Advanced before the name check, so that the continue below cannot loop on the same pair.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos || model::TrimBlanksView(pair.substr(0, eq)) != cookieName_) continue;
    // A wrong value does not end the search, as a later cookie of the same name may match.
    if (Matches(model::TrimBlanksView(pair.substr(eq + 1)))) return true;
  }
  return false;
}

std::string AccessToken::SetCookieValue() const {
  return cookieName_ + "=" + hex_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::optional<std::string_view> RawQueryValue(std::string_view rawQuery, std::string_view name) {
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view part = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    auto eq = part.find('=');
    // A parameter without "=" yields an empty value, while an absent one yields nullopt: for
    // "token", "token&a=1" gives "" and "a=1" gives nullopt.
    if (part.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
  }
  return std::nullopt;
}

// The query is looked for only before the "#". With token ab, "/p?a=1#top" becomes
// "/p?a=1&token=ab#top" and "/p" becomes "/p?token=ab".
std::string AddTokenToURL(std::string_view url, std::string_view hex) {
  auto hash = url.find('#');
  std::string_view base = url.substr(0, hash);
  std::string out(base);
  out += base.find('?') == std::string_view::npos ? '?' : '&';
  out += "token=";
  out += hex;
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

// Works in two passes: "token=ab&x=1" first becomes "token=[redacted]&x=1". The second pass finds
// the token by its own text, as in the cookie "velt_token_8080=…", where "token=" does not occur.
std::string RedactToken(std::string_view text, std::string_view token) {
  constexpr std::string_view key = "token=";
  constexpr std::string_view mark = "[redacted]";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    auto p = text.find(key, from);
    if (p == std::string_view::npos) break;
    std::size_t v = p + key.size();
    out.append(text.substr(from, v - from));
    std::size_t end = v;
    while (end < text.size() && !IsTokenEnd(text[end])) ++end;
    if (end > v) out += mark;
    from = end;
  }
  out.append(text.substr(from));
  if (token.empty()) return out;
  // The token is lower-case hex; an upper-cased copy is the same secret.
  const std::string lower = model::AsciiLower(out), wanted = model::AsciiLower(token);
  std::string masked;
  std::size_t at = 0;
  // Lower-casing keeps the length, so positions found in lower also hold in out, from which the
  // unmasked text is copied in its own case.
  for (auto p = lower.find(wanted); p != std::string::npos; p = lower.find(wanted, at)) {
    masked.append(out, at, p - at);
    masked += mark;
    at = p + wanted.size();
  }
  masked.append(out, at);
  return masked;
}

std::expected<std::shared_ptr<ForwardPages>, std::string> ForwardPages::Create(std::string base) {
  if (base.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    std::error_code ec;
    if (runtime && *runtime && fs::is_directory(runtime, ec)) {
      base = runtime;
    } else {
      base = tmp && *tmp ? tmp : "/tmp";
    }
  }
  std::string tmpl = (fs::path(base) / "veltlogger-windows-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return std::unexpected(fmt::format("window pages: mkdtemp {}: {}", tmpl, std::strerror(errno)));
  // The constructor is private, which rules out make_shared.
  return std::shared_ptr<ForwardPages>(new ForwardPages(buf.data()));
}

ForwardPages::~ForwardPages() {
  // With an error code remove_all reports failure instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::expected<std::string, std::string> ForwardPages::Write(std::string_view name, std::string_view target) const {
  std::string file;
  // Keeps the file inside the folder: "a/b" becomes "a_b". Names that end up equal share one page,
  // and the later write replaces it.
  for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
  if (file.empty()) file = "window";
  std::string path = folder_ + "/" + file + ".html";
  // The target stands in two contexts, each with its own escaping: a script string and a link for
  // browsers that run no scripts.
  std::string page = "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
                     "<title>VeltLogger</title>\n<script>location.replace(" +
                     ScriptString(target) + ")</script>\n<p><a href=\"" + HtmlEscape(target) +
                     "\">Open VeltLogger</a></p>\n";
  // A scratch page in the private folder, removed at exit: replaced whole, not flushed to disk.
  if (auto w = util::WriteFileAtomic(path, page, util::AtomicWriteOptions{.mode = 0600, .sync = false}); !w)
    return std::unexpected("window pages: " + w.error().message);
  return FileURL(path);
}

WindowAddress MakeWindowAddress(const AccessToken* token, const ForwardPages* pages, std::string_view name,
                                const std::string& url) {
  WindowAddress a{url, url, url};
  if (!token) return a;
  a.personal = AddTokenToURL(url, token->Hex());
  // Stays as the reason when there is no pages object; otherwise Write's result replaces it.
  std::expected<std::string, std::string> page = std::unexpected("window pages: no private folder");
  if (pages) page = pages->Write(name, a.personal);
  if (page) {
    a.open = *page;
    return a;
  }
  // The window opens without its token and says so; its user gets the
  // address with the token on standard error.
  Logf("Warning: {}", page.error());
  TellOpenManually("", a);
  return a;
}

void TellOpenManually(std::string_view prefix, const WindowAddress& addr) {
  Logf("{}Please open {} manually.", prefix, addr.shown);
  std::string line = fmt::format("{}Please open {} manually.\n", prefix, addr.personal);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace velt::app
