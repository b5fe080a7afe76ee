// Requests per second of a trivial GET over loopback, 8 keep-alive connections.
//   BM_TrivialGet: through the /api middleware of a small router, one
//     connection per benchmark thread.
//   BM_TrivialGetSideBySide: the program's own server, route table and
//     middleware (GET /api/time/current with the run's token cookie) and a
//     minimal Boost.Beast server with a fixed reply, loaded in turns by the
//     same clients in one run. Reports both rates, their ratio, each server's
//     CPU time per request (the process's CPU minus the clients'), so a busy
//     machine moves both alike, and the clients' CPU time per request.
// The clients load a server as wrk -t4 -c8 does: four threads, each with two
// connections in flight, the request's bytes made once and a reply read only
// as far as its status, the end of its head and its Content-Length; a turn
// runs for a set time. Clients that each waited on one connection for their
// own reply, in turns of a set number of requests that ended with the slowest
// of them, held the Beast server to about two thirds of what wrk gets from it,
// and the ratio went towards 1. Most of what the clients still spend is the
// kernel's work for the loopback connection.
// For an outside client: VELT_BENCH_SERVE=1 starts both servers only, prints
// their addresses and the cookie, and serves until standard input ends, e.g.
//   wrk -t4 -c8 -d10s -H 'Cookie: <cookie>' <address>
// Instructions per request: run the side-by-side case under
//   valgrind --tool=callgrind --separate-threads=yes --compress-strings=no
//            --collect-atstart=no '--toggle-collect=*scheduler::run*'
// with VELT_BENCH_SERVER=velt or =beast (only that server is loaded): only
// the servers' event loops and worker pool are counted (the clients use
// plain system calls). Sum the threads' totals and divide by the calls of
// sendmsg in them (one per reply).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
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

// One keep-alive connection of a client, as cheap as wrk's: the request is
// sent as ready-made bytes, and the reply is read up to the end of its body.
class LoopbackClient {
 public:
  LoopbackClient() = default;
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Connect(int port, std::string request) {
    request_ = std::move(request);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
    const int one = 1;
    return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
  }
  int Fd() const { return fd_; }

