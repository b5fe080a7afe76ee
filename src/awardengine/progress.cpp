/*
 * Turns the QSOs selected for each award into the rows, QVR figures and VAUNT months of the
 * progress panel, plus their JSON. The public builders wrap either an award's own QSO list or
 * positions in the processed list as a Bucket, bucketCounts reduces the buckets to one
 * AwardCounts, and progressRows or qvrData joins those counts with the operator's roster levels.
 * Callers that already hold the counts enter at that last step. Buckets are views, so the QSOs
 * must stay alive and unchanged while they are counted. The member index is the only state kept
 * between calls, and it is guarded by a mutex.
 */
#include "awardengine/progress.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string_view>

#include "awardengine/awards.h"
#include "awardengine/contest.h"
#include "awards/levels.h"
#include "awards/tables.h"
#include "awards/vaunt.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "roster/rosters.h"

namespace velt::awardengine {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// One award's QSOs as the builders read them: a list of their own, or positions in the
// processed list.
class Bucket {
 public:
  explicit Bucket(std::span<const ProcessedQSO> list) : list_(list) {}
  // picked_ records which form the bucket has. Without it an empty picks list would look like the
  // list form and the whole processed list would be counted for the award.
  Bucket(std::span<const ProcessedQSO> processed, std::span<const uint32_t> picks)
      : list_(processed), picks_(picks), picked_(true) {}
  size_t size() const { return picked_ ? picks_.size() : list_.size(); }
  // The index is not checked: i must be below size(), and each pick must be a position inside the
  // processed list.
  const ProcessedQSO& operator[](size_t i) const { return picked_ ? list_[picks_[i]] : list_[i]; }

