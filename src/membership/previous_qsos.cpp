/*
 * Finds the earlier QSOs with a station and derives what they mean now: duplicates on a band, the
 * latest date per band, a new level credit and a new sprint multiplier. A query becomes a set of
 * target calls; candidate rows come from the index, or from the whole log when the index is not in
 * step, and are checked again before listing. The index gives each QSO an id that stays put while
 * rows move, so call and event lists survive a shift. Load fills it first, and later log changes
 * must be reported in order, or it falls out of step until the next Load.
 */
#include "membership/previous_qsos.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <set>

#include <fmt/format.h>

#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::membership {
namespace {

using Clock = std::chrono::system_clock;
// The lowest value of the type, so undated QSOs sort to the front of an event's time list.
constexpr int64_t kNoDate = std::numeric_limits<int64_t>::min();

// The QSO's date and time on in seconds since the epoch; an unset time counts as midnight, an
// unset date puts the QSO before every window.
int64_t QSOSeconds(const model::QSO& q) {
  if (!q.Date) return kNoDate;
  const auto days = model::ToSysDays(*q.Date).time_since_epoch().count();
  // 2 January 1970 at 01:00 gives 1 * 86400 + 3600 = 90000. The day count is widened before the
  // multiplication, because 25000 days already exceed a 32-bit int in seconds.
  return static_cast<int64_t>(days) * 86400 + (q.TimeOn ? q.TimeOn->seconds : 0);
}

// The first whole second not before t: a QSO second s is at or after t when s >= this.
int64_t CeilSeconds(Clock::time_point t) {
  // A bound of 10:00:00.5 becomes 10:00:01, so a QSO at 10:00:00 lies before it and one at
  // 10:00:01 does not.
  return std::chrono::ceil<std::chrono::seconds>(t).time_since_epoch().count();
}

// The start belongs to the window and the end does not, so a QSO on the second where two windows
// meet counts for the later one alone.
bool InWindow(int64_t secs, const SprintWindow& w) {
  return secs != kNoDate && secs >= CeilSeconds(w.StartUTC) && secs < CeilSeconds(w.EndUTC);
}

// The multiplier a sprint counts for a station: a US or Canadian code logged in the QSO, else
// the roster's SPC, else what the QSO logged.
std::string CanonicalMultiplierSPC(std::string_view rosterSPC, std::string_view qsoSPC) {
  std::string q = model::Normalize(qsoSPC);
  if (model::IsValidUSCAState(q)) return q;
  std::string r = model::Normalize(rosterSPC);
  return r.empty() ? q : r;
}

// A window without a ContestID is not running; otherwise QSOs with an empty VeltEvent would match
// it.
bool SprintRunning(const std::optional<SprintWindow>& s) { return s && !s->ContestID.empty(); }

}  // namespace

// ---- the index ----

uint32_t PreviousQSOIndex::newId() {
  // Ids given back by Removed are used first, so facts_ does not grow with each pair of removal
  // and insertion.
  if (!freeIds_.empty()) {
    const uint32_t id = freeIds_.back();
    freeIds_.pop_back();
    return id;
  }
  // Both vectors are indexed by id and must grow together. The -1 marks an id without a row.
  facts_.emplace_back();
  rowOfId_.push_back(-1);
  return static_cast<uint32_t>(facts_.size() - 1);
}

// The id must be new or just detached, or its earlier entry would stay behind in the old list. The
// iterators kept in Facts let detach reach both lists without searching the maps.
void PreviousQSOIndex::attach(uint32_t id, const model::QSO& q) {
  Facts& f = facts_[id];
  f.call = byCall_.try_emplace(model::ToUpper(q.Call)).first;
  f.call->second.push_back(id);
  f.when = QSOSeconds(q);
  f.hasEvent = !q.VeltEvent.empty();
  if (f.hasEvent) {
    f.event = byEvent_.try_emplace(q.VeltEvent.str()).first;
    Timed& t = f.event->second;
    const std::pair<int64_t, uint32_t> key{f.when, id};
    // Inserting at the sorted place keeps the order by time, then id, on which the binary searches
    // in detach and EventRows depend.
    t.insert(std::lower_bound(t.begin(), t.end(), key), key);
  }
}

