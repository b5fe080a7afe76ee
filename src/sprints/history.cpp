/*
 * Groups a log's tagged QSOs by sprint occurrence and scores them for two lists: the history of
 * the occurrences found in the log, and the latest started occurrence of each sprint type, offered
 * for submission. The work is split in two: a collect step walks the log and copies out what
 * scoring needs, then a scoring step runs on those copies without the log. Fingerprints of the
 * scored fields, together with a stamp of the scoring context, let both caches reuse earlier
 * scores and spare the copies. The scoring step must get the same context as its collect step. It
 * then replaces the whole content of its cache.
 */
#include "sprints/history.h"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>

#include "config/config.h"
#include "sprints/theme_bonus.h"

namespace velt::sprints {

using namespace std::chrono;

namespace {

const Instant kYear2000{sys_days{year{2000} / January / 1}};

std::string joinHistoryPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return fmt::format("{}{}", dir, name);
  return fmt::format("{}/{}", dir, name);
}

// The fields the scorer and the theme rules read; the views copy only these out of the log,
// which keeps the walk under the read lock short on a large log.
model::QSO scoringCopy(const model::QSO& q) {
  // The field list must match hashScoringFields. A field the scorer starts to read has to be added
  // in both places: without the copy it is scored as empty, and without the hash a change to it
  // leaves the old cached score in use.
  model::QSO c;
  c.Date = q.Date;
  c.TimeOn = q.TimeOn;
  c.Call = q.Call;
  c.Band = q.Band;
  c.Name = q.Name;
  c.State = q.State;
  c.Country = q.Country;
  c.VELT = q.VELT;
  c.Grid = q.Grid;
  c.Comment = q.Comment;
  c.SPC = q.SPC;
  c.VeltEvent = q.VeltEvent;
  return c;
}

// An order-dependent 64-bit hash over the fields scoringCopy keeps, so that a change the scorer
// could see changes the fingerprint.
struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void mix(uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
  // std::hash is only guaranteed to be stable within one run of the program, so the fingerprints
  // suit a cache in memory and must not be stored.
  void bytes(std::string_view s) {
    mix(std::hash<std::string_view>{}(s));
    mix(s.size());
  }
  void number(int64_t v) { mix(static_cast<uint64_t>(v)); }
};

void hashScoringFields(Fnv& f, const model::QSO& q) {
  // 5 March 2026 becomes 20260305. A missing date or time counts as -1, which keeps a missing time
  // apart from 0 seconds.
  f.number(q.Date ? (q.Date->year * 10000 + q.Date->month * 100 + q.Date->day) : -1);
  f.number(q.TimeOn ? q.TimeOn->seconds : -1);
  for (const model::FieldText* s : {&q.Call, &q.Band, &q.Name, &q.State, &q.Country, &q.VELT, &q.Grid, &q.Comment, &q.SPC,
                               &q.VeltEvent})
    f.bytes(*s);
}

// A cached score holds only for the context it was made with. The registry and the roster enter by
// address, the roster also by its count (-1 without one), so their contents are not walked. The
// point values enter one by one, so changing one makes the cached scores miss.
uint64_t contextStamp(const ScoringContext& ctx) {
  Fnv f;
  f.number(static_cast<int64_t>(reinterpret_cast<uintptr_t>(ctx.registry)));
  f.number(static_cast<int64_t>(reinterpret_cast<uintptr_t>(ctx.roster)));
  f.number(ctx.roster ? ctx.roster->Count() : -1);
  f.number(ctx.points.Kest);
  f.number(ctx.points.Ospr);
  f.number(ctx.points.Fal);
  f.number(ctx.points.BonusStation);
  return f.h;
}

// The occurrence a tagged QSO belongs to in the history: its sprint's window of its month or the
// month before; none for an untagged, switched-off, pre-2000 or out-of-window QSO.
struct HistorySlot {
  std::string_view type;
  SprintWindow window;
};
// The last windows asked per type and month: a log in time order asks the same few again and
// again.
struct WindowMemo {
  struct Slot {
    YearMonth ym{};
    std::optional<SprintWindow> w;
    bool set = false;
  };
  // Two cells per type, one for the QSO's own month and one for the month before, so that the two
  // lookups of one QSO do not push each other out.
  std::array<std::array<Slot, 2>, allSprintTypes.size()> slots{};
  // The reference points into the cell and holds the asked window only until a later call with the
  // same type and cell but another month.
  const std::optional<SprintWindow>& get(size_t ti, std::string_view type, YearMonth ym, int which) {
    Slot& s = slots[ti][static_cast<size_t>(which)];
    // The set flag tells an unused cell from a month known to have no window; that answer is
    // remembered too, as an empty optional.
    if (!s.set || !(s.ym == ym)) {
      auto w = sprintWindowFor(type, ym.month, ym.year);
      s = {ym, w ? std::optional<SprintWindow>(*w) : std::nullopt, true};
    }
    return s.w;
  }
};

// The caller owns the enabled array and the memo and keeps both for one walk of the log. An entry
// of enabled is -1 until its type is first met, then 0 or 1, so the settings are asked at most
// once per type.
std::optional<HistorySlot> historySlotOf(const model::QSO& q, const config::Config* cfg,
                                         std::array<int, allSprintTypes.size()>& enabled, WindowMemo& memo) {
  const std::string_view type = SprintTypeFor(q.VeltEvent);
  if (type.empty() || !q.Date) return std::nullopt;
  // The index is used unchecked below, so a type that SprintTypeFor returns must be in
  // allSprintTypes.
  const size_t ti =
      static_cast<size_t>(std::find(allSprintTypes.begin(), allSprintTypes.end(), type) - allSprintTypes.begin());
  if (enabled[ti] < 0) enabled[ti] = IsEventEnabled(cfg, type) ? 1 : 0;
  if (!enabled[ti]) return std::nullopt;
  const Instant t = qsoDateTimeUTC(q);
  if (t < kYear2000) return std::nullopt;
  const YearMonth here{q.Date->year, q.Date->month};
  // A window may run past the end of its month, so a QSO of 1 April can still belong to the March
  // occurrence. Its own month is tried first.
  for (int which = 0; which < 2; ++which) {
    const auto& w = memo.get(ti, type, which == 0 ? here : addMonths(here, -1), which);
    if (w && w->contains(t)) return HistorySlot{type, *w};
  }
  return std::nullopt;
}

// Used by both the plain and the cached history, so the same group scores alike in both. The theme
// bonus is worked out first because it is an input of the score. The roster lookups are passed in
// to be built once per run, not per group.
SprintHistoryEntry scoreGroup(const std::string& key, const sprintHistoryGroup& g, const ScoringContext& ctx,
                              const LevelLookup& level, const SpcLookup& spc) {
  const themeBonusResult theme = themeBonusFor(ctx.registry, ContestIDFor(g.type), g.start, g.qsos, spc);
  return {g.type, std::string(sprintLabelFor(g.type)), sprintMonthText(g.start), key, FormatRFC3339(g.start),
          computeSprintScore(g.qsos, g.type, defaultBonusCallFor(g.type), g.start, level, spc, ctx.points, theme)};
}

// The starts are compared as text, which works because RFC 3339 times in UTC with four-digit years
// sort in time order. Being stable, the sort leaves equal starts in key order.
void sortNewestFirst(std::vector<SprintHistoryEntry>& v) {
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.StartUTC > b.StartUTC; });
}

}  // namespace

