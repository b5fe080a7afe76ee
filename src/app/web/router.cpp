#include "app/web/router.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velt::app {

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
  }
  if (r.segments.empty()) throw std::invalid_argument("route pattern must begin with /: " + pattern);
  r.byMethod[method] = std::move(e);
  routes_.push_back(std::move(r));
}

size_t Router::RouteCount() const {
  size_t n = 0;
  for (auto& r : routes_) n += r.byMethod.size();
  return n;
}

std::pair<const Router::Route*, const Router::Entry*> Router::Match(const Request& req) const {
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
  if (matches.empty()) return {nullptr, nullptr};
  // Fixed segments before parameters, compared from the left.
  std::sort(matches.begin(), matches.end(),
            [](const Route* a, const Route* b) { return a->isParam < b->isParam; });
  for (const Route* r : matches) {
    auto it = r->byMethod.find(req.method);
    if (it != r->byMethod.end()) return {r, &it->second};
  }
  return {matches.front(), nullptr};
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
  auto segs = SplitPath(req.path);
  for (size_t i = 0; i < segs.size(); ++i) {
    if (route->isParam[i]) req.params[route->segments[i]] = std::string(segs[i]);
  }
  const std::uint64_t limit = LimitOf(*entry);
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
  for (auto it = middleware_.rbegin(); it != middleware_.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace velt::app