// Works from the stored facts, not from a QSO, so it finds the old entries even after the QSO's
// call, event or time has changed.
void PreviousQSOIndex::detach(uint32_t id) {
  Facts& f = facts_[id];
  Ids& ids = f.call->second;
  // The last id fills the gap, which is quick but loses the order of the ids; CandidateRows sorts
  // the rows later.
  if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) {
    *it = ids.back();
    ids.pop_back();
  }
  // Erasing an emptied entry invalidates the iterator in Facts, so the id must pass through attach
  // before its call is used again.
  if (ids.empty()) byCall_.erase(f.call);
  if (f.hasEvent) {
    Timed& t = f.event->second;
    const std::pair<int64_t, uint32_t> key{f.when, id};
    if (auto it = std::lower_bound(t.begin(), t.end(), key); it != t.end() && *it == key) t.erase(it);
    if (t.empty()) byEvent_.erase(f.event);
    f.hasEvent = false;
  }
}

// Rebuilds the index whatever its state, with id i on row i.
void PreviousQSOIndex::Load(model::QSORange qsos) {
  byCall_.clear();
  byEvent_.clear();
  facts_.assign(qsos.size(), Facts{});
  rowOfId_.resize(qsos.size());
  idOfRow_.resize(qsos.size());
  freeIds_.clear();
  std::iota(rowOfId_.begin(), rowOfId_.end(), 0);
  std::iota(idOfRow_.begin(), idOfRow_.end(), 0u);

  // Sorted first, so the maps are filled at their end instead of searched for every row.
  std::vector<std::pair<std::string, uint32_t>> calls(qsos.size());
  // These views point into the QSOs' own event texts, so the QSOs must not change until the map
  // keys have been copied below.
  std::vector<std::pair<std::string_view, uint32_t>> events;
  for (uint32_t i = 0; i < qsos.size(); ++i) {
    calls[i] = {model::ToUpper(qsos[i].Call), i};
    facts_[i].when = QSOSeconds(qsos[i]);
    if (!qsos[i].VeltEvent.empty()) events.emplace_back(qsos[i].VeltEvent, i);
  }
  std::sort(calls.begin(), calls.end());
  for (auto& [call, id] : calls) {
    // In sorted input an equal call can only be the map's last key, so one comparison tells
    // whether a new entry is needed.
    auto it = byCall_.empty() || std::prev(byCall_.end())->first != call
                  ? byCall_.emplace_hint(byCall_.end(), std::move(call), Ids{})
                  : std::prev(byCall_.end());
    it->second.push_back(id);
    facts_[id].call = it;
  }
  // Within an event this is the order attach keeps, time then id, so the pairs can simply be
  // appended.
  std::sort(events.begin(), events.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : std::pair(facts_[a.second].when, a.second) < std::pair(facts_[b.second].when, b.second);
  });
  for (const auto& [event, id] : events) {
    auto it = byEvent_.empty() || std::prev(byEvent_.end())->first != event
                  ? byEvent_.emplace_hint(byEvent_.end(), std::string(event), Timed{})
                  : std::prev(byEvent_.end());
    it->second.emplace_back(facts_[id].when, id);
    facts_[id].event = it;
    facts_[id].hasEvent = true;
  }
  inStep_ = true;
}

// Updates are refused from here until Load, since shifted row numbers would point at the wrong
// QSOs.
void PreviousQSOIndex::outOfStep() { inStep_ = false; }

// A pos equal to the row count appends. Inserting at 1 into rows 0, 1, 2 renumbers the old rows 1
// and 2 as 2 and 3. Ids without a row hold -1 and are passed over, because pos is at least 0.
bool PreviousQSOIndex::Inserted(int pos, const model::QSO& q) {
  if (!inStep_) return false;
  if (pos < 0 || pos > Rows()) {
    outOfStep();
    return false;
  }
  const uint32_t id = newId();
  attach(id, q);
  if (pos < Rows())
    for (int& row : rowOfId_)
      if (row >= pos) ++row;
  idOfRow_.insert(idOfRow_.begin() + pos, id);
  rowOfId_[id] = pos;
  return true;
}

