/*
 * Stores routes as patterns with one entry per method, and turns them into a handler that picks
 * the entry for each request. Handle files a pattern in one of two indexes into routes_, by text
 * or by segment count, and Match reads both, for Dispatch as well as for the body-limit function.
 * Build and BuildBodyLimits each capture a copy of the router, so routes, middleware and limits
 * must be set before those calls; later changes don't reach what was built.
 */
#include "app/web/router.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velt::app {

// The pieces are views into the caller's text, which must outlive them. Without a leading "/" the
// result is empty, while "/" alone gives one empty segment.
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

BodyLimit FixedBodyLimit(std::uint64_t bytes) {
  return [bytes] { return bytes; };
}

void Router::Use(Middleware m) { middleware_.push_back(std::move(m)); }

void Router::SetDefaultBodyLimit(BodyLimit limit) { defaultLimit_ = std::move(limit); }

void Router::Handle(const std::string& method, const std::string& pattern, Handler h, BodyLimit limit) {
  Entry e{std::move(h), std::move(limit)};
  // Patterns are compared as text: a known one gains a method or has that method's entry replaced,
  // but "/a/{x}" and "/a/{y}" stay separate routes.
  for (auto& r : routes_) {
    if (r.pattern == pattern) {
      r.byMethod[method] = std::move(e);
      return;
    }
  }
  Route r;
  r.pattern = pattern;
  for (auto seg : SplitPath(pattern)) {
    bool param = seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
    r.segments.emplace_back(param ? seg.substr(1, seg.size() - 2) : seg);
    r.isParam.push_back(param);
    if (param) r.fixed = false;
  }
  if (r.segments.empty()) throw std::invalid_argument("route pattern must begin with /: " + pattern);
  r.byMethod[method] = std::move(e);
  const size_t index = routes_.size();
  if (r.fixed) {
    fixed_.emplace(pattern, index);
  } else {
    // The segment count is the index itself, so a pattern of 3 segments needs a size of at least
    // 4.
    if (withParams_.size() <= r.segments.size()) withParams_.resize(r.segments.size() + 1);
    withParams_[r.segments.size()].push_back(index);
  }
  routes_.push_back(std::move(r));
}

size_t Router::RouteCount() const {
  size_t n = 0;
  for (auto& r : routes_) n += r.byMethod.size();
  return n;
}

namespace {

// The path's segments against a pattern's of the same number; "path" begins with "/".
bool SegmentsMatch(std::string_view path, const std::vector<std::string>& segments, const std::vector<bool>& isParam) {
  path.remove_prefix(1);
  for (size_t i = 0; i < segments.size(); ++i) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    // An empty segment never fills a parameter: "/a/" does not match "/a/{x}".
    if (isParam[i] ? seg.empty() : seg != segments[i]) return false;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return true;
}

}  // namespace

std::pair<const Router::Route*, const Router::Entry*> Router::Match(const Request& req) const {
  std::string_view path = req.path;
  if (path.empty() || path[0] != '/') return {nullptr, nullptr};
  // Of the routes that match, fixed segments come before parameters, compared
  // from the left: the first of them that has the method serves the request.
  // Only one pattern without parameters can match, and it comes first.
  const Route* first = nullptr;
  const Route* served = nullptr;
  const Entry* entry = nullptr;
  auto consider = [&](const Route& r) {
    // false sorts before true, so "/a/{x}" (false, true) beats "/{y}/b" (true, false) for "/a/b".
    // On a tie the route added earlier stays.
    if (!first || r.isParam < first->isParam) first = &r;
    if (served && !(r.isParam < served->isParam)) return;
    auto it = r.byMethod.find(req.method);
    if (it == r.byMethod.end()) return;
    served = &r;
    entry = &it->second;
  };
  if (auto it = fixed_.find(path); it != fixed_.end()) {
    consider(routes_[it->second]);
    // Without the method here the search goes on: a POST to "/a/b" can still reach "/a/{x}" when
    // the fixed route only has GET.
    if (entry) return {served, entry};
  }
  // With a leading "/", the slashes number the same as the segments SplitPath gives: 2 for "/a/b".
  const size_t count = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
  if (count < withParams_.size()) {
    for (size_t i : withParams_[count]) {
      const Route& r = routes_[i];
      if (SegmentsMatch(path, r.segments, r.isParam)) consider(r);
    }
  }
  if (entry) return {served, entry};
  return {first, nullptr};
}

std::uint64_t Router::LimitOf(const Entry& e) const {
  if (e.limit) return e.limit();
  return defaultLimit_ ? defaultLimit_() : kDefaultBodyLimit;
}

void Router::Dispatch(Response& w, Request& req) const {
  auto [route, entry] = Match(req);
  if (!route) {
    httpError(w, "404 page not found", 404);
    return;
  }
  if (!entry) {
    httpError(w, "Method Not Allowed", 405);
    return;
  }
  if (!route->fixed) {
    auto segs = SplitPath(req.path);
    // Match ensured equal segment counts, so i is valid in the route's vectors too.
    for (size_t i = 0; i < segs.size(); ++i) {
      if (route->isParam[i]) req.params[route->segments[i]] = std::string(segs[i]);
    }
  }
  const std::uint64_t limit = LimitOf(*entry);
  // A limit already on the request can only be lowered: 1000 stays under a route's 4096.
  if (!req.bodyLimit || *req.bodyLimit > limit) req.bodyLimit = limit;
  entry->handler(w, req);
}

BodyLimitFn Router::BuildBodyLimits() const {
  auto self = std::make_shared<Router>(*this);
  return [self](const Request& r) -> std::uint64_t {
    auto [route, entry] = self->Match(r);
    return entry ? self->LimitOf(*entry) : 0;
  };
}

Handler Router::Build() const {
  auto self = std::make_shared<Router>(*this);
  Handler h = [self](Response& w, Request& r) { self->Dispatch(w, r); };
  // Wrapping from the last added to the first leaves the first outermost: A then B gives
  // A(B(dispatch)).
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace velt::app
