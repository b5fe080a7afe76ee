#include "awards/kof.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/tables.h"
#include "membership/member_service.h"
#include "model/fields.h"
#include "model/member_numbers.h"

namespace velt::awards {

void to_json(nlohmann::json& j, const KOFAwardStatusResult& r) {
  j = nlohmann::json{{"success", r.Success},
                     {"message", r.Message},
                     {"kestrel", r.Kestrel},
                     {"osprey", r.Osprey},
                     {"falcon", r.Falcon}};
}

void from_json(const nlohmann::json& j, GenerateKOFApplicationInput& in) {
  auto get = [&](const char* k, std::string& out) {
    if (auto it = j.find(k); it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  get("awardType", in.awardType);
  get("band", in.band);
  get("callsign", in.callsign);
  get("firstName", in.firstName);
  get("lastName", in.lastName);
  get("velt", in.velt);
  get("qth", in.qth);
  get("spc", in.spc);
  get("mbrDate", in.mbrDate);
  get("kestDate", in.kestDate);
  get("tx8Date", in.tx8Date);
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

// One QSO prepared for the counts; built once per status call and read by every band job.
// Dates are day numbers and members dense slots, so the band loops neither compare optional
// dates nor hash member numbers.
struct KOFLite {
  const model::QSO* qso = nullptr;
  const Member* member = nullptr;  // none for non-CW entries and numbers outside the roster
  uint32_t slot = 0;               // dense index of the credited number
  int32_t date = kNoDay;
  int32_t memberJoin = kNoDay, memberKest = kNoDay, memberOspr = kNoDay;
  uint8_t band = 0;  // awardBandIndex
  bool nonCW = false;
  size_t pos = 0;
};

struct KOFList {
  std::vector<KOFLite> entries;
  std::vector<std::string> numbers;  // by slot
  // CW entries by award band (index 1 to 11), in list order: a band job walks only its own.
  std::array<std::vector<uint32_t>, AwardBandsWithAll.size()> byBand;
};

KOFList buildKOFLite(std::span<const model::QSO> qsos, const MemberDB* db, std::string_view own,
                     TaskPool& pool) {
  // The credited numbers and roster members come from look-ups that run in chunks on the pool;
  // slots and band lists are then assigned in log order.
  std::vector<std::string> numbers(qsos.size());
  std::vector<const Member*> members(qsos.size());
  constexpr size_t kChunk = 4096;
  pool.RunAll((qsos.size() + kChunk - 1) / kChunk, [&](size_t c) {
    const size_t end = std::min(qsos.size(), (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < end; ++i) {
      numbers[i] = membership::VELTFromQSO(db, qsos[i]);
      if (db && !numbers[i].empty() && isCW(qsos[i].Mode)) members[i] = db->LookupVELT(numbers[i]);
    }
  });
  KOFList out;
  out.entries.reserve(qsos.size());
  std::unordered_map<std::string, uint32_t> slots;
  for (size_t i = 0; i < qsos.size(); ++i) {
    const model::QSO& q = qsos[i];
    std::string& n = numbers[i];
    if (n.empty()) continue;
    const bool nonCW = !isCW(q.Mode);
    if (!nonCW && n == own) continue;
    KOFLite e;
    e.qso = &q;
    e.nonCW = nonCW;
    e.pos = i;
    e.date = dayNumber(q.Date);
    e.band = awardBandIndex(qsoBandKey(q));
    e.member = members[i];
    if (e.member) {
      e.memberJoin = dayNumber(e.member->JoinDate);
      e.memberKest = dayNumber(e.member->KestDate);
      e.memberOspr = dayNumber(e.member->OsprDate);
    }
    auto [it, added] = slots.try_emplace(std::move(n), static_cast<uint32_t>(out.numbers.size()));
    if (added) out.numbers.push_back(it->first);
    e.slot = it->second;
    if (!nonCW && e.band != 0) out.byBand[e.band].push_back(static_cast<uint32_t>(out.entries.size()));
    out.entries.push_back(e);
  }
  return out;
}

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

using Recorder = std::function<void(const KOFLite&, std::string_view)>;

AwardBand calculateKOFForBand(const KOFList& list, const MemberDB* db, uint8_t band,
                              std::span<const int32_t> startDates, int target, MemberTest test,
                              const Recorder* skip) {
  std::vector<bool> seen(list.numbers.size());
  std::vector<const KOFLite*> firsts;
  auto visit = [&](const KOFLite& e) {
    if (e.nonCW) {
      if (skip) (*skip)(e, kSkipNonCW);
      return;
    }
    if (std::any_of(startDates.begin(), startDates.end(), [&](int32_t s) { return s != kNoDay && e.date < s; }))
      return;
    if (!bandIndexMatches(band, e.band)) return;
    if (db && !passes(test, e)) {
      if (skip && e.member) (*skip)(e, kSkipBeforeJoin);
      return;
    }
    if (seen[e.slot]) return;
    seen[e.slot] = true;
    firsts.push_back(&e);
  };
  // The skip recorder sees every entry; otherwise a band job walks its own band's entries.
  if (band == 0 || skip) {
    for (const KOFLite& e : list.entries) visit(e);
  } else {
    for (uint32_t i : list.byBand[band]) visit(list.entries[i]);
  }
  AwardBand b;
  b.Progress = static_cast<int>(firsts.size());
  b.Target = target;
  b.Achieved = b.Progress >= target;
  b.QSOs.reserve(firsts.size());
  for (const KOFLite* e : firsts)
    b.QSOs.push_back(makeAwardQSOData(*e->qso, awardIdentity(*e->qso, e->member, list.numbers[e->slot])));
  return b;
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

KOFAwardStatusResult GetKOFAwardStatus(std::span<const model::QSO> qsos, const MemberDB* db, std::string_view velt,
                                       TaskPool& pool) {
  KOFAwardStatusResult r;
  r.Success = true;
  if (qsos.empty()) {
    r.Message = "No QSOs loaded";
    return r;
  }
  const auto dates = resolveOperatorDates(db, velt);
  const std::string own = dates ? dates->VELTNr : model::ParseVELTNumber(velt);
  const OptDate join = dates ? dates->JoinDate : std::nullopt;
  const OptDate kest = dates ? dates->KestDate : std::nullopt;
  const OptDate tx8 = dates ? dates->Tx8Date : std::nullopt;
  const KOFList lite = buildKOFLite(qsos, db, own, pool);

  // The Kestrel "ALL" job alone records skipped QSOs, so the list needs no lock.
  std::set<std::tuple<OptDate, std::optional<model::TimeOfDay>, std::string_view, std::string_view>> listed;
  Recorder record = [&](const KOFLite& e, std::string_view reason) {
    const model::QSO& q = *e.qso;
    if (listed.emplace(q.Date, q.TimeOn, q.Call, q.Band).second) r.Skipped.push_back({e.pos, reason});
  };

  const auto start = [](std::string_view key) { return dayNumber(fromDays(*AwardStartDates.find(key))); };
  const std::array<int32_t, 1> kestStarts{dayNumber(join)};
  const std::array<int32_t, 2> osprStarts{start("Osprey"), dayNumber(kest)};
  const std::array<int32_t, 2> falStarts{start("Falcon"), dayNumber(tx8)};
  constexpr size_t kBands = AwardBandsWithAll.size();
  std::array<AwardBand, 3 * kBands> out{};
  pool.RunAll(out.size(), [&](size_t i) {
    const auto band = static_cast<uint8_t>(i % kBands);
    switch (i / kBands) {
      case 0:
        out[i] = calculateKOFForBand(lite, db, band, kestStarts, 100, MemberTest::Join, band == 0 ? &record : nullptr);
        break;
      case 1:
        out[i] = kest ? calculateKOFForBand(lite, db, band, osprStarts, 50, MemberTest::Kestrel, nullptr)
                      : AwardBand{0, 50, false, {}};
        break;
      default:
        out[i] = tx8 ? calculateKOFForBand(lite, db, band, falStarts, 200, MemberTest::Osprey, nullptr)
                     : AwardBand{0, 200, false, {}};
        break;
    }
  });
  for (size_t i = 0; i < kBands; ++i) {
    const std::string band(AwardBandsWithAll[i]);
    r.Kestrel[band] = std::move(out[i]);
    r.Osprey[band] = std::move(out[kBands + i]);
    r.Falcon[band] = std::move(out[2 * kBands + i]);
  }
  r.Message = "KOF award status calculated";
  return r;
}

std::vector<ApplicationQSO> getQualifyingQSOs(std::span<const model::QSO> qsos, const MemberDB* db,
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

std::vector<ApplicationQSO> getQualifyingKestrelQSOs(std::span<const model::QSO> qsos, const MemberDB* db,
                                                     std::string_view band, std::string_view own,
                                                     const OptDate& mbrDate) {
  return getQualifyingQSOs(qsos, db, band, own, [&](const model::QSO& q, const std::string& n) {
    if (!isCW(q.Mode) || q.Date < mbrDate) return false;
    return !db || kofCheckMemberJoinDate(db->LookupVELT(n), q.Date);
  });
}

namespace {
template <OptDate Member::*Level>
std::vector<ApplicationQSO> levelQSOs(std::span<const model::QSO> qsos, const MemberDB* db, std::string_view band,
                                      std::string_view own, const OptDate& opDate, std::string_view start) {
  if (!opDate) return {};
  const OptDate cutoff = std::max(opDate, fromDays(*AwardStartDates.find(start)));
  return getQualifyingQSOs(qsos, db, band, own, [&](const model::QSO& q, const std::string& n) {
    if (!isCW(q.Mode) || q.Date < cutoff) return false;
    return !db || memberLevelTest<Level>(db->LookupVELT(n), q.Date);
  });
}
}  // namespace

std::vector<ApplicationQSO> getQualifyingOspreyQSOs(std::span<const model::QSO> qsos, const MemberDB* db,
                                                    std::string_view band, std::string_view own,
                                                    const OptDate& kestDate) {
  return levelQSOs<&Member::KestDate>(qsos, db, band, own, kestDate, "Osprey");
}

std::vector<ApplicationQSO> getQualifyingFalconQSOs(std::span<const model::QSO> qsos, const MemberDB* db,
                                                    std::string_view band, std::string_view own,
                                                    const OptDate& tx8Date) {
  return levelQSOs<&Member::OsprDate>(qsos, db, band, own, tx8Date, "Falcon");
}

GenerateKOFApplicationResult GenerateKOFApplication(const GenerateKOFApplicationInput& in,
                                                    std::span<const model::QSO> qsos, const MemberDB* db,
                                                    const std::filesystem::path& folder, Clock::time_point now) {
  GenerateKOFApplicationResult r;
  if (in.awardType != "C" && in.awardType != "T" && in.awardType != "S") {
    r.Message = "Invalid award type: must be C, T, or S";
    return r;
  }
  const auto band = applicationBand(in.band);
  if (!band) {
    r.Message = fmt::format("Invalid band: {}", in.band);
    return r;
  }
  const std::string own = model::ParseVELTNumber(in.velt);
  const OptDate kest = parseMemberDateStr(in.kestDate);
  const OptDate tx8 = parseMemberDateStr(in.tx8Date);
  OptDate mbr = parseMemberDateStr(in.mbrDate);
  if (auto dates = resolveOperatorDates(db, in.velt); dates && dates->JoinDate) mbr = dates->JoinDate;
  if (in.awardType == "C" && !mbr) {
    r.Message = "Cannot generate Kestrel application: operator membership date is not set";
    return r;
  }
  std::vector<ApplicationQSO> rows;
  if (in.awardType == "C") rows = getQualifyingKestrelQSOs(qsos, db, *band, own, mbr);
  else if (in.awardType == "T") rows = getQualifyingOspreyQSOs(qsos, db, *band, own, kest);
  else rows = getQualifyingFalconQSOs(qsos, db, *band, own, tx8);
  if (rows.empty()) {
    r.Message = "No qualifying QSOs found for this award";
    return r;
  }
  ApplicationOperator op;
  op.Callsign = in.callsign;
  op.FirstName = in.firstName;
  op.LastName = in.lastName;
  op.VELT = in.velt;
  op.QTH = in.qth;
  op.SPC = in.spc;
  op.MbrDate = mbr;
  op.KestDate = kest;
  op.Tx8Date = tx8;
  auto written = GenerateKOFApplication(op, in.awardType, *band, rows, folder, now);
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
