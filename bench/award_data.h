// A seeded, repeatable award workload: a 30,000-member roster, the operator's 100,000-QSO log
// and a full set of the 18 award rosters, with the engine's forms of all three. The same seed
// always gives the same data, so award benchmarks (engine, status computations, applications)
// compare like with like.
//
// The roster mixes US members (most), Canadian members (VE/VO/VY calls, for Tamarack) and DX
// members; some have old calls, a few an old call ending "/SK", a few share an old call; level
// dates follow the join date. The log is mostly CW over the eleven award bands from 2007 on,
// with member numbers logged in every form ("1234", "1234T", "1234Tx8", none, "NONE"),
// portable calls, non-members, QRP powers, key types and long conversations.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awardengine/award_types.h"
#include "awardengine/awards.h"
#include "awards/tables.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "model/qso.h"

namespace velt::bench {

// One holder's entry in an award roster: level and band endorsements (none: no usable
// endorsement column; empty: the page had no such column).
struct GeneratedAward {
  int Level = 1;
  std::optional<std::map<std::string, int>> Endorsements = std::map<std::string, int>{};
};
// Award type ("Kestrel" ... "TMKG") -> member key (number, or call for WAS and Prefix) -> entry.
using GeneratedRosters = std::map<std::string, std::map<std::string, GeneratedAward>>;

struct AwardWorkload {
  membership::MemberDB roster;
  std::string operatorCall;
  std::vector<model::QSO> log;
  GeneratedRosters awardRosters;
};

namespace detail {

// Raw engine output only: the standard distributions differ between libraries.
class Rand {
 public:
  explicit Rand(uint64_t seed) : rng_(seed) {}
  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool chance(int perMille) { return below(1000) < static_cast<uint64_t>(perMille); }
  template <class T, size_t N>
  const T& pick(const std::array<T, N>& a) { return a[below(N)]; }
  char letter() { return static_cast<char>('A' + below(26)); }

