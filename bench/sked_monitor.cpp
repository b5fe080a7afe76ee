// One evaluation of a 2,000-login sked feed (network excluded): decoding the body and the
// report of every login, with a 30,000-member roster and a 20,000-QSO award state.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "dxde_corpus.h"
#include "skimmer/sked_monitor.h"

namespace {

using namespace velt;

// The spot processor is filled before the monitor is built on it, and the feed body is made once,
// so the loop times only decoding and evaluation of the same 2,000 logins.
void BM_SkedRefresh2000(benchmark::State& state) {
  auto calls = bench::MemberCalls(30000, 7);
  auto members = bench::GenerateMembers(calls, 8);
  auto awards = bench::GenerateAwards(*members, calls, 20000, 9);
  (*awards)["Q7X_WORKED"] = awardengine::BandSets{{"3", {"20M"}}};

  skimmer::Config cfg;
  cfg.MyCallsign = calls[0];
  cfg.Goals.assign(skimmer::kGoalCodes.begin(), skimmer::kGoalCodes.end());
  cfg.Targets.assign(skimmer::kTargetCodes.begin(), skimmer::kTargetCodes.end());
  cfg.Bands = {160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6};
  cfg.SpotPersistenceMinutes = 30;
  for (auto& s : bench::NearSpotters()) cfg.SpottersNearby.insert(s);
  // at() throws when the operator's own call has no member record, so calls[0] must be in the
  // generated roster.
  const auto& me = members->at(calls[0]);
  auto sp = skimmer::NewSpotProcessor(cfg, members, std::make_shared<awardengine::Rosters>(), awards,
                                      std::make_shared<awardengine::QSODatesByMember>(), me.CDate, me.TDate,
                                      me.SDate, me.DXCode.str());
  // A few hundred of the logged-in stations were spotted lately.
  for (const auto& line : bench::GenerateDXDeLines(5000, 11, calls)) sp->HandleSpot(sp->ParseSpot(line));
  auto mon = skimmer::NewExportedSkedMonitor(cfg, sp, {});

  static constexpr const char* kStatuses[] = {"cq 7.055", "QRV 14.050.5 for skeds", "Q7X/3 on 7030",
                                              "qrt", "", "jum-eu 21.050", "listening 3.530 and 14050"};
  // Each row is call, status text, grid. The step of 13 reaches index 1999 * 13 = 25987, below
  // 30,000, so no roster entry is picked twice; rows 0, 3, 6 and so on have an empty grid.
  nlohmann::json feed = nlohmann::json::array();
  for (int i = 0; i < 2000; ++i)
    feed.push_back({calls[(i * 13) % calls.size()], kStatuses[i % 7], i % 3 ? "FN31" : ""});
  std::string body = feed.dump();

  size_t hits = 0;
  for (auto _ : state) {
    auto logins = skimmer::parseSkedLogins(body);
    // The count feeds DoNotOptimize, which keeps the work alive, and the value of the last
    // iteration becomes the "reported" counter.
    hits = mon->ProcessLogins(*logins).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["reported"] = static_cast<double>(hits);
}
BENCHMARK(BM_SkedRefresh2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
