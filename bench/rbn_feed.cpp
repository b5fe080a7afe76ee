// The RBN feed of the running program under load. A telnet stand-in in this process logs the
// App in and streams generated "DX de" lines (30,000-member roster, 16 default goals, an empty
// log, so every member is needed) at 63, 300 and 1,000 lines a second to the real spots
// component, which hands them to the spot processor, the needed-for flags and the hub. Thirty
// skimmer windows sit on the hub, each drained by its own thread as a websocket writer would.
// Reported per rate: windows dropped, p50/p99/max line-to-"rbn-raw" and line-to-"rbn-spot"
// latency (the 100 ms raw coalescer included; gathering window off), CPU of the process and
// RSS at the start and end of the run.
// Then, with the feed connected: refreshSkimmerFromMemory at 10k, 50k and 100k QSOs, and the
// number of full recomputations that 20 QSO adds spread over 2 s cause, with the time each add
// takes while a recomputation runs.
//
// With "spots-only" after the seconds, the program's other background tasks (statistics and
// award panel rounds after each change, saves, sprints) are not started, so the adds wait only
// for the spots' own work.
// With "hung-lookups", the callsign services (the sked page's per-call grid look-up among them)
// accept and never answer instead of refusing at once: every spotted member without a known grid
// asks for one, and the spots must not wait for it. "threads" is the process's thread count at
// the end of each rate.
//
// Usage: bench_rbn_feed [seconds per rate, default 60] [spots-only] [hung-lookups]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/areas.h"
#include "app/logfiles/log_files.h"
#include "app/spots/award_log_view.h"
#include "app/spots/spots_component.h"
#include "dxde_corpus.h"
#include "log_generator.h"
#include "membership/member_db.h"
#include "skimmer/spot.h"
#include "stubs/black_hole.h"
#include "thread_count.h"

namespace {

namespace fs = std::filesystem;
using namespace velt;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

std::int64_t NowNs() { return Clock::now().time_since_epoch().count(); }

long RSSKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

double CPUSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The RBN side: one listener on 127.0.0.1, a login prompt, the callsign, a line with ">".
class TelnetFeed {
 public:
  TelnetFeed() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 4) != 0) std::abort();
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    th_ = std::thread([this] {
      int fd = ::accept(listen_, nullptr, nullptr);
      Write(fd, "Please enter your call: ");
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') {
      }
      Write(fd, "\r\nHello, welcome to the RBN >\r\n");
      std::lock_guard lk(mu_);
      fd_ = fd;
      cv_.notify_all();
    });
  }
  ~TelnetFeed() {
    th_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_);
  }
  int Port() const { return port_; }
  int WaitLoggedIn() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return fd_ >= 0; });
    return fd_;
  }
  static void Write(int fd, std::string_view s) {
    while (!s.empty()) {
      auto n = ::write(fd, s.data(), s.size());
      if (n <= 0) return;
      s.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int listen_ = -1, port_ = 0, fd_ = -1;
  std::thread th_;
  std::mutex mu_;
  std::condition_variable cv_;
};

// The lines of one run with their send times; the first window looks its receipts up here.
struct Run {
  std::vector<std::string> lines;
  std::vector<std::atomic<std::int64_t>> sentNs;
  // A text may be sent more than once: its indices in order, and a receipt belongs to the
  // latest one sent before it.
  std::unordered_map<std::string, std::vector<size_t>> byLine;  // line -> indices
  std::unordered_map<std::string, std::vector<size_t>> bySpot;  // "CALL|14.0500" -> indices
  explicit Run(std::vector<std::string> l) : lines(std::move(l)), sentNs(lines.size()) {
    for (size_t i = 0; i < lines.size(); ++i) {
      byLine[lines[i]].push_back(i);
      if (auto s = skimmer::ParseSpot(lines[i]))
        bySpot[s->CallSign + "|" + fmt::format("{:.4f}", s->FrequencyKHz / 1000.0)].push_back(i);
    }
  }
  // Milliseconds from the latest send of the key to now; none when it was not sent yet.
  static std::optional<double> Since(const std::unordered_map<std::string, std::vector<size_t>>& m,
                                     const std::vector<std::atomic<std::int64_t>>& sent, const std::string& key,
                                     std::int64_t now) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    for (auto i = it->second.rbegin(); i != it->second.rend(); ++i) {
      const std::int64_t t = sent[*i].load();
      if (t != 0 && t <= now) return (now - t) / 1e6;
    }
    return std::nullopt;
  }
};