 private:
  std::mt19937_64 rng_;
};

inline model::Date AddDays(model::Date d, int days) {
  using namespace std::chrono;
  return model::DateFromSysDays(model::ToSysDays(d) + std::chrono::days{days});
}

inline model::Date RandomDate(Rand& r, int fromYear, int toYear) {
  using namespace std::chrono;
  sys_days from = sys_days{year{fromYear} / 1 / 1}, to = sys_days{year{toYear} / 12 / 31};
  return model::DateFromSysDays(from + days{static_cast<int>(r.below(static_cast<uint64_t>((to - from).count()) + 1))});
}

inline std::string Suffix(Rand& r, int len) {
  std::string s;
  for (int i = 0; i < len; ++i) s.push_back(r.letter());
  return s;
}

inline constexpr std::array<std::string_view, 5> kUSPrefixes = {"QX", "QY", "QW", "QZ", "QK"};
inline constexpr std::array<std::string_view, 8> kCanadianPrefixes = {"VE1", "VE2", "VE3", "VE6",
                                                                      "VE7", "VE8", "VO1", "VO2"};
inline constexpr std::array<std::string_view, 10> kProvinces = {"NS", "QC", "ON", "MB", "SK",
                                                                "AB", "BC", "NB", "PE", "NT"};
inline constexpr std::array<std::string_view, 8> kDXCodes = {"223", "230", "281", "248",
                                                             "227", "7", "150", "339"};
inline constexpr std::array<std::string_view, 12> kLogBands = {
    "160m", "80m", "60m", "40m", "40m", "30m", "20m", "20m", "17m", "15m", "10m", "6m"};

}  // namespace detail

// The workload for a seed; the operator is a member since 2006 with every KOF level date.
inline AwardWorkload GenerateAwardWorkload(uint64_t seed = 27, int memberCount = 30000,
                                           int qsoCount = 100000) {
  using detail::Rand;
  Rand r(seed);
  AwardWorkload w;
  w.roster.Members.reserve(static_cast<size_t>(memberCount));

  std::unordered_set<std::string> calls;
  auto freshCall = [&](std::string_view prefixHead, bool digitFromHead) {
    for (;;) {
      std::string c(prefixHead);
      if (!digitFromHead) c.push_back(static_cast<char>('0' + r.below(10)));
      c += detail::Suffix(r, 2 + static_cast<int>(r.below(2)));
      if (calls.insert(c).second) return c;
    }
  };

  std::vector<std::string> sharedOld;  // old calls handed to a second member
  int number = 0;
  for (int i = 0; i < memberCount; ++i) {
    number += 1 + (r.chance(30) ? static_cast<int>(r.below(20)) : 0);  // gaps in the numbering
    membership::Member m;
    m.VELTNr = std::to_string(number);
    int kind = static_cast<int>(r.below(100));  // 0-79 US, 80-89 Canada, 90-99 DX
    if (i == 0) kind = 0;
    if (kind < 80) {
      m.Call = i == 0 ? std::string("QX1VL") : freshCall(r.pick(detail::kUSPrefixes), false);
      if (i == 0) calls.insert(m.Call);
      m.SPC = std::string(awards::USStates[r.below(awards::USStates.size())]);
      if (r.chance(5)) m.SPC = "DC";
      m.DXCode = "291";
    } else if (kind < 90) {
      size_t p = r.below(detail::kCanadianPrefixes.size());
      m.Call = freshCall(detail::kCanadianPrefixes[p], true);
      m.SPC = p >= 6 ? "NL" : std::string(detail::kProvinces[r.below(detail::kProvinces.size())]);
      if (r.chance(20)) m.Call = freshCall(r.chance(500) ? "VY9" : "VE0", true);
      m.DXCode = "1";
    } else {
      m.Call = freshCall(std::string("Q") + r.letter(), false);
      m.SPC = "DX";
      m.DXCode = std::string(r.pick(detail::kDXCodes));
    }
    m.Name = "Name" + std::to_string(number);
    m.LastName = "Last";
    m.QTH = "Town";

    std::string others;
    if (r.chance(200)) others = freshCall("QV", false);
    if (r.chance(10)) others += (others.empty() ? "" : ",") + freshCall("QU", false) + "/SK";
    if (r.chance(4) && !sharedOld.empty()) others += (others.empty() ? "" : ",") + sharedOld[r.below(sharedOld.size())];
    else if (r.chance(4)) {
      sharedOld.push_back(freshCall("QT", false));
      others += (others.empty() ? "" : ",") + sharedOld.back();
    }
    m.OtherCalls = others;

    model::Date join = detail::RandomDate(r, 2006, 2024);
    if (i == 0) join = {2006, 1, 15};
    m.JoinDate = join;
    std::string level;
    if (i == 0 || r.chance(600)) {
      m.KestDate = detail::AddDays(join, 30 + static_cast<int>(r.below(1500)));
      level = "C";
      if (i == 0 || r.chance(500)) {
        m.OsprDate = detail::AddDays(*m.KestDate, 30 + static_cast<int>(r.below(1500)));
        level = "T";
        if (i == 0 || r.chance(400)) {
          m.Tx8Date = detail::AddDays(*m.OsprDate, 30 + static_cast<int>(r.below(1500)));
          level = "Tx8";
          if (r.chance(400)) {
            m.FalDate = detail::AddDays(*m.Tx8Date, 30 + static_cast<int>(r.below(1500)));
            level = "S";
          }
        }
      }
    }
    if (i == 0) {
      m.KestDate = model::Date{2007, 1, 10};
      m.OsprDate = model::Date{2008, 6, 1};
      m.Tx8Date = model::Date{2010, 3, 1};
    }
    m.VELT = m.VELTNr + level;
    m.Status = r.chance(20) ? "SK" : r.chance(30) ? "IA" : "A";
    if (m.Status == "SK" && i != 0) m.Call += "/SK";
    w.roster.Add(std::move(m));
  }
  w.operatorCall = w.roster.Members[0].Call;

  // The log: members drawn with a skew (some are worked often), a tenth non-members.
  const auto& members = w.roster.Members;
  w.log.reserve(static_cast<size_t>(qsoCount));
  for (int i = 0; i < qsoCount; ++i) {
    model::QSO q;
    size_t who = r.chance(500) ? 1 + r.below(members.size() / 10) : 1 + r.below(members.size() - 1);
    const membership::Member& m = members[who];
    std::string call = m.Call.substr(0, m.Call.find('/'));
    if (r.chance(100)) call = freshCall("QR", false);  // nobody's call
    if (r.chance(20)) call += "/P";
    else if (r.chance(10)) call = "VE3/" + call;
    q.Call = call;
    int form = static_cast<int>(r.below(100));
    if (form < 45) q.VELT = m.VELTNr;
    else if (form < 65) q.VELT = m.VELT;
    else if (form < 70) q.VELT = m.VELTNr + "Tx8";
    else if (form < 72) q.VELT = "NONE";
    else if (form < 74) q.VELT = members[r.below(members.size())].VELTNr;  // someone else's number
    // else: no number logged
    model::Date d = detail::RandomDate(r, 2007, 2025);
    q.Date = d;
    int on = static_cast<int>(r.below(86400));
    q.TimeOn = model::TimeOfDay{on};
    int length = r.chance(150) ? 1800 + static_cast<int>(r.below(5400)) : 60 + static_cast<int>(r.below(900));
    if (!r.chance(50)) q.TimeOff = model::TimeOfDay{(on + length) % 86400};
    q.Band = std::string(r.pick(detail::kLogBands));
    if (r.chance(5)) q.Band = "2m";
    q.Mode = r.chance(950) ? "CW" : "SSB";
    if (r.chance(200)) q.State = m.SPC == "DX" ? "" : m.SPC;
    if (r.chance(500) && !m.DXCode.empty()) q.DXCC = std::stoi(m.DXCode);
    q.HasTXPower = r.chance(700);
    if (q.HasTXPower) q.TXPower = r.chance(150) ? 0.5 * static_cast<double>(1 + r.below(10)) : 100;
    q.HasRXPower = r.chance(400);
    if (q.HasRXPower) q.RXPower = r.chance(300) ? static_cast<double>(1 + r.below(5)) : 100;
    static constexpr std::array<const char*, 8> kKeys = {"SK", "BUG", "SS", "S", "B", "", "", "STRAIGHT"};
    if (r.chance(500)) q.KeyType = kKeys[r.below(kKeys.size())];
    q.Name = r.chance(300) ? "Op" : "";
    q.RSTSent = "599";
    q.RSTRcvd = "579";
    q.Freq = "14.050000";
    q.OriginalIndex = i;
    w.log.push_back(std::move(q));
  }

  // Every award roster, holders drawn from the roster.
  static constexpr std::array<std::pair<const char*, bool>, 18> kAwards = {{
      {"Kestrel", true}, {"Osprey", true}, {"Falcon", true}, {"WAS", false},   {"WASC", false},
      {"WAST", false},   {"WASS", false},  {"Prefix", false}, {"DXQ", true},   {"DXC", true},
      {"QRP1x", true},   {"QRP2x", true},  {"QVR", true},    {"Palaver", true}, {"TMKY", true},
      {"TMKO", true},    {"TMKR", true},   {"TMKG", true},
  }};
  for (const auto& [award, byNumber] : kAwards) {
    auto& roster = w.awardRosters[award];
    size_t holders = members.size() / (award == std::string_view("Kestrel") ? 2 : 8);
    for (size_t k = 0; k < holders; ++k) {
      const auto& m = members[r.below(members.size())];
      GeneratedAward a;
      a.Level = r.chance(700) ? 1 : 2 + static_cast<int>(r.below(20));
      if (r.chance(200)) {
        std::map<std::string, int> e;
        for (int b = 0; b < 3; ++b) e[std::string(awards::AwardBands[r.below(awards::AwardBands.size())])] = 1 + static_cast<int>(r.below(3));
        a.Endorsements = e;
      } else if (r.chance(20)) {
        a.Endorsements = std::nullopt;
      }
      roster[byNumber ? m.VELTNr : m.Call] = a;
    }
  }
  // The operator holds Kestrel x2 and plain WAS, so awarded levels show.
  w.awardRosters["Kestrel"][members[0].VELTNr] = GeneratedAward{.Level = 2};
  w.awardRosters["WAS"][members[0].Call] = GeneratedAward{.Level = 1};
  return w;
}

// The award roster cache file ("award-rosters.json" layout): rosters, then the update time.
inline void WriteAwardRostersJSON(const GeneratedRosters& rosters, const std::filesystem::path& path) {
  nlohmann::ordered_json root;
  auto& out = root["rosters"] = nlohmann::ordered_json::object();
  for (const auto& [award, roster] : rosters) {
    auto& r = out[award] = nlohmann::ordered_json::object();
    for (const auto& [key, a] : roster) {
      nlohmann::ordered_json e;
      e["level"] = a.Level;
      if (a.Endorsements) {
        e["endorsements"] = nlohmann::ordered_json::object();
        for (const auto& [band, n] : *a.Endorsements) e["endorsements"][band] = n;
      } else {
        e["endorsements"] = nullptr;
      }
      r[key] = std::move(e);
    }
  }
  root["updatedAt"] = "2025-06-01T00:00:00Z";
  std::ofstream(path) << root.dump(2);
}

// The engine's award rosters (levels only) from the generated set.
inline awardengine::Rosters EngineRosters(const GeneratedRosters& rosters) {
  awardengine::Rosters out;
  auto fill = [&](std::unordered_map<std::string, int>& to, const char* award) {
    auto it = rosters.find(award);
    if (it == rosters.end()) return;
    for (const auto& [key, a] : it->second) to[key] = a.Level;
  };
  fill(out.Kestrel, "Kestrel");
  fill(out.Osprey, "Osprey");
  fill(out.Falcon, "Falcon");
  fill(out.WAS, "WAS");
  fill(out.WASC, "WASC");
  fill(out.WAST, "WAST");
  fill(out.WASS, "WASS");
  fill(out.Prefix, "Prefix");
  fill(out.DXC, "DXC");
  fill(out.DXQ, "DXQ");
  fill(out.QRP1x, "QRP1x");
  fill(out.QRP2x, "QRP2x");
  fill(out.QVR, "QVR");
  fill(out.PV, "Palaver");
  return out;
}

// The workload as the award engine takes it.
struct EngineWorkload {
  std::shared_ptr<const awardengine::Members> members;
  std::vector<awardengine::QSO> qsos;
  awardengine::Rosters rosters;
  std::string operatorCall;
};

inline EngineWorkload ToEngine(const AwardWorkload& w) {
  return {std::make_shared<const awardengine::Members>(awardengine::buildSkimmerMemberMap(w.roster)),
          awardengine::qsosToSkimmer(w.log), EngineRosters(w.awardRosters), w.operatorCall};
}

}  // namespace velt::bench
