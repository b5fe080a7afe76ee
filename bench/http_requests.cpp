// Requests per second of a trivial GET through the whole /api middleware,
// over loopback, one keep-alive connection per benchmark thread.
#include <benchmark/benchmark.h>

#include <memory>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/web/middleware.h"
#include "app/web/request_io.h"
#include "app/web/router.h"
#include "app/web/server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace velt::app;

HttpServer* Server() {
  static HttpServer* srv = [] {
    Router api;
    api.Use(noStoreMiddleware());
    api.Use(hostOriginCheck());
    api.Handle("GET", "/api/ping", [](Response& w, Request&) { jsonResponse(w, json{{"ok", true}}); });
    for (int i = 0; i < 200; ++i) api.Handle("GET", "/api/filler/" + std::to_string(i) + "/{id}", [](Response&, Request&) {});
    auto* s = new HttpServer(BuildRootHandler(api.Build(), [](Response&, Request&) {}, false), 2, 16,
                             api.BuildBodyLimits());
    if (!s->Listen(0, 0)) std::abort();
    s->Start();
    return s;
  }();
  return srv;
}

void BM_TrivialGet(benchmark::State& state) {
  int port = Server()->Port();
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  http::request<http::empty_body> req{http::verb::get, "/api/ping", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  beast::flat_buffer buf;
  for (auto _ : state) {
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    if (res.result_int() != 200) state.SkipWithError("bad status");
    benchmark::DoNotOptimize(res.body().data());
  }
  state.SetItemsProcessed(state.iterations());
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}
BENCHMARK(BM_TrivialGet)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