  // Just enough of an iterator for range-for. It points back at its bucket, which must outlive the
  // loop, and compares positions only, so both ends must come from the same bucket.
  struct Iterator {
    const Bucket* b;
    size_t i;
    const ProcessedQSO& operator*() const { return (*b)[i]; }
    Iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i != o.i; }
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  std::span<const ProcessedQSO> list_;
  std::span<const uint32_t> picks_;
  bool picked_ = false;
};

// Views the list stored in results without copying it. A key that is absent, or whose value holds
// another alternative of the variant, gives an empty bucket, so the award counts as 0.
Bucket bucket(const AwardResults& results, std::string_view key) {
  const auto it = results.find(std::string(key));
  if (it == results.end()) return Bucket({});
  const auto* list = std::get_if<std::vector<ProcessedQSO>>(&it->second);
  return list ? Bucket(*list) : Bucket({});
}

// The picks must have been made over this same processed list, because they are read as positions
// in it. An absent key gives an empty bucket.
Bucket bucket(const AwardPicks& picks, std::span<const ProcessedQSO> processed, std::string_view key) {
  const auto it = picks.find(key);
  if (it == picks.end()) return Bucket({});
  return Bucket(processed, it->second);
}

// Takes the states of awards::USStates that no QSO of the range carries. A blank or unlisted State
// matches nothing there, so it never shortens the result.
template <class Range>
std::vector<std::string> missingStatesOf(const Range& b) {
  std::set<std::string_view> worked;
  for (const auto& q : b) worked.insert(q.State);
  std::vector<std::string> out;
  for (std::string_view s : awards::USStates)
    if (!worked.contains(s)) out.emplace_back(s);
  // Sorted here so that the output does not depend on the order of the state table.
  std::sort(out.begin(), out.end());
  return out;
}

// No roster entry reads as level 0, the same as an award not yet given.
int awardedLevel(const roster::AllRosters* rosters, std::string_view award, std::string_view key) {
  const auto entry = roster::Lookup(rosters, award, key);
  return entry ? entry->Level : 0;
}

// The row's totals from its progress, qualified, awarded and next levels and requirement.
BandProgress overall(int64_t progress, int64_t target, int q, int a, int n, int64_t r) {
  BandProgress b;
  b.Band = "ALL";
  b.Progress = progress;
  b.Target = target;
  b.QualifiedLevel = q;
  b.AwardedLevel = a;
  b.NextLevel = n;
  b.NextRequired = r;
  // Held at 0 once the requirement is passed, so a row never shows a negative remainder.
  b.Remaining = std::max<int64_t>(r - progress, 0);
  // New means the log qualifies for a higher level than the roster shows, for example qualified 3
  // with awarded 2.
  b.IsNew = a < q && q > 0;
  return b;
}

AwardProgress row(std::string award, std::string key, int64_t base, BandProgress total) {
  AwardProgress p;
  p.Award = std::move(award);
  p.Key = std::move(key);
  p.BaseUnit = base;
  p.Overall = std::move(total);
  return p;
}

// The next level is counted from the higher of the qualified and awarded levels. A log that shows
// less than the roster therefore aims past the level already held, not at it again. Key "S" has
// its own level functions and a fixed step of 200, so next level 3 requires 600 and a count of 450
// leaves 150.
AwardProgress kofProgress(std::string award, std::string key, int64_t base, int64_t p, int a) {
  int q, n;
  int64_t r;
  if (key == "S") {
    q = awards::CalculateFalconLevel(p);
    n = awards::NextFalconLevel(std::max(q, a));
    r = 200 * static_cast<int64_t>(n);
  } else {
    q = awards::CalculateAwardLevel(p, base);
    n = awards::NextAwardLevel(std::max(q, a));
    r = base * n;
  }
  return row(std::move(award), std::move(key), base, overall(p, base, q, a, n, r));
}

// There is a single level, reached at 50 states. The next level stays 1 and the requirement 50
// even after that, so a finished award shows 0 remaining.
AwardProgress wasProgress(std::string award, std::string key, const AwardCounts::States& states, int a) {
  const int64_t p = states.worked;
  AwardProgress out = row(std::move(award), std::move(key), 50, overall(p, 50, p >= 50 ? 1 : 0, a, 1, 50));
  out.MissingStates = states.missing;
  return out;
}

// The requirement comes from prefixRequired, not from a multiple of the target, since the steps
// change above level 10.
AwardProgress prefixProgress(int64_t p, int a) {
  const int q = awards::GetPrefixLevel(p);
  const int n = awards::NextAwardLevel(std::max(q, a));
  return row("Prefix", "PREFIX", 500000, overall(p, 500000, q, a, n, prefixRequired(n)));
}

// The levels are themselves counts: 10, 25, 50, then every 25, which is why n serves as both next
// level and requirement. With p = 80 and a = 50, q is 50 + 25 * (30 / 25) = 75, n is 75 + 25 * (25
// / 25) = 100, and 20 remain. The integer division rounds down to the last full step.
AwardProgress dxProgress(std::string award, std::string key, int64_t p, int a) {
  const int q = p < 10 ? 0 : p < 25 ? 10 : p < 50 ? 25 : static_cast<int>(50 + 25 * ((p - 50) / 25));
  const int m = std::max(q, a);
  const int n = m < 10 ? 10 : m < 25 ? 25 : m < 50 ? 50 : 75 + 25 * ((m - 50) / 25);
  return row(std::move(award), std::move(key), 1, overall(p, 10, q, a, n, n));
}

AwardProgress pvProgress(int64_t p, int a) {
  const int q = awards::GetPVLevel(p);
  const int n = awards::NextPVLevel(std::max(q, a));
  return row("Palaver Talk", "PV", 300, overall(p, 300, q, a, n, 300 * static_cast<int64_t>(n)));
}

// Levels have no gaps, so the next is one above the higher of qualified and awarded. With base
// 300, 650 points and nothing awarded, q is 2, n is 3, the requirement 900 and the remainder 250.
AwardProgress qrpProgress(std::string award, std::string key, int64_t base, int64_t p, int a) {
  const int q = static_cast<int>(p / base);
  const int n = std::max(q, a) + 1;
  return row(std::move(award), std::move(key), base, overall(p, base, q, a, n, base * n));
}

// The band's QRP points; the band is normalised first, so "20M" earns as "20m".
double qrpPoints(std::string_view band) {
  const double* pts = awards::QRPBandPoints.find(model::NormalizeBand(band));
  // A band missing from the points table earns 0, so its QSOs add nothing to either QRP total.
  return pts ? *pts : 0;
}

}  // namespace

nlohmann::ordered_json ToJSON(const BandProgress& b) {
  return {{"band", b.Band},
          {"progress", b.Progress},
          {"target", b.Target},
          {"qualifiedLevel", b.QualifiedLevel},
          {"awardedLevel", b.AwardedLevel},
          {"nextLevel", b.NextLevel},
          {"nextRequired", b.NextRequired},
          {"remaining", b.Remaining},
          {"isNew", b.IsNew}};
}

