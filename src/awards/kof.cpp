#include "awards/kof.h"

#include <algorithm>
#include <bit>
#include <array>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/tables.h"
#include "awards/tally.h"
#include "membership/member_service.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "util/huge_pages.h"
#include "util/json_writer.h"

namespace velt::awards {

void WriteJSON(util::JSONWriter& w, const KOFAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Key("falcon");
  WriteJSON(w, r.Falcon);
  w.Key("kestrel");
  WriteJSON(w, r.Kestrel);
  w.Key("osprey");
  WriteJSON(w, r.Osprey);
  w.EndObject();
}

void from_json(const nlohmann::json& j, GenerateKOFApplicationInput& in) {
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.AwardType = requestText(j, "awardType");
  in.Band = requestText(j, "band");
}

void to_json(nlohmann::json& j, const GenerateKOFApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["qsoCount"] = r.QSOCount;
}

bool kofCheckMemberJoinDate(const membership::Member* member, const OptDate& date) {
  if (!member || !member->JoinDate) return true;
  return !(date < member->JoinDate);
}

namespace {

using membership::Member;
using membership::MemberDB;

bool isCW(std::string_view mode) { return mode.size() == 2 && model::AsciiUpper(mode) == "CW"; }

}  // namespace

// Named rather than file-local: a run keeps its list.
namespace kof_detail {

// One QSO prepared for the counts, read by every band job. Dates are day numbers and members
// dense slots, so the band loops neither compare optional dates nor hash member numbers.
struct KOFLite {
  const model::QSO* qso = nullptr;
  const Member* member = nullptr;  // none for non-CW entries and numbers outside the roster
  const std::string* number = nullptr;  // the credited bare number
  uint32_t slot = 0;                    // dense index of the credited number
  int32_t date = kNoDay;
  int32_t memberJoin = kNoDay, memberKest = kNoDay, memberOspr = kNoDay;
  uint8_t band = 0;  // awardBandIndex
  bool nonCW = false;
  bool keep = false;  // credits a number
  size_t pos = 0;
};

struct KOFList {
  std::vector<std::string> numbers;  // the credited numbers not held by the caller or the roster
  std::vector<KOFLite> entries;
  size_t slots = 0;
  std::unordered_map<std::string, uint32_t> extraSlots;  // numbers outside the roster
  // CW entries by award band (index 1 to 11), in list order: a band job walks only its own.
  std::array<std::vector<uint32_t>, AwardBandsWithAll.size()> byBand;
  // Each CW entry's row as every list that shows it writes it, without its keys (a kept look-up
  // only): the rows of kRowSlice entries in one text, and where each entry's row ends in its text.
  static constexpr size_t kRowSlice = 1024;
  std::vector<std::string> rowSlices;
  std::vector<uint32_t> rowEnds;
  std::string_view Row(const KOFLite& e) const {
    const size_t i = static_cast<size_t>(&e - entries.data());
    const size_t from = i % kRowSlice == 0 ? 0 : rowEnds[i - 1];
    return std::string_view(rowSlices[i / kRowSlice]).substr(from, rowEnds[i] - from);
  }
};

}  // namespace kof_detail

namespace {

using kof_detail::KOFLite;
using kof_detail::KOFList;

// The entry of the QSO q at position i crediting the number n (none when n is empty);
// memberOf() gives the roster member of n.
template <class MemberOf>
void fillKOFLite(KOFLite& e, const model::QSO& q, const std::string& n, size_t i, const MemberDB* db,
                 MemberOf memberOf) {
  if (n.empty()) return;
  e.nonCW = !isCW(q.Mode);
  e.keep = true;
  e.qso = &q;
  e.number = &n;
  e.pos = i;
  e.date = dayNumber(q.Date);
  e.band = awardBandIndex(qsoBandKey(q));
  if (!e.nonCW && db) e.member = memberOf();
  if (e.member) {
    e.memberJoin = dayNumber(e.member->JoinDate);
    e.memberKest = dayNumber(e.member->KestDate);
    e.memberOspr = dayNumber(e.member->OsprDate);
  }
}

// The list of count QSOs, the operator's own among them: number(i, out) gives the QSO at position
// i and its credited number, held in out.numbers by position (given sized by the caller, or
// empty when the caller holds them); memberOf(i, n) gives the roster member of that number.
template <class Number, class MemberOf>
KOFList buildKOFLite(size_t count, std::vector<std::string> numbers, const MemberDB* db, TaskPool& pool,
                     Number number, MemberOf memberOf) {
  // Roster look-ups, bands and dates per QSO run in chunks on the pool; the slots and band lists
  // are then assigned in log order. A member's slot is its roster position; numbers outside the
  // roster get slots after those.
  KOFList out;
  out.numbers = std::move(numbers);
  std::vector<KOFLite> all(count);
  constexpr size_t kChunk = 4096;
  pool.RunAll((count + kChunk - 1) / kChunk, [&](size_t c) {
    const size_t end = std::min(count, (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < end; ++i) {
      const auto [qso, nr] = number(i, out);
      fillKOFLite(all[i], *qso, *nr, i, db, [&] { return memberOf(i, *nr); });
    }
  });
  const size_t rosterSize = db ? db->Members.size() : 0;
  auto& extra = out.extraSlots;
  // The kept entries move to the front of the same list: no second list of the whole log.
  size_t kept = 0, ownNumbers = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    KOFLite& e = all[i];
    if (!e.keep) continue;
    if (e.member) {
      e.slot = static_cast<uint32_t>(e.member - db->Members.data());
    } else if (!e.nonCW) {
      e.slot = extra.try_emplace(*e.number, static_cast<uint32_t>(rosterSize + extra.size())).first->second;
    }
    if (!e.nonCW && e.band != 0) out.byBand[e.band].push_back(static_cast<uint32_t>(kept));
    if (e.member && *e.number == e.member->VELTNr) e.number = &e.member->VELTNr;
    else ++ownNumbers;
    if (kept != i) all[kept] = e;
    ++kept;
  }
  all.resize(kept);
  all.shrink_to_fit();
  // Of the numbers worked out here, only those the roster does not spell the same way are kept.
  if (!out.numbers.empty()) {
    std::vector<std::string> own;
    own.reserve(ownNumbers);
    for (KOFLite& e : all) {
      if (e.member && e.number == &e.member->VELTNr) continue;
      own.push_back(std::move(out.numbers[e.pos]));
      e.number = &own.back();
    }
    out.numbers = std::move(own);
  }
  out.entries = std::move(all);
  out.slots = rosterSize + extra.size();
  return out;
}

constexpr uint32_t kNoSlot = UINT32_MAX;

// The slot of the operator's own number in the list (kNoSlot when it credits no CW QSO).
uint32_t ownSlotIn(const KOFList& list, const MemberDB* db, const std::string& own) {
  if (own.empty()) return kNoSlot;
  if (db)
    if (const Member* m = db->LookupVELT(own)) return static_cast<uint32_t>(m - db->Members.data());
  const auto it = list.extraSlots.find(own);
  return it == list.extraSlots.end() ? kNoSlot : it->second;
}

// The operator's own number as the counts leave it out: its CW QSOs count for nobody.
struct OwnNumber {
  std::string_view own;
  uint32_t slot = kNoSlot;
  bool is(const KOFLite& e) const { return !e.nonCW && e.slot == slot && *e.number == own; }
};

enum class MemberTest { Join, Kestrel, Osprey };

// The member test of a level: Kestrel counts members without a roster entry or join date;
// Osprey and Falcon need the member to have held Kestrel or Osprey on the QSO date.
bool passes(MemberTest t, const KOFLite& e) {
  if (t == MemberTest::Join) return !e.member || e.memberJoin == kNoDay || e.date >= e.memberJoin;
  const int32_t level = t == MemberTest::Kestrel ? e.memberKest : e.memberOspr;
  if (!e.member || level == kNoDay) return false;
  if (e.memberJoin != kNoDay && e.date < e.memberJoin) return false;
  return e.date >= level;
}

// Whether the entry counts for a level whose start dates and member test are given (on its band
// and "ALL"), the first of its member or not.
bool kofCounts(const KOFLite& e, const OwnNumber& own, const MemberDB* db, std::span<const int32_t> startDates,
               MemberTest test) {
  if (e.nonCW || own.is(e)) return false;
  if (std::any_of(startDates.begin(), startDates.end(), [&](int32_t s) { return s != kNoDay && e.date < s; }))
    return false;
  return !db || passes(test, e);
}

// The entries a band of a level counts: the first qualifying QSO of each member, in list order.
std::vector<const KOFLite*> kofFirstsForBand(const KOFList& list, const OwnNumber& own, const MemberDB* db,
                                             uint8_t band, std::span<const int32_t> startDates, MemberTest test) {
  std::vector<bool> seen(list.slots);
  std::vector<const KOFLite*> firsts;
  auto visit = [&](const KOFLite& e) {
    if (!bandIndexMatches(band, e.band) || !kofCounts(e, own, db, startDates, test)) return;
    if (seen[e.slot]) return;
    seen[e.slot] = true;
    firsts.push_back(&e);
  };
  // "ALL" walks every entry, a band job only its own band's.
  if (band == 0) {
    for (const KOFLite& e : list.entries) visit(e);
  } else {
    for (uint32_t i : list.byBand[band]) visit(list.entries[i]);
  }
  return firsts;
}

// The QSOs that do not count for Kestrel: non-CW ones, and member QSOs before the member's join
// date (QSOs before the operator's own join date are not listed). Each QSO (date, time on, call,
// band) once.
std::vector<SkippedAwardQSO> kofSkipped(const KOFList& list, const OwnNumber& own, const MemberDB* db,
                                       int32_t operatorJoin) {
  struct Candidate {
    const KOFLite* e;
    std::string_view reason;
  };
  std::vector<Candidate> candidates;
  for (const KOFLite& e : list.entries) {
    if (e.nonCW) {
      candidates.push_back({&e, kSkipNonCW});
      continue;
    }
    if (own.is(e)) continue;
    if (operatorJoin != kNoDay && e.date < operatorJoin) continue;
    if (db && e.member && !passes(MemberTest::Join, e)) candidates.push_back({&e, kSkipBeforeJoin});
  }
  // The first of each (date, time on, call, band), through one flat table of candidate positions.
  auto time = [](const KOFLite& e) { return e.qso->TimeOn ? e.qso->TimeOn->seconds : -1; };
  auto same = [&](const KOFLite& a, const KOFLite& b) {
    return a.date == b.date && time(a) == time(b) && a.qso->Call == b.qso->Call && a.qso->Band == b.qso->Band;
  };
  auto hash = [&](const KOFLite& e) {
    size_t h = std::hash<std::string_view>{}(e.qso->Call) ^ (std::hash<std::string_view>{}(e.qso->Band) << 1);
    return h ^ (static_cast<size_t>(static_cast<uint32_t>(e.date)) << 20) ^ static_cast<size_t>(time(e));
  };
  constexpr uint32_t kEmpty = UINT32_MAX;
  std::vector<uint32_t> table(std::bit_ceil(std::max<size_t>(16, candidates.size() * 2)), kEmpty);
  const size_t mask = table.size() - 1;
  std::vector<SkippedAwardQSO> out;
  out.reserve(candidates.size());
  for (size_t c = 0; c < candidates.size(); ++c) {
    const KOFLite& e = *candidates[c].e;
    for (size_t at = hash(e) & mask;; at = (at + 1) & mask) {
      if (table[at] == kEmpty) {
        table[at] = static_cast<uint32_t>(c);
        out.push_back({e.pos, candidates[c].reason});
        break;
      }
      if (same(*candidates[table[at]].e, e)) break;
    }
  }
  return out;
}

// The worked member held the level on the QSO date (the level date itself included).
template <OptDate Member::*Level>
bool memberLevelTest(const Member* m, const OptDate& d) {
  if (!m || !(m->*Level)) return false;
  if (m->JoinDate && d < m->JoinDate) return false;
  return !(d < m->*Level);
}

OptDate fromDays(std::chrono::sys_days d) { return model::DateFromSysDays(d); }

}  // namespace

// Named rather than file-local: a count tally keeps them.
namespace kof_detail {

// The operator's own number and dates as the status reads them.
struct KOFOwner {
  std::string own;
  OptDate join, kest, tx8;
};
KOFOwner kofOwner(const MemberDB* db, std::string_view velt) {
  const auto dates = resolveOperatorDates(db, velt);
  if (!dates) return KOFOwner{model::ParseVELTNumber(velt), std::nullopt, std::nullopt, std::nullopt};
  return KOFOwner{dates->VELTNr, dates->JoinDate, dates->KestDate, dates->Tx8Date};
}

// The three levels of one operator: their start dates and member tests. Osprey counts only once
// the operator has a Kestrel date, Falcon once the operator has an Osprey (Tx8) date.
class KOFLevels {
 public:
  explicit KOFLevels(const KOFOwner& owner)
      : on_{true, owner.kest.has_value(), owner.tx8.has_value()},
        starts_{{{dayNumber(owner.join), kNoDay},
                 {start("Osprey"), dayNumber(owner.kest)},
                 {start("Falcon"), dayNumber(owner.tx8)}}} {}
  bool On(size_t level) const { return on_[level]; }
  std::span<const int32_t> Starts(size_t level) const { return starts_[level]; }
  static MemberTest Test(size_t level) {
    return level == 0 ? MemberTest::Join : level == 1 ? MemberTest::Kestrel : MemberTest::Osprey;
  }

