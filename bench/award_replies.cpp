// The large replies of a member's own log through the real server on 127.0.0.1, as a window
// asks for them: the club set-up (the operator's callsign and member number, the 30,000-member
// roster, a 200,000-QSO log whose most frequent calls are members, opened from its ADIF file
// through the load route), the KOF and DX statuses and a page of 200 rows. The resident memory
// with the log open and the award views used once (the KOF status and the progress panel),
// against the file's size, and over 20 KOF requests is measured first, before any other
// request has grown the process.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "adif/writer.h"
#include "app/app.h"
#include "app/routes.h"
#include "app/web/server.h"
#include "award_data.h"
#include "util/memory.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;
using namespace velt;

constexpr int kMembers = 30000;
constexpr int kQSOs = 200000;

double ResidentMB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

// The award workload's log carries only what the awards count. A member's log as the program
// writes it also has the contact's name, town, country, grid and a comment, the station's own
// call and grid and the QSL state: about 500 bytes of ADIF a
// QSO, as in the program's own layout. What the awards count is left as generated.
void FillAsLogged(std::vector<model::QSO>& log, const std::string& operatorCall) {
  static constexpr std::array<const char*, 12> kNames = {"Jürgen", "José", "Søren", "Łukasz", "François", "Zoë",
                                                         "Bob",    "Alice", "Tom",  "Hiroshi", "Michał",  "Renée"};
  static constexpr std::array<const char*, 10> kTowns = {"Köln",  "São Paulo", "Malmö",   "Zürich",  "Kraków",
                                                         "Boston", "Toronto",  "Montréal", "Sapporo", "Reykjavík"};
  static constexpr std::array<const char*, 6> kComments = {
      "Nice straight key, tnx fer QSO es 73", "Bug fist very smooth, cu agn", "QSB deep but solid copy here",
      "Sideswiper, nice rhythm, wx sunny",    "Weak but readable, wire dipole", "Ragchew about old keys and rigs"};
  static constexpr std::array<const char*, 5> kCountries = {"United States of America", "Canada", "England",
                                                            "Federal Republic of Germany", "Japan"};
  bench::detail::Rand r(99);
  auto grid = [&] {
    std::string g;
    for (char base : {'A', 'A'}) g += static_cast<char>(base + r.below(18));
    for (int i = 0; i < 2; ++i) g += static_cast<char>('0' + r.below(10));
    for (int i = 0; i < 2; ++i) g += static_cast<char>('a' + r.below(24));
    return g;
  };
  for (model::QSO& q : log) {
    if (q.Name.empty()) q.Name = r.pick(kNames);
    q.QTH = r.pick(kTowns);
    q.Comment = r.pick(kComments);
    q.Country = r.pick(kCountries);
    q.Grid = grid();
    q.MyGrid = "FN31pr";
    q.Operator = q.StationCallsign = operatorCall;
    q.QSLSent = r.chance(250) ? "Y" : "N";
  }
}

struct Club {
  fs::path dir;
  std::unique_ptr<app::App> app;
  std::string member;
  std::string logPath;  // the club log's ADIF file
  double openedMB = 0;  // resident memory once the log was opened
  app::OneShot shutdown;
  std::unique_ptr<app::AccessToken> token;
  app::Handler root;  // the router with its middleware, as the server runs it
  std::unique_ptr<app::HttpServer> server;

  Club() {
    dir = fs::temp_directory_path() / ("velt-bench-replies-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("VELTLOGGER_DATA_DIR", (dir / "data").c_str(), 1);
    app = app::NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    logPath = (dir / "club.adi").string();
    {
      auto w = bench::GenerateAwardWorkload(27, kMembers, kQSOs);
      auto db = std::make_shared<const membership::MemberDB>(std::move(w.roster));
      member = db->LookupCall(w.operatorCall)->VELTNr;
      app->roster.SetMemberDB(db);
      (void)app->settings.UpdateConfig([&](config::Config& c) -> std::expected<void, std::string> {
        c.myCallsign = w.operatorCall;
        return {};
      });
      model::LogFile file;
      if (::getenv("VELT_BENCH_SPARSE_LOG") == nullptr) FillAsLogged(w.log, w.operatorCall);
      file.QSOs = std::move(w.log);
      adif::StringSink sink;
      if (!adif::WriteADIF(sink, file)) std::abort();
      std::ofstream(logPath, std::ios::binary) << sink.text;
    }
    // The generator's memory is not the program's: a program opening the log never held it.
    util::ReturnFreeMemory();
    token = std::make_unique<app::AccessToken>(std::string(64, 'a'));
    // The program's own router and server, with its numbers of threads.
    app::RootRoutes routes = app::BuildRouter(app::RouteContextOf(*app, shutdown), *token);
    root = routes.handler;
    server = std::make_unique<app::HttpServer>(routes.handler, 2, 32, routes.bodyLimit);
    if (!server->Listen(0, 0)) std::abort();
    server->Start();
    // The log opened as the main window opens it.
    app::Request r;
    r.method = "POST";
    r.path = r.target = "/api/files/load";
    r.headers["Host"] = "127.0.0.1:" + std::to_string(server->Port());
    r.headers["X-Velt-Token"] = token->Hex();
    r.headers["Content-Type"] = "application/json";
    r.remoteAddr = "127.0.0.1:40000";
    const std::string body = nlohmann::json{{"path", logPath}}.dump();
    r.bodyReader = [&](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
    app::Response res;
    root(res, r);
    if (res.status != 200 || res.body.find("\"success\":true") == std::string::npos) std::abort();
    openedMB = ResidentMB();
  }
  ~Club() {
    server.reset();
    app.reset();
    fs::remove_all(dir);
  }
};

Club& C() {
  static Club c;
  return c;
}

// One keep-alive connection per benchmark, keeping no reply body.
class Client {
  static constexpr std::size_t kReadBuffer = 64 * 1024;

 public:
  Client() : stream_(ioc_) {
    stream_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(C().server->Port())));
    stream_.socket().set_option(tcp::no_delay(true));  // as a browser does
    // Beast reads no more than the buffer's free capacity (at least 512 bytes) at a time: a
    // browser reads a reply in large pieces, not in one system call per 512 bytes.
    buf_.reserve(kReadBuffer);
  }
  // The size of a 200 reply's body, read and dropped a piece at a time; 0 on any other. A
  // window holds the reply in its own process: kept here, a reply of tens of MB would count
  // in the resident memory measured as the program's.
  std::size_t Drain(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(C().server->Port()));
    req.set("X-Velt-Token", C().token->Hex());
    http::write(stream_, req);
    http::response_parser<http::buffer_body> res;
    res.body_limit(boost::none);
    http::read_header(stream_, buf_, res);
    std::array<char, kReadBuffer> piece;
    std::size_t size = 0;
    while (!res.is_done()) {
      res.get().body().data = piece.data();
      res.get().body().size = piece.size();
      beast::error_code ec;
      http::read(stream_, buf_, res, ec);
      if (ec && ec != http::error::need_buffer) return 0;
      size += piece.size() - res.get().body().size;
    }
    return res.get().result_int() == 200 ? size : 0;
  }

 private:
  net::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
};

