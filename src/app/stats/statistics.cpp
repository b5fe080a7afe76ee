// Statistics of the open log and the task that announces them after changes.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/logbook/qso_hooks.h"
#include "app/logbook/qso_input.h"
#include "app/stats/stats_component.h"
#include "app/stats/stat_rules.h"
#include "dxcc/entities.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"
#include "util/parsers.h"
#include "util/sleep.h"

namespace velt::app {

namespace {

using stats::CountedSPC;
using stats::LevelIndex;
using stats::Member;
using stats::MemberOf;

constexpr std::array<const char*, 12> kMonthNames = {"January", "February", "March",     "April",
                                                      "May",     "June",     "July",      "August",
                                                      "September", "October", "November", "December"};

// Zero and negative settings mean the default, so PointsOr(0, 5) is 5 and a setting of 0 does not
// switch a bonus off.
int PointsOr(int v, int def) { return v > 0 ? v : def; }

// Ids for distinct texts, and which of them were seen.
class DistinctTexts {
 public:
  // The new id is the vector size before the push, so the first text gets 0 and the next 1. Both
  // vectors must grow together for an id to index either. Giving out an id does not mark the text
  // as seen.
  int Id(const std::string& text) {
    auto [it, fresh] = ids_.try_emplace(text, static_cast<int>(seen_.size()));
    if (fresh) {
      seen_.push_back(false);
      texts_.push_back(text);
    }
    return it->second;
  }
  // Takes only ids that Id returned; a caller's own -1 must be filtered out first.
  void Mark(int id) {
    if (!seen_[static_cast<size_t>(id)]) {
      seen_[static_cast<size_t>(id)] = true;
      ++marked_;
    }
  }
  std::set<std::string> MarkedTexts() const {
    std::set<std::string> out;
    for (size_t i = 0; i < texts_.size(); ++i)
      if (seen_[i]) out.insert(texts_[i]);
    return out;
  }

 private:
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> texts_;
  std::vector<bool> seen_;
  int marked_ = 0;
};

// What a pair of texts gives, worked out once per distinct pair. The views point into the log,
// which the caller holds still while the cache lives.
template <class V>
class TextCache {
 public:
  // The maker runs only on a miss and its value then serves each later equal pair, so it must
  // depend on nothing but the two texts.
  template <class Make>
  V Get(std::string_view a, std::string_view b, Make&& make) {
    const Key key{a, b};
    if (auto it = map_.find(key); it != map_.end()) return it->second;
    V v = make();
    map_.emplace(key, v);
    return v;
  }

