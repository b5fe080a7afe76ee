/*
 * Turns roster text into member records with look-up tables and answers questions about calls,
 * numbers and DX codes from them. Both parsers cut the text into lines for LineSink, which passes
 * each record that has a call to MemberDB::Add; Add fills the tables, whose keys are views of
 * copies held in TextStore. Exact call look-ups read CallIndex, a merged table derived from the
 * others on first use and dropped again by the methods that write to them. Writing takes no lock,
 * so a roster must be complete before threads share it.
 */
#include "membership/member_db.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <atomic>
#include <mutex>

#include "model/member_numbers.h"
#include "model/text.h"
#include "util/huge_pages.h"

namespace velt::membership {
namespace {

// A line of exactly this many bytes still passes, since both parsers compare with ">". TooLong
// spells the number out as text, so the two must change together.
constexpr size_t kMaxLine = 1 << 20;

// Calls out of one comma-separated text, trimmed and upper-cased, empty pieces dropped.
template <class F>
void ForEachCall(std::string_view list, F&& f) {
  size_t start = 0;
  // "<=" lets a list ending in a comma yield one last empty piece, which is dropped: "A,B," has
  // size 4 and the round at start 4 finds nothing. The next start is 5, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string piece = model::Normalize(list.substr(start, comma - start));
    if (!piece.empty()) f(piece);
    start = comma + 1;
  }
}

// The call must already be upper-cased and trimmed, because it is compared with normalised pieces.
bool ListsCall(const Member& m, std::string_view call) {
  bool found = false;
  ForEachCall(m.OtherCalls, [&](const std::string& c) { found = found || c == call; });
  return found;
}

// Calls f with each piece between "/" characters, empty pieces included, until f returns true.
template <class F>
bool AnySlashPart(std::string_view call, F&& f) {
  for (size_t start = 0;;) {
    const size_t slash = call.find('/', start);
    const size_t end = slash == std::string_view::npos ? call.size() : slash;
    if (f(call.substr(start, end - start))) return true;
    // Tested after f has run, so the last piece, or a call without any slash, is offered too.
    // "A/P" gives "A" and then "P"; "A/" gives "A" and then an empty piece.
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

// A call trimmed and upper-cased, kept on the stack when it is short ASCII text.
class NormalCall {
 public:
  explicit NormalCall(std::string_view call) {
    const std::string_view t = model::TrimView(call);
    // Text over 40 bytes, or with a byte of 0x80 or above, takes the heap path through
    // model::ToUpper; whatever the loop had put in buf_ by then is ignored.
    bool ascii = t.size() <= sizeof buf_;
    for (size_t i = 0; ascii && i < t.size(); ++i) {
      const char c = t[i];
      if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
      buf_[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    if (ascii) {
      view_ = {buf_, t.size()};
    } else {
      heap_ = model::ToUpper(t);
      view_ = heap_;
    }
  }
  // view_ points into this object's own buf_ or heap_, so a copy would go on viewing the object it
  // was copied from.
  NormalCall(const NormalCall&) = delete;
  NormalCall& operator=(const NormalCall&) = delete;
  std::string_view view() const { return view_; }
  bool hasSlash() const { return view_.find('/') != std::string_view::npos; }

 private:
  char buf_[40];
  std::string heap_;
  std::string_view view_;
};

// Members keyed by bare number; a member without a number is never added.
class Candidates {
 public:
  // Duplicates are judged by number, not by address: two records with the same number count as one
  // candidate and the first one added stays. LookupCallUnique relies on this when it asks for a
  // size of exactly 1.
  void Add(const Member* m) {
    if (!m || m->VELTNr.empty()) return;
    for (size_t i = 0; i < size(); ++i)
      if (at(i)->VELTNr == m->VELTNr) return;
    if (n_ < first_.size()) first_[n_++] = m;
    else more_.push_back(m);
  }
  const Member* Find(std::string_view nr) const {
    for (size_t i = 0; i < size(); ++i)
      if (at(i)->VELTNr == nr) return at(i);
    return nullptr;
  }
  size_t size() const { return n_ + more_.size(); }
  bool empty() const { return size() == 0; }
  const Member* at(size_t i) const { return i < n_ ? first_[i] : more_[i - n_]; }

 private:
  std::array<const Member*, 8> first_{};
  size_t n_ = 0;
  std::vector<const Member*> more_;  // calls with many slash parts
};

// Gives 1 to 12 in any letter case ("MAR" is 3), and 0 for anything else, which ParseRosterDate
// takes as no month.
int MonthFromAbbrev(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  if (s.size() != 3) return 0;
  char low[3];
  for (int i = 0; i < 3; ++i) low[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  for (int i = 0; i < 12; ++i)
    if (std::string_view(low, 3) == kMonths[i]) return i + 1;
  return 0;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and checks nothing. ParseRosterDate tests with AllDigits first and passes at
// most four digits, so the sum cannot overflow.
int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<model::Date> MakeDate(int y, int m, int d) {
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Rejects days the calendar does not have, such as 30 February or month 0, so an impossible
  // roster date ends up unset.
  if (!ymd.ok()) return std::nullopt;
  return model::Date{y, m, d};
}

// Splits a line at "|" into the sixteen columns, missing ones empty.
Member MemberFromLine(std::string_view line) {
  // Short lines leave the remaining views empty, so each field below can be read without a bounds
  // check. Text after a sixteenth bar is ignored.
  std::array<std::string_view, 16> col{};
  size_t start = 0;
  for (size_t i = 0; i < col.size(); ++i) {
    size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      col[i] = line.substr(start);
      break;
    }
    col[i] = line.substr(start, bar - start);
    start = bar + 1;
  }
  Member m;
  m.VELT = model::Trim(col[0]);
  m.Call = model::Normalize(col[1]);
  m.Name = model::Trim(col[2]);
  m.QTH = model::Trim(col[3]);
  m.SPC = model::Trim(col[4]);
  m.OtherCalls = model::Normalize(col[5]);
  m.VELTNr = model::Trim(col[6]);
  m.DXCode = model::NormalizeNumber(col[7]);
  m.JoinDate = ParseRosterDate(col[8]);
  m.KestDate = ParseRosterDate(col[9]);
  m.OsprDate = ParseRosterDate(col[10]);
  m.Tx8Date = ParseRosterDate(col[11]);
  m.FalDate = ParseRosterDate(col[12]);
  m.DXEntity = model::Trim(col[13]);
  m.Status = model::Trim(col[14]);
  m.LastName = model::Trim(col[15]);
  return m;
}

class LineSink {
 public:
  explicit LineSink(MemberDB& db) : db_(db) {}
  void Line(std::string_view raw) {
    // Blank lines are counted as well, so the header test below applies to the first physical line
    // only; a header after a blank line would be read as a member.
    ++lineNo_;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = model::TrimView(raw);
    if (line.empty()) return;
    if (lineNo_ == 1 && model::Normalize(line).starts_with("VELTNR")) return;
    Member m = MemberFromLine(line);
    if (m.Call.empty()) return;
    db_.Add(std::move(m));
  }

 private:
  MemberDB& db_;
  size_t lineNo_ = 0;
};

std::string TooLong() { return "membership: line longer than 1048576 bytes"; }

}  // namespace

// Texts copied into blocks that never move, so views of them stay good while the roster lives.
struct MemberDB::TextStore {
  static constexpr size_t kBlock = 64 << 10;
  std::vector<std::unique_ptr<char[]>> blocks;
  char* at = nullptr;
  size_t left = 0;

  std::string_view Keep(std::string_view s) {
    if (s.empty()) return std::string_view("", 0);
    // A text is never split over two blocks. With 10 bytes left and a text of 12, those 10 are
    // given up, a new block of 65536 is started and 65524 remain. A text larger than a block gets
    // one of its own size. Growing the vector moves the owning pointers, not the characters, so
    // earlier views hold.
    if (s.size() > left) {
      const size_t size = std::max(kBlock, s.size());
      blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
      at = blocks.back().get();
      left = size;
    }
    std::memcpy(at, s.data(), s.size());
    const std::string_view kept(at, s.size());
    at += s.size();
    left -= s.size();
    return kept;
  }
};

// Kept behind a pointer because a once_flag can be neither moved nor copied, while MemberDB has to
// be movable.
struct MemberDB::DXTable {
  std::once_flag once;
  StringMap<std::string> spc;
};

namespace detail {

// Every call the look-ups ask about, in one open-addressing table built from the four indexes on
// the first look-up: its primary member, its other-call member (resolved through ByVELT, with
// whether that member released the call) and whether it is ambiguous. One probe, usually one
// cache miss, answers what took up to four map look-ups.
struct CallIndex {
  struct Slot {
    uint32_t tag = 0;                // the hash's upper half
    uint32_t keyAt = 0, keyLen = 0;  // the call, in keys
    // Positions in Members; -1 means the call has no such member. A slot may hold neither and only
    // mark the call as ambiguous.
    int32_t primary = -1, other = -1;
    bool used = false, released = false, ambiguous = false;
  };

  std::mutex mu;  // held while the table is built
  std::atomic<bool> built{false};
  std::vector<Slot> slots;
  // Slots store offsets into this string rather than pointers, since appending may move its buffer
  // while the table is being built.
  std::string keys;
  size_t mask = 0;

  static uint64_t Hash(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    // Multiplication carries bits only upwards, so the last step folds high bits back into the low
    // ones, which are the bits mask selects.
    return h ^ (h >> 29);
  }

  // Tag and length are compared first, so the bytes of a different call are seldom read. An empty
  // call is a legal key: look-ups ask for one when a call ends in a slash.
  bool Holds(const Slot& s, uint32_t tag, std::string_view call) const {
    return s.tag == tag && s.keyLen == call.size() &&
           (call.empty() || std::memcmp(keys.data() + s.keyAt, call.data(), call.size()) == 0);
  }

  const Slot* Find(std::string_view call) const {
    const uint64_t h = Hash(call);
    const auto tag = static_cast<uint32_t>(h >> 32);
    // Linear probing that wraps round through mask. It ends because Build leaves at least half of
    // the slots unused, and an unused slot proves absence because entries are never removed.
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (!s.used) return nullptr;
      if (Holds(s, tag, call)) return &s;
    }
  }

  // Returns the existing slot when the call is already there, so a call found in several indexes
  // collects all its facts in one slot. The reference stays good while more calls are inserted,
  // because slots does not grow after Build has sized it.
  Slot& Insert(std::string_view call) {
    const uint64_t h = Hash(call);
    const auto tag = static_cast<uint32_t>(h >> 32);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (s.used && Holds(s, tag, call)) return s;
      if (s.used) continue;
      s.used = true;
      s.tag = tag;
      s.keyAt = static_cast<uint32_t>(keys.size());
      s.keyLen = static_cast<uint32_t>(call.size());
      keys.append(call);
      return s;
    }
  }

  void Build(const MemberDB& db) {
    const size_t count = db.ByCall.size() + db.OtherCalls.size() + db.AmbiguousOthers.size();
    // An upper bound, as a call in several indexes is counted more than once. The capacity is the
    // first power of two from 16 up that is at least twice this: a count of 100 gives 256 slots
    // and a mask of 255. The power of two is what makes "& mask" work as a remainder.
    size_t cap = 16;
    while (cap < count * 2) cap *= 2;
    // Reserved first so that the advice covers memory not yet written; assign then fills that same
    // memory without allocating again.
    slots.reserve(cap);
    util::adviseHugePages(slots.data(), cap * sizeof(Slot));
    slots.assign(cap, Slot{});
    mask = cap - 1;
    for (const auto& [call, pos] : db.ByCall) Insert(call).primary = pos;
    for (const auto& [call, nr] : db.OtherCalls) {
      auto v = db.ByVELT.find(nr);
      // An other call whose number leads to no member gets no slot here. That is the case for
      // members without a number, since Add stores no ByVELT entry for them.
      if (v == db.ByVELT.end()) continue;
      Slot& s = Insert(call);
      s.other = v->second;
      // Worked out once here against the member the number now leads to, so otherOf and releasedBy
      // can split on a flag and never both answer for one slot.
      s.released = IsSKReleasedCall(db.Members[static_cast<size_t>(v->second)], call);
    }
    for (const auto& call : db.AmbiguousOthers) Insert(call).ambiguous = true;
  }
};

}  // namespace detail

namespace {

using Slot = detail::CallIndex::Slot;

// Like the two helpers below, accepts the null that Find gives for an unknown call. The returned
// pointer goes into Members and lasts only until that vector is changed.
const Member* primaryOf(const MemberDB& db, const Slot* s) {
  return s && s->primary >= 0 ? &db.Members[static_cast<size_t>(s->primary)] : nullptr;
}

// The member an other call names, unless that member released the call.
const Member* otherOf(const MemberDB& db, const Slot* s) {
  return s && s->other >= 0 && !s->released ? &db.Members[static_cast<size_t>(s->other)] : nullptr;
}

// The Silent Key member who released the call.
const Member* releasedBy(const MemberDB& db, const Slot* s) {
  return s && s->other >= 0 && s->released ? &db.Members[static_cast<size_t>(s->other)] : nullptr;
}

}  // namespace

MemberDB::MemberDB()
    : text_(std::make_unique<TextStore>()),
      dx_(std::make_unique<DXTable>()),
      calls_(std::make_unique<detail::CallIndex>()),
      search_(std::make_unique<detail::SearchTextSlot>()) {}
// Moving needs no repair of the tables: their views point into blocks owned through text_, which
// do not move. The source is left with null pointers, so it may only be assigned to or destroyed.
MemberDB::MemberDB(MemberDB&&) noexcept = default;
MemberDB& MemberDB::operator=(MemberDB&&) noexcept = default;
MemberDB::~MemberDB() = default;

const detail::CallIndex& MemberDB::calls() const {
  detail::CallIndex& c = *calls_;
  // Double-checked building. The acquire load pairs with the release store below, so a thread that
  // sees built as true also sees the finished slots. The second test may be relaxed because the
  // mutex already orders it.
  if (!c.built.load(std::memory_order_acquire)) {
    std::lock_guard lock(c.mu);
    if (!c.built.load(std::memory_order_relaxed)) {
      c.Build(*this);
      c.built.store(true, std::memory_order_release);
    }
  }
  return c;
}

// Runs before each table write. The index is replaced only if it was built, so loading a long
// roster costs one flag test per write and not an allocation. References obtained from calls() or
// SearchTexts() end here.
void MemberDB::forgetCalls() {
  if (calls_->built.load(std::memory_order_relaxed)) calls_ = std::make_unique<detail::CallIndex>();
  if (search_->text) search_ = std::make_unique<detail::SearchTextSlot>();
}

std::string Member::GetLevel() const {
  std::string v = model::Normalize(VELT);
  // The endings cannot hide one another: "1234Tx8" becomes "1234TX8", which ends in 8, so S, T and
  // C all fail before TX8 matches.
  for (std::string_view end : {"S", "T", "C", "TX8"})
    if (v.ends_with(end)) return std::string(end);
  return "";
}

std::string_view MemberDB::keep(std::string_view text) { return text_->Keep(text); }

// The text is kept before the look-up, so a new key (the usual case) is hashed once; a key
// already there leaves a few unused bytes in the store.
void MemberDB::SetCallPosition(std::string_view call, int pos) {
  forgetCalls();
  // For a key already present the table keeps its old text and only the position changes, so the
  // last member with a call wins.
  if (auto [it, inserted] = ByCall.try_emplace(keep(call), pos); !inserted) it->second = pos;
}

void MemberDB::SetNumberPosition(std::string_view number, int pos) {
  forgetCalls();
  if (auto [it, inserted] = ByVELT.try_emplace(keep(number), pos); !inserted) it->second = pos;
}

void MemberDB::SetOtherCall(std::string_view call, std::string_view number) {
  forgetCalls();
  // The value is a view as well and must be kept like the key. Replacing an entry here differs
  // from Add, where the first lister of an other call keeps it.
  const std::string_view nr = keep(number);
  if (auto [it, inserted] = OtherCalls.try_emplace(keep(call), nr); !inserted) it->second = nr;
}

void MemberDB::SetAmbiguous(std::string_view call) {
  forgetCalls();
  if (!AmbiguousOthers.contains(call)) AmbiguousOthers.insert(keep(call));
}

// Marks a call ambiguous when it ties to two different numbers, whichever record comes first. If
// member 10 lists X and member 11 then has X as primary call, the OtherCalls test catches it; in
// the opposite order the ByCall test does. Two members listing X are caught by the failed
// try_emplace.
void MemberDB::Add(Member m) {
  forgetCalls();
  const int pos = static_cast<int>(Members.size());
  Members.push_back(std::move(m));
  const Member& me = Members.back();
  if (auto it = OtherCalls.find(me.Call); it != OtherCalls.end() && it->second != me.VELTNr) SetAmbiguous(me.Call);
  // Set before the other calls are walked, so a member that lists its own primary call finds
  // itself in ByCall and is not marked.
  SetCallPosition(me.Call, pos);
  if (!me.VELTNr.empty()) SetNumberPosition(me.VELTNr, pos);
  std::optional<std::string_view> number;  // kept once for all the other calls
  ForEachCall(me.OtherCalls, [&](const std::string& piece) {
    if (auto p = ByCall.find(piece); p != ByCall.end() && Members[p->second].VELTNr != me.VELTNr)
      SetAmbiguous(piece);
    if (!number) number = keep(me.VELTNr);
    if (auto [it, inserted] = OtherCalls.try_emplace(keep(piece), *number); !inserted && it->second != me.VELTNr)
      SetAmbiguous(piece);
  });
}

void MemberDB::RebuildIndexes() {
  forgetCalls();
  std::vector<Member> members = std::move(Members);
  Members.clear();
  ByCall.clear();
  ByVELT.clear();
  OtherCalls.clear();
  AmbiguousOthers.clear();
  // Replaced only after the four tables are cleared, because their keys are views into the old
  // store.
  text_ = std::make_unique<TextStore>();
  Members.reserve(members.size());
  // Replaying Add in the old order gives the same winners and the same ambiguous calls as reading
  // the roster line by line.
  for (auto& m : members) Add(std::move(m));
}

bool MemberDB::IsAmbiguous(std::string_view call) const {
  const Slot* s = calls().Find(call);
  return s && s->ambiguous;
}

// The whole call is tried before its slash parts, and at each step a primary call beats an other
// call. For "CALL/P" with no entry of its own, the part "CALL" is looked up next and the first
// part with a member ends the search. Ambiguity is not considered; LookupCallUnique does that.
const Member* MemberDB::LookupCall(std::string_view call) const {
  const detail::CallIndex& idx = calls();
  const NormalCall n(call);
  const Slot* whole = idx.Find(n.view());
  if (auto* m = primaryOf(*this, whole)) return m;
  if (auto* m = otherOf(*this, whole)) return m;
  if (!n.hasSlash()) return nullptr;
  const Member* found = nullptr;
  AnySlashPart(n.view(), [&](std::string_view part) {
    const Slot* s = idx.Find(part);
    found = primaryOf(*this, s);
    if (!found) found = otherOf(*this, s);
    return found != nullptr;
  });
  return found;
}

// Finds only members who released the call. Ambiguity is checked for slash parts but not for the
// whole call, so a caller that cares asks IsAmbiguous first, as resolveSKPastMember does.
const Member* MemberDB::LookupCallPast(std::string_view call) const {
  const detail::CallIndex& idx = calls();
  const NormalCall n(call);
  if (auto* m = releasedBy(*this, idx.Find(n.view()))) return m;
  if (!n.hasSlash()) return nullptr;
  const Member* found = nullptr;
  AnySlashPart(n.view(), [&](std::string_view part) {
    const Slot* s = idx.Find(part);
    if (s && s->ambiguous) return false;
    found = releasedBy(*this, s);
    return found != nullptr;
  });
  return found;
}

// Answers only when the evidence points to a single number. For "A/B" with A belonging to member
// 10 and B to member 11 there are two candidates and the result is null; if both belong to 10 it
// is that member. Members without a number never qualify.
const Member* MemberDB::LookupCallUnique(std::string_view call) const {
  const detail::CallIndex& idx = calls();
  const NormalCall n(call);
  const Slot* whole = idx.Find(n.view());
  Candidates set;
  set.Add(primaryOf(*this, whole));
  const bool wholeAmbiguous = whole && whole->ambiguous;
  bool ambiguous = wholeAmbiguous;
  if (!ambiguous) set.Add(otherOf(*this, whole));
  if (n.hasSlash() && set.empty() && !wholeAmbiguous) {
    AnySlashPart(n.view(), [&](std::string_view part) {
      const Slot* s = idx.Find(part);
      set.Add(primaryOf(*this, s));
      if (s && s->ambiguous) ambiguous = true;
      else set.Add(otherOf(*this, s));
      // Goes on through all parts, since a later one may add a second number or turn out
      // ambiguous.
      return false;
    });
  }
  return set.size() == 1 && !ambiguous ? set.at(0) : nullptr;
}

// The number decides between candidates, so an ambiguous other call is still added here, unlike in
// LookupCallUnique. It must be the bare number: it is trimmed and then compared exactly.
const Member* MemberDB::LookupCallWithVELT(std::string_view call, std::string_view number) const {
  const std::string_view nr = model::TrimView(number);
  if (nr.empty()) return nullptr;
  const detail::CallIndex& idx = calls();
  const NormalCall n(call);
  const Slot* whole = idx.Find(n.view());
  const bool hasSlash = n.hasSlash();
  const bool wholeAmbiguous = whole && whole->ambiguous;
  Candidates set;
  set.Add(primaryOf(*this, whole));
  set.Add(otherOf(*this, whole));
  if (hasSlash && set.empty() && !wholeAmbiguous) {
    AnySlashPart(n.view(), [&](std::string_view part) {
      const Slot* s = idx.Find(part);
      set.Add(primaryOf(*this, s));
      set.Add(otherOf(*this, s));
      return false;
    });
  }
  if (auto* m = set.Find(nr)) return m;
  // OtherCalls remembers only the first lister. If 10 and 11 both list X and 11 is asked for, the
  // candidates hold only 10; this goes from the number to member 11 and confirms that its record
  // really names X.
  auto owner = [&](std::string_view t) -> const Member* {
    auto v = ByVELT.find(nr);
    if (v == ByVELT.end()) return nullptr;
    const Member* m = &Members[static_cast<size_t>(v->second)];
    return m->Call == t || ListsCall(*m, t) ? m : nullptr;
  };
  if (wholeAmbiguous)
    if (auto* m = owner(n.view())) return m;
  const Member* found = nullptr;
  if (hasSlash) {
    AnySlashPart(n.view(), [&](std::string_view part) {
      const Slot* s = idx.Find(part);
      if (s && s->ambiguous) found = owner(part);
      return found != nullptr;
    });
  }
  return found;
}

const Member* MemberDB::LookupVELT(std::string_view number) const {
  // A number with a level letter and multiple (1234Tx8) is member 1234; other texts keep
  // their digits (#1234 -> 1234).
  std::string key = model::ParseVELTNumber(number);
  if (key.empty()) {
    for (char c : model::TrimView(number))
      if (c >= '0' && c <= '9') key.push_back(c);
  }
  auto it = ByVELT.find(key);
  return it == ByVELT.end() ? nullptr : &Members[static_cast<size_t>(it->second)];
}

// No value means the call is empty or belongs to nobody; an empty list means the member is known
// but has no further usable call. The call asked about is left out, because seen starts with it.
std::optional<std::vector<std::string>> MemberDB::GetAllRelatedCallsigns(std::string_view call) const {
  std::string n = model::Normalize(call);
  if (n.empty()) return std::nullopt;
  const Member* m = LookupCall(n);
  if (!m) return std::nullopt;
  auto valid = [](std::string_view c) {
    return !c.empty() && c.find(' ') == std::string_view::npos &&
           std::any_of(c.begin(), c.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); });
  };
  StringSet seen{n};
  std::vector<std::string> out;
  if (m->Call != n && !seen.contains(m->Call) && valid(m->Call)) {
    out.push_back(m->Call);
    seen.insert(m->Call);
  }
  ForEachCall(m->OtherCalls, [&](const std::string& c) {
    if (!seen.contains(c) && valid(c)) {
      out.push_back(c);
      seen.insert(c);
    }
  });
  return out;
}

std::optional<std::vector<std::string>> MemberDB::PartialMatchCall(std::string_view pattern) const {
  std::string n = model::Normalize(pattern);
  // The length includes the stars, so "A*B" is long enough, while "***" passes here and is turned
  // away below for having no pieces.
  if (n.size() < 3) return std::nullopt;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= n.size()) {
    size_t star = n.find('*', start);
    if (star == std::string::npos) star = n.size();
    if (star > start) pieces.push_back(std::string_view(n).substr(start, star - start));
    start = star + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& m : Members) {
    size_t pos = 0;
    bool ok = true;
    for (auto p : pieces) {
      // Pieces must occur in order without overlapping, with any text around them. "AB*9" on
      // "AB1C9" finds AB at 0, goes on from 2 and finds 9 at 4. Taking the earliest place for each
      // piece leaves the most room for the next.
      size_t at = m.Call.find(p, pos);
      if (at == std::string::npos) { ok = false; break; }
      pos = at + p.size();
    }
    if (ok) out.push_back(m.Call);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string MemberDB::DXSPCForCode(std::string_view code) const {
  std::string key = model::NormalizeNumber(code);
  if (key.empty()) return "";
  std::call_once(dx_->once, [this] {
    StringMap<std::string> first;
    StringSet conflicting;
    for (const auto& m : Members) {
      std::string c = model::Trim(m.DXCode);
      std::string spc = model::Normalize(m.SPC);
      if (c.empty() || spc.empty() || spc == "NONE") continue;
      auto [it, inserted] = first.try_emplace(c, spc);
      if (!inserted && it->second != spc) conflicting.insert(c);
    }
    // Erased after the loop and not during it; otherwise a third member with the same code would
    // put a disputed entry back.
    for (const auto& c : conflicting) first.erase(c);
    dx_->spc = std::move(first);
  });
  auto it = dx_->spc.find(key);
  return it == dx_->spc.end() ? "" : it->second;
}

// For a record CALL/SK with status SK this is true for t "CALL". The text after the slash is not
// examined, and t must already be upper-cased.
bool IsSKReleasedCall(const Member& m, std::string_view t) {
  if (m.Status != "SK") return false;
  auto slash = m.Call.find('/');
  return slash != std::string::npos && std::string_view(m.Call).substr(0, slash) == t;
}

std::optional<model::Date> ParseRosterDate(std::string_view text) {
  std::string_view s = model::TrimView(text);
  if (s.empty() || s == "0000-00-00") return std::nullopt;
  // "05 Mar 2019" or "5 Mar 2019"
  auto sp1 = s.find(' ');
  if (sp1 != std::string_view::npos) {
    auto sp2 = s.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) {
      // For "5 Mar 2019" the spaces are at 1 and 5, giving "5", "Mar" and "2019". The year takes
      // everything after the second space, so trailing text fails the length test and a doubled
      // space leaves the date unset.
      auto d = s.substr(0, sp1), mon = s.substr(sp1 + 1, sp2 - sp1 - 1), y = s.substr(sp2 + 1);
      if ((d.size() == 1 || d.size() == 2) && AllDigits(d) && y.size() == 4 && AllDigits(y)) {
        if (int mo = MonthFromAbbrev(mon)) return MakeDate(ToInt(y), mo, ToInt(d));
      }
    }
    return std::nullopt;
  }
  // "2019-03-05"
  if (s.size() == 10 && s[4] == '-' && s[7] == '-' && AllDigits(s.substr(0, 4)) && AllDigits(s.substr(5, 2)) &&
      AllDigits(s.substr(8, 2)))
    return MakeDate(ToInt(s.substr(0, 4)), ToInt(s.substr(5, 2)), ToInt(s.substr(8, 2)));
  return std::nullopt;
}

std::string FormatRosterDate(const std::optional<model::Date>& d) {
  if (!d) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d->year, d->month, d->day);
  return buf;
}