// An unknown type is its own label; the view returned then lives no longer than the argument.
std::string_view sprintLabelFor(std::string_view type) {
  if (type == kZAV) return "ZAV (Weekend Zavrun)";
  if (type == kJOR) return "JOR (Midweek Dash)";
  if (type == kJORA) return "JORA (Asia Sprint)";
  if (type == kJORE) return "JORE (Euro Sprint)";
  if (type == kMIV) return "MIV (Slow Speed Ramble)";
  if (type == kVQP) return "VELT QSO Party";
  return type;
}

std::string submitURLForType(std::string_view site, std::string_view type) {
  while (!site.empty() && site.back() == '/') site.remove_suffix(1);
  std::string_view page;
  if (type == kZAV) page = "weekend_zavrun";
  else if (type == kJOR) page = "weekday_sprint";
  else if (type == kJORA) page = "jora";
  else if (type == kJORE) page = "jore";
  else if (type == kMIV) page = "slowspeed";
  else if (type == kVQP) page = "QSO_Party";
  // A type without a page of its own leads to the site's front page.
  if (page.empty()) return fmt::format("{}/", site);
  return fmt::format("{}/events/{}/submit", site, page);
}

// An empty call becomes "CALL" and a type without a contest id "VELT-SPRINT", so the name keeps
// all its parts.
std::string suggestSubmissionFilename(std::string_view folder, std::string_view call, std::string_view type,
                                      Instant start) {
  std::string c;
  // The slash of a portable call would otherwise start a new folder: "xx0xx/p" becomes "XX0XX-P".
  // Only ASCII letters are raised, whatever the locale.
  for (char ch : call) c += ch == '/' ? '-' : (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
  if (c.empty()) c = "CALL";
  std::string_view id = ContestIDFor(type);
  if (id.empty()) id = "VELT-SPRINT";
  const YearMonth ym = yearMonthOf(start);
  return joinHistoryPath(folder, fmt::format("{}-{}-{:04}-{:02}.adi", c, id, ym.year, ym.month));
}

std::string sprintMonthText(Instant start) {
  static constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",
                                                               "May",     "June",     "July",      "August",
                                                               "September", "October", "November", "December"};
  const YearMonth ym = yearMonthOf(start);
  return fmt::format("{} {:04}", kMonths[static_cast<size_t>(ym.month - 1)], ym.year);
}

