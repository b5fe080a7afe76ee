#include "membership/member_db.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <mutex>

#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::membership {
namespace {

constexpr size_t kMaxLine = 1 << 20;

// Calls out of one comma-separated text, trimmed and upper-cased, empty pieces dropped.
template <class F>
void ForEachCall(std::string_view list, F&& f) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string piece = model::Normalize(list.substr(start, comma - start));
    if (!piece.empty()) f(piece);
    start = comma + 1;
  }
}

bool ListsCall(const Member& m, std::string_view call) {
  bool found = false;
  ForEachCall(m.OtherCalls, [&](const std::string& c) { found = found || c == call; });
  return found;
}

// Pieces between "/" characters; empty pieces included.
std::vector<std::string_view> SlashParts(std::string_view call) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = call.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(call.substr(start));
      return parts;
    }
    parts.push_back(call.substr(start, slash - start));
    start = slash + 1;
  }
}

// Members keyed by bare number; a member without a number is never added.
struct Candidates {
  std::vector<const Member*> items;
  void Add(const Member* m) {
    if (!m || m->VELTNr.empty()) return;
    for (auto* x : items)
      if (x->VELTNr == m->VELTNr) return;
    items.push_back(m);
  }
  const Member* Find(std::string_view nr) const {
    for (auto* x : items)
      if (x->VELTNr == nr) return x;
    return nullptr;
  }
};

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

int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<model::Date> MakeDate(int y, int m, int d) {
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return model::Date{y, m, d};
}

