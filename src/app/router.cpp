/*
 * Stores routes as lists of path segments and picks a handler by comparing them with the request's
 * path. Handle and Dispatch both split with SplitPath, so patterns and paths follow the same slash
 * rules. Build wraps Dispatch in the middleware and returns a single handler.
 */
#include "app/router.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velt::app {

// The parts are views into path, whose text must outlive them. "/" gives one empty segment; text
// without a leading slash gives none.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

void Router::Use(Middleware m) { middleware_.push_back(std::move(m)); }

void Router::Handle(const std::string& method, const std::string& pattern, Handler h) {
  for (auto& r : routes_) {
    // Patterns are compared as text: repeating a method and pattern replaces the handler, while
    // /a/{x} and /a/{y} become two routes.
    if (r.pattern == pattern) {
      r.byMethod[method] = std::move(h);
      return;
    }
  }
  Route r;
  r.pattern = pattern;
  for (auto seg : SplitPath(pattern)) {
    bool param = seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
    // {call} is stored as call, the key Dispatch uses in req.params.
    r.segments.emplace_back(param ? seg.substr(1, seg.size() - 2) : seg);
    r.isParam.push_back(param);
  }
  if (r.segments.empty()) throw std::invalid_argument("route pattern must begin with /: " + pattern);
  r.byMethod[method] = std::move(h);
  routes_.push_back(std::move(r));
}

size_t Router::RouteCount() const {
  size_t n = 0;
  for (auto& r : routes_) n += r.byMethod.size();
  return n;
}

void Router::Dispatch(Response& w, Request& req) const {
  auto segs = SplitPath(req.path);
  std::vector<const Route*> matches;
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      ok = r.isParam[i] ? !segs[i].empty() : segs[i] == r.segments[i];
    }
    if (ok) matches.push_back(&r);
  }
  if (matches.empty()) {
    httpError(w, "404 page not found", 404);
    return;
  }
  // Fixed segments before parameters, compared from the left.
  std::sort(matches.begin(), matches.end(),
            [](const Route* a, const Route* b) { return a->isParam < b->isParam; });
  for (const Route* r : matches) {
    auto it = r->byMethod.find(req.method);
    // A match without the method does not end the search: with GET /a/b and POST /a/{x}, a POST to
    // /a/b runs the second with x = b.
    if (it == r->byMethod.end()) continue;
    for (size_t i = 0; i < segs.size(); ++i) {
      if (r->isParam[i]) req.params[r->segments[i]] = std::string(segs[i]);
    }
    it->second(w, req);
    return;
  }
  httpError(w, "Method Not Allowed", 405);
}

Handler Router::Build() const {
  // The handler works on a copy, so routes added after Build do not reach it.
  auto self = std::make_shared<Router>(*this);
  Handler h = [self](Response& w, Request& r) { self->Dispatch(w, r); };
  // Wraps from last to first: with A added before B, A ends up outermost and runs first.
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace velt::app