nlohmann::ordered_json ToJSON(const SprintHistoryEntry& e) {
  return {{"sprintType", e.SprintType}, {"sprintLabel", e.SprintLabel}, {"sprintMonth", e.SprintMonth},
          {"sprintKey", e.SprintKey},   {"startUtc", e.StartUTC},       {"scoreboard", ToJSON(e.Scoreboard)}};
}

nlohmann::ordered_json ToJSON(const SprintSubmitEvent& e) {
  nlohmann::ordered_json j = {{"sprintType", e.SprintType},
                              {"sprintLabel", e.SprintLabel},
                              {"sprintMonth", e.SprintMonth},
                              {"sprintKey", e.SprintKey},
                              {"startUtc", e.StartUTC},
                              {"endUtc", e.EndUTC},
                              {"scoreboard", ToJSON(e.Scoreboard)},
                              {"suggestedExportFilename", e.SuggestedExportFilename},
                              {"submitUrl", e.SubmitURL}};
  // The count is left out when zero, so a reader must take a missing key as none.
  if (e.UntaggedInWindow != 0) j["untaggedInWindow"] = e.UntaggedInWindow;
  return j;
}

nlohmann::ordered_json ToJSON(const SprintSubmitListResponse& r) {
  // With nothing to offer, "events" stays null and does not become an empty array; readers have to
  // accept both forms.
  nlohmann::ordered_json j = {{"events", nullptr}};
  if (!r.Events.empty()) {
    j["events"] = nlohmann::ordered_json::array();
    for (const auto& e : r.Events) j["events"].push_back(ToJSON(e));
  }
  if (!r.TeamStation.empty()) j["teamStation"] = r.TeamStation;
  return j;
}