// Removing row 1 of 0, 1, 2 makes row 2 the new row 1. The id is detached before it goes on the
// free list, so its next user starts without old entries.
bool PreviousQSOIndex::Removed(int pos) {
  if (!inStep_) return false;
  if (pos < 0 || pos >= Rows()) {
    outOfStep();
    return false;
  }
  const uint32_t id = idOfRow_[static_cast<size_t>(pos)];
  detach(id);
  idOfRow_.erase(idOfRow_.begin() + pos);
  rowOfId_[id] = -1;
  for (int& row : rowOfId_)
    if (row > pos) --row;
  freeIds_.push_back(id);
  return true;
}

// The QSO keeps its id and row and is filed again under its new call, event and time.
bool PreviousQSOIndex::Changed(int pos, const model::QSO& q) {
  if (!inStep_) return false;
  if (pos < 0 || pos >= Rows()) {
    outOfStep();
    return false;
  }
  const uint32_t id = idOfRow_[static_cast<size_t>(pos)];
  detach(id);
  attach(id, q);
  return true;
}

// Rows are compared by address, so both ranges must share the unchanged QSO objects; a QSO edited
// in place would pass as unchanged. From A B C D to A X C D the head is 1 and the tail 2, leaving
// one removal and one insertion at row 1. True means such steps were enough, false that the whole
// log was loaded.
bool PreviousQSOIndex::Follow(model::QSORange before, model::QSORange after, std::size_t maxChanged) {
  if (InStep(before)) {
    const std::size_t nb = before.size(), na = after.size();
    std::size_t head = 0;
    while (head < nb && head < na && &before[head] == &after[head]) ++head;
    // The tail stops where the head ended, so no row is counted in both.
    std::size_t tail = 0;
    while (tail < nb - head && tail < na - head && &before[nb - 1 - tail] == &after[na - 1 - tail]) ++tail;
    const std::size_t removed = nb - head - tail, added = na - head - tail;
    // Each single step can walk all row numbers, so beyond maxChanged one Load replaces them.
    if (removed + added <= maxChanged) {
      bool ok = true;
      // Going from the highest row down keeps the numbers of the rows still to be removed.
      for (std::size_t i = removed; ok && i-- > 0;) ok = Removed(static_cast<int>(head + i));
      for (std::size_t i = 0; ok && i < added; ++i) ok = Inserted(static_cast<int>(head + i), after[head + i]);
      if (ok && InStep(after)) return true;
    }
  }
  Load(after);
  return false;
}

// Entry i is the new row of old row i: {2, 0, 1} turns ids a b c into b c a. A wrong length, a row
// out of range or a row taken twice puts the index out of step. Calls and times stay as they are,
// so only the two row maps change.
bool PreviousQSOIndex::Reordered(std::span<const int> oldToNew) {
  if (!inStep_) return false;
  const size_t n = idOfRow_.size();
  std::vector<uint32_t> next(n);
  std::vector<bool> taken(n, false);
  if (oldToNew.size() != n) {
    outOfStep();
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const int to = oldToNew[i];
    if (to < 0 || static_cast<size_t>(to) >= n || taken[static_cast<size_t>(to)]) {
      outOfStep();
      return false;
    }
    taken[static_cast<size_t>(to)] = true;
    next[static_cast<size_t>(to)] = idOfRow_[i];
  }
  idOfRow_ = std::move(next);
  for (size_t r = 0; r < n; ++r) rowOfId_[idOfRow_[r]] = static_cast<int>(r);
  return true;
}

void PreviousQSOIndex::appendRows(const Ids& ids, std::vector<int>& out) const {
  for (uint32_t id : ids) out.push_back(rowOfId_[id]);
}

// N0CALL also finds N0CALL/7 but not N0CALLX, because the slash is part of the searched prefix. A
// call that contains a slash finds only itself. The call must be in upper case like the keys, and
// the rows are appended unsorted.
void PreviousQSOIndex::ExactRows(std::string_view call, std::vector<int>& out) const {
  if (auto it = byCall_.find(call); it != byCall_.end()) appendRows(it->second, out);
  if (call.empty() || call.find('/') != std::string_view::npos) return;
  const std::string portable = std::string(call) + "/";
  for (auto it = byCall_.lower_bound(portable); it != byCall_.end() && it->first.starts_with(portable); ++it)
    appendRows(it->second, out);
}

void PreviousQSOIndex::PrefixRows(std::string_view prefix, std::vector<int>& out) const {
  for (auto it = byCall_.lower_bound(prefix); it != byCall_.end() && it->first.starts_with(prefix); ++it)
    appendRows(it->second, out);
}

