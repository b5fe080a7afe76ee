/*
 * Checks request routing and the middleware around it in process, with no socket or server. Small
 * handlers write their own name into the reply, so the body tells which route the router picked
 * and what it captured. Requests are built by hand and passed straight to the built handler, and
 * the reply is compared with tables of expected results. The loopback checks on hosts and origins
 * are called directly as plain functions. The last test wraps a router in the root handler to see
 * what is left of a reply when a handler throws.
 */
#include "app/web/router.h"

#include <gtest/gtest.h>

#include "app/web/middleware.h"

namespace velt::app {
namespace {

// The name is captured by copy because the router keeps the handler after this call has returned.
// Captured values are appended as they stand, so PUT /api/radio/configs/abc gives "update id=abc".
// No pattern below has more than one parameter, so the expected text does not depend on the order
// of the params.
Handler Named(std::string name) {
  return [name](Response& w, Request& r) {
    w.body = name;
    for (auto& [k, v] : r.params) w.body += " " + k + "=" + v;
  };
}

// The path goes in exactly as written, with no decoding on the way, so an escape such as %20
// reaches the router intact.
Response Serve(const Handler& h, const std::string& method, const std::string& path,
               Headers headers = {{"Host", "127.0.0.1:8080"}}) {
  Request r;
  r.method = method;
  r.target = path;
  r.path = path;
  r.headers = std::move(headers);
  Response w;
  h(w, r);
  return w;
}

TEST(Router, FixedSegmentsWinAndParametersAreRaw) {
  Router rt;
  rt.Handle("PUT", "/api/radio/configs/reorder", Named("reorder"));
  rt.Handle("PUT", "/api/radio/configs/active", Named("active"));
  rt.Handle("PUT", "/api/radio/configs/{id}", Named("update"));
  rt.Handle("DELETE", "/api/radio/configs/{id}", Named("delete"));
  rt.Handle("GET", "/api/journal/sessions/stats", Named("stats"));
  rt.Handle("DELETE", "/api/journal/sessions", Named("delete-all"));
  rt.Handle("DELETE", "/api/journal/sessions/{dirName}", Named("delete-one"));
  rt.Handle("GET", "/api/qsos/{index}", Named("get-qso"));
  rt.Handle("POST", "/api/qsos/validate", Named("validate"));
  rt.Handle("GET", "/api/settings", Named("settings"));
  // These three overlap on /api/spots/latest/list, where one pattern is fixed in the third segment
  // and the other in the fourth.
  rt.Handle("GET", "/api/spots/{band}/list", Named("band-list"));
  rt.Handle("POST", "/api/spots/{band}/list", Named("band-post"));
  rt.Handle("GET", "/api/spots/latest/{n}", Named("latest"));
  Handler h = rt.Build();

  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  // For GET /api/spots/latest/list the earlier fixed segment decides, giving "latest n=list". POST
  // has no route under latest, so it falls back to {band}; PUT fits neither and gets 405, since
  // the path exists for other methods. A parameter does not match an empty segment, hence 404 for
  // /api/qsos/, and methods are case-sensitive.
  for (const auto& c : std::vector<Case>{
           {"PUT", "/api/radio/configs/reorder", 200, "reorder"},
           {"PUT", "/api/radio/configs/active", 200, "active"},
           {"PUT", "/api/radio/configs/abc", 200, "update id=abc"},
           {"DELETE", "/api/radio/configs/reorder", 200, "delete id=reorder"},
           {"GET", "/api/journal/sessions/stats", 200, "stats"},
           {"DELETE", "/api/journal/sessions/stats", 200, "delete-one dirName=stats"},
           {"DELETE", "/api/journal/sessions", 200, "delete-all"},
           {"GET", "/api/qsos/a%20b", 200, "get-qso index=a%20b"},
           {"GET", "/api/qsos/validate", 200, "get-qso index=validate"},
           {"POST", "/api/qsos/validate", 200, "validate"},
           {"GET", "/api/spots/latest/list", 200, "latest n=list"},
           {"POST", "/api/spots/latest/list", 200, "band-post band=latest"},
           {"PUT", "/api/spots/latest/list", 405, "Method Not Allowed\n"},
           {"GET", "/api/settings/", 404, "404 page not found\n"},
           {"GET", "/api/qsos/", 404, "404 page not found\n"},
           {"GET", "/api/nothing", 404, "404 page not found\n"},
           {"PATCH", "/api/qsos/1", 405, "Method Not Allowed\n"},
           {"post", "/api/qsos/validate", 405, "Method Not Allowed\n"},
       }) {
    auto w = Serve(h, c.method, c.path);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(w.body, c.body) << c.method << " " << c.path;
  }
}

TEST(Middleware, LoopbackHostsAndOrigins) {
  struct HostCase {
    std::string host;
    bool ok;
  };
  for (const auto& c : std::vector<HostCase>{{"localhost", true},
                                             {"localhost:8080", true},
                                             {"127.0.0.1:8080", true},
                                             {"[::1]:8080", true},
                                             {"[::1]", false},
                                             {"::1", true},
                                             {"LOCALHOST", false},
                                             {"example.com", false},
                                             {"127.0.0.2:8080", false},
                                             {"", false}}) {
    EXPECT_EQ(isLoopbackHost(c.host), c.ok) << c.host;
  }
  struct OriginCase {
    std::string origin, host;
    bool ok;
  };
  for (const auto& c : std::vector<OriginCase>{
           {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
           {"http://localhost:8080", "127.0.0.1:8080", true},
           {"http://[::1]:8080/page", "localhost:8080", true},
           {"https://localhost:8081", "127.0.0.1:8080", false},
           {"http://localhost", "127.0.0.1:8080", false},
           {"http://localhost", "localhost", true},
           {"null", "127.0.0.1:8080", false},
           {"http://evil.example:8080", "127.0.0.1:8080", false},
           {"file:///etc/passwd", "127.0.0.1:8080", false},
       }) {
    EXPECT_EQ(originMatchesHost(c.origin, c.host), c.ok) << c.origin << " vs " << c.host;
  }
}

TEST(Middleware, CrashingHandlerAnswers500WithoutBodyAndKeepsNoStore) {
  Router rt;
  rt.Use(noStoreMiddleware());
  rt.Handle("GET", "/api/boom", [](Response& w, Request&) {
    // Written before the throw, so the empty body expected below proves that partial output is
    // dropped.
    w.body = "partial";
    throw std::runtime_error("boom");
  });
  Handler h = BuildRootHandler(rt.Build(), [](Response& w, Request&) { w.body = "page"; }, false);
  // Capture has to start before the request, because the exception's text is expected on stderr
  // while it is served.
  testing::internal::CaptureStderr();
  auto w = Serve(h, "GET", "/api/boom");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "");
  // The header must survive the exception, so that the error reply is not cached either.
  EXPECT_EQ(w.Get("Cache-Control"), "no-store");
  EXPECT_NE(err.find("boom"), std::string::npos);
  // The same router still serves afterwards, and other paths reach the frontend.
  EXPECT_EQ(Serve(h, "GET", "/index.html").body, "page");
  // The bare prefix counts as an API path: it gets 404 and not the frontend's page.
  EXPECT_EQ(Serve(h, "GET", "/api").status, 404);
}

}  // namespace
}  // namespace velt::app
