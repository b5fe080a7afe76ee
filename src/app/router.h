// Method + path-pattern router: "{name}" segments match one non-empty segment,
// fixed segments win over parameters, 404 for unknown paths and 405 for known
// paths without the method. Parameters are taken from the raw path.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/http.h"

namespace velt::app {

class Router {
 public:
  // Group middleware, applied to every request that reaches this router (also
  // to its 404 and 405 replies), first added runs first.
  void Use(Middleware m);
  void Handle(const std::string& method, const std::string& pattern, Handler h);

  // The handler that runs the middleware and then the matched route.
  Handler Build() const;

  size_t RouteCount() const;

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // "{x}" for a parameter
    std::vector<bool> isParam;
    std::map<std::string, Handler> byMethod;
  };
  void Dispatch(Response& w, Request& r) const;

  std::vector<Middleware> middleware_;
  std::vector<Route> routes_;
};

// Splits "/a/b/c" into {"a","b","c"}; a trailing "/" gives a last empty segment.
std::vector<std::string_view> SplitPath(std::string_view path);

}  // namespace velt::app
