#include "app/routes.h"

#include "app/areas.h"
#include "app/log.h"
#include "app/settings/settings_component.h"
#include "app/web/middleware.h"
#include "app/web/web_frontier.h"
#include "webui/assets.h"

namespace velt::app {

namespace {

// Body limits: a JSON request of a few fields by default, more for the lists
// some routes take, and the settings' upload limit only where a whole file
// comes in.
constexpr std::uint64_t kJSONBodyLimit = 64 * 1024;
constexpr std::uint64_t kListBodyLimit = 1024 * 1024;

}  // namespace

const std::vector<RouteRow>& RouteTable() {
  static const std::vector<RouteRow> table = [] {
    std::vector<RouteRow> all;
    for (auto rows : {LogBookRouteRows, StatsRouteRows, SettingsRouteRows, LogFileRouteRows, NotesRouteRows,
                      WebRouteRows, JournalRouteRows, RosterRouteRows, LookupRouteRows, ClockRouteRows,
                      DesktopRouteRows, SprintsRouteRows, AwardsRouteRows, SpotsRouteRows, TeamsRouteRows,
                      RadioRouteRows}) {
      auto span = rows();
      all.insert(all.end(), span.begin(), span.end());
    }
    return all;
  }();
  return table;
}

std::vector<RouteRow> AddRouteRows(Router& r, const RouteContext& c, std::span<const RouteRow> rows) {
  std::vector<RouteRow> left;
  for (const auto& row : rows) {
    Handler h = row.make(c);
    if (!h) {
      left.push_back(row);
      continue;
    }
    BodyLimit limit;
    switch (row.body.kind) {
      case RouteBody::Kind::standard: break;
      case RouteBody::Kind::list: limit = c.limits.list; break;
      case RouteBody::Kind::file: limit = c.limits.file; break;
      case RouteBody::Kind::fixed: limit = FixedBodyLimit(row.body.bytes); break;
    }
    r.Handle(std::string(row.method), std::string(row.pattern), std::move(h), std::move(limit));
  }
  return left;
}

void registerNotImplementedRoutes(Router& r, std::span<const RouteRow> rows) {
  for (const auto& row : rows) {
    r.Handle(std::string(row.method), std::string(row.pattern),
             [](Response& w, Request&) { httpError(w, "not implemented", 501); });
  }
}

std::vector<RouteRow> MissingRoutes(const Router& r) {
  // A copy of the router takes each row: if its count grows, the row was not served.
  Router probe = r;
  std::vector<RouteRow> out;
  for (const auto& row : RouteTable()) {
    size_t before = probe.RouteCount();
    probe.Handle(std::string(row.method), std::string(row.pattern), [](Response&, Request&) {});
    if (probe.RouteCount() != before) out.push_back(row);
  }
  return out;
}

void setupAPIRoutes(Router& r, const RouteContext& c, const AccessToken& token) {
  r.Use(noStoreMiddleware());
  r.Use(hostOriginCheck());
  r.Use(tokenCheck(token));
  r.Use(runCheck(c.web->wsHub.BootID(), token));
  r.SetDefaultBodyLimit(FixedBodyLimit(kJSONBodyLimit));
  RouteContext context = c;
  context.limits.file = [settings = c.settings] {
    return static_cast<std::uint64_t>(settings->LoadConfig()->maxUploadMb) * 1048576ULL;
  };
  context.limits.list = FixedBodyLimit(kListBodyLimit);
  // Rows whose area is not installed answer 501.
  registerNotImplementedRoutes(r, AddRouteRows(r, context, RouteTable()));
}

Handler frontendHandler(std::string bootID) {
  // Each page carries the run that served it, which its requests name (runCheck); so that a
  // page kept from an earlier run is never taken for this run's, its tag holds the run too.
  const std::string runTag = "<meta name=\"velt-run\" content=\"" + bootID + "\">";
  return [bootID = std::move(bootID), runTag](Response& w, Request& r) {
    w.Set("Cache-Control", "no-cache, no-store, must-revalidate");
    w.Set("Pragma", "no-cache");
    w.Set("Expires", "0");
    if (r.method != "GET" && r.method != "HEAD") {
      httpError(w, "405 method not allowed", 405);
      return;
    }
    auto path = PathUnescape(r.path);
    std::string p = path ? *path : r.path;
    auto asset = webui::Find(p);
    if (!asset && (p.empty() || p.back() == '/')) asset = webui::Find(p + "index.html");
    if (!asset) {
      httpError(w, "404 page not found", 404);
      return;
    }
    w.Set("Content-Type", std::string(asset->mime));
    std::string_view bytes(reinterpret_cast<const char*>(asset->data.data()), asset->data.size());
    std::string etag(asset->etag);
    std::size_t head = std::string_view::npos;
    if (asset->mime.starts_with("text/html") && (head = bytes.find("<head>")) != std::string_view::npos) {
      head += std::string_view("<head>").size();
      if (etag.size() >= 2) etag.insert(etag.size() - 1, "-" + bootID);
    }
    if (!etag.empty()) {
      w.Set("ETag", etag);
      if (r.Header("If-None-Match") == etag) {
        w.WriteHeader(304);
        return;
      }
    }
    if (head == std::string_view::npos) {
      w.body.assign(bytes);
    } else {
      w.body.reserve(bytes.size() + runTag.size());
      w.body.assign(bytes.substr(0, head)).append(runTag).append(bytes.substr(head));
    }
  };
}

RootRoutes BuildRouter(const RouteContext& c, const AccessToken& token) {
  Router api;
  setupAPIRoutes(api, c, token);
  BodyLimitFn apiLimits = api.BuildBodyLimits();
  RootRoutes out;
  out.handler = BuildRootHandler(api.Build(), tokenCookie(token)(frontendHandler(c.web->wsHub.BootID())), LogEnabled());
  // The pages read no body, and a request without the run's token none either:
  // it is refused before anything is read.
  out.bodyLimit = [apiLimits, &token](const Request& r) -> std::uint64_t {
    return IsAPIPath(r.path) && token.Allows(r) ? apiLimits(r) : 0;
  };
  return out;
}

}  // namespace velt::app
