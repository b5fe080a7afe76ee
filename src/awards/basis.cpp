/*
 * Turns log QSOs into the data that award progress and application pages are built from. Each QSO
 * gets its member number and, if a roster is given, its member; AwardEligibility then judges it in
 * two halves, one before and one after that lookup. The list builders do this in parallel chunks
 * and return log order. Their results point to the QSOs and members instead of copying them, so
 * log and roster must outlive them. The row builders fill gaps in a QSO from its member, and the
 * remaining helpers choose the source log and produce JSON, date texts and band keys.
 */
#include "awards/basis.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>


#include "awards/prefix_award.h"
#include "awards/tables.h"
#include "membership/member_service.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "util/huge_pages.h"
#include "util/json_writer.h"

namespace velt::awards {

// Keys are written in alphabetical order here and for AwardBand, which differs from the order of
// the struct's fields.
void WriteJSON(util::JSONWriter& w, const AwardQSOData& d) {
  w.BeginObject();
  w.Field("band", d.Band);
  w.Field("call", d.Call);
  w.Field("date", d.Date);
  w.Field("name", d.Name);
  w.Field("qth", d.QTH);
  w.Field("state", d.State);
  w.Field("timeOn", d.TimeOn);
  w.Field("velt", d.VELT);
  w.EndObject();
}

void WriteJSON(util::JSONWriter& w, const AwardBand& b) {
  w.BeginObject();
  w.Field("achieved", b.Achieved);
  w.Field("progress", b.Progress);
  w.Key("qsos");
  // An empty list is written as null and not as [], so whoever reads the JSON must accept both
  // null and an array.
  if (b.QSOs.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& q : b.QSOs) WriteJSON(w, q);
    w.EndArray();
  }
  w.Field("target", b.Target);
  w.EndObject();
}

void WriteJSON(util::JSONWriter& w, const BandMap& bands) {
  w.BeginObject();
  for (const auto& [band, b] : bands) {
    w.Key(band);
    WriteJSON(w, b);
  }
  w.EndObject();
}