std::map<std::string, sprintHistoryGroup> collectSprintHistoryGroups(model::QSORange log,
                                                                     const config::Config* cfg) {
  std::map<std::string, sprintHistoryGroup> groups;
  std::array<int, allSprintTypes.size()> enabled{};
  // The array starts out as zeros, which would mean switched off for every type; -1 marks them as
  // not asked yet.
  enabled.fill(-1);
  WindowMemo memo;
  for (const auto& q : log) {
    auto slot = historySlotOf(q, cfg, enabled, memo);
    if (!slot) continue;
    auto [it, fresh] = groups.try_emplace(sprintOccurrenceKey(slot->type, slot->window.start));
    // The type and window are set once, by the first QSO of the occurrence; later ones are just
    // appended, so each group stays in log order.
    if (fresh) it->second = {std::string(slot->type), slot->window.start, slot->window.end, {}};
    it->second.qsos.push_back(scoringCopy(q));
  }
  return groups;
}

std::vector<SprintHistoryEntry> scoreSprintHistory(const std::map<std::string, sprintHistoryGroup>& groups,
                                                   const ScoringContext& ctx) {
  std::vector<SprintHistoryEntry> out;
  out.reserve(groups.size());
  const LevelLookup level = levelLookupFor(ctx.roster);
  const SpcLookup spc = spcLookupFor(ctx.roster);
  for (const auto& [key, g] : groups) out.push_back(scoreGroup(key, g, ctx, level, spc));
  sortNewestFirst(out);
  return out;
}

// The log must not change during the call, since the second pass relies on positions noted in the
// first. The cache's lock is held just for the lookups, not during either walk.
SprintHistoryCache::Pending SprintHistoryCache::collect(model::QSORange log, const config::Config* cfg,
                                                        const ScoringContext& ctx) const {
  Pending p;
  p.context = contextStamp(ctx);
  std::array<int, allSprintTypes.size()> enabled{};
  enabled.fill(-1);
  // Pass 1: each QSO's occurrence and every occurrence's fingerprint.
  struct Slot {
    size_t type;
    Instant start;
    bool operator<(const Slot& o) const { return type != o.type ? type < o.type : start < o.start; }
  };
  struct Acc {
    Pending::Group* group = nullptr;
    Fnv fnv;
  };
  std::map<Slot, Acc> bySlot;
  // One entry per log position, null for a QSO outside the history, so pass 2 need not work out
  // the occurrence again. The pointers stay good because a std::map does not move its elements
  // when it grows.
  std::vector<Acc*> accOf(log.size(), nullptr);
  WindowMemo memo;
  for (size_t i = 0; i < log.size(); ++i) {
    auto slot = historySlotOf(log[i], cfg, enabled, memo);
    if (!slot) continue;
    const Slot s{static_cast<size_t>(std::find(allSprintTypes.begin(), allSprintTypes.end(), slot->type) -
                                     allSprintTypes.begin()),
                 slot->window.start};
    auto [it, fresh] = bySlot.try_emplace(s);
    if (fresh) {
      Pending::Group& g = p.groups[sprintOccurrenceKey(slot->type, slot->window.start)];
      g.group = {std::string(slot->type), slot->window.start, slot->window.end, {}};
      // The accumulator points at an element of p.groups, so that container must keep its elements
      // in place while more are added.
      it->second.group = &g;
    }
    accOf[i] = &it->second;
    hashScoringFields(it->second.fnv, log[i]);
  }
  // When every occurrence is found in the cache, the second walk is skipped.
  bool anyToCopy = false;
  {
    std::lock_guard l(mu_);
    for (auto& [slot, acc] : bySlot) {
      Pending::Group& g = *acc.group;
      g.fingerprint = acc.fnv.h;
      auto e = entries_.find(sprintOccurrenceKey(g.group.type, g.group.start));
      // A hit needs both the QSOs' fingerprint and the context to match. The shared pointer keeps
      // the entry alive even if another call replaces the cache before it is used; the group's QSO
      // list then stays empty.
      if (e != entries_.end() && e->second.fingerprint == g.fingerprint && e->second.context == p.context)
        g.cached = e->second.entry;
      else
        anyToCopy = true;
    }
  }
  // Pass 2: copies for the occurrences to score.
  if (anyToCopy)
    for (size_t i = 0; i < log.size(); ++i)
      if (accOf[i] && !accOf[i]->group->cached) accOf[i]->group->group.qsos.push_back(scoringCopy(log[i]));
  return p;
}

