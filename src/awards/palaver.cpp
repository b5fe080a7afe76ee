/*
 * Turns a log's QSOs into Palaver minutes, levels and application rows. Whole-log calls filter the
 * eligible QSOs, sort them, merge each run with one member into its longest QSO, and then total
 * the result for the status or write it to an application. The tally reaches the same totals step
 * by step: it holds the qualifying QSOs in a sorted set and recounts just the runs around a QSO
 * that comes or goes. Both ways share palaverMinutes and inStatusOrder, so a change to either rule
 * reaches both; the merge rule is written twice and must be kept in step.
 */
#include "awards/palaver.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "awards/levels.h"
#include "awards/request_json.h"
#include "awards/tables.h"
#include "model/fields.h"
#include "util/json_writer.h"

namespace velt::awards {

// A time off earlier than the time on is taken as the next day: 23:50 to 00:20 gives -84,600 +
// 86,400 = 1,800 seconds, so 30 minutes. Equal times give 0, not a full day, and leftover seconds
// are dropped.
int calculateDuration(const std::optional<model::TimeOfDay>& on, const std::optional<model::TimeOfDay>& off) {
  if (!on || !off) return 0;
  int d = off->seconds - on->seconds;
  if (d < 0) d += 86400;
  return d / 60;
}

namespace {

// A band -> number object, null when there is none.
void WriteCounts(util::JSONWriter& w, const std::optional<std::map<std::string, int>>& counts) {
  if (!counts) return w.Null();
  w.BeginObject();
  for (const auto& [band, n] : *counts) w.Field(band, n);
  w.EndObject();
}

}  // namespace

// The two band objects are null when palaverStatus was told there are no QSOs, but empty objects
// when there are QSOs and none qualifies.
void WriteJSON(util::JSONWriter& w, const PalaverAwardStatusResult& r) {
  w.BeginObject();
  w.Field("success", r.Success);
  w.Field("message", r.Message);
  w.Key("bandLevels");
  WriteCounts(w, r.BandLevels);
  w.Key("bandTotals");
  WriteCounts(w, r.BandTotals);
  w.Field("level", r.Level);
  w.Field("longQsoCount", r.LongQSOCount);
  w.Field("qsoCount", r.QSOCount);
  w.Key("qsos");
  w.BeginArray();
  for (const auto& q : r.QSOs) {
    w.BeginObject();
    w.Field("band", q.Band);
    w.Field("call", q.Call);
    w.Field("date", q.Date);
    w.Field("longQso", q.LongQSO);
    w.Field("minutes", q.Minutes);
    w.Field("name", q.Name);
    w.Field("state", q.State);
    w.Field("timeOff", q.TimeOff);
    w.Field("timeOn", q.TimeOn);
    w.Field("totalMinutes", q.TotalMinutes);
    w.Field("velt", q.VELT);
    w.EndObject();
  }
  w.EndArray();
  w.Field("totalMinutes", r.TotalMinutes);
  w.EndObject();
}

void from_json(const nlohmann::json& j, GeneratePalaverApplicationInput& in) {
  // Assigning through the base reference fills the shared applicant part and leaves Band for the
  // next line.
  static_cast<ApplicantInput&>(in) = readApplicant(j);
  in.Band = requestText(j, "band");
}

void to_json(nlohmann::json& j, const GeneratePalaverApplicationResult& r) {
  j = nlohmann::json{{"success", r.Success}, {"message", r.Message}};
  // The key is left out, not written empty, when no application was made.
  if (!r.FilePath.empty()) j["filePath"] = r.FilePath;
  j["qsoCount"] = r.QSOCount;
  j["totalMinutes"] = r.TotalMinutes;
  j["longQsoCount"] = r.LongQSOCount;
}

namespace {

int32_t palaverStart() {
  // The table lookup runs on the first call only; the day number is kept for later calls.
  static const int32_t start = dayNumber(model::DateFromSysDays(*AwardStartDates.find("Palaver")));
  return start;
}

// The minutes an eligible QSO counts for: 0 before the start day, without a time off or under
// 30 minutes.
int palaverMinutes(const model::QSO& q, int32_t start = palaverStart()) {
  if (dayNumber(q.Date) < start || !q.TimeOff) return 0;
  const int minutes = calculateDuration(q.TimeOn, q.TimeOff);
  // The callers read 0 as "does not count". A missing time on ends here too, since
  // calculateDuration gives 0 for it.
  return minutes < 30 ? 0 : minutes;
}

// The status's order: by date and time on; equal ones by call and then log position, so the
// rows that merge and their order never vary between runs.
bool inStatusOrder(const model::QSO& x, uint64_t xPos, const model::QSO& y, uint64_t yPos) {
  if (x.Date != y.Date) return x.Date < y.Date;
  if (x.TimeOn != y.TimeOn) return x.TimeOn < y.TimeOn;  // none first
  if (x.Call != y.Call) return x.Call < y.Call;
  return xPos < yPos;
}

// Works in three steps whose order matters: drop what does not count, sort, then merge neighbours.
// Because short QSOs are dropped first, they do not break a run: member A with 40 minutes, B with
// 20, then A with 90 leaves one row, A with 90.
template <class Eligible>
std::vector<PalaverQualified> qualifyingPalaverQSOs(Eligible&& eligible) {
  const int32_t start = palaverStart();
  struct Kept {
    PalaverQualified row;
    size_t pos;
  };
  std::vector<Kept> kept;
  for (auto&& e : eligible) {
    const model::QSO& q = *e.qso;
    const int minutes = palaverMinutes(q, start);
    if (minutes == 0) continue;
    // The identity must be worked out before the next statement, which may move veltNr out of e.
    AwardIdentity id = awardIdentity(q, e.member, e.veltNr);
    // Moved out of a list of its own, copied out of a shared (const) one.
    kept.push_back(Kept{PalaverQualified{&q, std::move(id.VELT), std::move(e.veltNr), std::move(id.Name),
                                         std::move(id.State), minutes},
                        e.pos});
  }
  std::sort(kept.begin(), kept.end(),
            [](const Kept& a, const Kept& b) { return inStatusOrder(*a.row.qso, a.pos, *b.row.qso, b.pos); });
  std::vector<PalaverQualified> out;
  for (auto& k : kept) {
    // Rows merge on the bare number, so a change of call or level letter does not split a run. The
    // strict comparison keeps the earlier of two equally long QSOs, which decides the band that
    // gets the minutes; account does the same.
    if (!out.empty() && out.back().veltNr == k.row.veltNr) {
      if (k.row.minutes > out.back().minutes) out.back() = std::move(k.row);
      continue;
    }
    out.push_back(std::move(k.row));
  }
  return out;
}

// noQSOs tells an empty log from one where nothing qualifies, as qualified is empty in both cases.
PalaverAwardStatusResult palaverStatus(const std::vector<PalaverQualified>& qualified, bool noQSOs) {
  PalaverAwardStatusResult r;
  r.Success = true;
  if (noQSOs) {
    r.Message = "No QSOs loaded";
    return r;
  }
  r.BandTotals.emplace();
  r.BandLevels.emplace();
  for (const auto& p : qualified) {
    const model::QSO& q = *p.qso;
    (*r.BandTotals)[q.Band.str()] += p.minutes;
    r.TotalMinutes += p.minutes;
    // Exactly 120 minutes is not long.
    const bool isLong = p.minutes > 120;
    if (isLong) ++r.LongQSOCount;
    // The total was raised above, so each row carries the running sum including itself: rows of 40
    // and 90 minutes show 40 and 130.
    r.QSOs.push_back(PalaverQSOResult{model::FormatDate(q.Date), model::FormatTime(q.TimeOn),
                                      model::FormatTime(q.TimeOff), q.Call.str(), p.name, p.velt, p.state, q.Band.str(),
                                      p.minutes, r.TotalMinutes, isLong});
  }
  // Levels come from the finished band sums, so this has to follow the loop: 650 minutes give
  // level 2.
  for (const auto& [band, minutes] : *r.BandTotals) (*r.BandLevels)[band] = GetPVLevel(minutes);
  r.QSOCount = static_cast<int>(r.QSOs.size());
  r.Level = GetPVLevel(r.TotalMinutes);
  r.Message = "Palaver award status calculated successfully";
  return r;
}

}  // namespace

std::vector<PalaverQualified> collectQualifyingPalaverQSOs(model::QSORange qsos,
                                                           const membership::MemberDB* db, std::string_view velt) {
  return qualifyingPalaverQSOs(awardEligibleQSOs(qsos, db, velt));
}

PalaverAwardStatusResult GetPalaverAwardStatus(model::QSORange qsos, const membership::MemberDB* db,
                                               std::string_view velt) {
  if (qsos.empty()) return palaverStatus({}, true);
  return palaverStatus(collectQualifyingPalaverQSOs(qsos, db, velt), false);
}

PalaverAwardStatusResult GetPalaverAwardStatusFromBasis(const AwardLogBasis& basis) {
  // The test is on resolved, not on eligible: resolved QSOs of which none is eligible give zero
  // totals, not "No QSOs loaded".
  if (basis.resolved.empty()) return palaverStatus({}, true);
  return palaverStatus(qualifyingPalaverQSOs(basis.eligible), false);
}

// The set orders its entries by reading the QSO records, so a record's date, time on and call must
// not change while it is held.
bool PalaverCountTally::Before::operator()(const Entry& a, const Entry& b) const {
  return inStatusOrder(*a.qso, a.position, *b.qso, b.position);
}

// Needs a real entry, not held_.end(). Entries of one member are one run only while no other
// member's entry stands between them.
PalaverCountTally::Held::iterator PalaverCountTally::runStart(Held::iterator it) const {
  while (it != held_.begin()) {
    const auto before = std::prev(it);
    if (before->veltNr != it->veltNr) break;
    it = before;
  }
  return it;
}

// Gives the last entry of the run itself, not the one past it; account relies on this inclusive
// end.
PalaverCountTally::Held::iterator PalaverCountTally::runEnd(Held::iterator it) const {
  for (;;) {
    const auto after = std::next(it);
    if (after == held_.end() || after->veltNr != it->veltNr) return it;
    it = after;
  }
}

// Both ends are inclusive and must fall on run boundaries, or a part of a run would be counted as
// a conversation. For A 40, A 90, B 150 with sign 1, the total rises by 90 + 150 = 240, the
// conversations by 2 and the long ones by 1.
void PalaverCountTally::account(Held::iterator first, Held::iterator last, int sign) {
  for (auto it = first;;) {
    const auto end = runEnd(it);
    auto longest = it;  // the first of the longest
    for (auto k = it; k != end;) {
      ++k;
      if (k->minutes > longest->minutes) longest = k;
    }
    Band& b = bands_[longest->qso->Band.str()];
    b.minutes += sign * longest->minutes;
    b.conversations += sign;
    // A band without conversations is removed so that Counts does not list it with 0 minutes. The
    // reference b is dead after this.
    if (b.conversations == 0) bands_.erase(longest->qso->Band.str());
    total_ += sign * longest->minutes;
    conversations_ += sign;
    if (longest->minutes > 120) long_ += sign;
    if (end == last) return;
    it = std::next(end);
  }
}

// True also covers a QSO that does not count, as there is nothing to hold. False comes before any
// change, so the tally is then still as it was.
bool PalaverCountTally::add(const ResolvedQSO& r, uint64_t position, bool later) {
  if (!eligible(r)) return true;
  const int minutes = palaverMinutes(*r.qso);
  if (minutes == 0) return true;
  Entry e{r.qso, position, r.veltNr, minutes};
  const auto at = held_.lower_bound(e);
  // Passing 0 for both positions takes the log position out of the comparison; neither before the
  // other then means equal date, time on and call.
  auto sameKey = [&](Held::iterator it) {
    return !inStatusOrder(*it->qso, 0, *e.qso, 0) && !inStatusOrder(*e.qso, 0, *it->qso, 0);
  };
  // A later QSO carries the highest position and so sorts behind held equals with lower ones; an
  // equal that was itself added later is found at the insertion point. Both neighbours are
  // therefore checked.
  if (later && ((at != held_.end() && sameKey(at)) || (at != held_.begin() && sameKey(std::prev(at))))) return false;
  // The conversations around the new QSO are counted again with it among them.
  const bool hasBefore = at != held_.begin(), hasAfter = at != held_.end();
  const auto first = hasBefore ? runStart(std::prev(at)) : held_.end();
  const auto last = hasAfter ? runEnd(at) : held_.end();
  // The old runs are taken back before the insertion, since the new entry can split one. Putting B
  // 50 between A 40 and A 90 takes back one conversation of 90 and then counts three, 40 + 50 + 90
  // = 180.
  if (hasBefore || hasAfter) account(hasBefore ? first : at, hasAfter ? last : std::prev(at), -1);
  // Inserting into a std::set leaves other iterators valid, so first and last still mark the range
  // for the recount.
  const auto added = held_.insert(at, std::move(e));
  account(hasBefore ? first : added, hasAfter ? last : added, 1);
  return true;
}

void PalaverCountTally::Remove(const ResolvedQSO& r) {
  // The same filter as in add, so QSOs that were not held are passed over. The record must still
  // hold the values it was added with.
  if (!eligible(r) || palaverMinutes(*r.qso) == 0) return;
  // Held entries of equal date, time on and call sit together; the record is one of them.
  auto it = held_.lower_bound(Entry{r.qso, 0, {}, 0});
  while (it != held_.end() && it->qso != r.qso) ++it;
  // The search matches the record's address, not its contents, so a copy of the QSO is not found.
  // Nothing has been changed when this throws.
  if (it == held_.end()) throw std::logic_error("tally: a QSO removed that was never added");
  const bool hasBefore = it != held_.begin(), hasAfter = std::next(it) != held_.end();
  const auto before = hasBefore ? std::prev(it) : held_.end();
  const auto after = std::next(it);
  const auto first = hasBefore ? runStart(before) : it;
  const auto last = hasAfter ? runEnd(after) : it;
  // Taken back while the entry is still in the set, because account walks the set. With no
  // neighbour on a side, the entry itself is that end of the range.
  account(first, last, -1);
  held_.erase(it);
  // Where the erased entry was an end of the range, its neighbour replaces it, as the old iterator
  // is no longer valid. Runs on either side may now join: removing B from A 40, B 50, A 90 leaves
  // one conversation of 90.
  if (hasBefore || hasAfter) account(hasBefore ? first : after, hasAfter ? last : before, 1);
}

// Reads the kept sums without walking the held QSOs; only the levels are worked out here.
PalaverAwardStatusResult PalaverCountTally::Counts() const {
  PalaverAwardStatusResult r;
  r.Success = true;
  r.BandTotals.emplace();
  r.BandLevels.emplace();
  for (const auto& [band, b] : bands_) {
    (*r.BandTotals)[band] = b.minutes;
    (*r.BandLevels)[band] = GetPVLevel(b.minutes);
  }
  r.TotalMinutes = total_;
  r.LongQSOCount = long_;
  r.QSOCount = conversations_;
  r.Level = GetPVLevel(total_);
  r.Message = "Palaver award status calculated successfully";
  return r;
}

GeneratePalaverApplicationResult GeneratePalaverApplication(const GeneratePalaverApplicationInput& in,
                                                            model::QSORange qsos,
                                                            const membership::MemberDB* db,
                                                            const std::filesystem::path& folder,
                                                            Clock::time_point now) {
  GeneratePalaverApplicationResult r;
  // A blank band means all bands, which need just one qualifying QSO and no minimum of minutes.
  std::string band = model::TrimView(in.Band).empty() ? "ALL" : model::NormalizeAwardBand(in.Band);
  if (band != "ALL" && std::find(AwardBands.begin(), AwardBands.end(), band) == AwardBands.end()) {
    r.Message = "Invalid band: " + in.Band;
    return r;
  }
  auto rows = collectQualifyingPalaverQSOs(qsos, db, in.VELT);
  if (rows.empty()) {
    r.Message = "No qualifying Palaver QSOs found (30+ minute QSOs required)";
    return r;
  }
  if (band != "ALL") {
    // The band filter comes after the merge, so a run with 90 minutes on one band and 60 on
    // another counts for the first band only. Rows of one member that become neighbours here are
    // not merged again.
    std::erase_if(rows, [&](const PalaverQualified& p) { return model::NormalizeBand(p.qso->Band) != band; });
    int minutes = 0;
    for (const auto& p : rows) minutes += p.minutes;
    if (minutes < 300) {
      r.Message = fmt::format("{} has {} qualifying {}; a band endorsement needs {}", model::AsciiUpper(band), minutes,
                              minutes == 1 ? "minute" : "minutes", 300);
      return r;
    }
  }
  std::vector<PalaverApplicationQSO> appRows;
  for (const auto& p : rows) {
    const model::QSO& q = *p.qso;
    appRows.push_back(PalaverApplicationQSO{q.Date, model::FormatTime(q.TimeOn), model::FormatTime(q.TimeOff),
                                            q.Call.str(), p.veltNr, p.name, p.state, q.Band.str(), p.minutes});
    r.TotalMinutes += p.minutes;
    if (p.minutes > 120) ++r.LongQSOCount;
  }
  ApplicationOperator op = applicantOperator(in);
  // The argument types select another overload, which writes the application; this is no
  // recursion.
  auto written = GeneratePalaverApplication(op, band, appRows, folder, now);
  if (!written) {
    // Clears the minutes and long QSOs already summed, so a failed result carries only its
    // message.
    r = {};
    r.Message = "Failed to generate application: " + written.error();
    return r;
  }
  const int n = static_cast<int>(appRows.size());
  r.Success = true;
  r.Message = fmt::format("Application generated successfully with {} {}, {} total {}", n, n == 1 ? "QSO" : "QSOs",
                          r.TotalMinutes, r.TotalMinutes == 1 ? "minute" : "minutes");
  r.FilePath = *written;
  r.QSOCount = n;
  return r;
}

}  // namespace velt::awards