 private:
  struct Key {
    std::string_view a, b;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      const size_t h = std::hash<std::string_view>{}(k.a);
      // Mixing shifted bits of the first hash makes the order of the pair matter. A plain XOR
      // would give swapped texts the same hash and all pairs of equal texts zero.
      return h ^ (std::hash<std::string_view>{}(k.b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };
  std::unordered_map<Key, V, Hash> map_;
};

}  // namespace

// Must run before the statistics are asked for, since keptCounts is null until then. The
// environment is stored first because the kept counts take their log reader from it.
void Stats::Wire(Env env) {
  env_ = std::move(env);
  keptCounts = std::make_unique<KeptCounts>(env_.readOpenLog);
}

LogStats Stats::GetLogStats() const {
  // The counts are kept up to date by the log's changes: no walk of the log here.
  const KeptTotals kept = keptCounts->Get(false);
  LogStats s;
  s.QSOCount = kept.QSOCount;
  s.UniqueMembers = kept.UniqueMembers;
  s.SPCCount = kept.SPCCount;
  s.CsLogged = kept.CsLogged;
  s.TsLogged = kept.TsLogged;
  s.SsLogged = kept.SsLogged;
  // The first factor is widened before the multiplication; two plain ints could overflow before
  // the result reached 64 bits.
  s.RawScore = std::int64_t{s.QSOCount} * s.SPCCount;

  auto cfg = env_.config();
  // With default points, 2 Cs, 1 T and 1 S give 2*5 + 10 + 15 = 35.
  s.KOFBonus = std::int64_t{s.CsLogged} * PointsOr(cfg->sprintKestPtsPerBand, 5) +
               std::int64_t{s.TsLogged} * PointsOr(cfg->sprintOsprPtsPerBand, 10) +
               std::int64_t{s.SsLogged} * PointsOr(cfg->sprintFalPtsPerBand, 15);
  s.SprintBonus = std::int64_t{kept.BonusBands} * PointsOr(cfg->sprintBonusStationPtsPerBand, 25);

  const model::Date today = env_.today();
  const OpenLogFacts facts = env_.openLogFacts(today.year, today.month);
  s.SprintBonus += facts.sprintAddlBonusPoints;
  s.VauntCount = facts.vauntCount;
  const std::string& path = facts.filePath;
  // Summed only after the log's additional points were added to the sprint bonus. For 10 pairs, 4
  // SPCs, a level bonus of 35 and one bonus band at 25 points, this is 40 + 35 + 25 = 100.
  s.SprintScore = s.RawScore + s.KOFBonus + s.SprintBonus;
  s.VauntLabel = std::string(kMonthNames[today.month - 1]) + " Vaunt:";

  if (!path.empty()) {
    std::filesystem::path p(path);
    // The file name is tried before the name of its folder, and the first that yields a sprint
    // code wins, so a neutrally named log is still recognised by its folder.
    for (const auto& part : {p.filename().string(), p.parent_path().filename().string()}) {
      if (std::string code = model::DetectSprintName(model::AsciiUpper(part)); !code.empty()) {
        s.IsSprintLog = true;
        s.SprintName = code;
        break;
      }
    }
  }
  return s;
}

// Without a sprint limit, or when no sprint is active, the list comes from the kept counts of the
// whole log and SprintScope stays empty. Only an active sprint costs a walk of the log.
SPCListResult Stats::GetSPCList(bool limitToSprint) const {
  std::optional<SprintParticipation> part;
  if (limitToSprint) part = env_.activeSprint();
  SPCListResult r;
  std::vector<std::string> spcs;
  if (!part) {
    spcs = keptCounts->Get(true).SPCs;
  } else {
    DistinctTexts found;
    env_.readOpenLog([&](const KeptCounts::LogView& v) {
      // Lives inside the callback so that its views are gone before the log's lock is released.
      // The found texts are copies and can outlive it.
      TextCache<int> spcOf;  // state and country -> SPC id, -1 when the QSO's SPC does not count
      for (const auto& q : v.log.QSOs) {
        if (!qsoInActiveSprint(q, part)) continue;
        const int spc = spcOf.Get(q.State, q.Country, [&] {
          std::string t = CountedSPC(q);
          return t.empty() ? -1 : found.Id(t);
        });
        if (spc >= 0) found.Mark(spc);
      }
    });
    const std::set<std::string> marked = found.MarkedTexts();
    spcs.assign(marked.begin(), marked.end());
  }
  auto in = [](std::span<const std::string_view> codes, const std::string& s) {
    return std::find(codes.begin(), codes.end(), s) != codes.end();
  };
  for (const auto& s : spcs) {  // in byte order, so each list is sorted
    // A code found in neither table falls to DX. The list is created with its first entry, so a
    // group without any stays null.
    auto& list = in(model::USStateCodes(), s) ? r.US : in(model::CanadianCodes(), s) ? r.CA : r.DX;
    if (!list) list.emplace();
    list->push_back(s);
  }
  // Counted once per process, on the first call, and reused afterwards.
  static const int dxTotal = [] {
    constexpr std::array<int, 9> kNotDX = {1, 6, 9, 103, 110, 166, 202, 285, 291};
    int n = 0;
    for (const auto& e : dxcc::Entities())
      if (std::find(kNotDX.begin(), kNotDX.end(), e.Code) == kNotDX.end()) ++n;
    return n;
  }();
  r.DXTotal = dxTotal;
  if (part) r.SprintScope = part->ContestID;
  return r;
}

// One pass under the log's lock fills sets of distinct values, and their sizes become the counts
// afterwards. QSOCount takes each QSO in scope, whereas GetLogStats reports distinct band and
// member pairs. A limit without an active sprint covers the whole log.
QSOStats Stats::GetQSOStats(bool limitToSprint) const {
  std::optional<SprintParticipation> part;
  if (limitToSprint) part = env_.activeSprint();
  QSOStats s;
  struct PerBand {
    int qsos = 0;
    std::unordered_set<std::string> members;
    std::array<std::unordered_set<std::string>, 3> levels;
    std::unordered_set<std::string> spcs;
  };
  std::unordered_map<std::string, PerBand> bands;
  std::unordered_set<std::string> spcs;
  std::array<std::unordered_set<std::string>, 3> levels;
  std::unordered_set<int> entities;
  std::unordered_set<std::string_view> continents;
  std::optional<model::Date> first, last;
  env_.readOpenLog([&](const KeptCounts::LogView& v) {
    for (const auto& q : v.log.QSOs) {
      if (part && !qsoInActiveSprint(q, part)) continue;
      ++s.QSOCount;
      if (q.Date) {
        // Compares each date instead of taking the ends of the list, so the log's order does not
        // matter.
        if (!first || *q.Date < *first) first = q.Date;
        if (!last || *q.Date > *last) last = q.Date;
      }
      if (q.DXCC > 0) {
        entities.insert(q.DXCC);
        if (const auto* e = dxcc::GetEntity(q.DXCC); e && !e->Continent.empty()) continents.insert(e->Continent);
      }
      // The blank counter takes whatever is not one of the three known types, not just empty
      // texts.
      std::string key = model::Normalize(q.KeyType);
      if (key == "SK") ++s.KeyTypeSK;
      else if (key == "SS") ++s.KeyTypeSS;
      else if (key == "BUG") ++s.KeyTypeBUG;
      else ++s.KeyTypeBlank;

      std::string band = model::NormalizeBand(q.Band);
      // A QSO without a band gets no band entry but still counts in the log-wide figures. The
      // pointer stays valid because nothing else is inserted into the map during this iteration.
      PerBand* pb = band.empty() ? nullptr : &bands[band];
      if (pb) ++pb->qsos;
      if (std::string spc = CountedSPC(q); !spc.empty()) {
        // The band's set takes its copy first, because the next line moves the text away.
        if (pb) pb->spcs.insert(spc);
        spcs.insert(std::move(spc));
      }
      Member m = MemberOf(q);
      if (m.number.empty()) {
        ++s.NonMemberQSOs;
        // Band and SPC were counted above, so a non-member's QSO still adds to those before it is
        // left out of the member counts.
        continue;
      }
      if (pb) pb->members.insert(m.number);
      // A member logged as C in one QSO and T in another counts once under each level.
      if (int li = LevelIndex(m.level); li >= 0) {
        levels[li].insert(m.number);
        if (pb) pb->levels[li].insert(m.number);
      }
    }
  });
  // The union over bands counts a member worked on 40m and 20m once. A member met only in QSOs
  // without a band is not included, as in the kept counts.
  std::unordered_set<std::string> unique;
  for (const auto& [b, pb] : bands) unique.insert(pb.members.begin(), pb.members.end());
  s.UniqueMembers = static_cast<int>(unique.size());
  s.CsLogged = static_cast<int>(levels[0].size());
  s.TsLogged = static_cast<int>(levels[1].size());
  s.SsLogged = static_cast<int>(levels[2].size());
  s.SPCCount = static_cast<int>(spcs.size());
  s.DXCCCount = static_cast<int>(entities.size());
  s.ContinentCount = static_cast<int>(continents.size());
  if (first) s.FirstQSODate = model::FormatDate(*first);
  if (last) s.LastQSODate = model::FormatDate(*last);
  // The fixed list sets the row order and leaves out bands without QSOs. A band outside the list
  // gets no row, though its QSOs are in the totals.
  for (const char* b : kStatsBands) {
    auto it = bands.find(b);
    if (it == bands.end() || it->second.qsos == 0) continue;
    const auto& pb = it->second;
    s.PerBand.push_back(BandStats{b, pb.qsos, static_cast<int>(pb.levels[0].size()),
                                  static_cast<int>(pb.levels[1].size()), static_cast<int>(pb.levels[2].size()),
                                  static_cast<int>(pb.spcs.size())});
  }
  if (part) s.SprintScope = part->ContestID;
  return s;
}

// ---------------------------------------------------------------- counts diagnostic

namespace {

struct OutFile {
  FILE* f = nullptr;
  std::array<char, 4096> buf{};
  // Closes the stream on early returns. The body runs before the members are destroyed, so the
  // buffer still exists while fclose writes it out.
  ~OutFile() {
    if (f) std::fclose(f);
  }
};

// Must be called straight after the failing call, before another one can change errno.
std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

// Writes what lies behind the counts as CSV rows and readable text, replacing files left by an
// earlier run. The file names are returned only once both files are flushed and closed; otherwise
// the result is the error text.
std::expected<std::vector<std::string>, std::string> Stats::WriteCountsDiagnostic() const {
  model::QSOList qsos;  // shares the records: the copy takes the pointers only
  // Only the list is copied under the lock, so slow file work does not hold up changes to the log.
  env_.readOpenLog([&](const KeptCounts::LogView& v) { qsos = v.log.QSOs; });
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return std::unexpected("failed to get working directory: " + ec.message());

  OutFile csv, txt;
  csv.f = std::fopen((dir / kCountsCSVName).c_str(), "w");
  if (!csv.f) return std::unexpected("failed to create CSV file: " + ErrnoText());
  // The buffer has to be set before the first write to the stream.
  std::setvbuf(csv.f, csv.buf.data(), _IOFBF, csv.buf.size());
  txt.f = std::fopen((dir / kCountsTXTName).c_str(), "w");
  if (!txt.f) return std::unexpected("failed to create TXT file: " + ErrnoText());
  std::setvbuf(txt.f, txt.buf.data(), _IOFBF, txt.buf.size());

  auto c = [&](const std::string& s) { std::fputs(s.c_str(), csv.f); };
  auto t = [&](const std::string& s) { std::fputs(s.c_str(), txt.f); };
  c("statistic,callsign,band,velt_pre,velt_suf,value\n");
  t("=== VeltLogger statistics counts ===\n\n");

  struct SPCSource {
    std::string state, country, call;
  };
  std::map<std::string, SPCSource> spcs;
  std::array<std::map<std::string, std::string>, 3> levels;  // number -> call of its last QSO
  struct BandMember {
    std::string call, letter;
  };
  std::map<std::string, std::map<std::string, BandMember>> bandMembers;
  std::map<std::string, std::set<std::string>> bandNonMembers;
  for (const auto& q : qsos) {
    std::string spc = model::ComputeSPC(q.State, q.Country);
    // Keeps the first QSO that gave the SPC as its example, unlike the level and member maps
    // below, where a later QSO overwrites an earlier one.
    if (!spc.empty() && spc != "UNK") spcs.try_emplace(spc, SPCSource{q.State.str(), q.Country.str(), q.Call.str()});
    const std::string call = model::Normalize(q.Call);
    const std::string band = model::NormalizeBand(q.Band);
    Member m = MemberOf(q);
    if (!m.number.empty()) {
      if (int li = LevelIndex(m.level); li >= 0) levels[li][m.number] = call;
      if (!band.empty()) bandMembers[band][m.number] = BandMember{call, m.letter};
    } else if (!band.empty()) {
      // Reached only with an empty member number; a member's QSO without a band is not listed
      // here. The set keeps one entry per call and band.
      bandNonMembers[band].insert(model::ParseCall(call));
    }
  }
  // The maps order their keys as text, with "10" before "9", so the keys are copied out to be
  // sorted again.
  auto numeric = [](const auto& m) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    sortNumericStrings(keys);
    return keys;
  };