void PreviousQSOIndex::EventRows(std::string_view event, Clock::time_point from, Clock::time_point to,
                                 std::vector<int>& out) const {
  auto it = byEvent_.find(event);
  if (it == byEvent_.end()) return;
  const int64_t lo = CeilSeconds(from), hi = CeilSeconds(to);
  const Timed& t = it->second;
  // Starting at id 0 takes in every QSO logged exactly at second lo.
  for (auto p = std::lower_bound(t.begin(), t.end(), std::pair<int64_t, uint32_t>{lo, 0}); p != t.end() && p->first < hi; ++p)
    out.push_back(rowOfId_[p->second]);
}

// ---- the panel ----

std::string_view extractBaseCall(std::string_view call) {
  // A leading slash leaves the call whole, since an empty base would be a prefix of every call.
  // The result is a view into the caller's text.
  const size_t slash = call.find('/');
  return slash == std::string_view::npos || slash == 0 ? call : call.substr(0, slash);
}

std::string formatSprintLabel(std::string_view sprintType, Clock::time_point start) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string type = model::Trim(sprintType);
  // A start left at its default gives the bare type. Otherwise type X with a start on 5 March 2024
  // in UTC gives "X Mar 2024".
  if (type.empty() || start == Clock::time_point{}) return type;
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(start)};
  return fmt::format("{} {} {}", type, kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()));
}

// With a level date of 10 May, a band last worked on 10 May or later gives no credit, while 9 May
// still gives the level. The latest date per band is enough, as older QSOs on that band cannot
// change the answer. Other levels and unset level dates give empty text.
std::string newLevelCreditFor(const Member* m, const std::vector<LifetimeBand>& bands) {
  if (!m) return "";
  const std::string level = m->GetLevel();
  const std::optional<model::Date>* since = nullptr;
  if (level == "C") since = &m->KestDate;
  else if (level == "T" || level == "TX8") since = &m->OsprDate;
  else if (level == "S") since = &m->FalDate;
  if (!since || !*since) return "";
  for (const LifetimeBand& b : bands)
    if (b.LatestDate && *b.LatestDate >= **since) return "";
  return level;
}

bool QSOInSprint(const model::QSO& q, const std::optional<SprintWindow>& sprint) {
  return SprintRunning(sprint) && q.VeltEvent == sprint->ContestID && InWindow(QSOSeconds(q), *sprint);
}

PreviousQSOsResult emptyPreviousQSOsResult(const std::optional<SprintWindow>& sprint) {
  PreviousQSOsResult r;
  // An empty list, not an unset one, so the JSON holds [] instead of null.
  r.QSOs.emplace();
  if (sprint) {
    r.SprintActive = true;
    r.SprintType = sprint->SprintType;
    r.SprintLabel = formatSprintLabel(sprint->SprintType, sprint->StartUTC);
  }
  return r;
}

namespace {

// The rows that may match: from the index when it is in step, else every row.
std::vector<int> CandidateRows(model::QSORange qsos, const PreviousQSOIndex& index,
                               const std::vector<std::string>& targets, bool partial) {
  std::vector<int> rows;
  if (index.InStep(qsos)) {
    for (const auto& t : targets) {
      if (partial) index.PrefixRows(t, rows);
      else index.ExactRows(t, rows);
    }
    // Targets can overlap, as N0CALL and N0CALL/7 do, and a row found twice would be listed and
    // counted twice.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  } else {
    rows.resize(qsos.size());
    std::iota(rows.begin(), rows.end(), 0);
  }
  return rows;
}

// Applies the index's matching rule to the call itself, which is needed when the candidates are
// the whole log.
bool CallMatches(std::string_view upper, const std::vector<std::string>& targets, bool partial) {
  const std::string_view base = extractBaseCall(upper);
  for (const auto& t : targets) {
    if (partial ? upper.starts_with(t) || base.starts_with(t) : upper == t || base == t) return true;
  }
  return false;
}

// True when no other QSO of the sprint has the member's multiplier; the first one found settles
// it. An empty SPC or NONE cannot be a multiplier.
bool NewMultiplier(model::QSORange qsos, const PreviousQSOIndex& index, const MemberDB* db,
                   const Member& m, int exclude, const SprintWindow& sprint) {
  const std::string station = CanonicalMultiplierSPC(m.SPC, "");
  if (station.empty() || station == "NONE") return false;
  std::vector<int> rows;
  const bool indexed = index.InStep(qsos);
  if (indexed) {
    index.EventRows(sprint.ContestID, sprint.StartUTC, sprint.EndUTC, rows);
  } else {
    rows.resize(qsos.size());
    std::iota(rows.begin(), rows.end(), 0);
  }
  for (int i : rows) {
    if (i == exclude) continue;
    const model::QSO& q = qsos[static_cast<size_t>(i)];
    // EventRows has already limited indexed rows to the event and window, so only a full scan
    // needs this test.
    if (!indexed && !QSOInSprint(q, sprint)) continue;
    const Member* other = db ? db->LookupCall(model::Normalize(q.Call)) : nullptr;
    if (CanonicalMultiplierSPC(other ? std::string_view(other->SPC) : std::string_view(), q.SPC) == station) return false;
  }
  return true;
}

}  // namespace