// A skimmer window: a writer thread drains its queue; the first one measures.
class Window {
 public:
  Window(app::WSHub& hub, int n, bool measure) : hub_(hub), measure_(measure), c_(std::make_shared<app::WSClient>()) {
    c_->id = fmt::format("skimmer-{}", n);
    c_->windowType = "skimmer";  // thirty of them: the type is set before registration
    c_->send.SetNotify([this] {
      std::lock_guard lk(mu_);
      ++wake_;
      cv_.notify_one();
    });
    hub.Register(c_);
    th_ = std::thread([this] { Loop(); });
  }
  ~Window() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
      cv_.notify_one();
    }
    th_.join();
    hub_.Unregister(c_);
  }
  void Measure(Run* r) {
    std::lock_guard lk(mu_);
    run_ = r;
    raw_.clear();
    spot_.clear();
  }
  bool Dropped() const { return dropped_.load(); }
  std::vector<double> Raw() {
    std::lock_guard lk(mu_);
    return raw_;
  }
  std::vector<double> Spot() {
    std::lock_guard lk(mu_);
    return spot_;
  }

 private:
  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || wake_ > 0; });
      if (stop_) return;
      wake_ = 0;
      lk.unlock();
      bool closed = false;
      while (auto m = c_->send.Pop(closed)) {
        if (measure_) Note(**m);
      }
      if (closed) dropped_ = true;
      lk.lock();
    }
  }
  void Note(const std::string& text) {
    const std::int64_t now = NowNs();
    std::lock_guard lk(mu_);
    if (!run_) return;
    auto j = json::parse(text);
    if (j["type"] == "rbn-raw") {
      for (auto& l : j["data"]) {
        if (auto ms = Run::Since(run_->byLine, run_->sentNs, l.get<std::string>(), now)) raw_.push_back(*ms);
      }
    } else if (j["type"] == "rbn-spot") {
      const std::string key = j["data"]["callsign"].get<std::string>() + "|" + j["data"]["freq"].get<std::string>();
      if (auto ms = Run::Since(run_->bySpot, run_->sentNs, key, now)) spot_.push_back(*ms);
    }
  }

  app::WSHub& hub_;
  const bool measure_;
  std::shared_ptr<app::WSClient> c_;
  std::thread th_;
  std::mutex mu_;
  std::condition_variable cv_;
  int wake_ = 0;
  bool stop_ = false;
  std::atomic<bool> dropped_{false};
  Run* run_ = nullptr;
  std::vector<double> raw_, spot_;
};

double Pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  bool spotsOnly = false, hungLookups = false;
  for (int i = 2; i < argc; ++i) {
    spotsOnly |= std::string_view(argv[i]) == "spots-only";
    hungLookups |= std::string_view(argv[i]) == "hung-lookups";
  }
  std::string t = (fs::temp_directory_path() / "velt-bench-rbn-XXXXXX").string();
  const fs::path dir(::mkdtemp(t.data()));
  ::setenv("VELTLOGGER_DATA_DIR", (dir / "data").c_str(), 1);
  // The callsign services are a closed port here (a look-up fails at once), or a service that
  // never answers.
  std::optional<velt::testing::BlackHole> hole;
  if (hungLookups) hole.emplace();
  for (const char* v : {"VELTLOGGER_QRZ_URL", "VELTLOGGER_CALLOOK_URL", "VELTLOGGER_SKED_URL"})
    ::setenv(v, hole ? hole->Base().c_str() : "https://127.0.0.1:9", 1);
  auto app = app::NewApp();
  app->journal.journalDir = (dir / "journal").string();

  const auto calls = bench::MemberCalls(30000, 7);
  std::string roster;
  for (size_t i = 0; i < calls.size(); ++i)
    roster += fmt::format("{0}|{1}|Op||WA||{0}|291|2015-01-01|||||||\n", i + 1, calls[i]);
  auto db = membership::ParseRoster(roster);
  if (!db) return 1;
  app->roster.SetMemberDB(std::make_shared<const membership::MemberDB>(std::move(*db)));
  (void)app->settings.UpdateConfig([&](config::Config& c) -> std::expected<void, std::string> {
    c.myCallsign = calls[0];
    c.myGridsquare = "FN42";
    c.skimmerConfig.spotWindow.enabled = false;
    c.skimmerConfig.sked.enabled = false;
    c.rbnSpotterListURL = "https://127.0.0.1:9/api/spotters.php";  // discovery fails: every skimmer counts
    return {};
  });

  TelnetFeed feed;
  app::SpotsOptions o;
  o.rbn.host = "127.0.0.1";
  o.rbn.port = static_cast<std::uint16_t>(feed.Port());
  o.rbn.resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  auto& spots = app::InstallSpotsComponent(*app, o);
  app->WireLogChanges();
  app::OneShot shutdown;
  if (spotsOnly) {
    app->tasks.Go("skimmer-refresh", [&](std::stop_token st) { app->spotRefresh.Run(st); });
    app::StartSpotsTasks(*app->spots, shutdown, true);
  } else {
    app->StartTasks(shutdown, true);  // the coalescers find the component itself
  }

  std::vector<std::unique_ptr<Window>> windows;
  for (int i = 0; i < 30; ++i) windows.push_back(std::make_unique<Window>(app->web.wsHub, i, i == 0));
  if (auto r = spots.feed().ConnectRBN(); !r) {
    std::fprintf(stderr, "connect: %s\n", r.error().c_str());
    return 1;
  }
  const int fd = feed.WaitLoggedIn();

  std::printf("RBN replay to 30 skimmer windows, %d s per rate%s\n", seconds,
              hungLookups ? ", callsign services that never answer" : "");
  std::printf("%8s %8s %8s %10s %10s %10s %10s %10s %10s %9s %9s %9s %8s\n", "lines/s", "sent", "dropped", "raw p50",
              "raw p99", "raw max", "spot p50", "spot p99", "spot max", "spots", "CPU %", "RSS MiB", "threads");
  std::uint64_t seed = 100;
  for (int rate : {63, 300, 1000}) {
    Run run(bench::GenerateDXDeLines(static_cast<size_t>(rate) * seconds, seed++, calls));
    windows[0]->Measure(&run);
    const long rss0 = RSSKiB();
    const double cpu0 = CPUSeconds();
    const auto t0 = Clock::now();
    for (size_t i = 0; i < run.lines.size(); ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::nanoseconds(static_cast<std::int64_t>(i * 1e9 / rate)));
      run.sentNs[i].store(NowNs());
      TelnetFeed::Write(fd, run.lines[i] + "\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last batch
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = (CPUSeconds() - cpu0) / wall * 100;
    int dropped = 0;
    for (auto& w : windows) dropped += w->Dropped();
    auto raw = windows[0]->Raw();
    auto sp = windows[0]->Spot();
    windows[0]->Measure(nullptr);
    std::printf("%8d %8zu %8d %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %9zu %9.1f %4ld->%ld %8d\n", rate,
                run.lines.size(), dropped, Pct(raw, 0.5), Pct(raw, 0.99), Pct(raw, 1.0), Pct(sp, 0.5), Pct(sp, 0.99),
                Pct(sp, 1.0), sp.size(), cpu, rss0 / 1024, RSSKiB() / 1024, velt::testing::CountThreads());
    std::fflush(stdout);
  }

  // The award state recomputed from logs of growing size, with the feed connected.
  std::printf("\nrefreshSkimmerFromMemory (median of 3)\n");
  for (int qsos : {10'000, 50'000, 100'000}) {
    const std::string path = (dir / fmt::format("log-{}.adi", qsos)).string();
    if (!bench::WriteLog(path, {.seed = 5, .qsos = qsos})) return 1;
    if (auto r = app->logFiles.loadADIFFile(path, false); !r.success) {
      std::fprintf(stderr, "load: %s\n", r.message.c_str());
      return 1;
    }
    app->spotRefresh.WaitIdle();
    std::vector<double> ms;
    for (int i = 0; i < 3; ++i) {
      const auto s = Clock::now();
      spots.refreshSkimmerFromMemory();
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    }
    std::vector<double> copyMs;
    for (int i = 0; i < 5; ++i) {
      const auto s = Clock::now();
      auto view = app::CopyAwardLog(app->logBook, app->logFiles, {});
      copyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    }
    std::printf("%8d QSOs %10.1f ms (log copied under the read lock in %.1f ms, median of 5)\n", qsos, Pct(ms, 0.5),
                Pct(copyMs, 0.5));
  }

  // QSO adds while one recomputation of the 100k log runs: how long each add takes.
  auto addOne = [&](int i) {
    app::AddQSOInput in;
    in.Call = calls[1 + static_cast<size_t>(i % 20000)];
    in.Date = "2026-01-05";
    in.TimeOn = fmt::format("{:02}:{:02}", (i / 60) % 24, i % 60);
    in.Band = "20m";
    in.Mode = "CW";
    const auto s = Clock::now();
    (void)app->logBook.AddQSO(in);
    return std::chrono::duration<double, std::milli>(Clock::now() - s).count();
  };
  app->spotRefresh.WaitIdle();
  {
    std::atomic<bool> done{false};
    std::thread refresh([&] {
      spots.refreshSkimmerFromMemory();
      done = true;
    });
    std::vector<double> ms;
    int i = 1000;
    while (!done.load()) {
      ms.push_back(addOne(i++));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    refresh.join();
    std::printf("\nAddQSO while a recomputation runs: %zu adds, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", ms.size(),
                Pct(ms, 0.5), Pct(ms, 0.99), Pct(ms, 1.0));
  }

  // Twenty QSOs added 100 ms apart on the 100k log: how many full recomputations follow.
  app->spotRefresh.WaitIdle();
  const std::uint64_t before = spots.setup().refreshCount();
  const auto addsStart = Clock::now();
  std::vector<double> addMs;
  for (int i = 0; i < 20; ++i) {
    addMs.push_back(addOne(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double addsSeconds = std::chrono::duration<double>(Clock::now() - addsStart).count();
  app->spotRefresh.WaitIdle();
  std::printf("20 QSO adds 100 ms apart (%.1f s in all): %d full recomputations (target <= 2 for 2 s); "
              "AddQSO p50 %.2f ms, max %.2f ms\n",
              addsSeconds, static_cast<int>(spots.setup().refreshCount() - before), Pct(addMs, 0.5), Pct(addMs, 1.0));

  windows.clear();
  if (hole) hole->Close();  // the look-ups still waiting end at once
  spots.feed().DisconnectRBN();
  shutdown.Close();
  app->StopTasks();
  app.reset();
  fs::remove_all(dir);
  return 0;
}