  // Sends the request (a few hundred bytes: the socket takes them at once).
  bool Send() {
    have_ = headEnd_ = total_ = 0;
    return ::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request_.size());
  }

  // Reads what has come of the reply: its status once it is whole, kMore while
  // more is to come, 0 when the connection failed.
  static constexpr int kMore = -1;
  int Receive(bool wait) {
    for (;;) {
      if (have_ == sizeof buf_) return 0;  // a head this long is not a trivial reply
      const ssize_t n = ::recv(fd_, buf_ + have_, sizeof buf_ - have_, wait ? 0 : MSG_DONTWAIT);
      if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return kMore;
      if (n <= 0) return 0;
      have_ += static_cast<std::size_t>(n);
      if (headEnd_ == 0) {
        const std::string_view seen(buf_, have_);
        const auto end = seen.find("\r\n\r\n");
        if (end == std::string_view::npos) continue;
        headEnd_ = end + 4;
        total_ = headEnd_ + ContentLength(seen.substr(0, headEnd_));
      }
      if (have_ >= total_) break;
    }
    // "HTTP/1.1 200 OK": the status is the three digits after the first blank.
    return (buf_[9] - '0') * 100 + (buf_[10] - '0') * 10 + (buf_[11] - '0');
  }

  // One request and its reply, waiting for it; the reply's status, or 0.
  int RoundTrip() { return Send() ? Receive(true) : 0; }

 private:
  static std::size_t ContentLength(std::string_view head) {
    static constexpr std::string_view kName = "\r\ncontent-length:";
    for (std::size_t i = 0; i + kName.size() <= head.size(); ++i) {
      if (!std::equal(kName.begin(), kName.end(), head.begin() + static_cast<std::ptrdiff_t>(i),
                      [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
        continue;
      std::size_t v = 0;
      for (std::size_t j = i + kName.size(); j < head.size(); ++j) {
        if (head[j] == ' ') continue;
        if (head[j] < '0' || head[j] > '9') break;
        v = v * 10 + static_cast<std::size_t>(head[j] - '0');
      }
      return v;
    }
    return 0;
  }

  int fd_ = -1;
  std::string request_;
  std::size_t have_ = 0, headEnd_ = 0, total_ = 0;
  char buf_[16384];
};

// Keeps a request in flight on each of the connections, as one thread of wrk
// does, until `stop` is set; then waits for the replies still on their way.
// The replies that came before the stop (answered), all of them (served), or
// nothing when a request failed.
struct Served {
  long long answered = 0, served = 0;
};
std::optional<Served> RunConnections(std::span<LoopbackClient*> conns, const std::atomic<bool>& stop) {
  std::vector<pollfd> fds;
  for (auto* c : conns) {
    if (!c->Send()) return std::nullopt;
    fds.push_back({c->Fd(), POLLIN, 0});
  }
  Served n;
  std::size_t busy = conns.size();
  while (busy > 0) {
    if (::poll(fds.data(), fds.size(), 30000) <= 0) return std::nullopt;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const int status = conns[i]->Receive(false);
      if (status == LoopbackClient::kMore) continue;
      if (status != 200) return std::nullopt;
      ++n.served;
      if (!stop.load(std::memory_order_relaxed)) {
        ++n.answered;
        if (!conns[i]->Send()) return std::nullopt;
      } else {
        fds[i].fd = -1;  // nothing more on this connection in this turn
        --busy;
      }
    }
  }
  return n;
}

template <class Message>
std::string Wire(const Message& m) {
  std::ostringstream os;
  os << m;
  return os.str();
}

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
  http::request<http::empty_body> req{http::verb::get, "/api/ping", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  LoopbackClient client;
  if (!client.Connect(port, Wire(req))) {
    state.SkipWithError("cannot connect");
    return;
  }
  for (auto _ : state) {
    if (client.RoundTrip() != 200) {
      state.SkipWithError("bad status");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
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
  // As wrk -t4 -c8 loads a server: four threads, each with two connections in flight.
  constexpr int kClients = 4;
  constexpr int kConnections = 2;  // per client thread and server
  // A turn runs for a set time, as wrk does, rather than for a set number of
  // requests: then no turn waits for its slowest client at the end, which on a
  // busy machine costs the faster server more.
  constexpr auto kTurn = std::chrono::milliseconds(250);
  const char* only = std::getenv("VELT_BENCH_SERVER");
  const bool runBeast = !only || std::string_view(only) == "beast";
  const bool runVelt = !only || std::string_view(only) == "velt";

  BeastServer beastSrv(2);  // as many I/O threads as the program's server
  VeltServer velt;
  const std::string cookie = velt.token->CookieName() + "=" + velt.token->Hex();

  // Each client thread holds its connections to each server; the main thread
  // opens a turn (which server), the clients run it, and all meet again.
  std::atomic<int> turn{0};  // 0 Beast, 1 the program, -1 stop
  std::atomic<bool> failed{false}, stop{false};
  std::atomic<long long> clientNanos{0}, answered{0}, served{0};
  std::barrier start(kClients + 1), done(kClients + 1);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      LoopbackClient conns[2][kConnections];
      LoopbackClient* of[2][kConnections];
      const int ports[2] = {beastSrv.Port(), velt.port};
      for (int s = 0; s < 2; ++s) {
        for (int c = 0; c < kConnections; ++c) {
          if (!conns[s][c].Connect(ports[s], Wire(WindowRequest(ports[s], cookie)))) failed = true;
          of[s][c] = &conns[s][c];
        }
      }
      for (;;) {
        start.arrive_and_wait();
        const int s = turn.load();
        if (s < 0) break;
        const double cpu0 = ThreadCPU();
        if (!failed) {
          if (auto n = RunConnections(of[s], stop)) {
            answered += n->answered;
            served += n->served;
          } else {
            failed = true;
          }
        }
        clientNanos += static_cast<long long>((ThreadCPU() - cpu0) * 1e9);
        done.arrive_and_wait();
      }
    });
  }

  double wall[2] = {0, 0}, serverCPU[2] = {0, 0}, clientCPU = 0;
  long long requests[2] = {0, 0}, servedAll[2] = {0, 0};
  auto runTurn = [&](int s) {
    turn = s;
    stop = false;
    clientNanos = answered = served = 0;
    const double cpu0 = ProcessCPU();
    const auto t0 = std::chrono::steady_clock::now();
    start.arrive_and_wait();
    std::this_thread::sleep_for(kTurn);
    stop = true;
    wall[s] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done.arrive_and_wait();
    serverCPU[s] += ProcessCPU() - cpu0 - static_cast<double>(clientNanos.load()) * 1e-9;
    clientCPU += static_cast<double>(clientNanos.load()) * 1e-9;
    requests[s] += answered.load();
    servedAll[s] += served.load();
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
  auto cpuUs = [&](int s) { return servedAll[s] > 0 ? serverCPU[s] / static_cast<double>(servedAll[s]) * 1e6 : 0.0; };
  state.counters["beastPerSec"] = rate(0);
  state.counters["veltPerSec"] = rate(1);
  state.counters["ratio"] = rate(0) > 0 ? rate(1) / rate(0) : 0.0;
  state.counters["beastCpuUs"] = cpuUs(0);
  state.counters["veltCpuUs"] = cpuUs(1);
  const long long all = servedAll[0] + servedAll[1];
  state.counters["clientCpuUs"] = all > 0 ? clientCPU / static_cast<double>(all) * 1e6 : 0.0;
}
BENCHMARK(BM_TrivialGetSideBySide)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(4.0);

// Both servers for an outside client (VELT_BENCH_SERVE=1), until standard input ends.
int Serve() {
  BeastServer beastSrv(2);
  VeltServer velt;
  std::cout << "beast http://127.0.0.1:" << beastSrv.Port() << "/api/time/current\n"
            << "velt http://127.0.0.1:" << velt.port << "/api/time/current\n"
            << "cookie " << velt.token->CookieName() << "=" << velt.token->Hex() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("VELT_BENCH_SERVE")) return Serve();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
