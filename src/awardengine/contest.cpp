/*
 * Reduces processed QSOs to the ones that count for each award, either as lists or as bare totals.
 * ExtractAwardPicks works on positions in the processed list, and ExtractAwards then copies the
 * picked QSOs out. CountAwardMarks reaches totals from compact marks, with bit masks and hash
 * tables in place of QSO lists. Both routes, and removeQVRDuplicates, balance their QVR lists
 * through thinQVRLists, so the tie rules exist once. Positions mean something only together with
 * the very span they were made from.
 */
#include "awardengine/contest.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "awardengine/awards.h"
#include "awards/tables.h"
#include "model/fields.h"
#include "util/huge_pages.h"

namespace velt::awardengine {
namespace {

using Index = uint32_t;
using Walk = std::vector<Index>;

// Prefix points: the member number as a 64-bit integer; 0 when it does not read as one.
int64_t Points(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so the end check makes "123A" read as 0
  // and not 123. Empty text and numbers too large for 64 bits come back as an error in ec.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// The first QSO of the walk per bucket key among those taken.
template <class Take, class Key>
Walk FirstPerKey(const Walk& walk, Take take, Key key) {
  using K = std::decay_t<decltype(key(Index{}))>;
  // K is whatever key returns, without reference or const. A string_view key points into the QSOs
  // and costs no copy; a key built on the fly must be a std::string so that the set owns it.
  std::unordered_set<K> seen;
  Walk out;
  for (Index i : walk) {
    if (!take(i)) continue;
    if (seen.insert(key(i)).second) out.push_back(i);
  }
  return out;
}

std::vector<ProcessedQSO> Copy(std::span<const ProcessedQSO> processed, const Walk& picked) {
  std::vector<ProcessedQSO> out;
  out.reserve(picked.size());
  // Must follow reserve, which fixes the buffer this address range describes; the push_backs below
  // stay within that capacity, so the buffer does not move.
  util::adviseHugePages(out.data(), picked.size() * sizeof(ProcessedQSO));
  for (Index i : picked) out.push_back(processed[i]);
  return out;
}

}  // namespace

namespace {

// Sets of member keys for the QVR balance. Member number texts, held as Text: a string where
// the text lives in a list being thinned.
template <class Text>
class TextKeys {
 public:
  bool contains(std::string_view k) const { return set_.contains(Text(k)); }
  void insert(std::string_view k) { set_.emplace(k); }
  size_t size() const { return set_.size(); }

 private:
  // With Text = string_view the set owns no characters, so the strings behind the keys must stay
  // in place and unchanged for as long as the set is used.
  std::unordered_set<Text> set_;
};
// Members' places in the members index.
class PlaceKeys {
 public:
  // Keys index the vector directly with no range check, so each must be below members;
  // CountAwardMarks rejects larger ones before they get here.
  explicit PlaceKeys(size_t members) : on_(members) {}
  bool contains(uint32_t k) const { return on_[k] != 0; }
  void insert(uint32_t k) {
    // Counts a key on its first insertion only, so size() is the number of distinct keys, as it is
    // for TextKeys.
    if (!on_[k]) ++size_;
    on_[k] = 1;
  }
  size_t size() const { return size_; }