// The club log opened from its file through the load route, then the award views used once: the
// KOF status and the progress panel the statistics send. Resident memory then, against the
// file's size (target: 3x), and after the twentieth KOF status (target: within 1.1x).
void BM_KOFResidentOver20Requests(benchmark::State& state) {
  Client c;
  for (auto _ : state) {
    const double opened = C().openedMB;
    if (c.Drain("/api/awards/log-info") == 0) state.SkipWithError("log info failed");
    if (c.Drain("/api/awards/kof?velt=" + C().member) == 0) state.SkipWithError("KOF failed");
    C().app->stats.broadcastMetrics();
    // A small request after a large reply: the connection reads it once it is done with the reply.
    (void)c.Drain("/api/awards/log-info");
    const double first = ResidentMB();
    const double fileMB = static_cast<double>(fs::file_size(C().logPath)) / 1e6;
    state.counters["file_MB"] = fileMB;
    state.counters["rss_open_MB"] = opened;
    state.counters["x_file_open"] = opened / fileMB;
    state.counters["x_file_first"] = first / fileMB;
    for (int i = 1; i < 20; ++i) benchmark::DoNotOptimize(c.Drain("/api/awards/kof?velt=" + C().member));
    (void)c.Drain("/api/awards/log-info");
    const double last = ResidentMB();
    state.counters["rss_first_MB"] = first;
    state.counters["rss_20th_MB"] = last;
    state.counters["ratio"] = last / first;
  }
}
BENCHMARK(BM_KOFResidentOver20Requests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

template <class Target>
void Replies(benchmark::State& state, Target target) {
  Client c;
  std::size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    bytes = c.Drain(target(i++));
    if (bytes == 0) state.SkipWithError("request failed");
  }
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["resident_MB"] = ResidentMB();
}

// Target: 300 ms.
void BM_KOFStatusReply(benchmark::State& state) {
  Replies(state, [](int) { return "/api/awards/kof?velt=" + C().member; });
}
BENCHMARK(BM_KOFStatusReply)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);

// Target: 300 ms.
void BM_DXStatusReply(benchmark::State& state) {
  Replies(state, [](int) { return "/api/awards/dx?velt=" + C().member + "&dxcc=291"; });
}
BENCHMARK(BM_DXStatusReply)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(3);

// Pages spread over the log, as a window scrolls. Target: 1 ms.
void BM_Page200Reply(benchmark::State& state) {
  Replies(state, [](int i) { return "/api/log/qsos/page?offset=" + std::to_string((i * 20011) % (kQSOs - 200)) + "&limit=200"; });
}
BENCHMARK(BM_Page200Reply)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// The same pages through the router and its middleware on the calling thread: the route's own
// cost without the network and the server's threads.
void BM_Page200Route(benchmark::State& state) {
  int i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    app::Request r;
    r.method = "GET";
    r.path = "/api/log/qsos/page";
    r.rawQuery = "offset=" + std::to_string((i++ * 20011) % (kQSOs - 200)) + "&limit=200";
    r.target = r.path + "?" + r.rawQuery;
    r.headers["Host"] = "127.0.0.1:" + std::to_string(C().server->Port());
    r.headers["X-Velt-Token"] = C().token->Hex();
    r.remoteAddr = "127.0.0.1:40000";
    app::Response w;
    C().root(w, r);
    if (w.status != 200) state.SkipWithError("request failed");
    bytes = w.body.size();
  }
  state.counters["reply_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_Page200Route)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  util::BoundAllocatorArenas();  // as the program does at start-up
  C();  // the set-up, outside every timing
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