PreviousQSOsResult FindPreviousQSOs(model::QSORange qsos, const PreviousQSOIndex& index,
                                    const std::vector<std::string>& calls, const PreviousQSOsQuery& q,
                                    const std::optional<SprintWindow>& sprint) {
  std::vector<std::string> targets;
  for (const auto& c : calls) {
    std::string n = model::Normalize(c);
    if (n.empty()) continue;
    const std::string_view base = extractBaseCall(n);
    // The base is copied before n is moved, because the view points into n.
    if (base != n) targets.emplace_back(base);
    targets.push_back(std::move(n));
  }
  if (targets.empty()) return emptyPreviousQSOsResult(sprint);
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());

  const std::string wantBand = model::NormalizeBand(q.Band);
  const bool running = SprintRunning(sprint);
  std::vector<PreviousQSO> rows;
  std::map<std::string, std::optional<model::Date>> latest;
  std::set<std::string> sprintBands;
  for (int i : CandidateRows(qsos, index, targets, q.Partial)) {
    if (i == q.Exclude) continue;
    const model::QSO& qso = qsos[static_cast<size_t>(i)];
    if (!CallMatches(model::ToUpper(qso.Call), targets, q.Partial)) continue;
    std::string band = model::NormalizeBand(qso.Band);
    const bool dupe = !wantBand.empty() && band == wantBand;
    const bool inSprint = QSOInSprint(qso, sprint);
    // Gathered before the SprintOnly filter, so the lifetime bands cover older QSOs even when the
    // list shows the sprint alone.
    if (!band.empty()) {
      auto [it, fresh] = latest.try_emplace(band, qso.Date);
      if (!fresh && qso.Date > it->second) it->second = qso.Date;  // an unset date is before every date
      if (inSprint) sprintBands.insert(band);
    }
    if (q.SprintOnly && running && !inSprint) continue;
    PreviousQSO& p = rows.emplace_back();
    p.Index = i;
    p.RowID = qso.Row.value;
    p.Date = qso.Date ? model::FormatDate(*qso.Date) : "";
    p.Time = model::FormatTime(qso.TimeOn.value_or(model::TimeOfDay{}));
    p.Call = qso.Call;
    p.VELT = qso.VELT;
    p.Band = qso.Band;
    p.KeyType = qso.KeyType;
    p.Event = qso.VeltEvent;
    p.IsDupe = dupe;
  }
  // Newest first; rows with equal date and time text, latest row first.
  std::sort(rows.begin(), rows.end(), [](const PreviousQSO& a, const PreviousQSO& b) {
    if (a.Date != b.Date) return a.Date > b.Date;
    if (a.Time != b.Time) return a.Time > b.Time;
    return a.Index > b.Index;
  });

  PreviousQSOsResult r;
  // The count must be taken before rows is moved from. With no match QSOs stays unset and becomes
  // null in the JSON.
  r.Count = static_cast<int>(rows.size());
  if (!rows.empty()) r.QSOs = std::move(rows);
  r.SprintActive = running;
  if (sprint) {
    r.SprintType = sprint->SprintType;
    r.SprintLabel = formatSprintLabel(sprint->SprintType, sprint->StartUTC);
  }
  r.SprintWorkedBands.assign(sprintBands.begin(), sprintBands.end());
  for (auto& [band, date] : latest) r.LifetimeBands.push_back({band, date});
  // The map yields bands in name order, and the stable sort keeps that order among equal dates.
  // Bands without a date come last.
  std::stable_sort(r.LifetimeBands.begin(), r.LifetimeBands.end(),
                   [](const LifetimeBand& a, const LifetimeBand& b) { return a.LatestDate > b.LatestDate; });
  return r;
}