 private:
  std::vector<uint8_t> on_;
  size_t size_ = 0;
};

// removeQVRDuplicates over any three lists whose entries give their member's key (keyOf), with
// `members` in order of first appearance and sets of keys made by empty().
template <class List, class Key, class KeyOf, class MakeSet>
void thinQVRLists(std::array<List*, 3> lists, std::span<const Key> members, KeyOf keyOf, MakeSet empty) {
  // Callers must pass their lists in this order, because the tie rules below depend on which list
  // is which.
  enum { SK, BUG, SS };
  // holds is filled once and then stays as it is; takenOut grows with each decision. The lists
  // themselves are not touched until the end, so nothing is erased while sizes are being compared.
  std::array holds{empty(), empty(), empty()}, takenOut{empty(), empty(), empty()};
  for (int l = 0; l < 3; ++l)
    for (const auto& q : *lists[l]) holds[l].insert(keyOf(q));

  // The length the list would have with the removals decided so far. This is right only when a
  // list has one entry per member, since takenOut counts a member once.
  auto size = [&](int l) { return lists[l]->size() - takenOut[l].size(); };
  // Each removal changes the sizes the next member is judged by, so the order of members affects
  // the result. A member must be listed once: the rounds count from holds, which ignores earlier
  // removals.
  for (const Key& m : members) {
    int count = 0;
    for (int l = 0; l < 3; ++l) count += holds[l].contains(m);
    // A member in count lists loses count - 1 of them, so one found in a single list is left alone
    // and at least two lists are open in every round.
    for (int round = 1; round < count; ++round) {
      std::array<bool, 3> open;
      for (int l = 0; l < 3; ++l) open[l] = holds[l].contains(m) && !takenOut[l].contains(m);
      int from;
      if (open[SK] && open[BUG] && open[SS]) {
        // Ties fall on SS first, then BUG. With all three sizes at 5, round one takes the member
        // out of SS (now 4), round two compares SK and BUG at 5 each and takes it out of BUG, so
        // it stays in SK.
        from = size(SK) > size(BUG) ? SK : BUG;
        if (size(SS) >= size(from)) from = SS;
      } else if (open[SK] && open[BUG]) {
        from = size(SK) > size(BUG) ? SK : BUG;
      } else if (open[SK] && open[SS]) {
        // Between SK and SS a tie falls on SK, unlike the three-way case, where SS gives way
        // first.
        from = size(SS) > size(SK) ? SS : SK;
      } else {
        // With two or more lists open, only BUG and SS can be left here; a tie falls on BUG.
        from = size(SS) > size(BUG) ? SS : BUG;
      }
      takenOut[from].insert(m);
    }
  }
  for (int l = 0; l < 3; ++l)
    if (takenOut[l].size() > 0)
      std::erase_if(*lists[l], [&](const auto& q) { return takenOut[l].contains(keyOf(q)); });
}

}  // namespace

void removeQVRDuplicates(std::vector<ProcessedQSO>& sk, std::vector<ProcessedQSO>& bug,
                         std::vector<ProcessedQSO>& ss, std::span<const std::string> members) {
  // The keys are owned strings because erase_if moves later QSOs over removed ones, which would
  // change the text under a view while the sets are still being asked.
  thinQVRLists<std::vector<ProcessedQSO>>(
      {&sk, &bug, &ss}, members, [](const ProcessedQSO& q) -> std::string_view { return q.VELTNr; },
      [] { return TextKeys<std::string>(); });
}

AwardPicks ExtractAwardPicks(std::span<const ProcessedQSO> processed) {
  const auto& P = processed;
  const Index n = static_cast<Index>(P.size());

  // Compact keys: the day (undated first) and a dense id per member number.
  std::vector<int32_t> day(n);
  std::vector<uint32_t> member(n);
  std::unordered_map<std::string_view, uint32_t> ids;
  ids.reserve(n / 2 + 1);
  for (Index i = 0; i < n; ++i) {
    day[i] = P[i].QSODate ? static_cast<int32_t>(P[i].QSODate->time_since_epoch().count()) : INT32_MIN;
    // The size is read before the insertion, so new numbers get 0, 1, 2 and so on, and a known
    // number keeps its id. Dense ids let the per-member flags below be plain vectors. The map's
    // keys view into processed.
    member[i] = ids.try_emplace(P[i].VELTNr, static_cast<uint32_t>(ids.size())).first->second;
  }
  const size_t memberCount = ids.size();

  Walk listOrder(n);
  std::iota(listOrder.begin(), listOrder.end(), Index{0});
  // Date order: by day, equal days in list order.
  Walk dateOrder;
  {
    // Day in the high half, position in the low half, so a plain integer sort also keeps equal
    // days in list order. Flipping the sign bit makes signed days sort as unsigned: INT32_MIN
    // (undated) becomes 0, day 0 becomes 0x80000000.
    std::vector<uint64_t> keyed(n);
    for (Index i = 0; i < n; ++i)
      keyed[i] = (uint64_t{static_cast<uint32_t>(day[i]) ^ 0x80000000u} << 32) | i;
    std::sort(keyed.begin(), keyed.end());
    dateOrder.resize(n);
    // The cast drops the day and keeps the low 32 bits, which are the position.
    for (Index i = 0; i < n; ++i) dateOrder[i] = static_cast<Index>(keyed[i]);
  }

  // Day, time on, call, then position: a total order, so equal entries never swap.
  auto byDateTimeCall = [&](Walk& w) {
    std::sort(w.begin(), w.end(), [&](Index a, Index b) {
      if (day[a] != day[b]) return day[a] < day[b];
      if (int c = P[a].TimeOn.compare(P[b].TimeOn)) return c < 0;
      if (int c = P[a].Call.compare(P[b].Call)) return c < 0;
      return a < b;
    });
  };
  // The first QSO of the walk per member among those taken.
  auto firstPerMember = [&](const Walk& walk, auto take) {
    std::vector<uint8_t> seen(memberCount);
    Walk out;
    for (Index i : walk)
      if (take(i) && !seen[member[i]]) {
        seen[member[i]] = 1;
        out.push_back(i);
      }
    return out;
  };
  auto state = [&](Index i) { return std::string_view(P[i].State); };

  AwardPicks out;
  auto put = [&](const char* key, Walk picked) { out[key] = std::move(picked); };

  // The pick goes by day and then list position, not by time: of two QSOs on one day, 1200 at
  // position 3 and 0900 at position 5, position 3 is kept. Time on only orders the finished picks
  // afterwards.
  Walk c = firstPerMember(dateOrder, [](Index) { return true; });
  Walk t = firstPerMember(dateOrder, [&](Index i) { return P[i].OsprAwardQSO; });
  Walk s = firstPerMember(dateOrder, [&](Index i) { return P[i].FalAwardQSO; });
  byDateTimeCall(c);
  byDateTimeCall(t);
  byDateTimeCall(s);
  put("C", std::move(c));
  put("T", std::move(t));
  put("S", std::move(s));

  put("WAS", FirstPerKey(listOrder, [&](Index i) { return P[i].WasQSO; }, state));
  put("WAS-C", FirstPerKey(listOrder, [&](Index i) { return P[i].WasCQSO; }, state));
  put("WAS-T", FirstPerKey(listOrder, [&](Index i) { return P[i].WasTQSO; }, state));
  put("WAS-S", FirstPerKey(listOrder, [&](Index i) { return P[i].WasSQSO; }, state));

  // The band is normalized so that different spellings of it share one key, and the separator
  // keeps entity and band apart.
  auto entityBand = [&](Index i) { return P[i].TamarackEntity + "|" + model::NormalizeBand(P[i].Band); };
  put("TAMARACK", FirstPerKey(listOrder, [&](Index i) { return !P[i].TamarackEntity.empty(); }, entityBand));
  put("TAMARACK_QRP",
      FirstPerKey(listOrder, [&](Index i) { return !P[i].TamarackEntity.empty() && P[i].QRPx1QSO; },
                  entityBand));

  {  // Per prefix the highest member number; a later QSO replaces it only when strictly higher.
    std::unordered_map<std::string_view, std::pair<Index, int64_t>> best;
    for (Index i : listOrder) {
      if (P[i].Pfx.empty() || P[i].PfxPts.empty()) continue;
      int64_t points = Points(P[i].PfxPts);
      auto [it, fresh] = best.try_emplace(P[i].Pfx, i, points);
      if (!fresh && points > it->second.second) it->second = {i, points};
    }
    Walk picked;
    picked.reserve(best.size());
    for (const auto& [pfx, held] : best) picked.push_back(held.first);
    // The map yields its prefixes in no defined order, so this sort is what makes the list
    // repeatable.
    std::sort(picked.begin(), picked.end(), [&](Index a, Index b) {
      if (int c = P[a].Pfx.compare(P[b].Pfx)) return c < 0;
      if (int c = P[a].Call.compare(P[b].Call)) return c < 0;
      return a < b;
    });
    put("P", std::move(picked));
  }

  {  // Per member and band the first QRP QSO, upgraded once to a 2xQRP one.
    std::unordered_map<std::string, Index> held;
    for (Index i : listOrder) {
      if (!P[i].QRPx1QSO) continue;
      auto [it, fresh] = held.try_emplace(P[i].VELTNr + "_" + model::NormalizeBand(P[i].Band), i);
      // Once a 2xQRP QSO is held, later ones do not replace it: 1x at position 2, 2x at 5 and 2x
      // at 8 leave position 5.
      if (!fresh && !P[it->second].QRPx2QSO && P[i].QRPx2QSO) it->second = i;
    }
    Walk picked;
    picked.reserve(held.size());
    for (const auto& [key, i] : held) picked.push_back(i);
    byDateTimeCall(picked);
    put("QRP", std::move(picked));
  }

  put("DXC", FirstPerKey(listOrder, [&](Index i) { return P[i].DXCQSO; },
                         [&](Index i) { return std::string_view(P[i].DXCode); }));
  put("DXQ", firstPerMember(dateOrder, [&](Index i) { return P[i].DXQQSO; }));

  {  // Palaver: consecutive QSOs with one member are one conversation; keep its longest.
    Walk timeOrder;
    for (Index i : listOrder)
      if (P[i].PalaverQSO) timeOrder.push_back(i);
    std::stable_sort(timeOrder.begin(), timeOrder.end(), [&](Index a, Index b) {
      if (day[a] != day[b]) return day[a] < day[b];
      return P[a].TimeOn < P[b].TimeOn;
    });
    Walk picked;
    for (Index i : timeOrder) {
      // Only the latest pick is compared, so a member who returns after someone else starts a new
      // conversation. On equal minutes the earlier QSO stays.
      if (!picked.empty() && member[picked.back()] == member[i]) {
        if (P[i].PalaverMins > P[picked.back()].PalaverMins) picked.back() = i;
      } else {
        picked.push_back(i);
      }
    }
    put("PV", std::move(picked));
  }

  {
    std::array<Walk, 3> walks;  // SK, BUG, SS
    std::array<std::vector<uint8_t>, 3> seen;
    for (auto& v : seen) v.resize(memberCount);
    std::vector<uint8_t> known(memberCount);
    std::vector<std::string> members;
    for (Index i : listOrder) {
      if (!P[i].QVRQSO) continue;
      std::string kind = normalizeSkimmerQVRKeyType(P[i].KeyType);
      int l = kind == "SK" ? 0 : kind == "BUG" ? 1 : kind == "SS" ? 2 : -1;
      // Other key types are dropped before the member is noted, so members holds only those with
      // an entry in one of the three lists.
      if (l < 0) continue;
      if (!known[member[i]]) {
        known[member[i]] = 1;
        members.push_back(P[i].VELTNr);
      }
      if (!seen[l][member[i]]) {
        seen[l][member[i]] = 1;
        walks[l].push_back(i);
      }
    }
    // Views suffice as keys here: the lists being thinned hold positions, and the member texts
    // stay where they are in processed.
    thinQVRLists<Walk>({&walks[0], &walks[1], &walks[2]}, std::span<const std::string>(members),
                       [&](Index i) -> std::string_view { return P[i].VELTNr; },
                       [] { return TextKeys<std::string_view>(); });
    out["QVR_SK"] = std::move(walks[0]);
    out["QVR_BUG"] = std::move(walks[1]);
    out["QVR_SS"] = std::move(walks[2]);
  }
  return out;
}

AwardCounts CountAwardMarks(std::span<const AwardMark> marks, const MemberIndex& index) {
  const size_t members = index.byNumber.size();
  const Index n = static_cast<Index>(marks.size());
  AwardCounts out;
  // Per member, the buckets that hold it: C, T, S, DXQ, then the three QVR lists.
  enum : uint8_t { inC = 1, inT = 2, inS = 4, inDXQ = 8, inQVR = 16 };
  // One byte per member is enough: the QVR bits are 16, 32 and 64 for key types 0, 1 and 2, above
  // the four lower flags.
  std::vector<uint8_t> holds(members);
  std::array<uint64_t, 4> states{};
  boost::unordered_flat_set<uint64_t> entities;
  boost::unordered_flat_map<uint32_t, int64_t> bestPoints;
  boost::unordered_flat_map<uint64_t, bool> qrp;  // member and band -> a 2xQRP QSO among them
  Walk palaver;
  std::array<Walk, 3> qvr;  // members, first QSO first
  std::vector<uint32_t> qvrMembers;
  auto add = [&](uint32_t m, uint8_t bit, int64_t& count) {
    if (holds[m] & bit) return;
    holds[m] |= bit;
    ++count;
  };
  for (Index i = 0; i < n; ++i) {
    const AwardMark& k = marks[i];
    if (k.member == AwardMark::kNoMember) continue;
    // Guards the unchecked indexing by member in holds here and in PlaceKeys later.
    if (k.member >= members) throw std::logic_error("award mark: member out of the index");
    add(k.member, inC, out.kestrel);
    if (k.has(AwardMark::Osprey)) add(k.member, inT, out.osprey);
    if (k.has(AwardMark::Falcon)) add(k.member, inS, out.falcon);
    if (k.has(AwardMark::DXQ)) add(k.member, inDXQ, out.dxq);
    if (k.state >= 0) {
      const uint64_t bit = uint64_t{1} << k.state;
      const AwardMark::Flag was[4] = {AwardMark::WAS, AwardMark::WASC, AwardMark::WAST, AwardMark::WASS};
      for (int w = 0; w < 4; ++w)
        if (k.has(was[w])) states[w] |= bit;
    }
    if (k.dxcc != 0) entities.insert(k.dxcc);
    if (k.prefix != 0) {
      auto [it, fresh] = bestPoints.try_emplace(k.prefix, k.prefixPoints);
      if (!fresh) it->second = std::max(it->second, k.prefixPoints);
    }
    // The band sits in the low byte and the member above it: member 5 with band 3 gives 5 * 256 +
    // 3 = 1283. A new entry starts false and turns true with any 2xQRP QSO.
    if (k.qrpBand >= 0) qrp[uint64_t{k.member} << 8 | static_cast<uint8_t>(k.qrpBand)] |= k.has(AwardMark::QRPx2);
    if (k.palaverMinutes > 0) palaver.push_back(i);
    if (k.qvrKey >= 0) {
      const uint8_t bit = static_cast<uint8_t>(inQVR << k.qvrKey);
      // Has to be tested before the bit is set below, or the member would look known already and
      // be missing from qvrMembers.
      if (!(holds[k.member] & (inQVR | inQVR << 1 | inQVR << 2)))
        qvrMembers.push_back(k.member);
      if (!(holds[k.member] & bit)) {
        holds[k.member] |= bit;
        qvr[k.qvrKey].push_back(k.member);
      }
    }
  }

  for (size_t w = 0; w < 4; ++w) {
    out.was[w].worked = std::popcount(states[w]);
    for (size_t s = 0; s < awards::USStates.size(); ++s)
      if (!(states[w] >> s & 1)) out.was[w].missing.emplace_back(awards::USStates[s]);
    // The bits follow the order of the USStates table, while the result promises ascending names.
    std::sort(out.was[w].missing.begin(), out.was[w].missing.end());
  }
  out.dxc = static_cast<int64_t>(entities.size());
  for (const auto& [prefix, points] : bestPoints) out.prefixPoints += points;
  for (const auto& [key, x2] : qrp) {
    // The low byte of the key gives back the band's place in AwardBands. A 2xQRP pick adds its
    // points to both sums, so qrpX1 covers all picks.
    const double pts = *awards::QRPBandPoints.find(awards::AwardBands[key & 0xFF]);
    out.qrpX1 += pts;
    if (x2) out.qrpX2 += pts;
  }
  // Palaver: in order of day and time on (log order between equals), consecutive QSOs with one
  // member are one conversation, counted at its longest.
  std::stable_sort(palaver.begin(), palaver.end(), [&](Index a, Index b) {
    if (marks[a].day != marks[b].day) return marks[a].day < marks[b].day;
    return marks[a].timeOn < marks[b].timeOn;
  });
  // The inner loop does the advancing and takes at least one QSO each time. Minutes of A 10, A 25,
  // B 5, A 8 add up to 25 + 5 + 8 = 38.
  for (size_t j = 0; j < palaver.size();) {
    int32_t longest = 0;
    const uint32_t m = marks[palaver[j]].member;
    for (; j < palaver.size() && marks[palaver[j]].member == m; ++j)
      longest = std::max(longest, marks[palaver[j]].palaverMinutes);
    out.palaverMinutes += longest;
  }
  // These lists hold members rather than QSO positions, so each entry is its own key.
  thinQVRLists<Walk>({&qvr[0], &qvr[1], &qvr[2]}, std::span<const uint32_t>(qvrMembers), [](Index m) { return m; },
                     [&] { return PlaceKeys(members); });
  for (int l = 0; l < 3; ++l) out.qvr[l] = static_cast<int>(qvr[l].size());
  // Thinning leaves every one of these members in exactly one list, so the three qvr counts add up
  // to this number.
  out.qvrUnique = static_cast<int>(qvrMembers.size());
  return out;
}

AwardResults ExtractAwards(std::span<const ProcessedQSO> processed) {
  AwardResults out;
  // The copies make the result independent of processed, which the picks alone are not.
  for (auto& [key, picked] : ExtractAwardPicks(processed)) out[key] = Copy(processed, picked);
  return out;
}

}  // namespace velt::awardengine
