/*
 * Decides which log QSOs count for which awards and credits each to a club member.
 * BuildMemberIndex turns the member map into lookups by call and by number, and NewAwardProcessor
 * ties that index to one operator. A QSO is then resolved to a member, checked against both join
 * dates, copied into a ProcessedQSO and flagged by applyAwardQualifications. ProcessQSOs does this
 * in sequence, ProcessInPieces on a task pool, and Mark for one QSO in compact form. The state
 * carried from one QSO to the next is dxcHomeUsed, which BeginQSOs resets and which makes the
 * order of QSOs matter.
 */
#include "awardengine/awards.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "awardengine/engine_qsos.h"
#include "awards/prefix.h"
#include "awards/tables.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/qso.h"
#include "model/text.h"
#include "util/huge_pages.h"

namespace velt::awardengine {
namespace {

using std::chrono::sys_days;

// The result of find is dereferenced without a check, so key must be in AwardStartDates.
sys_days Start(std::string_view key) { return *awards::AwardStartDates.find(key); }

// Engine start dates, looked up once.
struct StartDates {
  sys_days osprey = Start("Osprey"), falcon = Start("Falcon"), wasc = Start("WASC"),
           wast = Start("WAST"), wass = Start("WASS"), qvr = Start("QVR"), prefix = Start("Prefix"),
           dxq = Start("DXQ"), dxc = Start("DXC"), palaver = Start("Palaver");
};
const StartDates& Starts() {
  // Built on first use, after static initialisation has had its turn at the table. C++ makes this
  // initialisation thread-safe, which the pool tasks of ProcessInPieces rely on.
  static const StartDates s;
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. Only
  // ASCII letters are folded.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
         });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "20m" -> 20; 0 when the band does not end in "m" or the rest is no integer ("70cm").
int BandNumber(std::string_view band) {
  if (band.empty() || (band.back() != 'm' && band.back() != 'M')) return 0;
  band.remove_suffix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(band.data(), band.data() + band.size(), v);
  // The whole rest must be digits: for "70cm" parsing stops at the c, so p is short of the end and
  // the band gives 0. "m" alone leaves nothing to parse and gives 0 too.
  if (ec != std::errc() || p != band.data() + band.size() || band.empty()) return 0;
  return v;
}

// A power of more than 0 and at most 5 watts.
bool IsQRPPower(std::string_view text) {
  text = model::TrimBlanksView(text);
  if (text.empty()) return false;
  double p = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), p);
  // from_chars also accepts "inf" and "nan", hence the isfinite test, and it stops at the first
  // foreign character, so "5W" is refused by the end check. "5" passes, "5.1" does not.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(p)) return false;
  return p > 0 && p <= 5;
}

bool IsCanadian(std::string_view s) {
  for (auto c : model::CanadianCodes())
    if (c == s) return true;
  return false;
}
bool IsUSCode(std::string_view s) {
  for (auto c : model::USStateCodes())
    if (c == s) return true;
  return false;
}

bool IsLateTamarackEntity(std::string_view e) {
  for (auto l : awards::TamarackLateEntities)
    if (l == e) return true;
  return false;
}

