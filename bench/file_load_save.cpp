// Opening a 200,000-QSO log through the load endpoint (read, parse, sort, install) and saving
// it to its own path, with the longest time a reader waited for the log lock during the save.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <shared_mutex>
#include <thread>

#include "adif/sink.h"
#include "adif/writer.h"
#include "app/app.h"
#include "app/handlers_file.h"
#include "app/log_files.h"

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

std::string LogPath() {
  static std::string p = [] {
    model::LogFile log;
    log.StationCallsign = "K1VLT";
    static const char* kCalls[] = {"W1AW", "K1ABC", "DL1XYZ", "JA1ZZZ", "VE3ABC", "G4XYZ", "N0CALL", "VK2DEF"};
    for (int i = 0; i < kQSOs; ++i) {
      model::QSO q;
      q.Date = model::Date{2020 + i % 5, 1 + i % 12, 1 + i % 28};
      q.TimeOn = model::TimeOfDay{(i * 37) % 86400};
      q.Call = std::string(kCalls[i % 8]) + std::to_string(i % 100);
      q.Freq = "14.050000";
      q.Band = "20m";
      q.Mode = "CW";
      q.RSTSent = q.RSTRcvd = "599";
      q.VELT = std::to_string(1000 + i % 30000);
      q.Name = "Name";
      q.State = "CT";
      q.Country = "United States of America";
      q.DXCC = 291;
      q.AppFields["MY_RIG"] = "K3";
      log.QSOs.push_back(std::move(q));
    }
    std::string path = (Dir() / "log.adi").string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    {
      adif::FileSink sink(fd);
      (void)adif::WriteADIF(sink, log);
    }
    ::close(fd);
    return path;
  }();
  return p;
}

app::App& TheApp() {
  static std::unique_ptr<app::App> a = [] {
    ::setenv("VELTLOGGER_DATA_DIR", (Dir() / "data").c_str(), 1);
    return app::NewApp();
  }();
  return *a;
}

void BM_LoadOverAPI(benchmark::State& state) {
  auto& a = TheApp();
  auto handler = app::handleFileLoad(a);
  const std::string body = nlohmann::json{{"path", LogPath()}}.dump();
  for (auto _ : state) {
    app::Request r;
    r.method = "POST";
    r.bodyReader = [&](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
    app::Response w;
    handler(w, r);
    if (w.body.find("\"success\":true") == std::string::npos) state.SkipWithError(w.body.c_str());
  }
  state.counters["qsos"] = kQSOs;
}

void BM_SaveWithLockProbe(benchmark::State& state) {
  auto& a = TheApp();
  (void)app::loadADIFFile(a, LogPath(), false);
  double worstWaitMs = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<long long> maxWaitNs{0};
    std::thread probe([&] {
      while (!done.load()) {
        auto t0 = std::chrono::steady_clock::now();
        { std::shared_lock lk(a.logMu); }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        if (ns > maxWaitNs.load()) maxWaitNs.store(ns);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    auto res = app::SaveADIFFile(a, true);
    done = true;
    probe.join();
    if (!res.success) state.SkipWithError(res.message.c_str());
    worstWaitMs = std::max(worstWaitMs, maxWaitNs.load() / 1e6);
  }
  state.counters["logMuWriteHeldMs"] = worstWaitMs;
}

BENCHMARK(BM_LoadOverAPI)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveWithLockProbe)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  app::stopFileWatcher(TheApp());
  fs::remove_all(Dir());
  return 0;
}
