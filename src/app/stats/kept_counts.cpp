#include "app/stats/kept_counts.h"

#include <algorithm>
#include <chrono>
#include <shared_mutex>
#include <thread>

#include "app/stats/stat_rules.h"
#include "model/fields.h"

namespace velt::app {

namespace {

// Rows counted under one hold of the log's lock during a full count.
constexpr std::size_t kSlice = 16384;

// A reference count of distinct values: a value is present while one of its QSOs is.
template <class Key>
void Bump(std::unordered_map<Key, int>& refs, const Key& k, int d) {
  if (d > 0) {
    ++refs[k];
  } else if (auto it = refs.find(k); it != refs.end() && --it->second <= 0) {
    refs.erase(it);
  }
}

void Bump(std::vector<int>& refs, int& distinct, int id, int d) {
  if (static_cast<std::size_t>(id) >= refs.size()) refs.resize(static_cast<std::size_t>(id) + 1, 0);
  int& r = refs[static_cast<std::size_t>(id)];
  if (d > 0 && r++ == 0) ++distinct;
  if (d < 0 && r > 0 && --r == 0) --distinct;
}

}  // namespace

// The ids of the texts the counts have met, and the counts themselves.
struct KeptCounts::State {
  // ---- texts met, each worked out once
  std::unordered_map<std::string, int> placeOf;  // length-prefixed state + country -> SPC id or -1
  std::unordered_map<std::string, int> spcIds;
  std::vector<std::string> spcTexts;
  struct BandIds {
    int normalised, text;
  };
  std::unordered_map<std::string, BandIds> bandOf;  // band as logged
  std::unordered_map<std::string, int> normalisedBands;
  std::unordered_map<std::string, std::uint64_t> longNumbers;
  std::string key;  // scratch for look-ups

  // ---- the counts
  std::vector<int> spcRefs;
  int spcs = 0;
  std::vector<std::unordered_map<std::uint64_t, int>> bandMembers;  // per normalised band
  int pairs = 0;  // distinct (band, member) pairs: the sum of bandMembers' sizes
  std::unordered_map<std::uint64_t, int> members;  // of QSOs with a band
  std::array<std::unordered_map<std::uint64_t, int>, 3> levels;
  std::vector<int> bonusRefs;
  int bonusBands = 0;

  std::vector<Part> rows;  // each row's part, in the log's order
  Version ver;
  bool orderDeferred = false;  // an edit left its row out of order: the next placed row sorts the whole log
  std::string bonusCall;  // the normalised bonus station the parts were worked out for

  // A member number as an integer: the digits' value with their count in the top bits, so
  // "0123" and "123" stay two numbers; a number too long for that gets an id of its own.
  std::uint64_t MemberKey(std::string_view digits) {
    constexpr std::size_t kMaxDigits = 17;  // 10^17 < 2^57
    if (digits.size() > kMaxDigits) {
      auto [it, fresh] = longNumbers.try_emplace(std::string(digits), 0);
      if (fresh) it->second = (std::uint64_t{1} << 63) | longNumbers.size();
      return it->second;
    }
    std::uint64_t v = 0;
    for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v | static_cast<std::uint64_t>(digits.size()) << 57;
  }

  Part PartOf(const model::QSO& q) {
    Part p;
    key.assign(std::to_string(q.State.size()));
    key += ':';
    key += q.State;
    key += q.Country;
    auto place = placeOf.find(key);
    if (place == placeOf.end()) {
      int id = -1;
      if (std::string spc = stats::CountedSPC(q); !spc.empty()) {
        auto [it, fresh] = spcIds.try_emplace(spc, static_cast<int>(spcTexts.size()));
        if (fresh) spcTexts.push_back(std::move(spc));
        id = it->second;
      }
      place = placeOf.emplace(key, id).first;
    }
    p.spc = place->second;

    auto band = bandOf.find(q.Band.str());
    if (band == bandOf.end()) {
      BandIds ids{-1, static_cast<int>(bandOf.size())};
      if (std::string b = model::NormalizeBand(q.Band); !b.empty()) {
        auto [it, fresh] = normalisedBands.try_emplace(std::move(b), static_cast<int>(normalisedBands.size()));
        ids.normalised = it->second;
      }
      band = bandOf.emplace(q.Band, ids).first;
    }
    if (!q.Band.empty() && !bonusCall.empty() && model::Normalize(q.Call) == bonusCall) p.bonusBand = band->second.text;

    const stats::Member m = stats::MemberOf(q);
    if (m.number.empty()) return p;
    p.member = MemberKey(m.number);
    p.level = static_cast<std::int8_t>(stats::LevelIndex(m.level));
    p.band = band->second.normalised;
    return p;
  }