// Works on the text of the path alone: "/logs/x/../a.log" becomes "/logs/a.log", but symbolic
// links are not followed. A relative path is taken from the current directory. The result is meant
// for comparing, not for opening files.
std::string absForCompare(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p(path);
  auto abs = std::filesystem::absolute(p, ec);
  if (ec) return p.lexically_normal().string();
  std::string s = abs.lexically_normal().string();
  // "/a/b/" and "/a/b" name the same place.
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool samePath(std::string_view a, std::string_view b) {
  // An empty path names no file. Without this test two logs that both lack a path would count as
  // the same one.
  if (a.empty() || b.empty()) return false;
  return absForCompare(a) == absForCompare(b);
}

// When both names lead to the same file, the open log is used, not the separately held copy. The
// result refers to one of the arguments and is valid only as long as that log is.
const model::LogFile& awardSourceLog(const model::LogFile* awardLog, const model::LogFile& open) {
  if (!awardLog || samePath(awardLog->FilePath, open.FilePath)) return open;
  return *awardLog;
}

std::string awardStationCall(const model::LogFile* awardLog, const model::LogFile& open, std::string_view myCallsign) {
  std::string call = model::Trim(awardSourceLog(awardLog, open).StationCallsign);
  // The caller's callsign is used only when the chosen log has none, or nothing but blanks.
  if (call.empty()) call = model::Trim(myCallsign);
  return call;
}

// No readable number, no roster and a number the roster lacks all give nullopt, so a caller cannot
// tell these cases apart.
std::optional<OperatorAwardDates> resolveOperatorDates(const membership::MemberDB* db, std::string_view velt) {
  std::string n = model::ParseVELTNumber(velt);
  if (n.empty() || !db) return std::nullopt;
  const membership::Member* m = db->LookupVELT(n);
  if (!m) return std::nullopt;
  return OperatorAwardDates{std::move(n), m->JoinDate, m->KestDate, m->Tx8Date};
}

// The suffix is the one the member held on the given date, not today's. Without a date the bare
// number is returned.
std::string calculateVELTSuffixForDate(std::string_view n, const OptDate& date, const membership::Member& member) {
  std::string out(n);
  if (date) out += membership::GetVELTSuffix(member, *date);
  return out;
}

namespace {
// Counts the District of Columbia under Maryland. The comparison is exact, so callers bring the
// text to upper case first.
std::string dcAsMD(std::string s) { return s == "DC" ? std::string("MD") : s; }
}  // namespace

// What was logged wins for name and state, and the member only fills blanks. The number is
// different: with a member it is rebuilt from n for the QSO's date, replacing the logged text.
AwardIdentity awardIdentity(const model::QSO& qso, const membership::Member* member, std::string_view n) {
  AwardIdentity id{qso.VELT.str(), qso.Name.str(), model::ToUpper(qso.State)};
  if (member) {
    id.VELT = calculateVELTSuffixForDate(n, qso.Date, *member);
    if (id.Name.empty()) id.Name = member->Name;
    if (id.State.empty()) id.State = model::ToUpper(member->SPC);
  }
  // Done last, so that a DC taken from the roster is folded as well.
  id.State = dcAsMD(std::move(id.State));
  return id;
}

// The values are matched to the struct's fields by position. A change of field order must be made
// here and in the moving overload below, as swapped strings would still compile.
AwardQSOData makeAwardQSOData(const model::QSO& qso, const AwardIdentity& id) {
  return AwardQSOData{awardDateText(qso.Date), awardTimeText(qso.TimeOn), qso.Call.str(), id.Name, id.VELT,
                      qso.Band.str(), id.State, qso.QTH.str()};
}

AwardQSOData makeAwardQSOData(const model::QSO& qso, AwardIdentity&& id) {
  return AwardQSOData{awardDateText(qso.Date), awardTimeText(qso.TimeOn), qso.Call.str(), std::move(id.Name),
                      std::move(id.VELT), qso.Band.str(), std::move(id.State), qso.QTH.str()};
}

namespace {
// Writes v as exactly two digits at out (0 <= v <= 99).
void twoDigits(char* out, int v) {
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}
}  // namespace

std::string awardDateText(const OptDate& d) {
  if (!d) return {};
  // Values outside the fixed widths take the general path, so the text never differs.
  if (d->year < 0 || d->year > 9999 || d->month < 0 || d->month > 99 || d->day < 0 || d->day > 99)
    return model::FormatDate(*d);
  // The ten dashes leave the separators at positions 4 and 7 in place; the digits are written
  // around them. For 13 December 2026 the pairs 20, 26, 12 and 13 go to 0, 2, 5 and 8.
  std::string s(10, '-');
  twoDigits(s.data(), d->year / 100);
  twoDigits(s.data() + 2, d->year % 100);
  twoDigits(s.data() + 5, d->month);
  twoDigits(s.data() + 8, d->day);
  return s;
}

std::string awardTimeText(const std::optional<model::TimeOfDay>& t) {
  if (!t) return {};
  if (t->seconds < 0 || t->hour() > 99) return model::FormatTime(*t);
  // Same method as for the date: the colons at 2 and 5 remain, so 09:15:30 writes its pairs at 0,
  // 3 and 6.
  std::string s(8, ':');
  twoDigits(s.data(), t->hour());
  twoDigits(s.data() + 3, t->minute());
  twoDigits(s.data() + 6, t->second());
  return s;
}

// The roster is asked only when the logged state is blank. A logged "ON" therefore stays, even if
// the member's SPC is a US state.
std::string wasStateWithFallback(std::string_view state, const membership::Member* member) {
  std::string s = dcAsMD(model::Normalize(state));
  if (s.empty() && member) s = dcAsMD(model::Normalize(member->SPC));
  return s;
}

std::string wasStateWithFallbackApp(std::string_view state, const membership::Member* member) {
  std::string s = dcAsMD(model::Normalize(state));
  // Stricter than the function above: a logged text that is no US state also gives way to the
  // roster, so "ON" with a member in OH yields "OH". The roster's value is not tested, so the
  // result may still be no US state.
  if (!ValidUSStates.contains(s) && member) s = dcAsMD(model::Normalize(member->SPC));
  return s;
}

ApplicationQSO qsoToApplicationQSO(const membership::MemberDB* db, const model::QSO& qso, int index,
                                   bool useRosterCall) {
  ApplicationQSO row;
  row.State = dcAsMD(model::ToUpper(qso.State));
  row.Date = qso.Date;
  row.TimeOn = qso.TimeOn ? model::FormatTimeCompact(*qso.TimeOn) : std::string();
  row.Call = qso.Call;
  row.VELTNr = qso.VELT;
  row.Name = qso.Name;
  row.Band = model::NormalizeBand(qso.Band);
  row.Index = index;
  if (db) {
    const std::string n = membership::VELTFromQSO(db, qso);
    // An unknown member leaves the row as logged. A known one fills a blank name or state, but
    // replaces the number, and with useRosterCall the call too.
    if (const membership::Member* m = n.empty() ? nullptr : db->LookupVELT(n)) {
      if (row.Name.empty()) row.Name = m->Name;
      if (row.State.empty()) row.State = model::ToUpper(m->SPC);
      row.VELTNr = calculateVELTSuffixForDate(n, qso.Date, *m);
      if (useRosterCall) row.Call = m->Call;
    }
  }
  return row;
}

// Empties the rows of the map and drops its key order in favour of time order. Index settles equal
// times, which std::sort, not being stable, would otherwise leave in any order.
std::vector<ApplicationQSO> mapToApplicationQSOSlice(std::map<std::string, ApplicationQSO>&& rows) {
  std::vector<ApplicationQSO> out;
  out.reserve(rows.size());
  for (auto& [k, r] : rows) out.push_back(std::move(r));
  std::sort(out.begin(), out.end(), [](const ApplicationQSO& a, const ApplicationQSO& b) {
    if (a.Date != b.Date) return a.Date < b.Date;
    if (a.TimeOn != b.TimeOn) return a.TimeOn < b.TimeOn;
    return a.Index < b.Index;
  });
  return out;
}

AwardEligibility::AwardEligibility(const membership::MemberDB* db, std::string_view velt)
    : db_(db), own_(model::ParseVELTNumber(velt)) {
  if (!own_.empty() && db)
    if (const auto* me = db->LookupVELT(own_)) ownJoin_ = me->JoinDate;
}

// Holds the tests that need no roster, so most of the costlier lookups can be spared. The length
// test avoids building an upper-case copy for longer modes. An undated QSO compares less than any
// joining date and fails; one made on the joining day passes.
bool AwardEligibility::BeforeLookup(const model::QSO& q) const {
  if (q.Mode.size() != 2 || model::AsciiUpper(q.Mode) != "CW") return false;
  return !(ownJoin_ && q.Date < ownJoin_);
}

// With a roster the partner must be listed and must have joined by the QSO's date. Without one,
// any number but the operator's own is accepted.
bool AwardEligibility::AfterLookup(const model::QSO& q, const std::string& n, const membership::Member* m) const {
  if (n.empty() || n == own_) return false;
  if (db_) {
    if (!m) return false;
    if (m->JoinDate && q.Date < m->JoinDate) return false;
  }
  return true;
}

namespace {

// Chunks of the log on the pool, each keeping its own list; joined in log order.
template <class Keep>
std::vector<EligibleQSO> inChunks(size_t count, TaskPool& pool, Keep keep) {
  constexpr size_t kChunk = 4096;
  // Rounds up, so 10000 QSOs give 3 chunks, the last holding 8192 to 9999, and an empty log gives
  // none.
  std::vector<std::vector<EligibleQSO>> parts((count + kChunk - 1) / kChunk);
  // The lists exist before the tasks start and each task appends to its own, so no lock is needed.
  // keep runs on several threads at once and may write only to its own list and to data belonging
  // to index i. RunAll must not return before all chunks are finished, since the lists are read
  // right after it.
  pool.RunAll(parts.size(), [&](size_t c) {
    const size_t end = std::min(count, (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < end; ++i) keep(i, parts[c]);
  });
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<EligibleQSO> out;
  out.reserve(total);
  for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
  return out;
}

}  // namespace

std::vector<EligibleQSO> awardEligibleQSOs(model::QSORange qsos, const membership::MemberDB* db,
                                           std::string_view velt, TaskPool& pool) {
  const AwardEligibility eligible(db, velt);
  return inChunks(qsos.size(), pool, [&](size_t i, std::vector<EligibleQSO>& out) {
    const model::QSO& q = qsos[i];
    if (!eligible.BeforeLookup(q)) return;
    std::string n = membership::VELTFromQSO(db, q);
    // AfterLookup repeats this test; making it here spares a roster lookup.
    if (n.empty() || n == eligible.Own()) return;
    const membership::Member* m = db ? db->LookupVELT(n) : nullptr;
    if (!eligible.AfterLookup(q, n, m)) return;
    out.push_back(EligibleQSO{&q, m, std::move(n), i});
  });
}

namespace {

// The basis, its eligible list only when listEligible (the prefix pieces are worked out either way).
AwardLogBasis basisOf(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                      std::span<const ResolvedQSO* const> known, bool listEligible, TaskPool& pool) {
  AwardLogBasis b;
  // Every slot must exist before the pass, because the tasks write to them by index and growing
  // the vector would move them.
  util::resizeOnHugePages(b.resolved, qsos.size());
  const AwardEligibility eligible(db, velt);
  // Every QSO is resolved (the KOF status lists non-CW ones too); the eligible list is picked
  // from the same pass.
  b.eligible = inChunks(qsos.size(), pool, [&](size_t i, std::vector<EligibleQSO>& out) {
    const model::QSO& q = qsos[i];
    ResolvedQSO& r = b.resolved[i];
    r.qso = &q;
    // known is either empty or parallel to qsos, with null for a QSO that has to be resolved
    // afresh. Its entries must stem from the same operator and roster, as their member pointers
    // are taken over.
    if (!known.empty() && known[i]) {
      r.veltNr = known[i]->veltNr;
      r.member = known[i]->member;
      r.prefixPiece = known[i]->prefixPiece;
      // Resolved for this operator: its piece (set when it is eligible) stands, and only the
      // list needs its eligibility again.
      if (r.veltNr.empty() || !listEligible) return;
    } else {
      r.veltNr = membership::VELTFromQSO(db, q);
      if (r.veltNr.empty()) return;
      if (db) r.member = db->LookupVELT(r.veltNr);
    }
    if (isEligible(eligible, r)) {
      // A piece taken over from known is kept; only a missing one is worked out.
      if (r.prefixPiece == kPrefixPieceUnknown) r.prefixPiece = qsoPrefixPiece(db, q, r.veltNr);
      if (listEligible) out.push_back(EligibleQSO{&q, r.member, r.veltNr, i});
    }
  });
  return b;
}

}  // namespace

AwardLogBasis awardLogBasis(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                            TaskPool& pool) {
  return basisOf(qsos, db, velt, {}, true, pool);
}

AwardLogBasis awardLogBasis(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                            std::span<const ResolvedQSO* const> known, TaskPool& pool) {
  return basisOf(qsos, db, velt, known, true, pool);
}

std::vector<ResolvedQSO> resolveAwardLog(model::QSORange qsos, const membership::MemberDB* db, std::string_view velt,
                                         std::span<const ResolvedQSO* const> known, TaskPool& pool) {
  // The basis is a temporary, so its vector is moved out and not copied.
  return basisOf(qsos, db, velt, known, false, pool).resolved;
}

std::string qsoBandKey(const model::QSO& q) { return model::NormalizeBand(q.Band); }

// Expects a band that is already normalised. The search skips slot 0, which serves as the answer
// for anything it does not find.
uint8_t awardBandIndex(std::string_view normalizedBand) {
  for (size_t i = 1; i < AwardBandsWithAll.size(); ++i)
    if (AwardBandsWithAll[i] == normalizedBand) return static_cast<uint8_t>(i);
  return 0;
}

// Counts days from 1 January 1970, so 2 January 1970 is 1 and earlier dates are negative. Unset
// dates become kNoDay.
int32_t dayNumber(const OptDate& d) {
  return d ? static_cast<int32_t>(model::ToSysDays(*d).time_since_epoch().count()) : kNoDay;
}

// Returns the normalised spelling, which callers should use from then on; nullopt means no
// application can be made for that band.
std::optional<std::string> applicationBand(std::string_view band) {
  std::string b = model::NormalizeAwardBand(band);
  if (b == "ALL" || ValidAwardBands.contains(b)) return b;
  return std::nullopt;
}

}  // namespace velt::awards
