// The previous-QSO panel on the generated 200,000-QSO log and a generated 30,000-member roster:
// one in four QSOs is with a member (a quarter of those portable), 20,000 carry the ZAV event
// tag and 400 of them lie in the running sprint. Eight threads ask at once, each under the read
// side of a shared mutex as the log book's lock would be held; the latencies of every look-up
// give the percentiles. The index's load and its per-change costs are measured beside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <thread>

#include "adif/parse.h"
#include "log_generator.h"
#include "membership/previous_qsos.h"
#include "membership/roster_fixture.h"

namespace {

using namespace velt;
using namespace std::chrono;
constexpr int kMembers = 30000;

const membership::SprintWindow kSprint{"ZAV", "VELT-ZAV", sys_days(2025y / 3 / 12), sys_days(2025y / 3 / 12) + 2h};

const membership::MemberDB& Roster() {
  static const membership::MemberDB db = *membership::ParseRoster(testing::GenerateRoster(kMembers));
  return db;
}

std::vector<model::QSO>& Log() {
  static std::vector<model::QSO> log = [] {
    std::vector<model::QSO> qsos = adif::ParseReader(bench::GenerateLog()).QSOs.TakeVector();
    for (size_t i = 0; i < qsos.size(); ++i) {
      model::QSO& q = qsos[i];
      if (i % 4 == 0) q.Call = testing::GeneratedCall(static_cast<int>(i / 4 % kMembers) + 1) + (i % 16 == 0 ? "/P" : "");
      if (i % 10 == 0) {
        q.VeltEvent = "VELT-ZAV";
        if (i % 500 == 0) {
          q.Date = model::Date{2025, 3, 12};
          q.TimeOn = model::TimeOfDay{static_cast<int>(i % 7200)};
        }
      }
    }
    return qsos;
  }();
  return log;
}

const membership::PreviousQSOIndex& Index() {
  static const membership::PreviousQSOIndex index = [] {
    membership::PreviousQSOIndex x;
    x.Load(Log());
    return x;
  }();
  return index;
}

// What the entry form asks: members typed plain or portable, other logged calls, prefixes being
// typed and calls never worked, with a band and now and then the row being edited.
std::vector<membership::PreviousQSOsQuery> Queries() {
  std::vector<membership::PreviousQSOsQuery> out;
  const auto& log = Log();
  for (int i = 0; i < 2000; ++i) {
    const size_t row = static_cast<size_t>(i) * 97 % log.size();
    membership::PreviousQSOsQuery q;
    q.Band = i % 3 ? "20m" : "";
    switch (i % 10) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        q.Call = testing::GeneratedCall(i * 13 % kMembers + 1) + (i % 4 ? "" : "/P");
        break;
      case 6: case 7:
        q.Call = log[row].Call;
        q.Exclude = static_cast<int>(row);
        break;
      case 8:
        q.Call = log[row].Call.substr(0, 4);
        q.Partial = true;
        break;
      default:
        q.Call = "QQ" + std::to_string(i) + "QQ";
    }
    out.push_back(std::move(q));
  }
  return out;
}

void BM_LookupEightReaders(benchmark::State& state) {
  const auto queries = Queries();
  const auto& log = Log();
  const auto& index = Index();
  std::shared_mutex logLock;
  constexpr int kThreads = 8, kPerThread = 4000;
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<std::vector<double>> lat(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        lat[static_cast<size_t>(t)].reserve(kPerThread);
        for (int k = 0; k < kPerThread; ++k) {
          const auto& q = queries[static_cast<size_t>(t * 251 + k) % queries.size()];
          const auto t0 = steady_clock::now();
          std::shared_lock lock(logLock);
          auto r = membership::GetPreviousQSOsForCall(log, index, &Roster(), q, kSprint);
          lock.unlock();
          benchmark::DoNotOptimize(r);
          lat[static_cast<size_t>(t)].push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
        }
      });
    }
    threads.clear();
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all[static_cast<size_t>(p * static_cast<double>(all.size() - 1))]; };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = all.back();
  state.counters["lookups"] = static_cast<double>(all.size());
}
BENCHMARK(BM_LookupEightReaders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same look-ups on one thread with a log the index was never loaded for: the whole-log walk
// the index replaces.
void BM_LookupWithoutIndex(benchmark::State& state) {
  const auto queries = Queries();
  const membership::PreviousQSOIndex none;
  size_t k = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(membership::GetPreviousQSOsForCall(Log(), none, &Roster(), queries[k++ % queries.size()], kSprint));
}
BENCHMARK(BM_LookupWithoutIndex)->Unit(benchmark::kMillisecond);

void BM_IndexLoad(benchmark::State& state) {
  for (auto _ : state) {
    membership::PreviousQSOIndex x;
    x.Load(Log());
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMillisecond);

// A QSO inserted in the middle of the log and removed again; a QSO changed and changed back.
void BM_IndexInsertRemoveMiddle(benchmark::State& state) {
  membership::PreviousQSOIndex x;
  x.Load(Log());
  const model::QSO q = Log()[12345];
  for (auto _ : state) {
    x.Inserted(100000, q);
    x.Removed(100000);
  }
}
BENCHMARK(BM_IndexInsertRemoveMiddle)->Unit(benchmark::kMicrosecond);

void BM_IndexChange(benchmark::State& state) {
  membership::PreviousQSOIndex x;
  x.Load(Log());
  model::QSO q = Log()[4000];
  const std::string call = q.Call.str();
  for (auto _ : state) {
    q.Call = "QQ1QQ";
    x.Changed(4000, q);
    q.Call = call;
    x.Changed(4000, q);
  }
}
BENCHMARK(BM_IndexChange)->Unit(benchmark::kMicrosecond);

void BM_IndexReorder(benchmark::State& state) {
  membership::PreviousQSOIndex x;
  x.Load(Log());
  std::vector<int> reverse(Log().size());
  for (size_t i = 0; i < reverse.size(); ++i) reverse[i] = static_cast<int>(reverse.size() - 1 - i);
  for (auto _ : state) x.Reordered(reverse);
}
BENCHMARK(BM_IndexReorder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
