// One statistics round (the four computations the statistics task sends) on
// a log of 200,000 QSOs: with the log unchanged, and right after a QSO add (the
// round the statistics task sends after each change, and its statistics part
// alone). A writer thread takes the log's lock every millisecond meanwhile and
// reports its longest wait: how long a round keeps the log to itself.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "app/awards/awards.h"
#include "app/logbook/qso_hooks.h"
#include "award_data.h"

namespace {

using velt::app::App;

void BM_StatsRound(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("velt-bench-stats-" + std::to_string(::getpid()));
  ::setenv("VELTLOGGER_DATA_DIR", dir.c_str(), 1);
  auto app = velt::app::NewApp();
  ::unsetenv("VELTLOGGER_DATA_DIR");
  std::mt19937 rng(11);
  const char* bands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m", "2m"};
  const char* states[] = {"NY", "CA", "TX", "ON", "", "FL", "OH", "BC", "QC", "WA"};
  const char* keys[] = {"SK", "BUG", "SS", ""};
  velt::model::QSOList qsos;
  for (int i = 0; i < state.range(0); ++i) {
    velt::model::QSO q;
    q.Date = velt::model::Date{2016 + static_cast<int>(rng() % 10), 1 + static_cast<int>(rng() % 12),
                               1 + static_cast<int>(rng() % 28)};
    q.Call = "K" + std::to_string(rng() % 10) + "AB" + std::to_string(i % 5000);
    q.Band = bands[rng() % 11];
    q.VELT = rng() % 5 == 0 ? "" : std::to_string(rng() % 30000) + "CTS "[rng() % 4];
    q.State = states[rng() % 10];
    q.Country = q.State.empty() ? "Germany" : "United States";
    q.DXCC = q.State.empty() ? 230 : 291;
    q.KeyType = keys[rng() % 4];
    qsos.push_back(std::move(q));
  }
  (void)app->logBook.Edit([&](velt::app::LogEdit& e) {
    e.whole().QSOs = std::move(qsos);
    e.Rewrote();
  });
  for (auto _ : state) app->stats.broadcastMetrics();
  // The parts of a round, each alone, once the award view of the log is in place.
  auto time = [&](const char* name, auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(f());
    state.counters[name] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 3;
  };
  time("logStatsMs", [&] { return app->stats.GetLogStats().QSOCount; });
  time("spcListMs", [&] { return app->stats.GetSPCList(false).DXTotal; });
  time("vauntMs", [&] { return app->awards->GetVauntCounts().size(); });
  time("awardProgressMs", [&] { return app->awards->GetFullAwardProgress().size(); });
  time("roundMs", [&] { app->stats.broadcastMetrics(); return 0; });

  // After each of five adds: the statistics' own part of a round (GetLogStats and the SPC
  // list), then the whole round as the statistics task sends it; a writer waits for the lock
  // meanwhile and reports its longest wait.
  app->WireLogChanges();
  int added = 0;
  {
    // The first change starts the journal's session, whose snapshot copies the log: not
    // part of a round.
    velt::app::AddQSOInput in;
    in.Call = "K9WARM";
    in.Date = "2026-01-04";
    in.TimeOn = "12:00";
    in.Band = "20m";
    in.Mode = "CW";
    (void)app->logBook.AddQSO(in);
    (void)app->journal.journalWaitSnapshot(app->journal.journalActiveSession(), std::chrono::minutes(5));
  }
  auto afterAdds = [&](const char* name, auto&& work) {
    std::atomic<bool> done{false};
    double waitMax = 0;
    std::thread writer([&] {
      while (!done.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        (void)app->logBook.Edit([](velt::app::LogEdit&) {});  // takes the log for writing, changes nothing
        waitMax = std::max(waitMax, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i, ++added) {
      velt::app::AddQSOInput in;
      in.Call = "K" + std::to_string(added) + "ZZ";
      in.Date = "2026-01-05";
      in.TimeOn = "12:" + std::to_string(10 + added);
      in.Band = "20m";
      in.Mode = "CW";
      in.VELT = std::to_string(40000 + added) + "T";
      in.State = "NY";
      (void)app->logBook.AddQSO(in);
      const auto t0 = std::chrono::steady_clock::now();
      work();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    done = true;
    writer.join();
    std::sort(ms.begin(), ms.end());
    state.counters[std::string(name) + "AfterAddMs"] = ms[ms.size() / 2];
    state.counters[std::string(name) + "WriterWaitMaxMs"] = waitMax;
  };
  afterAdds("stats", [&] {
    benchmark::DoNotOptimize(app->stats.GetLogStats());
    benchmark::DoNotOptimize(app->stats.GetSPCList(false));
  });
  afterAdds("round", [&] { app->stats.broadcastMetrics(); });
}

BENCHMARK(BM_StatsRound)->Arg(200000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double ProcessCPUMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A member's own log with the club set-up (the operator's call, the 30,000-member roster whose
// members are the log's most frequent calls): the first add after opening, then a steady
// operator's adds and edits, each followed by the round the statistics task sends. The CPU
// figures are the whole process's (the award pool included).
void BM_StatsRoundClub(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("velt-bench-stats-club-" + std::to_string(::getpid()));
  ::setenv("VELTLOGGER_DATA_DIR", dir.c_str(), 1);
  auto app = velt::app::NewApp();
  ::unsetenv("VELTLOGGER_DATA_DIR");
  auto w = velt::bench::GenerateAwardWorkload(27, 30000, static_cast<int>(state.range(0)));
  app->roster.SetMemberDB(std::make_shared<velt::membership::MemberDB>(std::move(w.roster)));
  auto* aw = dynamic_cast<velt::app::Awards*>(app->awards.get());
  aw->PrepareMembers();
  (void)app->settings.UpdateConfig([&](velt::config::Config& c) -> std::expected<void, std::string> {
    c.myCallsign = w.operatorCall;
    return {};
  });
  app->WireLogChanges();
  int added = 0;
  auto input = [&] {
    velt::app::AddQSOInput in;
    in.Call = "QX" + std::to_string(added % 10) + "ZZ";
    in.Date = "2026-01-05";
    in.TimeOn = "12:" + std::to_string(10 + added % 50);
    in.Band = "20m";
    in.Mode = "CW";
    in.VELT = std::to_string(100 + added);
    ++added;
    return in;
  };
  {
    velt::model::LogFile open;
    open.QSOs = std::move(w.log);
    open.FilePath = (dir / "club.adi").string();
    app->logBook.Replace(std::move(open));
    // Opened from its file: the journal's first session writes its snapshot in the background.
    app->journal.journalSetSessionDir("");
  }
  // As after opening: the first round counted the log and built the panel.
  app->stats.broadcastMetrics();
  {
    const double c0 = ProcessCPUMs();
    const auto t0 = std::chrono::steady_clock::now();
    (void)app->logBook.AddQSO(input());
    state.counters["firstAddMs"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.counters["firstAddCPUMs"] = ProcessCPUMs() - c0;
    (void)app->journal.journalWaitSnapshot(app->journal.journalActiveSession(), std::chrono::minutes(5));
  }
  auto edit = [&] {
    velt::app::UpdateQSOInput up;
    static_cast<velt::app::AddQSOInput&>(up) = input();
    up.Index = 0;
    (void)app->logBook.UpdateQSO(up);
  };
  std::vector<double> wall, cpu;
  auto timed = [&](auto&& work) {
    const double c0 = ProcessCPUMs();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(ProcessCPUMs() - c0);
  };
  auto medians = [&](const char* wallName, const char* cpuName) {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters[wallName] = wall[wall.size() / 2];
    state.counters[cpuName] = cpu[cpu.size() / 2];
    wall.clear();
    cpu.clear();
  };
  for (auto _ : state) {
    if (added % 2) (void)app->logBook.AddQSO(input());
    else edit();
    timed([&] { app->stats.broadcastMetrics(); });
  }
  medians("roundAfterChangeMs", "roundAfterChangeCPUMs");
  // The award progress panel alone after an edit, as the awards window gets it.
  for (int i = 0; i < 3; ++i) {
    edit();
    timed([&] { benchmark::DoNotOptimize(aw->GetFullAwardProgress()); });
  }
  medians("panelAfterEditMs", "panelAfterEditCPUMs");

  // The statistics task as the program runs it. A steady operator, one add every 2 s for 24 s:
  // the process's CPU time over those 24 s, per change and as a share of one core. Then, once
  // idle, a burst of 20 adds: the panels sent for it and the CPU time until the first came.
  auto window = std::make_shared<velt::app::WSClient>();
  app->web.wsHub.Register(window);
  std::jthread task([&](std::stop_token st) { app->stats.RunStatsCoalescer(st); });
  int panels = 0;
  auto drain = [&] {
    bool closed = false;
    while (auto m = window->send.Pop(closed))
      if ((*m)->find("\"award-progress-changed\"") != std::string::npos) ++panels;
  };
  {
    const int changes = 12;
    const auto every = std::chrono::milliseconds(2000);
    drain();
    const int before = panels;
    const double c0 = ProcessCPUMs();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < changes; ++i) {
      (void)app->logBook.AddQSO(input());
      std::this_thread::sleep_until(t0 + every * (i + 1));
    }
    const double cpuMs = ProcessCPUMs() - c0;
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    drain();
    state.counters["steadyCPUPerChangeMs"] = cpuMs / changes;
    state.counters["steadyCoreShare"] = cpuMs / wallMs;
    state.counters["steadyPanels"] = panels - before;
  }
  {
    std::this_thread::sleep_for(std::chrono::seconds(15));  // the pace of the last panel runs out
    drain();
    const int before = panels;
    const double c0 = ProcessCPUMs();
    for (int i = 0; i < 20; ++i) (void)app->logBook.AddQSO(input());
    while (panels == before) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      drain();
    }
    state.counters["burstCPUMs"] = ProcessCPUMs() - c0;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    drain();
    state.counters["burstPanels"] = panels - before;
  }
  task.request_stop();
  task.join();
  app.reset();
  std::filesystem::remove_all(dir);
}

// At 200,000 QSOs (target: 50 ms CPU per change) and at 1,000,000 (linear or better).
BENCHMARK(BM_StatsRoundClub)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