// Takes the pending work by value because cached entries are moved out of it. New scores are
// stored under the stamp taken in collect, so a different ctx here would file them under the wrong
// context.
std::vector<std::shared_ptr<const SprintHistoryEntry>> SprintHistoryCache::score(Pending pending,
                                                                                  const ScoringContext& ctx) {
  std::vector<std::shared_ptr<const SprintHistoryEntry>> out;
  out.reserve(pending.groups.size());
  const LevelLookup level = levelLookupFor(ctx.roster);
  const SpcLookup spc = spcLookupFor(ctx.roster);
  std::map<std::string, Entry> fresh;
  for (auto& [key, g] : pending.groups) {
    std::shared_ptr<const SprintHistoryEntry> e =
        g.cached ? std::move(g.cached)
                 : std::make_shared<const SprintHistoryEntry>(scoreGroup(key, g.group, ctx, level, spc));
    // Reused entries are put in again as well, since the new map replaces the old one entirely.
    fresh[key] = {g.fingerprint, pending.context, e};
    out.push_back(std::move(e));
  }
  {
    // Scoring is finished by now, so the lock covers no more than the swap.
    std::lock_guard l(mu_);
    entries_ = std::move(fresh);  // occurrences no longer in the log are forgotten
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->StartUTC > b->StartUTC; });
  return out;
}

// Goes back month by month from the current one, up to 23 months, and takes the first window
// already started. A type held only in September, asked for in March 2026, is found at l = 6,
// September 2025. A type without a started window in that span is left out.
std::vector<SprintOccurrence> latestStartedOccurrences(Instant now) {
  std::vector<SprintOccurrence> out;
  const YearMonth here = yearMonthOf(now);
  for (std::string_view type : allSprintTypes) {
    for (int l = 0; l <= 23; ++l) {
      const YearMonth ym = addMonths(here, -l);
      auto w = sprintWindowFor(type, ym.month, ym.year);
      // A window starting exactly now counts as started. One that starts later this month is
      // passed over in favour of an earlier month's.
      if (!w || w->start > now) continue;
      out.push_back({std::string(type), w->start, w->end});
      break;
    }
  }
  return out;
}

// Returns null when the key is absent or when either stamp differs. The pointer is copied under
// the lock, so the score outlives a later replace.
std::shared_ptr<const ScoreboardResult> SprintSubmitCache::find(const std::string& key, uint64_t fingerprint,
                                                                 uint64_t context) const {
  std::lock_guard l(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.fingerprint != fingerprint || it->second.context != context) return nullptr;
  return it->second.score;
}

void SprintSubmitCache::replace(std::map<std::string, Entry> entries) {
  std::lock_guard l(mu_);
  entries_ = std::move(entries);
}