// Seconds of the day of "HHMMSS..." or "HHMM"; -1 when too short or not a clock time.
int ClockSeconds(std::string_view t) {
  // Reads two digits at i, or -1 when either is no digit. It does not check the length, so the
  // caller has to.
  auto two = [&](size_t i) {
    return IsDigit(t[i]) && IsDigit(t[i + 1]) ? (t[i] - '0') * 10 + (t[i + 1] - '0') : -1;
  };
  if (t.size() < 4) return -1;
  int h = two(0), m = two(2), s = 0;
  if (t.size() >= 6) s = two(4);
  // The -1 of a non-digit pair is caught here along with values out of range. "1234" has no
  // seconds and gives 12 * 3600 + 34 * 60 = 45240.
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

// The members of distinct plain numbers found for a call, without allocating in the usual
// case of one.
class MemberSet {
 public:
  void insert(const Member* m) {
    // A member whose number is already held is skipped, so size() counts distinct numbers and not
    // index entries. resolve depends on that when it asks for exactly one.
    if (find(m->PlainNumber)) return;
    if (count_ < inline_.size()) inline_[count_] = m;
    else more_.push_back(m);
    ++count_;
  }
  const Member* find(std::string_view number) const {
    for (size_t i = 0; i < std::min(count_, inline_.size()); ++i)
      if (inline_[i]->PlainNumber == number) return inline_[i];
    for (const Member* m : more_)
      if (m->PlainNumber == number) return m;
    return nullptr;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Null when the set is empty; check size() or empty() before using it.
  const Member* first() const { return inline_[0]; }

 private:
  std::array<const Member*, 4> inline_{};
  std::vector<const Member*> more_;
  // Counts both stores: the first four members sit in inline_, the rest in more_.
  size_t count_ = 0;
};

// An open-addressing table from call (viewing text that outlives it) to a number, for
// building the members map: node-based maps spend most of that build on allocation and cache
// misses.
class CallTable {
 public:
  // The size is a power of two so that probe can mask instead of divide, and at least twice the
  // expected count: 100 expected calls give 256 slots.
  explicit CallTable(size_t expected) : slots_(std::bit_ceil(std::max<size_t>(16, expected * 2))) {}

  // The value under key, inserted as `value` (and *fresh set) when the key is new.
  uint32_t& findOrAdd(std::string_view key, uint32_t value, bool* fresh = nullptr) {
    // Growing comes before probing, because it moves the slots. The table stays at most half full:
    // with 16 slots the ninth key doubles it to 32.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const uint64_t h = std::hash<std::string_view>{}(key);
    Slot& s = slots_[probe(key, h)];
    if (fresh) *fresh = !s.used;
    if (!s.used) {
      s = {key, h, value, true};
      ++used_;
    }
    // The reference points into slots_ and is valid until the next findOrAdd, which may grow the
    // table.
    return s.value;
  }
  template <class F>
  void forEachValue(F f) const {
    for (const Slot& s : slots_)
      if (s.used) f(s.value);
  }

 private:
  struct Slot {
    std::string_view key;
    uint64_t hash = 0;
    uint32_t value = 0;
    bool used = false;
  };
  size_t probe(std::string_view key, uint64_t h) const {
    const size_t mask = slots_.size() - 1;
    // Linear probing, wrapping at the end. It stops at the key or at a free slot, so it would not
    // end on a full table; findOrAdd keeps free slots. The stored hash is compared first to spare
    // most text comparisons.
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.used || (s.hash == h && s.key == key)) return i;
    }
  }
  void grow() {
    // Entries are placed again by their stored hashes, without hashing the keys anew. used_ stays
    // as it is, since the same entries are kept.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    for (const Slot& s : old)
      if (s.used) slots_[probe(s.key, s.hash)] = s;
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// True when d is set and on or after day.
bool OnOrAfter(const Date& d, sys_days day) { return d && *d >= day; }

}  // namespace

// Brings an entity code to one form, so that codes can be compared as text: "5" becomes "005",
// "0291" becomes "291". Blank, non-digit or overflowing text gives an empty result. "0" gives
// "000", which callers treat like no entity.
std::string engineDXCC(std::string_view code) {
  code = model::TrimBlanksView(code);
  if (code.empty() || !std::all_of(code.begin(), code.end(), IsDigit)) return {};
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), v);
  if (ec != std::errc()) return {};
  return fmt::format("{:03d}", v);
}

int calculateDuration(std::string_view timeOn, std::string_view timeOff) {
  int on = ClockSeconds(timeOn), off = ClockSeconds(timeOff);
  if (on < 0 || off < 0) return 0;
  int diff = off - on;
  // A negative difference means the QSO ran past midnight: 2350 to 0020 is 1200 - 85800 = -84600
  // seconds, plus 86400 gives 1800, so 30 minutes. Part minutes are dropped by the division below.
  if (diff < 0) diff += 24 * 3600;
  return diff / 60;
}

// An empty result means the text names none of the three key types; applyAwardQualifications uses
// just that as its test.
std::string normalizeSkimmerQVRKeyType(std::string_view keyType) {
  std::string k = model::Normalize(keyType);
  if (k == "S" || k == "SK") return "SK";
  if (k == "B" || k == "BUG") return "BUG";
  if (k == "SS") return "SS";
  return {};
}

namespace {

void indexCall(CallIndex& byCall, std::string_view raw, const Member* m) {
  std::string call = model::Normalize(raw);
  if (call.empty()) return;
  auto add = [&](std::string_view key) { byCall.add(key, m); };
  // A member whose old call is "<call>/SK" or "<call>/EX" is also found under the call alone.
  size_t slash = call.find('/');
  // Only the first slash is looked at: "W1ABC/SK" is indexed under "W1ABC" and "W1ABC/SK", while
  // "VE3/W1ABC/SK" keeps its full form alone. The slash > 0 test keeps "/SK" from adding an empty
  // key.
  if (slash != std::string::npos) {
    std::string_view rest = std::string_view(call).substr(slash + 1);
    if ((rest == "SK" || rest == "EX") && slash > 0) add(std::string_view(call).substr(0, slash));
  }
  add(call);
}

}  // namespace

