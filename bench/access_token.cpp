// What the run's token adds to one /api request: the check alone (header,
// cookie among others, refusal) and the whole in-memory /api chain of a
// trivial GET without and with it. The difference of the two chain figures
// is the cost per request.
#include <benchmark/benchmark.h>

#include "app/web/access_token.h"
#include "app/web/middleware.h"
#include "app/web/request_io.h"
#include "app/web/router.h"

namespace {

using namespace velt::app;

const AccessToken& Token() {
  static const AccessToken t = [] {
    auto g = AccessToken::Generate();
    if (!g) std::abort();
    g->SetPort(8080);
    return *g;
  }();
  return t;
}

// A browser's request: Host, Origin, a few usual headers and, by kind, the token.
Request MakeRequest(int kind) {
  Request r;
  r.method = "GET";
  r.target = r.path = "/api/ping";
  r.headers = {{"Host", "127.0.0.1:8080"},
               {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) Chrome/156.0"},
               {"Accept", "*/*"},
               {"Accept-Language", "en-US,en;q=0.9"},
               {"Referer", "http://127.0.0.1:8080/index.html"}};
  if (kind == 1) r.headers.emplace("X-Velt-Token", Token().Hex());
  if (kind == 2) r.headers.emplace("Cookie", "theme=dark; velt_token_8081=abc; " + Token().CookieName() + "=" + Token().Hex());
  return r;
}

// 0: header, 1: cookie among others, 2: no token (refused).
void BM_TokenCheck(benchmark::State& state) {
  Request r = MakeRequest(state.range(0) == 0 ? 1 : state.range(0) == 1 ? 2 : 0);
  bool want = state.range(0) != 2;
  for (auto _ : state) {
    bool ok = Token().Allows(r);
    if (ok != want) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_TokenCheck)->ArgName("header0_cookie1_none2")->DenseRange(0, 2);

// The /api chain as the program builds it (200 other routes), without (0) or
// with (1) the token check; the request carries the token in its cookie.
void BM_ApiChain(benchmark::State& state) {
  Router api;
  api.Use(noStoreMiddleware());
  api.Use(hostOriginCheck());
  if (state.range(0) == 1) api.Use(tokenCheck(Token()));
  api.SetDefaultBodyLimit(FixedBodyLimit(std::uint64_t{50} << 20));
  api.Handle("GET", "/api/ping", [](Response& w, Request&) { jsonResponse(w, json{{"ok", true}}); });
  for (int i = 0; i < 200; ++i) api.Handle("GET", "/api/filler/" + std::to_string(i) + "/{id}", [](Response&, Request&) {});
  Handler h = BuildRootHandler(api.Build(), [](Response&, Request&) {}, false);
  const Request proto = MakeRequest(2);
  for (auto _ : state) {
    Request r = proto;
    Response w;
    h(w, r);
    if (w.status != 200) state.SkipWithError("bad status");
    benchmark::DoNotOptimize(w.body.data());
  }
}
BENCHMARK(BM_ApiChain)->ArgName("withToken")->DenseRange(0, 1);

}  // namespace

BENCHMARK_MAIN();