// The buckets, fingerprints and cached scores run parallel to the offered occurrences: index i
// means the same one in each. Without a cache no score is found and every occurrence gets its QSOs
// copied.
SubmitListInput collectSubmitListInput(const model::LogFile& log, Instant now, const ScoringContext& ctx,
                                       const SprintSubmitCache* cache) {
  SubmitListInput in;
  in.offered = latestStartedOccurrences(now);
  const size_t n = in.offered.size();
  in.buckets.resize(n);
  in.fingerprints.resize(n);
  in.cached.resize(n);
  in.context = contextStamp(ctx);
  if (log.TeamLog) in.teamStation = log.StationCallsign;
  std::vector<std::string_view> ids;
  for (const auto& o : in.offered) ids.push_back(ContestIDFor(o.type));
  // Which offered occurrence a QSO belongs to; one pass fingerprints them all.
  std::vector<Fnv> fnv(n);
  // Both the exact contest id and the window must match, the start included and the end excluded;
  // -1 means the QSO belongs to no offered occurrence.
  auto slotOf = [&](const model::QSO& q, Instant t) -> int {
    for (size_t i = 0; i < n; ++i)
      if (q.VeltEvent == ids[i] && in.offered[i].start <= t && t < in.offered[i].end) return static_cast<int>(i);
    return -1;
  };
  for (const auto& q : log.QSOs) {
    const Instant t = qsoDateTimeUTC(q);
    // An untagged QSO cannot be scored, so only its instant is kept, to be counted against each
    // window later.
    if (q.VeltEvent.empty()) {
      in.untagged.push_back(t);
      continue;
    }
    if (const int i = slotOf(q, t); i >= 0) hashScoringFields(fnv[static_cast<size_t>(i)], q);
  }
  bool anyToCopy = false;
  for (size_t i = 0; i < n; ++i) {
    in.fingerprints[i] = fnv[i].h;
    // An occurrence without QSOs has the hash's starting value as its fingerprint, so its empty
    // score can be cached like any other.
    if (cache)
      in.cached[i] = cache->find(sprintOccurrenceKey(in.offered[i].type, in.offered[i].start), fnv[i].h, in.context);
    anyToCopy = anyToCopy || !in.cached[i];
  }
  if (anyToCopy)
    for (const auto& q : log.QSOs) {
      if (q.VeltEvent.empty()) continue;
      // A cached occurrence keeps an empty bucket, so an empty bucket alone does not mean that the
      // log has no QSOs for it.
      if (const int i = slotOf(q, qsoDateTimeUTC(q)); i >= 0 && !in.cached[static_cast<size_t>(i)])
        in.buckets[static_cast<size_t>(i)].push_back(scoringCopy(q));
    }
  return in;
}

// Works from the collected input without the log. Every offered occurrence is listed, also one
// without QSOs, which is scored from an empty bucket.
SprintSubmitListResponse buildSprintSubmitList(const SubmitListInput& in, const config::Config* cfg,
                                               const ScoringContext& ctx, std::string_view sprintDir,
                                               std::string_view clubSite, SprintSubmitCache* cache) {
  SprintSubmitListResponse r;
  // Without settings the reply is empty and the cache keeps what it has.
  if (!cfg) return r;
  r.TeamStation = in.teamStation;
  std::map<std::string, SprintSubmitCache::Entry> fresh;
  for (size_t i = 0; i < in.offered.size(); ++i) {
    const SprintOccurrence& o = in.offered[i];
    SprintSubmitEvent e;
    e.SprintType = o.type;
    e.SprintLabel = std::string(sprintLabelFor(o.type));
    e.SprintMonth = sprintMonthText(o.start);
    e.SprintKey = sprintOccurrenceKey(o.type, o.start);
    e.StartUTC = FormatRFC3339(o.start);
    e.EndUTC = FormatRFC3339(o.end);
    // The size check lets an input without cached scores through, but buckets is read unchecked
    // and must be as long as offered.
    std::shared_ptr<const ScoreboardResult> score =
        i < in.cached.size() && in.cached[i]
            ? in.cached[i]
            : std::make_shared<const ScoreboardResult>(
                  scoreSprintFromBucket(o.type, o.start, o.end, in.buckets[i], ctx, defaultBonusCallFor(o.type)));
    e.Scoreboard = *score;
    if (i < in.fingerprints.size()) fresh[e.SprintKey] = {in.fingerprints[i], in.context, score};
    e.SuggestedExportFilename = suggestSubmissionFilename(sprintDir, cfg->myCallsign, o.type, o.start);
    e.SubmitURL = submitURLForType(clubSite, o.type);
    // Counted for each occurrence on its own, so where windows overlap one untagged QSO counts in
    // each of them.
    e.UntaggedInWindow = countTimesInWindow(in.untagged, o.start, o.end);
    r.Events.push_back(std::move(e));
  }
  // Replaced after the loop, when every offered occurrence has its score; those no longer offered
  // drop out of the cache.
  if (cache) cache->replace(std::move(fresh));
  std::stable_sort(r.Events.begin(), r.Events.end(),
                   [](const auto& a, const auto& b) { return a.StartUTC > b.StartUTC; });
  return r;
}

}  // namespace velt::sprints