// Widens the search to the base call and the member's related calls, so the list, band dates and
// level credit span all of them. Repeated calls do no harm, as FindPreviousQSOs removes
// duplicates.
PreviousQSOsResult GetPreviousQSOsForCall(model::QSORange qsos, const PreviousQSOIndex& index,
                                          const MemberDB* db, const PreviousQSOsQuery& q,
                                          const std::optional<SprintWindow>& sprint) {
  const std::string call = model::Normalize(q.Call);
  if (call.empty()) return emptyPreviousQSOsResult(sprint);
  std::vector<std::string> calls{call};
  const std::string base(extractBaseCall(call));
  if (base != call) calls.push_back(base);

  const Member* m = nullptr;
  if (db) {
    m = db->LookupCall(call);
    // The full call is tried first, so a roster entry for the portable form wins over the one for
    // its base.
    if (!m && base != call) m = db->LookupCall(base);
    if (m) {
      if (auto related = db->GetAllRelatedCallsigns(m->Call))
        for (auto& c : *related)
          if (c != call) calls.push_back(std::move(c));
    }
  }

  PreviousQSOsResult r = FindPreviousQSOs(qsos, index, calls, q, sprint);
  if (m) r.MemberLevel = m->GetLevel();
  r.NewLevelCredit = newLevelCreditFor(m, r.LifetimeBands);
  // SprintActive is set only when sprint holds a value, so it can be dereferenced here.
  if (r.SprintActive && m) r.SprintNewMultiplier = NewMultiplier(qsos, index, db, *m, q.Exclude, *sprint);
  return r;
}

// ---- JSON ----

void to_json(nlohmann::ordered_json& j, const PreviousQSO& p) {
  j = nlohmann::ordered_json{{"index", p.Index}};
  if (p.RowID != 0) j["rowId"] = p.RowID;
  for (auto [k, v] : {std::pair<const char*, const std::string*>{"date", &p.Date}, {"time", &p.Time}, {"call", &p.Call},
                      {"velt", &p.VELT}, {"band", &p.Band}, {"keyType", &p.KeyType}})
    j[k] = *v;
  if (!p.Event.empty()) j["event"] = p.Event;
  j["isDupe"] = p.IsDupe;
}

void to_json(nlohmann::ordered_json& j, const LifetimeBand& b) {
  j = nlohmann::ordered_json{{"band", b.Band}, {"latestDate", b.LatestDate ? model::FormatDate(*b.LatestDate) : ""}};
}

void to_json(nlohmann::ordered_json& j, const PreviousQSOsResult& r) {
  j = nlohmann::ordered_json{{"success", r.Success}};
  if (!r.Message.empty()) j["message"] = r.Message;
  if (r.QSOs) {
    // Set to an array first, because an empty list would otherwise leave the key null.
    j["qsos"] = nlohmann::ordered_json::array();
    for (const auto& p : *r.QSOs) j["qsos"].push_back(p);
  } else {
    j["qsos"] = nullptr;
  }
  j["count"] = r.Count;
  j["sprintActive"] = r.SprintActive;
  if (!r.SprintType.empty()) j["sprintType"] = r.SprintType;
  if (!r.SprintLabel.empty()) j["sprintLabel"] = r.SprintLabel;
  j["sprintWorkedBands"] = r.SprintWorkedBands;
  if (!r.LifetimeBands.empty()) {
    j["lifetimeBands"] = nlohmann::ordered_json::array();
    for (const auto& b : r.LifetimeBands) j["lifetimeBands"].push_back(b);
  }
  if (r.SprintNewMultiplier) j["sprintNewMultiplier"] = true;
  if (!r.MemberLevel.empty()) j["memberLevel"] = r.MemberLevel;
  if (!r.NewLevelCredit.empty()) j["newLevelCredit"] = r.NewLevelCredit;
}

}  // namespace velt::membership