std::shared_ptr<const MemberIndex> BuildMemberIndex(std::shared_ptr<const Members> members) {
  auto ix = std::make_shared<MemberIndex>();
  // The index owns the map from here on. The member pointers stored below point into it, so they
  // live as long as the index does. A null map becomes an empty one.
  ix->members = members ? std::move(members) : std::make_shared<const Members>();
  const Members& all = *ix->members;

  // One record per plain number. Should the map hold distinct records for one number, the one
  // stored under its own call wins, then the one under the smallest call, so runs agree.
  struct Pick {
    const Member* m;
    std::string_view key;
    bool own;
  };
  std::vector<Pick> picks;
  picks.reserve(all.size());
  CallTable pickOf(all.size());  // plain number -> its entry in picks
  for (const auto& [key, m] : all) {
    if (m.PlainNumber.empty()) continue;  // nothing to credit
    // A member can be in the map several times, as a copy under each old call. Its Callsign is the
    // same in each copy, so comparing it with the key finds the record stored under the current
    // call.
    Pick cand{&m, key, key == m.Callsign};
    bool fresh = false;
    // The value offered is the place a new entry will get in picks, so a fresh key must be
    // followed by the push_back right away.
    uint32_t& at = pickOf.findOrAdd(m.PlainNumber, static_cast<uint32_t>(picks.size()), &fresh);
    if (fresh) {
      picks.push_back(cand);
      continue;
    }
    Pick& held = picks[at];
    // When just one of the two is stored under its own call, that one is kept, even if the other's
    // key is smaller: "K1AA" as own call beats "A1AA" as old call. Otherwise the smaller key wins.
    if (cand.own != held.own ? cand.own : cand.key < held.key) held = cand;
  }
  // Sorted by a copy of the number, so that the comparisons stay in one small array.
  std::vector<std::pair<std::string, const Member*>> taken;
  taken.reserve(picks.size());
  size_t calls = 0;
  for (const Pick& pick : picks) {
    taken.emplace_back(pick.m->PlainNumber, pick.m);
    calls += 1 + pick.m->OldCalls.size();
  }
  // The order is that of text, so "1000" comes before "999". The binary searches in resolve,
  // memberByNumber and Mark need byNumber in this order.
  std::sort(taken.begin(), taken.end());
  ix->byNumber.reserve(taken.size());
  // The entry is made from the member's own text and not from taken's copy, which ends with this
  // function.
  for (const auto& [number, m] : taken) ix->byNumber.emplace_back(m->PlainNumber, m);
  // The extra eighth leaves room for the second key that indexCall adds for "/SK" and "/EX" calls.
  ix->byCall.reserve(calls + calls / 8);
  for (const auto& [number, m] : taken) {
    indexCall(ix->byCall, m->Callsign, m);
    for (const auto& c : m->OldCalls) indexCall(ix->byCall, c, m);
  }
  return ix;
}

std::expected<AwardProcessor, std::string> NewAwardProcessor(std::shared_ptr<const MemberIndex> index,
                                                             std::string_view operatorCall) {
  if (!index) index = BuildMemberIndex(nullptr);
  // The call is looked up as given, with no change of case, so it must be written like the map's
  // keys. A null index was replaced by an empty one and ends in the error below.
  auto self = index->members->find(std::string(operatorCall));
  if (self == index->members->end()) return std::unexpected(fmt::format("member {} not found", operatorCall));
  AwardProcessor p;
  p.me = &self->second;
  p.myDXCode = engineDXCC(p.me->DXCode);
  // me points into the map that the index holds, so the processor must keep the index. Moving the
  // shared pointer does not move the map.
  p.index = std::move(index);
  return p;
}

std::expected<AwardProcessor, std::string> NewAwardProcessor(std::shared_ptr<const Members> members,
                                                             std::string_view operatorCall) {
  if (!members) members = std::make_shared<const Members>();
  // Checked here as well, so that an unknown operator is refused before an index is built for
  // nothing.
  if (!members->contains(std::string(operatorCall)))
    return std::unexpected(fmt::format("member {} not found", operatorCall));
  return NewAwardProcessor(BuildMemberIndex(std::move(members)), operatorCall);
}

CallCredit AwardProcessor::GetVELTFromCall(std::string_view call, std::string_view number) const {
  // "NONE" is handed back as it was given and never looked up. An empty number in the result means
  // that nobody was found.
  if (EqualsNoCase(number, "NONE")) return {std::string(number), false};
  Resolved r = resolve(call, number);
  if (!r.member) return {};
  return {r.member->PlainNumber.str(), r.fromCall};
}

// Normalizes and hashes the call for the overload below, which expects both to be done already.
AwardProcessor::Resolved AwardProcessor::resolve(std::string_view call, std::string_view number) const {
  const std::string upper = model::Normalize(call);
  return resolve(upper, CallIndex::Hash(upper), number);
}