// Splits a line at "|" into the sixteen columns, missing ones empty.
Member MemberFromLine(std::string_view line) {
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

struct MemberDB::DXTable {
  std::once_flag once;
  StringMap<std::string> spc;
};

MemberDB::MemberDB() : dx_(std::make_unique<DXTable>()) {}
MemberDB::MemberDB(MemberDB&&) noexcept = default;
MemberDB& MemberDB::operator=(MemberDB&&) noexcept = default;
MemberDB::~MemberDB() = default;

std::string Member::GetLevel() const {
  std::string v = model::Normalize(VELT);
  for (std::string_view end : {"S", "T", "C", "TX8"})
    if (v.ends_with(end)) return std::string(end);
  return "";
}

void MemberDB::Add(Member m) {
  const int pos = static_cast<int>(Members.size());
  Members.push_back(std::move(m));
  const Member& me = Members.back();
  if (auto it = OtherCalls.find(me.Call); it != OtherCalls.end() && it->second != me.VELTNr)
    AmbiguousOthers.insert(me.Call);
  ByCall[me.Call] = pos;
  if (!me.VELTNr.empty()) ByVELT[me.VELTNr] = pos;
  ForEachCall(me.OtherCalls, [&](const std::string& piece) {
    if (auto p = ByCall.find(piece); p != ByCall.end() && Members[p->second].VELTNr != me.VELTNr)
      AmbiguousOthers.insert(piece);
    auto [it, inserted] = OtherCalls.try_emplace(piece, me.VELTNr);
    if (!inserted && it->second != me.VELTNr) AmbiguousOthers.insert(piece);
  });
}

void MemberDB::RebuildIndexes() {
  std::vector<Member> members = std::move(Members);
  Members.clear();
  ByCall.clear();
  ByVELT.clear();
  OtherCalls.clear();
  AmbiguousOthers.clear();
  Members.reserve(members.size());
  for (auto& m : members) Add(std::move(m));
}

const Member* MemberDB::primary(std::string_view call) const {
  auto it = ByCall.find(call);
  return it == ByCall.end() ? nullptr : &Members[static_cast<size_t>(it->second)];
}

const Member* MemberDB::other(std::string_view call) const {
  auto it = OtherCalls.find(call);
  if (it == OtherCalls.end()) return nullptr;
  auto v = ByVELT.find(it->second);
  if (v == ByVELT.end()) return nullptr;
  const Member* m = &Members[static_cast<size_t>(v->second)];
  return IsSKReleasedCall(*m, call) ? nullptr : m;
}

const Member* MemberDB::LookupCall(std::string_view call) const {
  std::string n = model::Normalize(call);
  if (auto* m = primary(n)) return m;
  if (auto* m = other(n)) return m;
  if (n.find('/') == std::string::npos) return nullptr;
  for (auto part : SlashParts(n)) {
    if (auto* m = primary(part)) return m;
    if (auto* m = other(part)) return m;
  }
  return nullptr;
}

const Member* MemberDB::LookupCallPast(std::string_view call) const {
  auto released = [&](std::string_view t) -> const Member* {
    auto it = OtherCalls.find(t);
    if (it == OtherCalls.end()) return nullptr;
    auto v = ByVELT.find(it->second);
    if (v == ByVELT.end()) return nullptr;
    const Member* m = &Members[static_cast<size_t>(v->second)];
    return IsSKReleasedCall(*m, t) ? m : nullptr;
  };
  std::string n = model::Normalize(call);
  if (auto* m = released(n)) return m;
  if (n.find('/') == std::string::npos) return nullptr;
  for (auto part : SlashParts(n)) {
    if (IsAmbiguous(part)) continue;
    if (auto* m = released(part)) return m;
  }
  return nullptr;
}

const Member* MemberDB::LookupCallUnique(std::string_view call) const {
  std::string n = model::Normalize(call);
  Candidates set;
  set.Add(primary(n));
  const bool wholeAmbiguous = IsAmbiguous(n);
  bool ambiguous = wholeAmbiguous;
  if (!ambiguous) set.Add(other(n));
  if (n.find('/') != std::string::npos && set.items.empty() && !wholeAmbiguous) {
    for (auto part : SlashParts(n)) {
      set.Add(primary(part));
      if (IsAmbiguous(part)) ambiguous = true;
      else set.Add(other(part));
    }
  }
  return set.items.size() == 1 && !ambiguous ? set.items[0] : nullptr;
}

const Member* MemberDB::LookupCallWithVELT(std::string_view call, std::string_view number) const {
  std::string nr = model::Trim(number);
  if (nr.empty()) return nullptr;
  std::string n = model::Normalize(call);
  const bool hasSlash = n.find('/') != std::string::npos;
  Candidates set;
  set.Add(primary(n));
  set.Add(other(n));
  if (hasSlash && set.items.empty() && !IsAmbiguous(n)) {
    for (auto part : SlashParts(n)) {
      set.Add(primary(part));
      set.Add(other(part));
    }
  }
  if (auto* m = set.Find(nr)) return m;
  auto owner = [&](std::string_view t) -> const Member* {
    auto v = ByVELT.find(nr);
    if (v == ByVELT.end()) return nullptr;
    const Member* m = &Members[static_cast<size_t>(v->second)];
    return m->Call == t || ListsCall(*m, t) ? m : nullptr;
  };
  if (IsAmbiguous(n))
    if (auto* m = owner(n)) return m;
  if (hasSlash) {
    for (auto part : SlashParts(n))
      if (IsAmbiguous(part))
        if (auto* m = owner(part)) return m;
  }
  return nullptr;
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
    for (const auto& c : conflicting) first.erase(c);
    dx_->spc = std::move(first);
  });
  auto it = dx_->spc.find(key);
  return it == dx_->spc.end() ? "" : it->second;
}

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

std::string GetVELTSuffix(const Member& m, const model::Date& on) {
  if (m.FalDate && on >= *m.FalDate) return "S";
  if (m.OsprDate && on >= *m.OsprDate) return "T";
  if (m.KestDate && on >= *m.KestDate) return "C";
  return "";
}

std::expected<MemberDB, std::string> ParseRoster(std::string_view text) {
  MemberDB db;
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

std::expected<MemberDB, std::string> ParseReader(std::istream& in) {
  MemberDB db;
  LineSink sink(db);
  std::string pending;
  std::vector<char> buf(64 << 10);
  while (true) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<size_t>(in.gcount());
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
    if (pending.size() > kMaxLine) return std::unexpected(TooLong());
    if (got < buf.size()) break;
  }
  if (!pending.empty()) sink.Line(pending);
  return db;
}

}  // namespace velt::membership