  t("=== SPC (with source State/Country) ===\n");
  t("Count: " + std::to_string(spcs.size()) + "\n\n");
  t("Format: SPC <- State='...' Country='...'\n");
  for (const auto& [spc, src] : spcs) {
    t(spc + " <- State='" + src.state + "' Country='" + src.country + "' (ex: " + src.call + ")\n");
    // Five commas leave four columns empty and put the SPC in the sixth, value.
    c("SPC,,,,," + spc + "\n");
  }
  t("\n");

  // Both arrays follow LevelIndex: 0 is C, 1 is T and 2 is S.
  constexpr std::array<const char*, 3> kNames = {"CS_LOGGED", "TS_LOGGED", "SS_LOGGED"};
  constexpr std::array<const char*, 3> kLetters = {"C", "T", "S"};
  for (int li = 0; li < 3; ++li) {
    auto keys = numeric(levels[li]);
    t(std::string("=== ") + kNames[li] + " ===\n");
    std::string line = "Count: " + std::to_string(keys.size()) + " - ";
    for (const auto& k : keys) {
      line += k + ", ";
      c(std::string(kNames[li]) + "," + levels[li][k] + ",," + k + "," + kLetters[li] + ",1\n");
    }
    t(line + "\n\n");
  }

  t("=== QSO_MEMBER (per band) ===\n");
  // Not const, because the look-up by key below needs a mutable map. The keys come from that same
  // map, so it adds no entry.
  for (auto& [band, members] : bandMembers) {
    std::string line = band + ": (" + std::to_string(members.size()) + ") ";
    for (const auto& k : numeric(members)) {
      const auto& bm = members[k];
      line += k + bm.letter + ", ";
      c("QSO_MEMBER," + bm.call + "," + band + "," + k + "," + bm.letter + ",1\n");
    }
    t(line + "\n");
  }
  t("\n");