nlohmann::ordered_json ToJSON(const AwardProgress& a) {
  // Rows without band endorsements write "bands" as null, not as an empty array.
  nlohmann::ordered_json bands = nullptr;
  if (!a.Bands.empty()) {
    bands = nlohmann::ordered_json::array();
    for (const auto& b : a.Bands) bands.push_back(ToJSON(b));
  }
  nlohmann::ordered_json j{{"award", a.Award}, {"key", a.Key},           {"bands", std::move(bands)},
                           {"overall", ToJSON(a.Overall)}, {"baseUnit", a.BaseUnit}};
  // The key is left out altogether when no state is missing, which covers both a complete WAS row
  // and the awards that have no states.
  if (!a.MissingStates.empty()) j["missingStates"] = a.MissingStates;
  return j;
}

nlohmann::ordered_json ToJSON(const QVRProgressData& q) {
  return {{"skCount", q.SKCount}, {"bugCount", q.BugCount},         {"ssCount", q.SSCount},
          {"uniqueCount", q.UniqueCount}, {"target", q.Target},     {"uniqueTarget", q.UniqueTarget},
          {"qualified", q.Qualified},     {"awardedLevel", q.AwardedLevel}};
}

nlohmann::ordered_json ToJSON(const VAUNTProgressData& v) {
  // Created as an array explicitly, so that no months gives an empty array instead of null.
  nlohmann::ordered_json months = nlohmann::ordered_json::array();
  for (const auto& m : v.Months) months.push_back({{"name", m.Name}, {"year", m.Year}, {"count", m.Count}});
  return {{"months", std::move(months)}};
}

// The index is rebuilt only when a different database object arrives; the comparison is by
// pointer, not by content. Keeping for_ holds that database alive, so a later one cannot appear at
// the same address and be mistaken for it. Building under the lock makes concurrent callers wait
// for one index instead of each making their own. A null database returns null and leaves the
// cached index in place.
std::shared_ptr<const MemberIndex> MemberMapCache::index(const std::shared_ptr<const membership::MemberDB>& db) {
  if (!db) return nullptr;
  std::lock_guard lk(mu_);
  if (!index_ || for_ != db) {
    index_ = BuildMemberIndex(std::make_shared<const Members>(buildSkimmerMemberMap(*db)));
    for_ = db;
  }
  return index_;
}

std::shared_ptr<const Members> MemberMapCache::get(const std::shared_ptr<const membership::MemberDB>& db) {
  auto ix = index(db);
  return ix ? ix->members : nullptr;
}

// Copies only the levels, keyed as in the source rosters. A null rosters pointer, or a type that
// is absent or null, leaves the matching map empty. The field PV is filled from the type named
// "Palaver".
Rosters rostersToSkimmer(const roster::AllRosters* rosters) {
  Rosters out;
  if (!rosters) return out;
  const std::pair<std::unordered_map<std::string, int>*, std::string_view> maps[] = {
      {&out.Kestrel, "Kestrel"}, {&out.Osprey, "Osprey"}, {&out.Falcon, "Falcon"}, {&out.WAS, "WAS"},
      {&out.WASC, "WASC"},       {&out.WAST, "WAST"},     {&out.WASS, "WASS"},     {&out.Prefix, "Prefix"},
      {&out.DXC, "DXC"},         {&out.DXQ, "DXQ"},       {&out.QRP1x, "QRP1x"},   {&out.QRP2x, "QRP2x"},
      {&out.QVR, "QVR"},         {&out.PV, "Palaver"},
  };
  for (const auto& [map, type] : maps) {
    const auto it = rosters->Rosters.find(std::string(type));
    if (it == rosters->Rosters.end() || !it->second) continue;
    for (const auto& [key, award] : *it->second) (*map)[key] = award.Level;
  }
  return out;
}

// Each requirement lies one point above a round multiple: level 1 needs 500001 and level 10 needs
// 5000001. Above 10 the figure grows by 2500000 for each full five levels, so level 15 needs
// 7500001 and level 20 needs 10000001, while 11 to 14 give the same figure as 10.
int64_t prefixRequired(int n) {
  if (n <= 10) return static_cast<int64_t>(n) * 500000 + 1;
  return 5000001 + 2500000 * static_cast<int64_t>((n - 10) / 5);
}

std::vector<std::string> missingWASStates(std::span<const ProcessedQSO> b) { return missingStatesOf(b); }

