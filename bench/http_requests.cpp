// Requests per second of a trivial GET over loopback, 8 keep-alive connections.
//   BM_TrivialGet: through the /api middleware of a small router, one
//     connection per benchmark thread.
//   BM_TrivialGetSideBySide: the program's own server, route table and
//     middleware (GET /api/time/current with the run's token cookie) and a
//     minimal Boost.Beast server with a fixed reply, loaded in turns by the
//     same 8 client threads in one run. Reports both rates, their ratio and
//     each server's CPU time per request (the process's CPU minus the
//     clients'), so a busy machine moves both alike.
// Instructions per request: run the side-by-side case under
//   valgrind --tool=callgrind --separate-threads=yes --compress-strings=no
//            --collect-atstart=no '--toggle-collect=*scheduler::run*'
// with VELT_BENCH_SERVER=velt or =beast (only that server is loaded): only
// the servers' event loops and worker pool are counted (the clients use
// blocking calls). Sum the threads' totals and divide by the calls of
// sendmsg in them (one per reply).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/app.h"
#include "app/routes.h"
#include "app/web/middleware.h"
#include "app/web/request_io.h"
#include "app/web/router.h"
#include "app/web/server.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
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

// ---- the reference: Beast's asynchronous server example cut to a fixed reply ----

class BeastSession : public std::enable_shared_from_this<BeastSession> {
 public:
  explicit BeastSession(tcp::socket s) : stream_(std::move(s)) {}
  void Run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

 private:
  void Read() {
    req_ = {};
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buf_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->Reply();
    });
  }
  void Reply() {
    res_ = {};
    res_.version(req_.version());
    res_.result(http::status::ok);
    res_.set(http::field::server, "Boost.Beast");
    res_.set(http::field::content_type, "application/json");
    res_.keep_alive(req_.keep_alive());
    res_.body() = "{\"time\":\"12:00:00\"}\n";
    res_.prepare_payload();
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->res_.keep_alive()) return self->Close();
      self->Read();
    });
  }
  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  http::request<http::string_body> req_;
  http::response<http::string_body> res_;
};

class BeastServer {
 public:
  explicit BeastServer(int threads) : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~BeastServer() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Accept() {
    acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true), ec);
      std::make_shared<BeastSession>(std::move(s))->Run();
      Accept();
    });
  }

  net::io_context ioc_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// ---- the program's server as main() starts it ----

struct VeltServer {
  fs::path dir;
  std::unique_ptr<App> app;
  OneShot shutdown;
  std::shared_ptr<AccessToken> token;
  std::unique_ptr<HttpServer> srv;
  int port = 0;