 private:
  static int32_t start(std::string_view key) { return dayNumber(fromDays(*AwardStartDates.find(key))); }
  std::array<bool, 3> on_;
  std::array<std::array<int32_t, 2>, 3> starts_;  // kNoDay: no start
};

}  // namespace kof_detail

namespace {

using kof_detail::KOFLevels;
using kof_detail::KOFOwner;
using kof_detail::kofOwner;

constexpr size_t kBands = AwardBandsWithAll.size();
// Per level (Kestrel, Osprey, Falcon) and band, the entries the band counts.
using KOFFirsts = std::array<std::vector<const KOFLite*>, 3 * kBands>;
constexpr std::array<int, 3> kLevelTargets{100, 50, 200};
constexpr std::string_view kKOFCalculated = "KOF award status calculated";

// The entries each band of each level counts; with skipped, the skipped list too.
KOFFirsts kofFirsts(const KOFList& lite, const KOFOwner& owner, const MemberDB* db, TaskPool& pool,
                    std::vector<SkippedAwardQSO>* skipped) {
  const KOFLevels levels(owner);
  const OwnNumber own{owner.own, ownSlotIn(lite, db, owner.own)};
  KOFFirsts firsts{};
  // One more job than lists: the last one builds the skipped list.
  pool.RunAll(firsts.size() + (skipped ? 1 : 0), [&](size_t i) {
    if (i == firsts.size()) {
      *skipped = kofSkipped(lite, own, db, levels.Starts(0)[0]);
      return;
    }
    const size_t level = i / kBands;
    if (levels.On(level))
      firsts[i] = kofFirstsForBand(lite, own, db, static_cast<uint8_t>(i % kBands), levels.Starts(level),
                                   KOFLevels::Test(level));
  });
  return firsts;
}

// A band of the list at position list (level * kBands + band) counting progress members.
AwardBand kofCountBand(size_t list, int progress) {
  const int target = kLevelTargets[list / kBands];
  return AwardBand{progress, target, progress >= target, {}};
}

// The status of the bands of every list, by list position.
KOFAwardStatusResult kofResultOf(std::array<AwardBand, 3 * kBands>&& out) {
  KOFAwardStatusResult r;
  r.Success = true;
  for (size_t i = 0; i < kBands; ++i) {
    const std::string band(AwardBandsWithAll[i]);
    r.Kestrel[band] = std::move(out[i]);
    r.Osprey[band] = std::move(out[kBands + i]);
    r.Falcon[band] = std::move(out[2 * kBands + i]);
  }
  r.Message = kKOFCalculated;
  return r;
}

KOFAwardStatusResult kofResult(const KOFFirsts& firsts, TaskPool& pool, bool lists) {
  // The shown QSOs of all lists are made in even slices, so one long "ALL" list does not keep
  // the others waiting.
  std::array<AwardBand, 3 * kBands> out{};
  struct Slice {
    size_t list, from, to;
  };
  constexpr size_t kSlice = 1024;
  std::vector<Slice> slices;
  for (size_t i = 0; i < out.size(); ++i) {
    AwardBand& b = out[i];
    b = kofCountBand(i, static_cast<int>(firsts[i].size()));
    if (!lists) continue;
    b.QSOs.resize(firsts[i].size());
    for (size_t from = 0; from < firsts[i].size(); from += kSlice)
      slices.push_back({i, from, std::min(firsts[i].size(), from + kSlice)});
  }
  pool.RunAll(slices.size(), [&](size_t j) {
    const Slice& sl = slices[j];
    for (size_t k = sl.from; k < sl.to; ++k) {
      const KOFLite& e = *firsts[sl.list][k];
      out[sl.list].QSOs[k] = makeAwardQSOData(*e.qso, awardIdentity(*e.qso, e.member, *e.number));
    }
  });
  return kofResultOf(std::move(out));
}

KOFAwardStatusResult kofStatus(const KOFList& lite, const KOFOwner& owner, const MemberDB* db, TaskPool& pool,
                               bool lists) {
  std::vector<SkippedAwardQSO> skipped;
  KOFAwardStatusResult r = kofResult(kofFirsts(lite, owner, db, pool, lists ? &skipped : nullptr), pool, lists);
  r.Skipped = std::move(skipped);
  return r;
}

// One shown QSO as WriteJSON gives its AwardQSOData: these keys, in this order, each with a
// text. A kept row holds only the texts, written as JSON and each closed by kRowValueEnd (a
// control character, which JSON text never holds unescaped); the keys are put back as the row
// is written into a reply.
constexpr std::array<std::string_view, 8> kRowKeys = {"{\"band\":", ",\"call\":",  ",\"date\":",   ",\"name\":",
                                                      ",\"qth\":",  ",\"state\":", ",\"timeOn\":", ",\"velt\":"};
constexpr char kRowValueEnd = '\x1f';
constexpr size_t kRowKeyBytes = [] {
  size_t n = 1;  // the closing brace
  for (std::string_view k : kRowKeys) n += k.size();
  return n;
}();

void keepKOFRowValues(std::string& text, const KOFLite& e) {
  const model::QSO& q = *e.qso;
  const AwardIdentity id = awardIdentity(q, e.member, *e.number);
  const std::string date = awardDateText(q.Date), timeOn = awardTimeText(q.TimeOn);
  for (std::string_view v : {q.Band.view(), q.Call.view(), std::string_view(date), std::string_view(id.Name),
                             q.QTH.view(), std::string_view(id.State), std::string_view(timeOn),
                             std::string_view(id.VELT)}) {
    util::JSONWriter(text).String(v);
    text.push_back(kRowValueEnd);
  }
}

// A kept row with its keys, into row (cleared first).
void joinKOFRow(std::string& row, std::string_view values) {
  row.clear();
  for (std::string_view key : kRowKeys) {
    const size_t end = values.find(kRowValueEnd);
    row.append(key).append(values.substr(0, end));
    values.remove_prefix(end + 1);
  }
  row.push_back('}');
}

// The band keys in the order a BandMap holds them (byte order of the texts).
const std::array<size_t, kBands>& bandsInKeyOrder() {
  static const std::array<size_t, kBands> order = [] {
    std::array<size_t, kBands> o{};
    for (size_t i = 0; i < kBands; ++i) o[i] = i;
    std::sort(o.begin(), o.end(), [](size_t a, size_t b) { return AwardBandsWithAll[a] < AwardBandsWithAll[b]; });
    return o;
  }();
  return order;
}

// The list of a log, each QSO's number worked out and looked up here.
KOFList kofListOfLog(model::QSORange qsos, const MemberDB* db, TaskPool& pool) {
  return buildKOFLite(
      qsos.size(), std::vector<std::string>(qsos.size()), db, pool,
      [&](size_t i, KOFList& out) {
        out.numbers[i] = membership::VELTFromQSO(db, qsos[i]);
        return std::pair{&qsos[i], &out.numbers[i]};
      },
      [&](size_t, const std::string& n) { return db->LookupVELT(n); });
}

KOFAwardStatusResult noKOFQSOs() {
  KOFAwardStatusResult r;
  r.Success = true;
  r.Message = "No QSOs loaded";
  return r;
}

}  // namespace

KOFMemberLookup::KOFMemberLookup(model::QSORange qsos, const MemberDB* db, TaskPool& pool)
    : db_(db), count_(qsos.size()), list_(std::make_unique<KOFList>(kofListOfLog(qsos, db, pool))) {
  // A row depends on its QSO, number and member alone: each is written here once, side by side
  // in slices, and every later reply only copies the rows it lists.
  KOFList& l = *list_;
  l.rowEnds.resize(l.entries.size());
  l.rowSlices.resize((l.entries.size() + KOFList::kRowSlice - 1) / KOFList::kRowSlice);
  pool.RunAll(l.rowSlices.size(), [&](size_t j) {
    std::string& text = l.rowSlices[j];
    const size_t from = j * KOFList::kRowSlice, to = std::min(l.entries.size(), from + KOFList::kRowSlice);
    text.reserve((to - from) * 100);  // a row's texts are about 90 bytes
    for (size_t i = from; i < to; ++i) {
      if (!l.entries[i].nonCW) keepKOFRowValues(text, l.entries[i]);
      l.rowEnds[i] = static_cast<uint32_t>(text.size());
    }
    text.shrink_to_fit();
  });
}
KOFMemberLookup::KOFMemberLookup(KOFMemberLookup&&) noexcept = default;
KOFMemberLookup& KOFMemberLookup::operator=(KOFMemberLookup&&) noexcept = default;
KOFMemberLookup::~KOFMemberLookup() = default;

struct KOFAwardStatusRun::State {
  bool none = false;  // no QSOs
  std::shared_ptr<const KOFMemberLookup> lookup;
  KOFFirsts firsts;
  std::vector<SkippedAwardQSO> skipped;
};

KOFAwardStatusRun::KOFAwardStatusRun(std::unique_ptr<State> s) : s_(std::move(s)) {}
KOFAwardStatusRun::KOFAwardStatusRun(KOFAwardStatusRun&&) noexcept = default;
KOFAwardStatusRun& KOFAwardStatusRun::operator=(KOFAwardStatusRun&&) noexcept = default;
KOFAwardStatusRun::~KOFAwardStatusRun() = default;

std::vector<SkippedAwardQSO> KOFAwardStatusRun::TakeSkipped() { return std::exchange(s_->skipped, {}); }

KOFAwardStatusResult KOFAwardStatusRun::Result(TaskPool& pool) && {
  if (s_->none) return noKOFQSOs();
  KOFAwardStatusResult r = kofResult(s_->firsts, pool, true);
  r.Skipped = std::move(s_->skipped);
  return r;
}

KOFAwardStatusResult KOFAwardStatusRun::Counts(TaskPool& pool) const {
  if (s_->none) return noKOFQSOs();
  return kofResult(s_->firsts, pool, false);
}

void KOFAwardStatusRun::Write(util::JSONWriter& w) const {
  if (s_->none) {
    WriteJSON(w, noKOFQSOs());
    return;
  }
  const KOFFirsts& firsts = s_->firsts;
  const KOFList& lookup = *s_->lookup->list_;
  size_t bytes = 0;
  for (const auto& shown : firsts)
    for (const KOFLite* e : shown) bytes += lookup.Row(*e).size() + kRowKeyBytes;
  w.Reserve(bytes + 96 * firsts.size() + 128);
  std::string row;

  w.BeginObject();
  w.Field("success", true);
  w.Field("message", kKOFCalculated);
  // The levels in key order: falcon, kestrel, osprey.
  for (const auto& [key, level] : {std::pair{"falcon", 2}, std::pair{"kestrel", 0}, std::pair{"osprey", 1}}) {
    w.Key(key);
    w.BeginObject();
    for (size_t band : bandsInKeyOrder()) {
      const size_t list = static_cast<size_t>(level) * kBands + band;
      const int progress = static_cast<int>(firsts[list].size());
      const int target = kLevelTargets[static_cast<size_t>(level)];
      w.Key(AwardBandsWithAll[band]);
      w.BeginObject();
      w.Field("achieved", progress >= target);
      w.Field("progress", progress);
      w.Key("qsos");
      if (firsts[list].empty()) {
        w.Null();
      } else {
        w.BeginArray();
        for (const KOFLite* e : firsts[list]) {
          joinKOFRow(row, lookup.Row(*e));
          w.Raw(row);
        }
        w.EndArray();
      }
      w.Field("target", target);
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
}

KOFAwardStatusRun RunKOFAwardStatus(model::QSORange qsos, const MemberDB* db, std::string_view velt,
                                    TaskPool& pool) {
  return RunKOFAwardStatus(std::make_shared<const KOFMemberLookup>(qsos, db, pool), velt, pool);
}

KOFAwardStatusRun RunKOFAwardStatus(std::shared_ptr<const KOFMemberLookup> lookup, std::string_view velt,
                                    TaskPool& pool) {
  auto s = std::make_unique<KOFAwardStatusRun::State>();
  s->lookup = std::move(lookup);
  if (s->lookup->QSOCount() == 0) {
    s->none = true;
    return KOFAwardStatusRun(std::move(s));
  }
  const MemberDB* db = s->lookup->Roster();
  s->firsts = kofFirsts(*s->lookup->list_, kofOwner(db, velt), db, pool, &s->skipped);
  return KOFAwardStatusRun(std::move(s));
}

KOFAwardStatusResult GetKOFAwardStatus(model::QSORange qsos, const MemberDB* db, std::string_view velt,
                                       TaskPool& pool) {
  return RunKOFAwardStatus(qsos, db, velt, pool).Result(pool);
}

KOFAwardStatusResult GetKOFAwardCounts(model::QSORange qsos, const MemberDB* db, std::string_view velt,
                                       TaskPool& pool) {
  if (qsos.empty()) return noKOFQSOs();
  return kofStatus(kofListOfLog(qsos, db, pool), kofOwner(db, velt), db, pool, false);
}

namespace {
KOFAwardStatusResult kofFromBasis(const AwardLogBasis& basis, const MemberDB* db, std::string_view velt,
                                  TaskPool& pool, bool lists) {
  if (basis.resolved.empty()) return noKOFQSOs();
  const KOFOwner owner = kofOwner(db, velt);
  const KOFList lite = buildKOFLite(
      basis.resolved.size(), {}, db, pool,
      [&](size_t i, KOFList&) { return std::pair{basis.resolved[i].qso, &basis.resolved[i].veltNr}; },
      [&](size_t i, const std::string&) { return basis.resolved[i].member; });
  return kofStatus(lite, owner, db, pool, lists);
}
}  // namespace

KOFAwardStatusResult GetKOFAwardStatusFromBasis(const AwardLogBasis& basis, const MemberDB* db,
                                                std::string_view velt, TaskPool& pool) {
  return kofFromBasis(basis, db, velt, pool, true);
}

KOFAwardStatusResult GetKOFAwardCountsFromBasis(const AwardLogBasis& basis, const MemberDB* db,
                                                std::string_view velt, TaskPool& pool) {
  return kofFromBasis(basis, db, velt, pool, false);
}

struct KOFCountTally::State {
  const MemberDB* db;
  std::string velt;
  KOFOwner owner;
  KOFLevels levels;
  uint32_t ownRosterSlot = kNoSlot;                      // the operator's roster position
  std::unordered_map<std::string, uint32_t> extraSlots;  // numbers outside the roster
  DistinctTally tally{3};
};

KOFCountTally::KOFCountTally(const MemberDB* db, std::string_view velt) {
  KOFOwner owner = kofOwner(db, velt);
  const KOFLevels levels(owner);
  s_ = std::make_unique<State>(State{db, std::string(velt), std::move(owner), levels, kNoSlot, {}, DistinctTally(3)});
  if (db && !s_->owner.own.empty())
    if (const Member* m = db->LookupVELT(s_->owner.own))
      s_->ownRosterSlot = static_cast<uint32_t>(m - db->Members.data());
}
KOFCountTally::KOFCountTally(KOFCountTally&&) noexcept = default;
KOFCountTally& KOFCountTally::operator=(KOFCountTally&&) noexcept = default;
KOFCountTally::~KOFCountTally() = default;

bool KOFCountTally::Serves(const MemberDB* db, std::string_view velt) const {
  return s_->db == db && s_->velt == velt;
}

void KOFCountTally::Add(const ResolvedQSO& r) { change(r, true); }
void KOFCountTally::Remove(const ResolvedQSO& r) { change(r, false); }

void KOFCountTally::change(const ResolvedQSO& r, bool add) {
  State& s = *s_;
  KOFLite e;
  fillKOFLite(e, *r.qso, r.veltNr, 0, s.db, [&] { return r.member; });
  if (!e.keep || e.nonCW) return;  // a non-CW QSO counts for no level
  // Slots as a list of the whole log numbers them: the roster position, else one per number.
  const size_t rosterSize = s.db ? s.db->Members.size() : 0;
  if (e.member) {
    e.slot = static_cast<uint32_t>(e.member - s.db->Members.data());
  } else {
    e.slot = s.extraSlots.try_emplace(*e.number, static_cast<uint32_t>(rosterSize + s.extraSlots.size()))
                 .first->second;
  }
  uint32_t ownSlot = s.ownRosterSlot;
  if (ownSlot == kNoSlot)
    if (const auto it = s.extraSlots.find(s.owner.own); it != s.extraSlots.end()) ownSlot = it->second;
  const OwnNumber own{s.owner.own, ownSlot};
  for (size_t level = 0; level < 3; ++level) {
    if (!s.levels.On(level) || !kofCounts(e, own, s.db, s.levels.Starts(level), KOFLevels::Test(level))) continue;
    s.tally.Change(level, e.band, e.slot, add);
  }
}

KOFAwardStatusResult KOFCountTally::Counts() const {
  std::array<AwardBand, 3 * kBands> out{};
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = kofCountBand(i, s_->tally.Distinct(i / kBands, static_cast<uint8_t>(i % kBands)));
  return kofResultOf(std::move(out));
}

std::vector<ApplicationQSO> getQualifyingQSOs(model::QSORange qsos, const MemberDB* db,
                                              std::string_view band, std::string_view own, const QSOFilter& filter) {
  std::map<std::string, ApplicationQSO> rows;
  for (size_t i = 0; i < qsos.size(); ++i) {
    const model::QSO& q = qsos[i];
    std::string n = membership::VELTFromQSO(db, q);
    if (n.empty() || n == own) continue;
    if (!bandMatches(band, qsoBandKey(q))) continue;
    if (!filter(q, n)) continue;
    auto it = rows.find(n);
    if (it != rows.end() && !(q.Date < it->second.Date)) continue;
    ApplicationQSO row = qsoToApplicationQSO(db, q, static_cast<int>(i), false);
    if (it != rows.end()) it->second = std::move(row);
    else rows.emplace(std::move(n), std::move(row));
  }
  return mapToApplicationQSOSlice(std::move(rows));
}

std::vector<ApplicationQSO> getQualifyingKestrelQSOs(model::QSORange qsos, const MemberDB* db,
                                                     std::string_view band, std::string_view own,
                                                     const OptDate& mbrDate) {
  return getQualifyingQSOs(qsos, db, band, own, [&](const model::QSO& q, const std::string& n) {
    if (!isCW(q.Mode) || q.Date < mbrDate) return false;
    return !db || kofCheckMemberJoinDate(db->LookupVELT(n), q.Date);
  });
}

namespace {
template <OptDate Member::*Level>
std::vector<ApplicationQSO> levelQSOs(model::QSORange qsos, const MemberDB* db, std::string_view band,
                                      std::string_view own, const OptDate& opDate, std::string_view start) {
  if (!opDate) return {};
  const OptDate cutoff = std::max(opDate, fromDays(*AwardStartDates.find(start)));
  return getQualifyingQSOs(qsos, db, band, own, [&](const model::QSO& q, const std::string& n) {
    if (!isCW(q.Mode) || q.Date < cutoff) return false;
    return !db || memberLevelTest<Level>(db->LookupVELT(n), q.Date);
  });
}
}  // namespace

std::vector<ApplicationQSO> getQualifyingOspreyQSOs(model::QSORange qsos, const MemberDB* db,
                                                    std::string_view band, std::string_view own,
                                                    const OptDate& kestDate) {
  return levelQSOs<&Member::KestDate>(qsos, db, band, own, kestDate, "Osprey");
}

std::vector<ApplicationQSO> getQualifyingFalconQSOs(model::QSORange qsos, const MemberDB* db,
                                                    std::string_view band, std::string_view own,
                                                    const OptDate& tx8Date) {
  return levelQSOs<&Member::OsprDate>(qsos, db, band, own, tx8Date, "Falcon");
}

GenerateKOFApplicationResult GenerateKOFApplication(const GenerateKOFApplicationInput& in,
                                                    model::QSORange qsos, const MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now) {
  GenerateKOFApplicationResult r;
  if (in.AwardType != "C" && in.AwardType != "T" && in.AwardType != "S") {
    r.Message = "Invalid award type: must be C, T, or S";
    return r;
  }
  const auto band = applicationBand(in.Band);
  if (!band) {
    r.Message = fmt::format("Invalid band: {}", in.Band);
    return r;
  }
  const std::string own = model::ParseVELTNumber(in.VELT);
  const OptDate kest = parseMemberDateStr(in.KestDate);
  const OptDate tx8 = parseMemberDateStr(in.Tx8Date);
  OptDate mbr = parseMemberDateStr(in.MbrDate);
  if (auto dates = resolveOperatorDates(db, in.VELT); dates && dates->JoinDate) mbr = dates->JoinDate;
  if (in.AwardType == "C" && !mbr) {
    r.Message = "Cannot generate Kestrel application: operator membership date is not set";
    return r;
  }
  std::vector<ApplicationQSO> rows;
  if (in.AwardType == "C") rows = getQualifyingKestrelQSOs(qsos, db, *band, own, mbr);
  else if (in.AwardType == "T") rows = getQualifyingOspreyQSOs(qsos, db, *band, own, kest);
  else rows = getQualifyingFalconQSOs(qsos, db, *band, own, tx8);
  if (rows.empty()) {
    r.Message = "No qualifying QSOs found for this award";
    return r;
  }
  ApplicationOperator op = applicantOperator(in);
  op.MbrDate = mbr;
  auto written = GenerateKOFApplication(op, in.AwardType, *band, rows, folder, now);
  if (!written) {
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  const int n = static_cast<int>(rows.size());
  r.Success = true;
  r.Message = fmt::format("Application generated successfully with {} {}", n, n == 1 ? "QSO" : "QSOs");
  r.FilePath = *written;
  r.QSOCount = n;
  return r;
}

}  // namespace velt::awards
