/*
 * Picks from the processed log the QSOs that count for each award and returns them as lists under
 * award keys. Selection works on walks, which are lists of indexes into the processed span, and
 * records are copied only once a walk is final. Most lists come from FirstPerKey, so the order of
 * the walk it is given decides which QSO of a bucket wins: date order for some awards, log order
 * for others. The three QVR lists depend on each other and pass through removeQVRDuplicates before
 * they are stored.
 */
#include "skimmer/contest.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "model/fields.h"
#include "skimmer/awards.h"

namespace velt::skimmer {
namespace {

using Index = uint32_t;
using Walk = std::vector<Index>;

// Prefix points: the member number as a 64-bit integer; 0 when it does not read as one.
int64_t Points(std::string_view s) {
  int64_t v = 0;
  // The whole text must be consumed, so trailing letters, an empty text and a number too large for
  // 64 bits all give 0.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// The first QSO of the walk per bucket key among those taken.
template <class Take, class Key>
Walk FirstPerKey(const Walk& walk, Take take, Key key) {
  using K = std::decay_t<decltype(key(Index{}))>;
  // Keys may be views into the processed records, which stay unchanged during the walk; composite
  // keys are owned strings.
  std::unordered_set<K> seen;
  Walk out;
  for (Index i : walk) {
    // Tested before the key is recorded, so a QSO that does not qualify never uses up its bucket.
    if (!take(i)) continue;
    if (seen.insert(key(i)).second) out.push_back(i);
  }
  return out;
}

std::vector<ProcessedQSO> Copy(std::span<const ProcessedQSO> processed, const Walk& picked) {
  std::vector<ProcessedQSO> out;
  out.reserve(picked.size());
  for (Index i : picked) out.push_back(processed[i]);
  return out;
}

}  // namespace

// Leaves each listed member in just one of the lists that hold it, taking it out of the longer
// ones. With sizes SK 5, BUG 3, SS 5 and a member in all three, round one takes it from SS (5 >=
// 5), round two from SK (5 > 3), and it stays in BUG. Each decision changes the sizes the next one
// sees, so the order of members affects the outcome.
void removeQVRDuplicates(std::vector<ProcessedQSO>& sk, std::vector<ProcessedQSO>& bug,
                         std::vector<ProcessedQSO>& ss, std::span<const std::string> members) {
  enum { SK, BUG, SS };
  std::array<std::vector<ProcessedQSO>*, 3> lists = {&sk, &bug, &ss};
  std::array<std::unordered_set<std::string_view>, 3> holds, takenOut;
  // These views point into the lists, so nothing may be erased until all choices are made.
  for (int l = 0; l < 3; ++l)
    for (const auto& q : *lists[l]) holds[l].insert(q.VELTNr);

  // The length the list will have once the removals decided so far are carried out; this assumes
  // one entry per member in a list.
  auto size = [&](int l) { return lists[l]->size() - takenOut[l].size(); };
  for (const std::string& m : members) {
    int count = 0;
    for (int l = 0; l < 3; ++l) count += holds[l].contains(m);
    // One round fewer than the number of lists holding the member, so one entry remains; a member
    // in a single list gets no round.
    for (int round = 1; round < count; ++round) {
      std::array<bool, 3> open;
      for (int l = 0; l < 3; ++l) open[l] = holds[l].contains(m) && !takenOut[l].contains(m);
      int from;
      if (open[SK] && open[BUG] && open[SS]) {
        from = size(SK) > size(BUG) ? SK : BUG;
        if (size(SS) >= size(from)) from = SS;
      } else if (open[SK] && open[BUG]) {
        from = size(SK) > size(BUG) ? SK : BUG;
      } else if (open[SK] && open[SS]) {
        from = size(SS) > size(SK) ? SS : SK;
      } else {
        // BUG and SS are the open pair here, because a round starts only while at least two lists
        // still hold the member. A tie takes it from BUG.
        from = size(SS) > size(BUG) ? SS : BUG;
      }
      takenOut[from].insert(m);
    }
  }
  for (int l = 0; l < 3; ++l) {
    if (takenOut[l].empty()) continue;
    // Copy the set first: its views point into the list being thinned.
    std::unordered_set<std::string> gone;
    for (auto m : takenOut[l]) gone.emplace(m);
    std::erase_if(*lists[l], [&](const ProcessedQSO& q) { return gone.contains(q.VELTNr); });
  }
}

// Each key is set even when no QSO qualifies, so a reader finds an empty list and not a missing
// key.
AwardResults ExtractAwards(std::span<const ProcessedQSO> processed) {
  const auto& P = processed;
  Walk listOrder(P.size());
  std::iota(listOrder.begin(), listOrder.end(), Index{0});
  Walk dateOrder = listOrder;
  // The sort must be stable: QSOs of the same day keep their log order, and that decides which one
  // FirstPerKey takes.
  std::stable_sort(dateOrder.begin(), dateOrder.end(),
                   [&](Index a, Index b) { return P[a].QSODate < P[b].QSODate; });

  // Date, time on, call, then position: a total order, so equal entries never swap.
  auto byDateTimeCall = [&](Walk& w) {
    std::sort(w.begin(), w.end(), [&](Index a, Index b) {
      const auto &x = P[a], &y = P[b];
      if (x.QSODate != y.QSODate) return x.QSODate < y.QSODate;
      if (int c = x.TimeOn.compare(y.TimeOn)) return c < 0;
      if (int c = x.Call.compare(y.Call)) return c < 0;
      return a < b;
    });
  };
  auto member = [&](Index i) { return std::string_view(P[i].VELTNr); };
  auto state = [&](Index i) { return std::string_view(P[i].State); };
  auto always = [](Index) { return true; };

  AwardResults out;
  auto put = [&](const char* key, const Walk& picked) { out[key] = Copy(P, picked); };

  Walk c = FirstPerKey(dateOrder, always, member);
  Walk t = FirstPerKey(dateOrder, [&](Index i) { return P[i].OsprAwardQSO; }, member);
  Walk s = FirstPerKey(dateOrder, [&](Index i) { return P[i].FalAwardQSO; }, member);
  // Only arranges the QSOs already chosen; sorting before the choice could pick a different QSO of
  // the same day.
  byDateTimeCall(c);
  byDateTimeCall(t);
  byDateTimeCall(s);
  put("C", c);
  put("T", t);
  put("S", s);

  put("WAS", FirstPerKey(listOrder, [&](Index i) { return P[i].WasQSO; }, state));
  put("WAS-C", FirstPerKey(listOrder, [&](Index i) { return P[i].WasCQSO; }, state));
  put("WAS-T", FirstPerKey(listOrder, [&](Index i) { return P[i].WasTQSO; }, state));
  put("WAS-S", FirstPerKey(listOrder, [&](Index i) { return P[i].WasSQSO; }, state));

  // One entity counts once per band, and normalising the band puts different spellings of it in
  // one bucket.
  auto entityBand = [&](Index i) { return P[i].TamarackEntity + "|" + model::NormalizeBand(P[i].Band); };
  put("TAMARACK", FirstPerKey(listOrder, [&](Index i) { return !P[i].TamarackEntity.empty(); }, entityBand));
  // Needs its own walk over the log: the first QSO of a bucket in the list above may not be a QRP
  // one while a later one is.
  put("TAMARACK_QRP",
      FirstPerKey(listOrder, [&](Index i) { return !P[i].TamarackEntity.empty() && P[i].QRPx1QSO; },
                  entityBand));

  {  // Per prefix the highest member number; a later QSO replaces it only when strictly higher.
    std::unordered_map<std::string_view, Index> best;
    for (Index i : listOrder) {
      if (P[i].Pfx.empty() || P[i].PfxPts.empty()) continue;
      auto [it, fresh] = best.try_emplace(P[i].Pfx, i);
      // Equal points keep the earlier QSO: with 120, 450, 450 the second one stays.
      if (!fresh && Points(P[i].PfxPts) > Points(P[it->second].PfxPts)) it->second = i;
    }
    Walk picked;
    picked.reserve(best.size());
    for (const auto& [pfx, i] : best) picked.push_back(i);
    // The hash map yields its entries in no fixed order, so the sort makes the result repeatable.
    std::sort(picked.begin(), picked.end(), [&](Index a, Index b) {
      if (int c = P[a].Pfx.compare(P[b].Pfx)) return c < 0;
      if (int c = P[a].Call.compare(P[b].Call)) return c < 0;
      return a < b;
    });
    put("P", picked);
  }

  {  // Per member and band the first QRP QSO, upgraded once to a 2xQRP one.
    std::unordered_map<std::string, Index> held;
    for (Index i : listOrder) {
      if (!P[i].QRPx1QSO) continue;
      auto [it, fresh] = held.try_emplace(P[i].VELTNr + "_" + model::NormalizeBand(P[i].Band), i);
      // A held 2xQRP QSO is never replaced, so of the sequence 1x, 2x, 2x the second is kept.
      if (!fresh && !P[it->second].QRPx2QSO && P[i].QRPx2QSO) it->second = i;
    }
    Walk picked;
    picked.reserve(held.size());
    for (const auto& [key, i] : held) picked.push_back(i);
    byDateTimeCall(picked);
    put("QRP", picked);
  }

  put("DXC", FirstPerKey(listOrder, [&](Index i) { return P[i].DXCQSO; },
                         [&](Index i) { return std::string_view(P[i].DXCode); }));
  put("DXQ", FirstPerKey(dateOrder, [&](Index i) { return P[i].DXQQSO; }, member));

  {  // Palaver: consecutive QSOs with one member are one conversation; keep its longest.
    Walk timeOrder = listOrder;
    std::stable_sort(timeOrder.begin(), timeOrder.end(), [&](Index a, Index b) {
      if (P[a].QSODate != P[b].QSODate) return P[a].QSODate < P[b].QSODate;
      return P[a].TimeOn < P[b].TimeOn;
    });
    Walk picked;
    for (Index i : timeOrder) {
      // Other QSOs are passed over before the comparison, so they do not end a run with one
      // member.
      if (!P[i].PalaverQSO) continue;
      // Only the last kept entry is compared, so a member can appear again after someone else. A
      // 20, A 45, B 30, A 10 minutes gives A 45, B 30, A 10.
      if (!picked.empty() && P[picked.back()].VELTNr == P[i].VELTNr) {
        if (P[i].PalaverMins > P[picked.back()].PalaverMins) picked.back() = i;
      } else {
        picked.push_back(i);
      }
    }
    put("PV", picked);
  }

  {
    std::array<Walk, 3> walks;  // SK, BUG, SS
    std::array<std::unordered_set<std::string_view>, 3> seen;
    std::unordered_set<std::string_view> known;
    std::vector<std::string> members;
    for (Index i : listOrder) {
      if (!P[i].QVRQSO) continue;
      std::string kind = normalizeSkimmerQVRKeyType(P[i].KeyType);
      int l = kind == "SK" ? 0 : kind == "BUG" ? 1 : kind == "SS" ? 2 : -1;
      // Dropped before the member is noted, so members holds only numbers present in at least one
      // walk.
      if (l < 0) continue;
      if (known.insert(P[i].VELTNr).second) members.push_back(P[i].VELTNr);
      if (seen[l].insert(P[i].VELTNr).second) walks[l].push_back(i);
    }
    auto sk = Copy(P, walks[0]), bug = Copy(P, walks[1]), ss = Copy(P, walks[2]);
    removeQVRDuplicates(sk, bug, ss, members);
    out["QVR_SK"] = std::move(sk);
    out["QVR_BUG"] = std::move(bug);
    out["QVR_SS"] = std::move(ss);
  }
  return out;
}

}  // namespace velt::skimmer