  VeltServer() {
    dir = fs::temp_directory_path() / ("velt-bench-http-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("VELTLOGGER_DATA_DIR", (dir / "data").c_str(), 1);
    app = NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    token = std::make_shared<AccessToken>(*AccessToken::Generate());
    RootRoutes routes = BuildRouter(RouteContextOf(*app, shutdown), *token);
    srv = std::make_unique<HttpServer>(routes.handler, 2, 32, routes.bodyLimit);
    port = *srv->Listen(0, 0);
    token->SetPort(port);
    srv->Start();
  }
  ~VeltServer() {
    srv.reset();
    app.reset();
    fs::remove_all(dir);
  }
};

// What a window's fetch sends, the same to both servers (Beast reads and
// ignores the cookie).
http::request<http::empty_body> WindowRequest(int port, const std::string& cookie) {
  http::request<http::empty_body> req{http::verb::get, "/api/time/current", 11};
  const std::string origin = "127.0.0.1:" + std::to_string(port);
  req.set(http::field::host, origin);
  req.set(http::field::connection, "keep-alive");
  req.set(http::field::user_agent,
          "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36");
  req.set(http::field::accept, "*/*");
  req.set(http::field::referer, "http://" + origin + "/");
  req.set(http::field::accept_encoding, "gzip, deflate, br");
  req.set(http::field::accept_language, "en-GB,en;q=0.9");
  req.set(http::field::cookie, cookie);
  return req;
}

double ThreadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ProcessCPU() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_TrivialGetSideBySide(benchmark::State& state) {
  constexpr int kClients = 8;
  constexpr int kPerSlice = 250;  // requests per connection in one turn
  const char* only = std::getenv("VELT_BENCH_SERVER");
  const bool runBeast = !only || std::string_view(only) == "beast";
  const bool runVelt = !only || std::string_view(only) == "velt";

  BeastServer beastSrv(2);  // as many I/O threads as the program's server
  VeltServer velt;
  const std::string cookie = velt.token->CookieName() + "=" + velt.token->Hex();

  // Each client thread holds one connection to each server; the main thread
  // opens a turn (which server), the clients run it, and all meet again.
  std::atomic<int> turn{0};  // 0 Beast, 1 the program, -1 stop
  std::atomic<bool> failed{false};
  std::atomic<long long> clientNanos{0};
  std::barrier start(kClients + 1), done(kClients + 1);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      net::io_context ioc;
      beast::tcp_stream conns[2] = {beast::tcp_stream(ioc), beast::tcp_stream(ioc)};
      const int ports[2] = {beastSrv.Port(), velt.port};
      http::request<http::empty_body> reqs[2] = {WindowRequest(ports[0], cookie), WindowRequest(ports[1], cookie)};
      beast::flat_buffer bufs[2];
      for (int s = 0; s < 2; ++s) {
        conns[s].connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(ports[s])));
        conns[s].socket().set_option(tcp::no_delay(true));
      }
      for (;;) {
        start.arrive_and_wait();
        const int s = turn.load();
        if (s < 0) break;
        const double cpu0 = ThreadCPU();
        try {
          for (int n = 0; n < kPerSlice; ++n) {
            http::write(conns[s], reqs[s]);
            http::response<http::string_body> res;
            http::read(conns[s], bufs[s], res);
            if (res.result_int() != 200) failed = true;
          }
        } catch (const std::exception&) {
          failed = true;
        }
        clientNanos += static_cast<long long>((ThreadCPU() - cpu0) * 1e9);
        done.arrive_and_wait();
      }
    });
  }

  double wall[2] = {0, 0}, serverCPU[2] = {0, 0};
  long long requests[2] = {0, 0};
  auto runTurn = [&](int s) {
    turn = s;
    clientNanos = 0;
    const double cpu0 = ProcessCPU();
    const auto t0 = std::chrono::steady_clock::now();
    start.arrive_and_wait();
    done.arrive_and_wait();
    wall[s] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    serverCPU[s] += ProcessCPU() - cpu0 - static_cast<double>(clientNanos.load()) * 1e-9;
    requests[s] += kClients * kPerSlice;
  };
  int round = 0;
  for (auto _ : state) {
    // Turns alternate which server goes first, so neither always follows the other.
    const int first = round++ % 2;
    for (int s : {first, 1 - first}) {
      if (s == 0 ? runBeast : runVelt) runTurn(s);
    }
  }
  turn = -1;
  start.arrive_and_wait();
  for (auto& t : clients) t.join();
  if (failed) state.SkipWithError("a request failed");

  auto rate = [&](int s) { return wall[s] > 0 ? static_cast<double>(requests[s]) / wall[s] : 0.0; };
  auto cpuUs = [&](int s) { return requests[s] > 0 ? serverCPU[s] / static_cast<double>(requests[s]) * 1e6 : 0.0; };
  state.counters["beastPerSec"] = rate(0);
  state.counters["veltPerSec"] = rate(1);
  state.counters["ratio"] = rate(0) > 0 ? rate(1) / rate(0) : 0.0;
  state.counters["beastCpuUs"] = cpuUs(0);
  state.counters["veltCpuUs"] = cpuUs(1);
}
BENCHMARK(BM_TrivialGetSideBySide)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