AwardProcessor::Resolved AwardProcessor::resolve(std::string_view upper, uint64_t hash,
                                                 std::string_view number) const {
  // The members listed under the call, or under its "/" segments when the whole call lists
  // nobody.
  MemberSet found;
  auto insert = [&](const Member* m) { found.insert(m); };
  // hash must be CallIndex::Hash of upper; AddQSOs computes it ahead of time, so it is passed in
  // and not taken again.
  index->byCall.forEach(upper, hash, insert);
  auto collect = [&](std::string_view key) { index->byCall.forEach(key, insert); };
  if (found.empty() && upper.find('/') != std::string::npos) {
    std::string_view rest = upper;
    for (;;) {
      size_t slash = rest.find('/');
      if (std::string_view seg = rest.substr(0, slash); !seg.empty()) collect(seg);
      // This must come before the remove_prefix below: npos + 1 is 0, so without the break the
      // last segment would be tried forever. For "VE3/W1ABC" the segments tried are "VE3" and
      // "W1ABC"; empty ones are skipped.
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }

  if (number.empty()) {
    // Without a logged number the call alone must settle it, so a call listing two different
    // members credits neither.
    if (found.size() == 1) return {found.first(), true};
    return {};
  }
  if (const Member* m = found.find(number)) return {m, false};
  // A number that disagrees with the members listed for the call gets no credit, strict or not.
  // The search by number below is reached only when the call lists nobody.
  if (strict || !found.empty()) return {};
  // Lenient: a real member number on a call that belongs to nobody.
  auto it = std::lower_bound(index->byNumber.begin(), index->byNumber.end(), number,
                             [](const auto& e, std::string_view n) { return e.first < n; });
  if (it != index->byNumber.end() && it->first == number) return {it->second, false};
  return {};
}

const Member* AwardProcessor::memberByNumber(std::string_view plain) const {
  // The first entry not below the number is found by text order; it may be a different number or
  // the end, so both are checked.
  auto it = std::lower_bound(index->byNumber.begin(), index->byNumber.end(), plain,
                             [](const auto& e, std::string_view n) { return e.first < n; });
  return it != index->byNumber.end() && it->first == plain ? it->second : nullptr;
}

// Returns the processor's own list, which the next BeginQSOs empties.
const std::vector<ProcessedQSO>& AwardProcessor::ProcessQSOs(std::span<const QSO> qsos) {
  BeginQSOs(qsos.size());
  AddQSOs(qsos);
  return processed;
}

void AwardProcessor::BeginQSOs(size_t expected) {
  processed.clear();
  // Room is reserved before the advice, which needs the address of the final block; no row has
  // been written yet.
  processed.reserve(expected);
  util::adviseHugePages(processed.data(), expected * sizeof(ProcessedQSO));
  // Starts the once-only count of the operator's own entity afresh. AddQSOs does not reset it, so
  // several calls after one BeginQSOs act as one run.
  dxcHomeUsed = false;
}

void AwardProcessor::AddQSOs(std::span<const QSO> qsos) {

  // Calls are upper-cased and hashed a few QSOs ahead, so that their index slots are already
  // on their way into the cache when they are looked up.
  constexpr size_t kAhead = 8;
  struct Prepared {
    std::string upper;
    uint64_t hash = 0;
  };
  std::array<Prepared, kAhead> ahead;
  auto prepare = [&](size_t i) {
    Prepared& p = ahead[i % kAhead];
    p.upper = model::Normalize(qsos[i].Call);
    p.hash = CallIndex::Hash(p.upper);
    index->byCall.prefetch(p.hash);
  };
  for (size_t i = 0; i < std::min(kAhead, qsos.size()); ++i) prepare(i);

  for (size_t i = 0; i < qsos.size(); ++i) {
    const QSO& q = qsos[i];
    // Slot i % 8 is moved out before prepare fills it again for i + 8: QSO 3 and QSO 11 share slot
    // 3.
    const Prepared call = std::move(ahead[i % kAhead]);
    if (i + kAhead < qsos.size()) prepare(i + kAhead);
    // The row is added only once a member is credited, so a QSO that does not count leaves no
    // empty row in processed.
    if (const Member* m = creditedMember(q, call.upper, call.hash))
      createProcessedQSO(q, *m, processed.emplace_back(), &dxcHomeUsed);
  }
}

bool AwardProcessor::mayCount(const QSO& q) const {
  // An undated QSO orders before every date, so a join date leaves it out.
  if (q.QSODate < me->JoinDate) return false;
  return !EqualsNoCase(q.VELT, "NONE") && !EqualsNoCase(q.VELTPre, "NONE");
}

const Member* AwardProcessor::countsFor(const QSO& q, const Member* found) const {
  if (!found) return nullptr;
  // The same rule for the worked member: a QSO before the member joined, or an undated one when a
  // join date is known, earns nothing.
  if (q.QSODate < found->JoinDate) return nullptr;
  if (found->PlainNumber == me->PlainNumber) return nullptr;  // the operator's own QSOs
  return found;
}

const Member* AwardProcessor::creditedMember(const QSO& q, std::string_view upper, uint64_t hash) const {
  // The tests on the QSO alone come first and spare the lookup.
  if (!mayCount(q)) return nullptr;
  return countsFor(q, resolve(upper, hash, q.VELTPre).member);
}

const Member* AwardProcessor::creditedMember(const QSO& q, RowCredit& credit) const {
  if (!mayCount(q)) return nullptr;
  // The credit keeps the resolved member, even when it is null, but not the verdict: the date and
  // "NONE" tests run on each call. It stays valid only while the QSO's call and number, the index
  // and strict are unchanged.
  if (!credit.known) {
    const std::string upper = model::Normalize(q.Call);
    credit = RowCredit{resolve(upper, CallIndex::Hash(upper), q.VELTPre).member, true};
  }
  return countsFor(q, credit.member);
}

void AwardProcessor::ProcessInPieces(size_t rows, awards::TaskPool& pool, const PieceConverter& convert,
                                     size_t piece) {
  // Adapts a converter that reports no row numbers. With no credits given, the row list is never
  // read, so it can stay empty.
  ProcessInPieces(
      rows, pool,
      [&convert](size_t from, size_t to, std::vector<QSO>& out, std::vector<size_t>&) { convert(from, to, out); },
      {}, piece);
}

void AwardProcessor::ProcessInPieces(size_t rows, awards::TaskPool& pool, const RowPieceConverter& convert,
                                     std::span<RowCredit> credits, size_t piece) {
  BeginQSOs(rows);
  // Each piece is converted and processed on its own; only the rule that the operator's own
  // entity counts once for DXC depends on the QSOs before, and is settled in order after.
  piece = std::max<size_t>(piece, 1);
  // Rounds up: 2500 rows in pieces of 1000 make 3, the last covering rows 2000 to 2499.
  const size_t pieces = (rows + piece - 1) / piece;
  std::vector<std::vector<ProcessedQSO>> done(pieces);
  // Each task writes only its own list in done. The merge below reads all of them, so RunAll must
  // not return before the last piece is finished.
  pool.RunAll(pieces, [&](size_t c) {
    std::vector<QSO> qsos;
    std::vector<size_t> rowOf;
    convert(c * piece, std::min(rows, (c + 1) * piece), qsos, rowOf);
    std::vector<ProcessedQSO>& out = done[c];
    out.reserve(qsos.size());
    for (size_t k = 0; k < qsos.size(); ++k) {
      const QSO& q = qsos[k];
      const Member* m = nullptr;
      if (!credits.empty()) {
        // With credits, convert must give a row number for each QSO, and it must be a valid place
        // in credits. Tasks write there at the same time, so two pieces must not name the same
        // row.
        m = creditedMember(q, credits[rowOf[k]]);
      } else {
        const std::string upper = model::Normalize(q.Call);
        m = creditedMember(q, upper, CallIndex::Hash(upper));
      }
      // The null pointer leaves DXCQSO off for the operator's own entity, so that tasks do not
      // compete over which QSO comes first.
      if (m) createProcessedQSO(q, *m, out.emplace_back(), nullptr);
    }
  });
  // Runs in piece order and so in row order, which makes the same QSO the first of the home entity
  // as in a sequential run.
  for (auto& list : done) {
    for (ProcessedQSO& p : list) {
      if (!dxcHomeUsed && homeEntityCandidate(p)) {
        p.DXCQSO = true;
        p.DXCode = p.DXCC;
        dxcHomeUsed = true;
      }
      processed.push_back(std::move(p));
    }
    // Swapping with an empty vector frees the piece's memory at once, where clear would keep it
    // until the end.
    std::vector<ProcessedQSO>().swap(list);
  }
}

// A QSO that credits nobody gives a default mark, whose member is kNoMember. The QSO goes through
// the same flagging as a full run and is then packed.
AwardMark AwardProcessor::Mark(const QSO& q, RowCredit& credit) const {
  AwardMark k;
  const Member* m = creditedMember(q, credit);
  if (!m) return k;
  ProcessedQSO p;
  createProcessedQSO(q, *m, p, nullptr);
  const auto& by = index->byNumber;
  const auto it = std::lower_bound(by.begin(), by.end(), std::string_view(p.VELTNr),
                                   [](const auto& e, std::string_view n) { return e.first < n; });
  if (it == by.end() || it->first != p.VELTNr) throw std::logic_error("award mark: member not in the index");
  // The place in byNumber depends on the whole roster, so a mark can be read only against an index
  // with the same order.
  k.member = static_cast<uint32_t>(it - by.begin());
  if (p.QSODate) k.day = static_cast<int32_t>(p.QSODate->time_since_epoch().count());
  // Only six digits are accepted: "012345" becomes 12345, while "1234" leaves -1.
  if (p.TimeOn.size() == 6 && std::all_of(p.TimeOn.begin(), p.TimeOn.end(), IsDigit))
    std::from_chars(p.TimeOn.data(), p.TimeOn.data() + 6, k.timeOn);
  if (p.PalaverQSO) k.palaverMinutes = p.PalaverMins;
  if (!p.Pfx.empty() && !p.PfxPts.empty()) {
    if (p.Pfx.size() > 3) throw std::logic_error("award mark: prefix longer than three characters");
    // The length goes into the top byte and the characters into the lower three, the last one
    // lowest: "W1" becomes 0x02005731. A fourth character would run into the length, hence the
    // throw above.
    k.prefix = static_cast<uint32_t>(p.Pfx.size()) << 24;
    for (size_t i = 0; i < p.Pfx.size(); ++i)
      k.prefix |= uint32_t{static_cast<unsigned char>(p.Pfx[i])} << (8 * (p.Pfx.size() - 1 - i));
    const char* end = p.PfxPts.data() + p.PfxPts.size();
    if (auto [ptr, ec] = std::from_chars(p.PfxPts.data(), end, k.prefixPoints); ec != std::errc() || ptr != end)
      k.prefixPoints = 0;
  }
  // The once-only rule cannot be applied to a single QSO, so the own entity is recorded each time
  // and counting it once is left to the reader of the marks.
  if (p.DXCQSO || homeEntityCandidate(p)) std::from_chars(p.DXCC.data(), p.DXCC.data() + p.DXCC.size(), k.dxcc);
  auto flag = [&](bool on, AwardMark::Flag f) {
    if (on) k.flags |= f;
  };
  flag(p.OsprAwardQSO, AwardMark::Osprey);
  flag(p.FalAwardQSO, AwardMark::Falcon);
  flag(p.WasQSO, AwardMark::WAS);
  flag(p.WasCQSO, AwardMark::WASC);
  flag(p.WasTQSO, AwardMark::WAST);
  flag(p.WasSQSO, AwardMark::WASS);
  flag(p.DXQQSO, AwardMark::DXQ);
  flag(p.QRPx2QSO, AwardMark::QRPx2);
  // Place of v in list, or -1 when it is not there. The result is an int8_t, so a list must not
  // have more than 128 entries.
  auto place = [](const auto& list, std::string_view v) -> int8_t {
    const auto at = std::find(list.begin(), list.end(), v);
    return at == list.end() ? int8_t{-1} : static_cast<int8_t>(at - list.begin());
  };
  if (p.WasQSO) k.state = place(awards::USStates, p.State);
  if (p.QRPx1QSO) k.qrpBand = place(awards::AwardBands, model::NormalizeBand(p.Band));
  // The order is the stored code, 0 to 2 as AwardMark describes qvrKey; changing it would change
  // the meaning of marks already kept.
  constexpr std::array<std::string_view, 3> kQVRKeys = {"SK", "BUG", "SS"};
  if (p.QVRQSO) k.qvrKey = place(kQVRKeys, normalizeSkimmerQVRKeyType(p.KeyType));
  return k;
}

bool AwardProcessor::homeEntityCandidate(const ProcessedQSO& p) const {
  // Both codes come from engineDXCC, so equal entities have equal text. An operator without a code
  // never matches, because an empty DXCC is ruled out first.
  return !p.DXCC.empty() && p.DXCC != "000" && p.DXCC == myDXCode && OnOrAfter(p.QSODate, Starts().dxc);
}

// p must be newly made: Country, DXCode, the prefix and the Palaver fields are written only when
// they apply, so old values would stay.
void AwardProcessor::createProcessedQSO(const QSO& q, const Member& m, ProcessedQSO& p, bool* homeUsed) const {
  p.BandNr = BandNumber(q.Band);

  std::string_view state = model::TrimBlanksView(q.State);
  // The state logged with the QSO goes before the roster's, which may have changed since.
  if (state.empty()) state = model::TrimBlanksView(m.SPC);
  p.State = model::AsciiUpper(state);
  if (p.State == "DC") p.State = "MD";  // the District of Columbia counts as Maryland

  p.DXCC = engineDXCC(q.DXCC);
  // The member's roster entity fills in for a missing or zero one. It may itself be "000", so
  // later code still checks for that.
  if (p.DXCC.empty() || p.DXCC == "000") p.DXCC = engineDXCC(m.DXCode);

  p.Name = q.Name.empty() ? m.Name.view() : std::string_view(q.Name);
  p.Call = q.Call;
  p.CallPri = m.Callsign;
  p.QSODate = q.QSODate;
  p.TimeOn = q.TimeOn;
  p.TimeOff = q.TimeOff;
  p.Band = q.Band;
  p.Mode = q.Mode;
  p.VELTNr = m.PlainNumber;
  p.VELT = m.VELTNumber;
  p.TxPwr = q.TxPwr;
  p.RxPwr = q.RxPwr;
  p.KeyType = q.KeyType;
  p.QTH = q.QTH;
  p.Comment = q.Comment;
  p.RSTRcvd = q.RSTRcvd;
  p.RSTSent = q.RSTSent;
  p.Freq = q.Freq;
  p.Gridsquare = q.Gridsquare;

  if (IsUSCode(p.State)) p.Country = "USA";
  else if (IsCanadian(p.State)) p.Country = "Canada";

  // Comes last because the flags are worked out from the fields filled in above.
  applyAwardQualifications(p, m, homeUsed);
}

void AwardProcessor::applyAwardQualifications(ProcessedQSO& p, const Member& m, bool* homeUsed) const {
  const StartDates& s = Starts();
  const Date& d = p.QSODate;
  const bool dated = d.has_value();

  p.WasQSO = awards::ValidUSStates.contains(p.State);
  // The QSO has to be on or after both the award's start and the member's own level date, so the
  // later of the two decides. WasQSO above has no such date limit.
  p.WasCQSO = p.WasQSO && dated && m.CDate && *d >= s.wasc && d >= m.CDate;
  p.WasTQSO = p.WasQSO && dated && m.TDate && *d >= s.wast && d >= m.TDate;
  p.WasSQSO = p.WasQSO && dated && m.SDate && *d >= s.wass && d >= m.SDate;

  if (dated && awards::ValidTamarackBands.contains(model::NormalizeBand(p.Band))) {
    if (auto e = awards::ResolveTamarackEntity(p.Call, p.State)) {
      sys_days from = IsLateTamarackEntity(*e) ? awards::TamarackLateStartDate : awards::TamarackStartDate;
      // Entities on the late list start later; a QSO before its entity's start leaves
      // TamarackEntity empty.
      if (*d >= from) p.TamarackEntity = std::string(*e);
    }
  }

  // Both sides need a Kestrel date not after the QSO. Falcon below asks for more: the operator's
  // Osprey x8 date and the member's Osprey date.
  p.OsprAwardQSO = dated && me->CDate && m.CDate && d >= me->CDate && d >= m.CDate && *d >= s.osprey;
  p.FalAwardQSO = dated && *d >= s.falcon && me->TX8Date && m.TDate && d >= me->TX8Date && d >= m.TDate;

  const bool hasDXCC = !p.DXCC.empty() && p.DXCC != "000";
  if (hasDXCC && OnOrAfter(d, s.dxc)) {
    if (p.DXCC != myDXCode) {
      // A foreign entity counts each time. The own entity counts here only if homeUsed is given
      // and still false; ProcessInPieces and Mark pass null and deal with it themselves.
      p.DXCQSO = true;
    } else if (homeUsed && !*homeUsed) {  // the operator's own entity counts once
      p.DXCQSO = true;
      *homeUsed = true;
    }
    if (p.DXCQSO) p.DXCode = p.DXCC;
  }
  // Unlike DXC, the own entity has no once-only exception here.
  p.DXQQSO = hasDXCC && OnOrAfter(d, s.dxq) && p.DXCC != myDXCode;

  if (OnOrAfter(d, s.prefix) && p.Call.find('/') == std::string::npos) {
    // The whole call is the one segment, and it is what credited the member.
    p.PfxCall = p.Call;
    p.PfxPts = m.PlainNumber;
    // A digit in third place makes a prefix of three characters, else it has two: "WA1XYZ" gives
    // "WA1" and "W1ABC" gives "W1". A call of one character gets none.
    if (p.Call.size() >= 3 && IsDigit(p.Call[2])) p.Pfx = p.Call.substr(0, 3);
    else if (p.Call.size() >= 2) p.Pfx = p.Call.substr(0, 2);
  } else if (OnOrAfter(d, s.prefix)) {
    std::string_view rest = p.Call;
    for (;;) {
      size_t slash = rest.find('/');
      std::string_view seg = rest.substr(0, slash);
      // The first segment that yields the member's number supplies the prefix. With strict on,
      // "VE3/W1ABC" passes over a "VE3" that lists nobody and gives "W1"; with strict off, the
      // number alone is enough for such a segment and the prefix is "VE3".
      CallCredit c = GetVELTFromCall(seg, m.PlainNumber);
      if (!c.number.empty()) {
        p.PfxCall = std::string(seg);
        p.PfxPts = std::move(c.number);
        if (seg.size() >= 3 && IsDigit(seg[2])) p.Pfx = std::string(seg.substr(0, 3));
        else if (seg.size() >= 2) p.Pfx = std::string(seg.substr(0, 2));
        break;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }

  p.QRPx1QSO = IsQRPPower(p.TxPwr);
  // The second QRP level needs both powers, so a missing received power leaves just the first.
  p.QRPx2QSO = p.QRPx1QSO && IsQRPPower(p.RxPwr);

  if (OnOrAfter(d, s.palaver) && !p.TimeOn.empty() && !p.TimeOff.empty()) {
    int mins = calculateDuration(p.TimeOn, p.TimeOff);
    // Whole minutes count: 29 minutes 59 seconds give 29 and do not qualify. An unreadable time
    // gives 0 and fails here too.
    if (mins >= 30) {
      p.PalaverQSO = true;
      p.PalaverMins = mins;
    }
  }

  p.QVRQSO = OnOrAfter(d, s.qvr) && !normalizeSkimmerQVRKeyType(p.KeyType).empty();
}

Members buildSkimmerMemberMap(const membership::MemberDB& db) {
  auto date = [](const std::optional<model::Date>& d) -> Date {
    if (!d) return std::nullopt;
    return model::ToSysDays(*d);
  };
  std::vector<Member> engine;
  engine.reserve(db.Members.size());
  for (const auto& r : db.Members) {
    Member m;
    m.VELTNumber = r.VELT;
    m.PlainNumber = r.VELTNr;
    m.Callsign = model::AsciiUpper(r.Call);
    m.Name = r.Name;
    m.SPC = r.SPC;
    std::string_view others = r.OtherCalls;
    while (!others.empty()) {
      size_t comma = others.find(',');
      std::string_view piece = model::TrimView(others.substr(0, comma));
      if (!piece.empty()) m.OldCalls.push_back(model::AsciiUpper(piece));
      // Needed before the remove_prefix: npos + 1 is 0, so the last piece would otherwise be read
      // again without end.
      if (comma == std::string_view::npos) break;
      others.remove_prefix(comma + 1);
    }
    m.DXCode = r.DXCode;
    m.JoinDate = date(r.JoinDate);
    m.CDate = date(r.KestDate);
    m.TDate = date(r.OsprDate);
    m.TX8Date = date(r.Tx8Date);
    m.SDate = date(r.FalDate);
    m.Status = r.Status;
    engine.push_back(std::move(m));
  }
  // Each member under its own call (a later member with the same call replaces an earlier
  // one), then under each old call that is not yet a key, the first claim in roster order
  // winning. Claims are settled before the records move into the map.
  const size_t n = engine.size();
  // Marks the members that will be stored under their own call; of several with the same call,
  // only the last.
  std::vector<uint8_t> ownEntry(n);
  std::vector<std::pair<std::string, size_t>> claims;
  {
    // One flat table for both: call -> the last member owning it, or kClaimed for an old call
    // already handed out. Owners go in first, so an old call that is someone's own call is
    // found as owned and never claimed.
    constexpr uint32_t kClaimed = UINT32_MAX;
    CallTable table(n + n / 2);
    // Assigning through the returned reference overwrites an earlier owner, which is how the later
    // member wins.
    for (size_t i = 0; i < n; ++i)
      if (!engine[i].Callsign.empty()) table.findOrAdd(engine[i].Callsign, 0) = static_cast<uint32_t>(i);
    // Has to run between the two passes: here each value is still a member's place, whereas
    // kClaimed, added next, would index far outside ownEntry.
    table.forEachValue([&](uint32_t i) { ownEntry[i] = 1; });
    for (size_t i = 0; i < n; ++i)
      for (const auto& c : engine[i].OldCalls) {
        bool fresh = false;
        table.findOrAdd(c, kClaimed, &fresh);
        // Not fresh means the call is either someone's own or claimed earlier. The claim takes a
        // copy of the text, because the records are moved from below.
        if (fresh) claims.emplace_back(c, i);
      }
  }
  Members out;
  out.reserve(n + claims.size());
  std::vector<const Member*> record(n);
  for (size_t i = 0; i < n; ++i) {
    if (ownEntry[i]) {
      // The key is copied out first, as the record it comes from is moved in the next statement.
      // Pointers to elements of an unordered_map survive a rehash, so record stays valid.
      std::string call = engine[i].Callsign.str();
      record[i] = &out.insert_or_assign(std::move(call), std::move(engine[i])).first->second;
    } else {
      // A member without a call, or replaced by a later one with the same call, stays in engine,
      // and its claimed old calls still lead to it.
      record[i] = &engine[i];
    }
  }
  // Runs after all records have found their place, so each claim copies a complete record, from
  // the map or from engine.
  for (auto& [call, i] : claims) out.emplace(std::move(call), *record[i]);
  return out;
}

std::vector<QSO> qsosToSkimmer(model::QSORange qsos) { return engineQSOs(qsos); }

}  // namespace velt::awardengine
