// The spot pipeline on one core: parsing generated "DX de" lines, parsing and handling them
// with a 30,000-member roster and a 20,000-QSO award state, and the needed-for report alone.
#include <benchmark/benchmark.h>

#include "dxde_corpus.h"
#include "skimmer/spot_processor.h"

namespace {

using namespace velt;

// Shared input of the benchmarks below. Members are initialised in declaration order, and `calls`
// must stay first because the other three are generated from it; `awards` also needs `members`.
struct World {
  std::vector<std::string> calls = bench::MemberCalls(30000, 7);
  std::shared_ptr<awardengine::Members> members = bench::GenerateMembers(calls, 8);
  std::shared_ptr<awardengine::AwardResults> awards = bench::GenerateAwards(*members, calls, 20000, 9);
  std::vector<std::string> lines = bench::GenerateDXDeLines(100000, 10, calls);

  // Each call makes a separate processor, so one benchmark's spots do not reach another's. Members
  // and awards are shared by pointer, while the rosters and QSO dates start empty.
  std::shared_ptr<skimmer::SpotProcessor> Processor() const {
    skimmer::Config cfg;
    cfg.MyCallsign = calls[0];
    cfg.Goals.assign(skimmer::kGoalCodes.begin(), skimmer::kGoalCodes.end());
    cfg.Targets.assign(skimmer::kTargetCodes.begin(), skimmer::kTargetCodes.end());
    cfg.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
    cfg.Exclusions = {std::string(skimmer::kDefaultExclusion)};
    for (auto& s : bench::NearSpotters()) cfg.SpottersNearby.insert(s);
    cfg.HighWPM = {"always-display", 35};
    cfg.OffFrequency = {"suppress", 10};
    cfg.Notification.RenotificationDelaySeconds = 600;
    const auto& me = members->at(calls[0]);
    auto p = skimmer::NewSpotProcessor(cfg, members, std::make_shared<awardengine::Rosters>(), awards,
                                       std::make_shared<awardengine::QSODatesByMember>(), me.CDate,
                                       me.TDate, me.SDate, me.DXCode.str());
    p->SetFlushCallback([](const skimmer::SpotResult& r) { benchmark::DoNotOptimize(r.Output.data()); });
    return p;
  }
};

// The static is built on the first call and reused, so the costly generation happens once per
// process.
const World& W() {
  static const World w;
  return w;
}

void BM_ParseSpot(benchmark::State& state) {
  const auto& lines = W().lines;
  // One iteration parses all 100,000 lines, so the reported time is per pass and the item rate per
  // line.
  for (auto _ : state)
    for (const auto& l : lines) benchmark::DoNotOptimize(skimmer::ParseSpot(l));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_ParseSpot)->Unit(benchmark::kMillisecond);

void BM_ParseAndHandleSpot(benchmark::State& state) {
  auto p = W().Processor();
  const auto& lines = W().lines;
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps after 100,000 lines, and the same processor then sees them again with its
    // earlier state. A line that does not parse still counts as an item.
    auto spot = p->ParseSpot(lines[i++ % lines.size()]);
    if (spot) {
      (void)p->RelevantToOperator(*spot);
      benchmark::DoNotOptimize(p->HandleSpot(spot));
    }
  }
  state.SetItemsProcessed(state.iterations());
  p->Close();
}
BENCHMARK(BM_ParseAndHandleSpot);

void BM_NeededForReport(benchmark::State& state) {
  auto p = W().Processor();
  std::vector<std::string> query;
  // 7919 shares no factor with 30,000, so the 10,000 queries are distinct calls scattered over the
  // roster; i = 4 gives 31676 % 30000 = 1676.
  for (size_t i = 0; i < 10000; ++i) query.push_back(W().calls[(i * 7919) % W().calls.size()]);
  static constexpr const char* kBands[] = {"20M", "40M", "80M", "30M", ""};
  size_t i = 0;
  for (auto _ : state) {
    // As 5 divides 10,000, a given call meets the same band on every round.
    benchmark::DoNotOptimize(p->buildGoalTargetReport(query[i % query.size()], kBands[i % 5]));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NeededForReport);

void BM_BuildProcessor(benchmark::State& state) {
  // The returned pointer is a temporary, so its release falls inside the timed iteration too.
  for (auto _ : state) benchmark::DoNotOptimize(W().Processor());
}
BENCHMARK(BM_BuildProcessor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
