// Method + path-pattern router: "{name}" segments match one non-empty segment,
// fixed segments win over parameters, 404 for unknown paths and 405 for known
// paths without the method. Parameters are taken from the raw path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/web/http.h"

namespace velt::app {

// The most body bytes a route reads, asked at each request (a limit may follow
// the settings).
using BodyLimit = std::function<std::uint64_t()>;
BodyLimit FixedBodyLimit(std::uint64_t bytes);

class Router {
 public:
  // Group middleware, applied to every request that reaches this router (also
  // to its 404 and 405 replies), first added runs first.
  void Use(Middleware m);
  // A route without a limit of its own reads up to the router's default.
  void Handle(const std::string& method, const std::string& pattern, Handler h, BodyLimit limit = {});
  // The default body limit (kDefaultBodyLimit until set).
  void SetDefaultBodyLimit(BodyLimit limit);

  // The handler that runs the middleware and then the matched route; the
  // route's body limit is in Request::bodyLimit when its handler runs.
  Handler Build() const;
  // The body limit of the route a request goes to; 0 when none matches (its
  // 404 or 405 reply reads no body).
  BodyLimitFn BuildBodyLimits() const;

  size_t RouteCount() const;

 private:
  struct Entry {
    Handler handler;
    BodyLimit limit;
  };
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // "{x}" for a parameter
    std::vector<bool> isParam;
    std::map<std::string, Entry> byMethod;
    bool fixed = true;  // no parameter segment
  };
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The route and its entry for the request's path and method; a null entry
  // with a route means the path is known without that method.
  std::pair<const Route*, const Entry*> Match(const Request& r) const;
  std::uint64_t LimitOf(const Entry& e) const;
  void Dispatch(Response& w, Request& r) const;

  std::vector<Middleware> middleware_;
  std::vector<Route> routes_;
  // Indexes into routes_, so that a request is matched without walking every
  // route: the patterns without parameters by their text (equal to the path
  // they match), the others by their number of segments.
  std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> fixed_;
  std::vector<std::vector<size_t>> withParams_;
  BodyLimit defaultLimit_;
};

// Splits "/a/b/c" into {"a","b","c"}; a trailing "/" gives a last empty segment.
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace velt::app