// Tested from the highest level down, so the first date reached decides. With KestDate in 2015 and
// OsprDate in 2018, a day in 2016 gives "C". Unset dates never count.
std::string GetVELTSuffix(const Member& m, const model::Date& on) {
  if (m.FalDate && on >= *m.FalDate) return "S";
  if (m.OsprDate && on >= *m.OsprDate) return "T";
  if (m.KestDate && on >= *m.KestDate) return "C";
  return "";
}

std::expected<MemberDB, std::string> ParseRoster(std::string_view text) {
  MemberDB db;
  // Room for every line at once: the members array and the tables never regrow.
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  db.Members.reserve(lines);
  util::adviseHugePages(db.Members.data(), db.Members.capacity() * sizeof(Member));
  db.ByCall.reserve(lines);
  db.ByVELT.reserve(lines);
  db.OtherCalls.reserve(lines);
  LineSink sink(db);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end - start > kMaxLine) return std::unexpected(TooLong());
    sink.Line(text.substr(start, end - start));
    start = end + 1;
  }
  return db;
}

// Reads 64 KiB at a time and carries an unfinished line over in pending. Lines that lie wholly
// inside one chunk go to the sink without being copied.
std::expected<MemberDB, std::string> ParseReader(std::istream& in) {
  MemberDB db;
  LineSink sink(db);
  std::string pending;
  std::vector<char> buf(64 << 10);
  while (true) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<size_t>(in.gcount());
    // A short read at the end sets eof and fail but not bad, so reaching the end is not taken for
    // an error.
    if (in.bad()) return std::unexpected(std::string("membership: read failed"));
    std::string_view chunk(buf.data(), got);
    size_t start = 0;
    while (true) {
      size_t nl = chunk.find('\n', start);
      if (nl == std::string_view::npos) break;
      if (pending.empty()) {
        if (nl - start > kMaxLine) return std::unexpected(TooLong());
        sink.Line(chunk.substr(start, nl - start));
      } else {
        pending.append(chunk.substr(start, nl - start));
        if (pending.size() > kMaxLine) return std::unexpected(TooLong());
        sink.Line(pending);
        pending.clear();
      }
      start = nl + 1;
    }
    pending.append(chunk.substr(start));
    // Checked on every chunk, so input without line breaks is refused before pending grows more
    // than one chunk past the limit.
    if (pending.size() > kMaxLine) return std::unexpected(TooLong());
    // A short chunk marks the end. Input that is an exact multiple of 64 KiB takes one more round
    // that reads 0 bytes.
    if (got < buf.size()) break;
  }
  if (!pending.empty()) sink.Line(pending);
  return db;
}

}  // namespace velt::membership
