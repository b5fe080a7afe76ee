// A seeded generator of RBN "DX de" telnet lines with a realistic mix, and of a club roster
// and award state to go with them. Same seed, same corpus.
//   30 % of the spotted calls are members, the rest random calls; about 5 % are portable;
//   bands weighted towards 40 m and 20 m, mostly near the club frequencies; speeds 12-40 WPM;
//   half the reports come from nearby skimmers; a few lines are not CW skimmer spots at all.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "awardengine/award_types.h"

namespace velt::bench {

inline std::string RandomCall(std::mt19937_64& rng) {
  static constexpr const char* kPrefixes[] = {"K", "W", "N", "AA", "KB", "WA", "VE", "G", "DL", "F", "JA", "VK"};
  auto letter = [&] { return static_cast<char>('A' + rng() % 26); };
  std::string c = kPrefixes[rng() % std::size(kPrefixes)];
  c += static_cast<char>('0' + rng() % 10);
  int n = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) c += letter();
  return c;
}

// n distinct member calls.
inline std::vector<std::string> MemberCalls(size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < n) {
    std::string c = RandomCall(rng);
    if (seen.insert(c).second) out.push_back(std::move(c));
  }
  return out;
}

inline std::vector<std::string> NearSpotters() { return {"W3LPL", "K1TTT", "N4ZR", "VE3EID", "W8WTS", "K3LR"}; }
inline std::vector<std::string> FarSpotters() { return {"DK9IP", "JA1ZZZ", "VK4CT", "ZL3X", "EA5WU", "OH6BG"}; }

inline std::vector<std::string> GenerateDXDeLines(size_t n, std::uint64_t seed,
                                                  const std::vector<std::string>& members) {
  std::mt19937_64 rng(seed);
  struct Band {
    double club;
    double low, high;
    int weight;
  };
  static constexpr Band kBands[] = {{1813.5, 1800, 1850, 3}, {3530, 3500, 3600, 8},
                                    {7055, 7000, 7120, 25},  {10120, 10100, 10140, 8},
                                    {14050, 14000, 14120, 25}, {18080, 18068, 18100, 6},
                                    {21050, 21000, 21120, 10}, {24910, 24890, 24930, 3},
                                    {28050, 28000, 28120, 8},  {50090, 50080, 50100, 1}};
  int total = 0;
  for (auto& b : kBands) total += b.weight;
  auto near = NearSpotters();
  auto far = FarSpotters();
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (rng() % 50 == 0) {  // a human spot or a beacon: not a CW skimmer spot
      out.push_back(rng() % 2 ? fmt::format("DX de {}:  14025.0  {}  tnx qso  {:02}{:02}Z", RandomCall(rng), RandomCall(rng), rng() % 24, rng() % 60)
                              : fmt::format("DX de {}-#: 14100.0  4U1UN/B  CW  9 dB 22 WPM NCDXF BCN  {:02}{:02}Z", far[rng() % far.size()], rng() % 24, rng() % 60));
      continue;
    }
    int pick = static_cast<int>(rng() % total);
    const Band* band = kBands;
    for (auto& b : kBands) {
      if (pick < b.weight) { band = &b; break; }
      pick -= b.weight;
    }
    double kHz = rng() % 3 ? band->club + (static_cast<int>(rng() % 21) - 10) / 10.0
                           : band->low + (rng() % static_cast<int>((band->high - band->low) * 10)) / 10.0;
    std::string call = rng() % 10 < 3 ? members[rng() % members.size()] : RandomCall(rng);
    if (rng() % 20 == 0) call += "/P";
    const std::string& spotter = rng() % 2 ? near[rng() % near.size()] : far[rng() % far.size()];
    out.push_back(fmt::format("DX de {}-#: {:>8.1f}  {:<12} CW {:>3} dB {:>2} WPM CQ      {:02}{:02}Z",
                              spotter, kHz, call, static_cast<int>(rng() % 40), 12 + static_cast<int>(rng() % 29),
                              rng() % 24, rng() % 60));
  }
  return out;
}

// A roster of the given calls: numbers 1..n, a quarter with Kestrel, some with Osprey.
inline std::shared_ptr<awardengine::Members> GenerateMembers(const std::vector<std::string>& calls,
                                                         std::uint64_t seed) {
  static constexpr const char* kStates[] = {"MA", "NY", "CA", "TX", "OH", "ON", "BC", "FL", "WA", "DX"};
  std::mt19937_64 rng(seed);
  auto m = std::make_shared<awardengine::Members>();
  for (size_t i = 0; i < calls.size(); ++i) {
    awardengine::Member x;
    auto DayOf = [](long long unixSeconds) {
      return awardengine::Date(std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds(unixSeconds)}));
    };
    x.PlainNumber = std::to_string(i + 1);
    x.Callsign = calls[i];
    x.Name = "Name" + std::to_string(i);
    x.SPC = kStates[rng() % std::size(kStates)];
    x.DXCode = rng() % 5 ? "291" : std::to_string(1 + rng() % 300);
    x.JoinDate = DayOf(1'300'000'000);
    if (rng() % 4 == 0) x.CDate = DayOf(1'400'000'000);
    if (awardengine::IsSet(x.CDate) && rng() % 3 == 0) x.TDate = DayOf(1'500'000'000);
    x.Status = rng() % 20 ? "A" : "X";
    (*m)[calls[i]] = std::move(x);
  }
  return m;
}

// Award results of a log of n member QSOs spread over the roster.
inline std::shared_ptr<awardengine::AwardResults> GenerateAwards(const awardengine::Members& members,
                                                             const std::vector<std::string>& calls,
                                                             size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<awardengine::ProcessedQSO> all;
  all.reserve(n);
  static constexpr const char* kBands[] = {"40m", "20m", "80m", "15m"};
  for (size_t i = 0; i < n; ++i) {
    const auto& m = members.at(calls[rng() % calls.size()]);
    awardengine::ProcessedQSO q;
    q.Call = m.Callsign;
    q.VELTNr = m.PlainNumber;
    q.State = m.SPC;
    q.Band = kBands[rng() % 4];
    q.DXCode = m.DXCode;
    q.Pfx = m.Callsign.substr(0, 3);
    q.PfxPts = m.PlainNumber;
    all.push_back(std::move(q));
  }
  auto a = std::make_shared<awardengine::AwardResults>();
  for (const char* k : {"C", "T", "S", "DXQ", "QVR_SK", "QVR_BUG", "QVR_SS", "WAS", "WAS-C", "WAS-T",
                        "WAS-S", "DXC", "P"})
    (*a)[k] = all;
  (*a)["TAMARACK"] = std::vector<awardengine::ProcessedQSO>{};
  (*a)["TAMARACK_QRP"] = std::vector<awardengine::ProcessedQSO>{};
  (*a)["VAUNT"] = awardengine::StringSet{"1", "2", "3"};
  return a;
}

}  // namespace velt::bench