namespace {

// The counts of the buckets bucket(key) gives.
template <class Buckets>
AwardCounts bucketCounts(const Buckets& bucket) {
  AwardCounts c;
  auto count = [&](const char* key) { return static_cast<int64_t>(bucket(key).size()); };
  c.kestrel = count("C");
  c.osprey = count("T");
  c.falcon = count("S");
  // The order fixes the slots of c.was, and progressRows reads them by the same index, so the two
  // lists must change together. These are bucket keys with a hyphen, unlike the row keys.
  const char* was[4] = {"WAS", "WAS-C", "WAS-T", "WAS-S"};
  for (int w = 0; w < 4; ++w) {
    const Bucket b = bucket(was[w]);
    // Blank states are skipped because the set would otherwise count the blank as one more state.
    // The views point into the QSOs, which outlive the set.
    std::set<std::string_view> states;
    for (const auto& q : b)
      if (!q.State.empty()) states.insert(q.State);
    c.was[w].worked = static_cast<int64_t>(states.size());
    c.was[w].missing = missingStatesOf(b);
  }
  for (const auto& q : bucket("P")) {
    int64_t v = 0;
    const char* end = q.PfxPts.data() + q.PfxPts.size();
    const auto [ptr, ec] = std::from_chars(q.PfxPts.data(), end, v);
    // Points count only when the whole text is a number. An empty text, "12a" or a leading space
    // adds nothing, and neither does a value too large for 64 bits.
    if (ec == std::errc() && ptr == end) c.prefixPoints += v;
  }
  c.dxc = count("DXC");
  c.dxq = count("DXQ");
  for (const auto& q : bucket("PV")) c.palaverMinutes += q.PalaverMins;
  // One bucket feeds both QRP awards: each QSO earns its band's points for the first total, and
  // the same points again for the second only when it is flagged QRPx2QSO.
  for (const auto& q : bucket("QRP")) {
    const double pts = qrpPoints(q.Band);
    c.qrpX1 += pts;
    if (q.QRPx2QSO) c.qrpX2 += pts;
  }
  const Bucket qvr[3] = {bucket("QVR_SK"), bucket("QVR_BUG"), bucket("QVR_SS")};
  // Shared by the three QVR buckets, so a member number found in two of them counts once here but
  // once in each bucket's own count.
  std::set<std::string_view> unique;
  for (int l = 0; l < 3; ++l) {
    c.qvr[l] = static_cast<int>(qvr[l].size());
    for (const auto& q : qvr[l]) unique.insert(q.VELTNr);
  }
  c.qvrUnique = static_cast<int>(unique.size());
  return c;
}

// The thirteen rows from the buckets' counts.
std::vector<AwardProgress> progressRows(const AwardCounts& c, const Member& op, const roster::AllRosters* rosters) {
  const std::string nr = op.PlainNumber.str();
  const std::string call = op.Callsign.str();
  std::vector<AwardProgress> rows;
  rows.reserve(13);
  rows.push_back(kofProgress("Kestrel", "C", 100, c.kestrel, awardedLevel(rosters, "Kestrel", nr)));
  rows.push_back(kofProgress("Osprey", "T", 50, c.osprey, awardedLevel(rosters, "Osprey", nr)));
  rows.push_back(kofProgress("Falcon", "S", 200, c.falcon, awardedLevel(rosters, "Falcon", nr)));
  // Each pair is the displayed award name and the row key, which is also the roster type. The WAS
  // and Prefix rosters are looked up by callsign, the others by member number; the wrong one would
  // find no entry and show level 0.
  const char* was[4][2] = {{"WAS", "WAS"}, {"WAS-C", "WASC"}, {"WAS-T", "WAST"}, {"WAS-S", "WASS"}};
  for (int w = 0; w < 4; ++w)
    rows.push_back(wasProgress(was[w][0], was[w][1], c.was[w], awardedLevel(rosters, was[w][1], call)));
  rows.push_back(prefixProgress(c.prefixPoints, awardedLevel(rosters, "Prefix", call)));
  rows.push_back(dxProgress("DXC", "DXC", c.dxc, awardedLevel(rosters, "DXC", nr)));
  rows.push_back(dxProgress("DXQ", "DXQ", c.dxq, awardedLevel(rosters, "DXQ", nr)));
  rows.push_back(pvProgress(c.palaverMinutes, awardedLevel(rosters, "Palaver", nr)));
  // Any fraction in the points total is cut off, not rounded up, so a level needs its full
  // requirement.
  rows.push_back(qrpProgress("1xQRP", "QRPx1", 300, static_cast<int64_t>(c.qrpX1), awardedLevel(rosters, "QRP1x", nr)));
  rows.push_back(qrpProgress("2xQRP", "QRPx2", 150, static_cast<int64_t>(c.qrpX2), awardedLevel(rosters, "QRP2x", nr)));
  return rows;
}

QVRProgressData qvrData(const AwardCounts& c, const Member& op, const roster::AllRosters* rosters) {
  QVRProgressData d;
  d.SKCount = c.qvr[0];
  d.BugCount = c.qvr[1];
  d.SSCount = c.qvr[2];
  d.UniqueCount = c.qvrUnique;
  // All three counts and the unique count must reach their targets. Target and UniqueTarget are
  // not set here; they are the defaults of QVRProgressData.
  d.Qualified = d.SKCount >= d.Target && d.BugCount >= d.Target && d.SSCount >= d.Target &&
                d.UniqueCount >= d.UniqueTarget;
  d.AwardedLevel = awardedLevel(rosters, "QVR", op.PlainNumber);
  return d;
}

}  // namespace