  void Count(const Part& p, int d) {
    if (p.spc >= 0) Bump(spcRefs, spcs, p.spc, d);
    if (p.bonusBand >= 0) Bump(bonusRefs, bonusBands, p.bonusBand, d);
    if (p.member == 0) return;
    if (p.level >= 0) Bump(levels[static_cast<std::size_t>(p.level)], p.member, d);
    if (p.band < 0) return;
    if (static_cast<std::size_t>(p.band) >= bandMembers.size()) bandMembers.resize(static_cast<std::size_t>(p.band) + 1);
    auto& set = bandMembers[static_cast<std::size_t>(p.band)];
    const std::size_t before = set.size();
    Bump(set, p.member, d);
    pairs += static_cast<int>(set.size()) - static_cast<int>(before);
    Bump(members, p.member, d);
  }
};

KeptCounts::KeptCounts(ReadLog readLog) : readLog_(std::move(readLog)) {}
KeptCounts::~KeptCounts() = default;

KeptCounts::Version KeptCounts::VersionOf(const LogView& v) {
  return Version{v.gen, v.edits, v.log.QSOs.size()};
}

bool KeptCounts::UpToDate(const LogView& v, const State& s) {
  return VersionOf(v) == s.ver && model::Normalize(v.log.SprintBonusStation) == s.bonusCall;
}

KeptTotals KeptCounts::TotalsOf(const State& s, bool withSPCs) {
  KeptTotals t;
  t.QSOCount = s.pairs;
  t.UniqueMembers = static_cast<int>(s.members.size());
  t.SPCCount = s.spcs;
  t.CsLogged = static_cast<int>(s.levels[0].size());
  t.TsLogged = static_cast<int>(s.levels[1].size());
  t.SsLogged = static_cast<int>(s.levels[2].size());
  t.BonusBands = s.bonusBands;
  if (withSPCs) {
    for (std::size_t i = 0; i < s.spcRefs.size(); ++i)
      if (s.spcRefs[i] > 0) t.SPCs.push_back(s.spcTexts[i]);
    std::sort(t.SPCs.begin(), t.SPCs.end());
  }
  return t;
}

std::unique_ptr<KeptCounts::State> KeptCounts::Build() const {
  // The parts are worked out a slice at a time; a change between two slices starts the count
  // again, and after a few tries the log is counted under one hold.
  constexpr int kTries = 3;
  for (int attempt = 0;; ++attempt) {
    const bool whole = attempt == kTries;
    auto st = std::make_unique<State>();
    bool moved = false;
    std::size_t at = 0;
    do {
      // The log's lock lets a new reader in while a writer waits: a short pause between
      // slices lets a waiting QSO operation take it first.
      if (at > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      readLog_([&](const LogView& v) {
        if (at == 0) {
          st->ver = VersionOf(v);
          st->orderDeferred = v.orderDeferred;
          st->bonusCall = model::Normalize(v.log.SprintBonusStation);
          st->rows.reserve(openLogRoom(st->ver.size));
        } else if (VersionOf(v) != st->ver) {
          moved = true;
          return;
        }
        const auto& qsos = v.log.QSOs;
        const std::size_t end = whole ? st->ver.size : std::min(st->ver.size, at + kSlice);
        for (; at < end; ++at) st->rows.push_back(st->PartOf(qsos[at]));
      });
    } while (!moved && at < st->ver.size);
    if (moved) continue;
    for (const Part& p : st->rows) st->Count(p, +1);
    return st;
  }
}

void KeptCounts::Apply(const LogChange& c) {
  readLog_([&](const LogView& v) { ApplyLocked(c, v); });
}

void KeptCounts::ApplyLocked(const LogChange& c, const LogView& v) {
  util::MutexLock g(mu_);
  if (!state_) return;
  State& s = *state_;
  const Version now = VersionOf(v);
  if (now == s.ver) return;  // a full count made since the change already holds it
  // The change must be the one right after the counts were last brought up to date, and the
  // last one made so far; a new bonus station changes the parts of every QSO.
  const bool next = c.logGen == s.ver.gen && now.gen == s.ver.gen && c.edits == s.ver.edits + 1 &&
                    now.edits == c.edits && model::Normalize(v.log.SprintBonusStation) == s.bonusCall;
  const auto& qsos = v.log.QSOs;
  const auto n = static_cast<std::ptrdiff_t>(s.rows.size());
  const int at = c.rows.empty() ? -1 : c.rows.front();
  // The first row placed after an edit that left its row out of order sorts the whole log:
  // an add, or an edit that did not leave its own row out of order.
  const bool resorted = s.orderDeferred && (c.kind == LogChange::Kind::kAdded ||
                                            (c.kind == LogChange::Kind::kUpdated && !v.orderDeferred));
  // An edit of the header alone, or a new order of no rows, names no row.
  const bool named = at >= 0 || c.kind == LogChange::Kind::kEdited || c.kind == LogChange::Kind::kSorted;
  bool applied = false;
  if (next && !resorted && named) {
    switch (c.kind) {
      case LogChange::Kind::kAdded:
        if (now.size == s.rows.size() + 1 && at <= n) {
          const Part p = s.PartOf(qsos[static_cast<std::size_t>(at)]);
          s.Count(p, +1);
          s.rows.insert(s.rows.begin() + at, p);
          applied = true;
        }
        break;
      case LogChange::Kind::kDeleted:
        if (now.size + 1 == s.rows.size() && at < n) {
          s.Count(s.rows[static_cast<std::size_t>(at)], -1);
          s.rows.erase(s.rows.begin() + at);
          applied = true;
        }
        break;
      case LogChange::Kind::kUpdated: {
        const int to = c.qso ? c.qso->masterIndex : -1;
        if (now.size == s.rows.size() && at < n && to >= 0 && to < n) {
          s.Count(s.rows[static_cast<std::size_t>(at)], -1);
          const Part p = s.PartOf(qsos[static_cast<std::size_t>(to)]);
          s.Count(p, +1);
          if (to == at) {
            s.rows[static_cast<std::size_t>(at)] = p;
          } else {
            s.rows.erase(s.rows.begin() + at);
            s.rows.insert(s.rows.begin() + to, p);
          }
          applied = true;
        }
        break;
      }
      case LogChange::Kind::kEdited:  // rows edited where they stand; none for the header alone
        if (now.size == s.rows.size() && std::all_of(c.rows.begin(), c.rows.end(), [n](int r) { return r < n; })) {
          for (int r : c.rows) {
            Part& old = s.rows[static_cast<std::size_t>(r)];
            s.Count(old, -1);
            old = s.PartOf(qsos[static_cast<std::size_t>(r)]);
            s.Count(old, +1);
          }
          applied = true;
        }
        break;
      case LogChange::Kind::kSorted:  // rows[i]: where the row at i went
        if (now.size == s.rows.size() && c.rows.size() == s.rows.size()) {
          std::vector<Part> moved(s.rows.size());
          for (std::size_t i = 0; i < c.rows.size(); ++i) moved[static_cast<std::size_t>(c.rows[i])] = s.rows[i];
          s.rows.swap(moved);
          applied = true;
        }
        break;
      case LogChange::Kind::kReverted:  // the row's place before the revert is not told
      case LogChange::Kind::kRewritten:
      case LogChange::Kind::kReplaced:
        break;
    }
  }
  if (applied) {
    s.ver = now;
    s.orderDeferred = v.orderDeferred;
  } else {
    state_.reset();
  }
  changed_.notify_all();
}

KeptTotals KeptCounts::Get(bool withSPCs) {
  util::MutexLock r(recountMu_);
  // A change whose event is still on its way (the operation publishes after it released the
  // log's lock) is waited for a moment rather than answered by a full count.
  for (int wait = 0; wait < 3; ++wait) {
    Version seen;
    std::optional<KeptTotals> current;
    bool recount = false;
    readLog_([&](const LogView& v) {
      util::MutexLock g(mu_);
      if (!state_) {
        recount = true;
        return;
      }
      if (UpToDate(v, *state_)) {
        current = TotalsOf(*state_, withSPCs);
        return;
      }
      // Another log, or a new bonus station, is counted again at once; the events of the other
      // changes are waited for.
      if (state_->ver.gen != v.gen || v.edits <= state_->ver.edits ||
          model::Normalize(v.log.SprintBonusStation) != state_->bonusCall) {
        recount = true;
        return;
      }
      seen = state_->ver;
    });
    if (current) return std::move(*current);
    if (recount) break;
    util::MutexLock g(mu_);
    if (!changed_.wait_for(g, std::chrono::milliseconds(50), [&]() REQUIRES(mu_) { return !state_ || state_->ver != seen; }))
      break;  // the event is late: counted again
  }
  std::unique_ptr<State> fresh = Build();
  KeptTotals t = TotalsOf(*fresh, withSPCs);
  util::MutexLock g(mu_);
  // Kept counts that events brought past the fresh count stay; otherwise the fresh count holds.
  if (!state_ || state_->ver.gen != fresh->ver.gen || state_->ver.edits <= fresh->ver.edits) state_ = std::move(fresh);
  return t;
}

std::optional<KeptTotals> KeptCounts::Current(bool withSPCs) const {
  std::optional<KeptTotals> out;
  readLog_([&](const LogView& v) {
    util::MutexLock g(mu_);
    if (state_ && UpToDate(v, *state_)) out = TotalsOf(*state_, withSPCs);
  });
  return out;
}

KeptTotals KeptCounts::Recount(bool withSPCs) const { return TotalsOf(*Build(), withSPCs); }

}  // namespace velt::app
