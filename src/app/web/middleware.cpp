/*
 * Wraps handlers in layers: each middleware takes the next handler and returns a new one that
 * holds it. A guard either calls next(w, r) or writes an error reply and returns, so a refused
 * request goes no deeper. The token guards share one AccessToken by reference. BuildRootHandler
 * nests the choice between API and frontend inside recovery, and recovery inside the logger.
 */
#include "app/web/middleware.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "app/log.h"

namespace velt::app {

namespace {

bool IsStateChanging(std::string_view m) { return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE"; }

bool IsLoopbackName(std::string_view h) { return h == "localhost" || h == "127.0.0.1" || h == "::1"; }

// The host part (with port) of a URL, or nullopt when it has none.
std::optional<std::string_view> UrlHost(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  // A scheme starts with a letter; digits, "+", "-" and "." may follow. An Origin of "null" has no
  // colon and was turned away above.
  for (size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  // A Referer carries a path and query, an Origin does not; cutting here lets both go through the
  // same comparison.
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The last "@" ends the user part, so a name placed before it is not taken for the host.
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  return authority;
}

}  // namespace

// A host without a port makes SplitHostPort fail, and then the whole text is compared: "localhost"
// passes as well as "localhost:8080". An empty Host is no loopback name and is refused.
bool isLoopbackHost(std::string_view host) {
  auto split = SplitHostPort(host);
  std::string h = split ? split->first : std::string(host);
  return IsLoopbackName(h);
}

bool originMatchesHost(std::string_view origin, std::string_view host) {
  auto uh = UrlHost(origin);
  if (!uh) return false;
  // Equal text is enough, with or without a port. The scheme takes no part in the comparison.
  if (*uh == host) return true;
  auto a = SplitHostPort(*uh);
  auto b = SplitHostPort(host);
  if (!a || !b) return false;
  if (a->second != b->second) return false;
  return IsLoopbackName(a->first) && IsLoopbackName(b->first);
}

Middleware noStoreMiddleware() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Response& w, Request& r) {
      // Set before next runs, so replies written by inner guards start with it too, and a handler
      // can still replace it.
      w.Set("Cache-Control", "no-store");
      next(w, r);
    };
  };
}

Middleware hostOriginCheck() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Response& w, Request& r) {
      std::string host = r.Host();
      if (!isLoopbackHost(host)) {
        httpError(w, "invalid host", 403);
        return;
      }
      // Other methods need only the loopback host. For these, Origin decides when present and
      // Referer is looked at only without it; a request with neither passes, as tools outside a
      // browser may send none.
      if (IsStateChanging(r.method)) {
        std::string origin = r.Header("Origin");
        if (!origin.empty()) {
          if (!originMatchesHost(origin, host)) {
            httpError(w, "invalid origin", 403);
            return;
          }
        } else {
          std::string referer = r.Header("Referer");
          if (!referer.empty() && !originMatchesHost(referer, host)) {
            httpError(w, "invalid referer", 403);
            return;
          }
        }
      }
      next(w, r);
    };
  };
}

Middleware tokenCheck(const AccessToken& token) {
  return [&token](Handler next) -> Handler {
    return [&token, next = std::move(next)](Response& w, Request& r) {
      if (!token.Allows(r)) {
        httpError(w, "unauthorized", 401);
        return;
      }
      next(w, r);
    };
  };
}

Middleware runCheck(std::string bootID, const AccessToken& token) {
  return [bootID = std::move(bootID), &token](Handler next) -> Handler {
    return [bootID, &token, next = std::move(next)](Response& w, Request& r) {
      if (IsStateChanging(r.method)) {
        std::string named = r.Header(kRunHeader);
        // The header wins; the query key is read only when the header is missing or empty.
        if (named.empty()) {
          if (auto q = RawQueryValue(r.rawQuery, kRunQueryKey)) named = *q;
        }
        // With boot id "b2", a request naming "b1" is refused even with the token header. One
        // naming nothing passes only if the token is in the header.
        if (named.empty() ? !token.InHeader(r) : named != bootID) {
          Logf("Refused {} {}: the window belongs to an earlier run", r.method, GoQuote(r.path));
          w.Set(std::string(kRunHeader), bootID);
          httpError(w, kRestartedMessage, 409);
          return;
        }
      }
      next(w, r);
    };
  };
}

Middleware tokenCookie(const AccessToken& token) {
  return [&token](Handler next) -> Handler {
    return [&token, next = std::move(next)](Response& w, Request& r) {
      if (r.method == "GET" || r.method == "HEAD") {
        // A wrong or missing token only means no cookie is set; the page is served either way.
        if (auto t = RawQueryValue(r.rawQuery, "token"); t && token.Matches(*t)) {
          w.Set("Set-Cookie", token.SetCookieValue());
        }
      }
      next(w, r);
    };
  };
}

Middleware recoveryMiddleware() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Response& w, Request& r) {
      auto fail = [&](const std::string& what) {
        std::fputs(fmt::format("http: panic serving {}: {}\n{} {} (handler raised an exception)\n", r.remoteAddr, what,
                               r.method, RedactToken(r.target))
                       .c_str(),
                   stderr);
        // The connection may already speak another protocol, so w is left as it is.
        if (w.hijacked || r.WantsUpgrade()) return;
        Response fresh;
        fresh.status = 500;
        fresh.statusWritten = true;
        // Headers set by outer layers, such as Cache-Control, survive into the 500. Content-Type
        // goes because the body it described is dropped with the old reply.
        fresh.headers = std::move(w.headers);
        fresh.headers.erase("Content-Type");
        w = std::move(fresh);
      };
      try {
        next(w, r);
      } catch (const std::exception& e) {
        fail(e.what());
      } catch (...) {
        fail("unknown exception");
      }
    };
  };
}

Middleware requestLogger() {
  return [](Handler next) -> Handler {
    // Asked once, when the handler is wrapped, so escape codes stay out of output sent to a file
    // or pipe.
    bool color = ::isatty(STDOUT_FILENO) == 1;
    return [next = std::move(next), color](Response& w, Request& r) {
      if (r.path == "/api/ws") {
        next(w, r);
        return;
      }
      auto start = std::chrono::steady_clock::now();
      next(w, r);
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      std::string status = std::to_string(w.status);
      if (color) {
        const char* c = w.status < 300 ? "\x1b[32m" : w.status < 400 ? "\x1b[36m" : w.status < 500 ? "\x1b[33m" : "\x1b[31m";
        status = std::string(c) + status + "\x1b[0m";
      }
      // The target is redacted because a page address can hold the token in its query. The time is
      // split into whole and thousandth milliseconds: 5042 us prints as "5.042ms".
      std::string line = fmt::format("\"{} http://{}{} {}\" from {} - {} {}B in {}.{:03}ms\n", r.method, r.Host(),
                                     RedactToken(r.target), r.proto, r.remoteAddr, status, w.body.size(), us / 1000,
                                     us % 1000);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    };
  };
}

// The slash matters: "/api/x" is an API path, "/apiary" belongs to the frontend.
bool IsAPIPath(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

Handler BuildRootHandler(Handler api, Handler frontend, bool withRequestLogger) {
  Handler route = [api = std::move(api), frontend = std::move(frontend)](Response& w, Request& r) {
    if (IsAPIPath(r.path)) {
      api(w, r);
    } else {
      frontend(w, r);
    }
  };
  // Recovery sits inside the logger, so a handler that throws has its 500 in place when the log
  // line is written.
  Handler h = recoveryMiddleware()(std::move(route));
  if (withRequestLogger) h = requestLogger()(std::move(h));
  return h;
}

}  // namespace velt::app
