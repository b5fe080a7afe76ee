// Opening the generated 200,000-QSO log (about 101.6 MB) through the load endpoint (read, parse,
// sort, install), against `wc -l` on the same file, and saving it to its own path, with the
// longest time a reader waited for the log lock during the save.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/logfiles/file_handlers.h"
#include "app/logfiles/log_files.h"
#include "log_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace velt;
constexpr int kQSOs = 200'000;

fs::path Dir() {
  static fs::path d = [] {
    std::string t = (fs::temp_directory_path() / "velt-bench-file-XXXXXX").string();
    return fs::path(::mkdtemp(t.data()));
  }();
  return d;
}

// Whether the thread freeing a replaced log still runs (a thread's name keeps 15 characters).
bool FreeingThreadRuns() {
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(t.path() / "comm"), name);
    if (name == std::string_view("free-previous-log").substr(0, 15)) return true;
  }
  return false;
}

// The generated 200,000-QSO log (about 101.6 MB).
std::string LogPath() {
  static std::string p = [] {
    std::string path = (Dir() / "log.adi").string();
    if (!bench::WriteLog(path)) std::abort();
    return path;
  }();
  return p;
}

// Wall time of `wc -l` on the log, in milliseconds.
double WcLines() {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execlp("wc", "wc", "-l", LogPath().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The whole process's resident memory.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024.0;
  }
  return 0;
}

app::App& TheApp() {
  static std::unique_ptr<app::App> a = [] {
    ::setenv("VELTLOGGER_DATA_DIR", (Dir() / "data").c_str(), 1);
    return app::NewApp();
  }();
  return *a;
}

// Each load is paired with a run of `wc -l` on the same file just before it; the counters give
// both medians and the median of the ratios.
void BM_LoadOverAPI(benchmark::State& state) {
  auto& a = TheApp();
  auto handler = app::handleFileLoad(a.logFiles, a.stats);
  const std::string body = nlohmann::json{{"path", LogPath()}}.dump();
  std::vector<double> wc, load, ratio;
  for (auto _ : state) {
    state.PauseTiming();
    wc.push_back(WcLines());
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    app::Request r;
    r.method = "POST";
    r.bodyReader = [&](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
    app::Response w;
    handler(w, r);
    load.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ratio.push_back(load.back() / wc.back());
    if (w.body.find("\"success\":true") == std::string::npos) state.SkipWithError(w.body.c_str());
  }
  state.counters["qsos"] = kQSOs;
  state.counters["loadMedianMs"] = Median(load);
  state.counters["wcLMedianMs"] = Median(wc);
  state.counters["xWcL"] = Median(ratio);  // target <= 20
  // The whole process's resident memory with the log open, against the file's size (target < 1.5):
  // as the last load returns, while the log it replaced is still being freed in the background,
  // and once that is over (the figure stops falling).
  const double fileBytes = static_cast<double>(fs::file_size(LogPath()));
  double rss = ResidentBytes();
  state.counters["rssMB"] = rss / (1024.0 * 1024.0);
  state.counters["xFileSize"] = rss / fileBytes;
  // The replaced log is freed by a task thread of its own, which gives the memory back as it
  // ends: its end is waited for first (at most 10 s), then for the figure to stop falling.
  for (int polls = 0; FreeingThreadRuns() && polls < 200; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rss = std::min(rss, ResidentBytes());
  }
  for (int still = 0, polls = 0; still < 5 && polls < 200; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = ResidentBytes();
    still = now < rss ? 0 : still + 1;
    rss = std::min(rss, now);
  }
  state.counters["rssRestMB"] = rss / (1024.0 * 1024.0);
  state.counters["xFileSizeRest"] = rss / fileBytes;
}

void BM_SaveWithLockProbe(benchmark::State& state) {
  auto& a = TheApp();
  (void)a.logFiles.loadADIFFile(LogPath(), false);
  double worstWaitMs = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<long long> maxWaitNs{0};
    std::thread probe([&] {
      while (!done.load()) {
        auto t0 = std::chrono::steady_clock::now();
        a.logBook.Read([](const app::OpenLogView&) {});
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        if (ns > maxWaitNs.load()) maxWaitNs.store(ns);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    auto res = a.logFiles.SaveADIFFile(true);
    done = true;
    probe.join();
    if (!res.success) state.SkipWithError(res.message.c_str());
    worstWaitMs = std::max(worstWaitMs, maxWaitNs.load() / 1e6);
  }
  state.counters["logWriteHeldMs"] = worstWaitMs;
}

BENCHMARK(BM_LoadOverAPI)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(BM_SaveWithLockProbe)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TheApp().logFiles.stopFileWatcher();
  fs::remove_all(Dir());
  return 0;
}