std::vector<AwardProgress> buildProgressFromSkimmerAwards(const AwardResults& results, const Member& op,
                                                          const roster::AllRosters* rosters) {
  return progressRows(bucketCounts([&](std::string_view key) { return bucket(results, key); }), op, rosters);
}

std::vector<AwardProgress> buildProgressFromSkimmerAwards(const AwardPicks& picks,
                                                          std::span<const ProcessedQSO> processed, const Member& op,
                                                          const roster::AllRosters* rosters) {
  return progressRows(bucketCounts([&](std::string_view key) { return bucket(picks, processed, key); }), op, rosters);
}

// Counts all the awards' buckets, although only the QVR figures are used.
QVRProgressData buildQVRData(const AwardResults& results, const Member& op, const roster::AllRosters* rosters) {
  return qvrData(bucketCounts([&](std::string_view key) { return bucket(results, key); }), op, rosters);
}

QVRProgressData buildQVRData(const AwardPicks& picks, std::span<const ProcessedQSO> processed, const Member& op,
                             const roster::AllRosters* rosters) {
  return qvrData(bucketCounts([&](std::string_view key) { return bucket(picks, processed, key); }), op, rosters);
}

// Lets a caller that wants both the rows and the QVR data go through the buckets once and pass the
// result to buildProgressFromCounts and the buildQVRData overload for counts. The other builders
// each count anew.
AwardCounts CountAwardPicks(const AwardPicks& picks, std::span<const ProcessedQSO> processed) {
  return bucketCounts([&](std::string_view key) { return bucket(picks, processed, key); });
}

std::vector<AwardProgress> buildProgressFromCounts(const AwardCounts& counts, const Member& op,
                                                   const roster::AllRosters* rosters) {
  return progressRows(counts, op, rosters);
}

QVRProgressData buildQVRData(const AwardCounts& counts, const Member& op, const roster::AllRosters* rosters) {
  return qvrData(counts, op, rosters);
}

// Collects the current and previous month in one call, then classifies each. The results are
// matched to months by index, and the same now goes to the overload below, so that the counts and
// month names refer to the same two months.
VAUNTProgressData buildVAUNTData(model::QSORange qsos, sprints::Instant now) {
  const sprints::YearMonth cur = sprints::yearMonthOf(now);
  const sprints::YearMonth before = sprints::addMonths(cur, -1);
  const std::pair<int, int> months[] = {{cur.year, cur.month}, {before.year, before.month}};
  const std::vector<awards::MonthQSOs> of = awards::collectMonthQSOs(qsos, months);
  int counts[2];
  for (size_t i = 0; i < 2; ++i)
    counts[i] = awards::classifyVauntMonthMask(of[i].members, of[i].total, of[i].nonMember, months[i].first,
                                               months[i].second).counts.VauntCount;
  return buildVAUNTData(counts[0], counts[1], now);
}

// The current month comes first. Each entry takes the year of its own month, since in January the
// previous month belongs to the year before.
VAUNTProgressData buildVAUNTData(int current, int previous, sprints::Instant now) {
  VAUNTProgressData v;
  const sprints::YearMonth cur = sprints::yearMonthOf(now);
  const sprints::YearMonth before = sprints::addMonths(cur, -1);
  // Months run from 1 to 12 while the name table starts at 0.
  v.Months.push_back({std::string(kMonthNames[cur.month - 1]), cur.year, current});
  v.Months.push_back({std::string(kMonthNames[before.month - 1]), before.year, previous});
  return v;
}

}  // namespace velt::awardengine