  t("=== QSO_NONMEMBER (per band) ===\n");
  for (const auto& [band, calls] : bandNonMembers) {
    std::string line = band + ": ";
    for (const auto& call : calls) {
      line += call + ", ";
      c("QSO_NONMEMBER," + call + "," + band + ",,,1\n");
    }
    t(line + "(" + std::to_string(calls.size()) + ")\n");
  }

  // Text may still sit in the buffers, so a full disk can first show up here.
  if (std::fflush(csv.f) != 0) return std::unexpected("failed to write CSV file: " + ErrnoText());
  if (std::fflush(txt.f) != 0) return std::unexpected("failed to write TXT file: " + ErrnoText());
  // The pointer is taken out before closing, since a stream is gone even when fclose fails and the
  // destructor must not close it again.
  FILE* f = std::exchange(csv.f, nullptr);
  if (std::fclose(f) != 0) return std::unexpected("failed to close CSV file: " + ErrnoText());
  f = std::exchange(txt.f, nullptr);
  if (std::fclose(f) != 0) return std::unexpected("failed to close TXT file: " + ErrnoText());
  return std::vector<std::string>{kCountsCSVName, kCountsTXTName};
}

// ---------------------------------------------------------------- the statistics task

void Stats::broadcastStatsPart() {
  env_.broadcast("stats-changed", ToJSON(GetLogStats()));
  env_.broadcast("spcs-changed", ToJSON(GetSPCList(env_.sprintViewActive())));
}

void Stats::broadcastAwardPart() {
  env_.broadcast("vaunt-counts-changed", env_.vauntCounts());
  env_.broadcast("award-progress-changed", env_.awardProgress());
}

// Sends both parts at once, without the pacing that RunStatsCoalescer applies to the award views.
void Stats::broadcastMetrics() {
  broadcastStatsPart();
  broadcastAwardPart();
}

// Runs until stopped: a poke starts a short delay, then one round answers the whole burst. Each
// round sends the statistics, while the costly award views go along only when due. A round that
// skips them leaves them owed, and the loop then waits with a time limit, so they are sent even if
// no further poke comes.
void Stats::RunStatsCoalescer(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // The award views use the award pool's threads too: their cost is the whole process's CPU time.
  auto cpuNow = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const double share = awardShare > 0 ? awardShare : kAwardShare;
  Clock::time_point awardsDue{};  // the award views are not computed again before this
  bool awardsOwed = false;        // a round left them out
  auto round = [&](bool awards) {
    broadcastStatsPart();
    awardsOwed = !awards;
    if (!awards) return;
    const Clock::time_point start = Clock::now();
    const auto cpu0 = cpuNow();
    broadcastAwardPart();
    // Spaces the award views so that their CPU time stays near the given share: 200 ms of CPU at a
    // share of 0.1 puts the next one 2 s after this one's start, not its end.
    awardsDue = start + std::chrono::duration_cast<Clock::duration>((cpuNow() - cpu0) / share);
  };
  // The delay runs from the first poke of a burst and is not restarted; a
  // poke that came during the wait is answered by this round.
  for (;;) {
    if (awardsOwed) {
      const auto left = std::max(Clock::duration::zero(), awardsDue - Clock::now());
      const Poke::WaitEnd end = awardPaceWait ? awardPaceWait(stop, left) : statsPoke.WaitFor(stop, left);
      if (end == Poke::WaitEnd::kStopped) return;
      // The pace ran out without a poke: there is no burst to gather, so the round follows without
      // the delay.
      if (end == Poke::WaitEnd::kTimedOut) {
        round(true);
        continue;
      }
    } else if (!statsPoke.Wait(stop)) {
      return;
    }
    if (statsDelayWait) {
      if (!statsDelayWait(stop, kStatsDelay)) return;
    } else if (!util::SleepFor(stop, kStatsDelay)) {
      return;
    }
    if (stop.stop_requested()) return;
    // Taken before the round, not after it: a poke that arrives while the round is computing stays
    // pending and starts another, so its change is not missed.
    statsPoke.TryTake();
    round(Clock::now() >= awardsDue);
  }
}

}  // namespace velt::app
