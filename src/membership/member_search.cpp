/*
 * Turns questions about club members into plain result structs and writes those structs as JSON. A
 * search trims and splits the query, scans two prebuilt texts of the roster, maps byte offsets
 * back to positions in Members and copies the hits out. The look-ups by call and by number go to
 * the roster's own indexes and share memberInfoAsOf, which sets the level for the QSO date. The
 * operator's identity starts from the settings and is then completed from the roster. Nothing here
 * changes a member, and a null roster yields an answer, not a crash.
 */
#include "membership/member_search.h"

#include <cstring>

#include <charconv>

#include <fmt/format.h>

#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::membership {

namespace detail {

// Two texts of the whole roster, built once per roster, that a search scans with memmem instead
// of lower-casing every member's fields on every keystroke.
//   words: per member, its eight searchable fields lower-cased, each followed by '\n'. A query
//          word holds no white space, so a hit never spans two fields.
//   exact: per member, "\n" before each lower-cased field, the level and each other call, so an
//          exact value is a hit of "\n" value "\n".
// wordsEnd and exactEnd hold where each member's part ends.
struct SearchText {
  // In exact, the '\n' that closes a member's last value is the one that opens the next member's
  // first value, so neighbouring values share a separator.
  std::string words, exact;
  // Each entry is the offset one past a member's part, so part k runs from entry k-1 (0 for the
  // first) up to entry k. Both vectors follow the order of Members, which lets an index serve as
  // the member's position.
  std::vector<uint32_t> wordsEnd, exactEnd;
};

}  // namespace detail

namespace {

using detail::SearchText;

// A line break inside a field becomes a space, because '\n' is the separator in both texts and a
// stray one would split the field into two values. Only the bytes just appended are touched, so
// separators written earlier stay.
void AppendLower(std::string& out, std::string_view field) {
  const size_t at = out.size();
  out += model::ToLower(field);
  for (size_t i = at; i < out.size(); ++i)
    if (out[i] == '\n') out[i] = ' ';
}

std::shared_ptr<const SearchText> BuildSearchText(const MemberDB& db) {
  auto t = std::make_shared<SearchText>();
  t->words.reserve(db.Members.size() * 96);
  t->exact.reserve(db.Members.size() * 96);
  t->wordsEnd.reserve(db.Members.size());
  t->exactEnd.reserve(db.Members.size());
  for (const Member& m : db.Members) {
    for (std::string_view f : {std::string_view(m.Call), std::string_view(m.Name), std::string_view(m.LastName),
                               std::string_view(m.VELTNr), std::string_view(m.VELT), std::string_view(m.QTH),
                               std::string_view(m.SPC), std::string_view(m.OtherCalls)}) {
      // OtherCalls goes in whole here, commas included: a word needs only to occur somewhere in
      // it. The exact text below cuts it into single calls instead.
      AppendLower(t->words, f);
      t->words += '\n';
    }
    // Taken after the lower-cased fields are in place, so the offset holds even where lower-casing
    // changes a field's length in bytes.
    t->wordsEnd.push_back(static_cast<uint32_t>(t->words.size()));

    const std::string level = m.GetLevel();
    for (std::string_view f : {std::string_view(m.Call), std::string_view(m.Name), std::string_view(m.LastName),
                               std::string_view(m.VELTNr), std::string_view(m.VELT), std::string_view(m.QTH),
                               std::string_view(m.SPC), std::string_view(level)}) {
      t->exact += '\n';
      AppendLower(t->exact, f);
    }
    std::string_view others = m.OtherCalls;
    // The piece is added before the test for a comma, so the last call is not lost: "A1, B2" gives
    // "\na1" and "\nb2". An empty list adds one empty value, which no query word can equal.
    while (true) {
      const size_t comma = others.find(',');
      t->exact += '\n';
      AppendLower(t->exact, model::TrimView(others.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      others.remove_prefix(comma + 1);
    }
    t->exactEnd.push_back(static_cast<uint32_t>(t->exact.size()));
  }
  t->exact += '\n';  // closes the last member's last value
  return t;
}

// Calls hit(k) for each member k whose part of text holds needle, in roster order, once each.
template <class F>
void ForEachMemberHolding(std::string_view text, const std::vector<uint32_t>& ends, std::string_view needle, F&& hit) {
  // Both pos and k only move forward, so one call is a single pass over the text however many
  // members match. With ends {10, 25}, a hit at 12 skips k = 0 since 10 <= 12, reports member 1
  // and goes on from 25.
  size_t pos = 0, k = 0;
  while (pos < text.size() && k < ends.size()) {
    const void* at = ::memmem(text.data() + pos, text.size() - pos, needle.data(), needle.size());
    if (!at) return;
    const size_t h = static_cast<size_t>(static_cast<const char*>(at) - text.data());
    while (k < ends.size() && ends[k] <= h) ++k;
    if (k == ends.size()) return;
    hit(k);
    // Jumping to the end of the member's part is what reports a member once even when several of
    // its fields hold the needle.
    pos = ends[k++];
  }
}

// The query cut at runs of white space, each word lower-cased.
std::vector<std::string> QueryWords(std::string_view q) {
  std::vector<std::string> words;
  size_t i = 0, start = std::string_view::npos;
  // The loop runs one step past the last byte, and that step counts as white space, so a word that
  // reaches the end of the query is pushed too. For "ab  cd" the words are cut at 2 and at 6; the
  // second space finds no open word and adds nothing.
  while (i <= q.size()) {
    size_t len = 1;
    const bool space = i == q.size() || model::utf8::IsSpace(model::utf8::Decode(q, i, len));
    if (space && start != std::string_view::npos) {
      words.push_back(model::ToLower(q.substr(start, i - start)));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    // Advances by the decoded character's length, so a multi-byte character is never entered in
    // the middle.
    i += len;
  }
  return words;
}

std::string NotLoaded() { return "Membership database not loaded"; }

// Compares whole parts, not substrings: in "DL/ABC/P" the part "ABC" matches and "AB" does not. A
// call without a slash gives false, since the caller has already compared the full text.
bool SlashPartIs(std::string_view call, std::string_view want) {
  if (call.find('/') == std::string_view::npos) return false;
  while (true) {
    const size_t slash = call.find('/');
    // When no slash is left, substr takes the whole rest, so the last part is compared before the
    // loop gives up.
    if (call.substr(0, slash) == want) return true;
    if (slash == std::string_view::npos) return false;
    call.remove_prefix(slash + 1);
  }
}

std::string DateText(const std::optional<model::Date>& d) { return FormatRosterDate(d); }

}  // namespace

// The first search pays for building the texts; call_once makes simultaneous first searches wait
// for that one build. The texts are not built again, so Members must be final before the first
// search, or the offsets and positions would no longer fit it. The reference points into the slot
// and is good only as long as the slot lives.
const detail::SearchText& MemberDB::SearchTexts() const {
  detail::SearchTextSlot& slot = *search_;
  std::call_once(slot.once, [&] { slot.text = BuildSearchText(*this); });
  return *slot.text;
}

MemberInfo memberToMemberInfo(const Member& m) {
  MemberInfo i;
  i.VELT = m.VELT;
  i.VELTNr = m.VELTNr;
  i.Call = m.Call;
  i.Name = m.Name;
  i.LastName = m.LastName;
  i.QTH = m.QTH;
  i.SPC = m.SPC;
  i.OtherCalls = m.OtherCalls;
  i.DXCode = m.DXCode;
  i.DXEntity = m.DXEntity;
  i.JoinDate = DateText(m.JoinDate);
  i.KestDate = DateText(m.KestDate);
  i.OsprDate = DateText(m.OsprDate);
  i.Tx8Date = DateText(m.Tx8Date);
  i.FalDate = DateText(m.FalDate);
  i.Level = m.GetLevel();
  i.IsActive = m.IsActive();
  i.IsSK = m.IsSilentKey();
  return i;
}

// Only Level and the number text depend on the date; the remaining fields stay as the roster has
// them now. Member 1234 holding "T" on that day gives "1234T", and with no level yet just "1234".
MemberInfo memberInfoAsOf(const Member& m, const std::optional<model::Date>& on) {
  MemberInfo i = memberToMemberInfo(m);
  if (on) {
    i.Level = GetVELTSuffix(m, *on);
    i.VELT = m.VELTNr + i.Level;
  }
  return i;
}

MemberSearchResult SearchMembers(const MemberDB* db, std::string_view query, bool exact) {
  MemberSearchResult r;
  if (!db) {
    r.Message = NotLoaded();
    return r;
  }
  const std::string_view q = model::TrimView(query);
  // An empty query is a success with no members, unlike a roster that is not loaded. Returning
  // here also matters for exact mode, which takes the first of the query's words.
  if (q.empty()) {
    r.Success = true;
    r.Message = "Query is empty";
    return r;
  }
  // The limit is in bytes after trimming. Since words need a separator between them, 256 bytes
  // hold at most 128 words, which fits the 16-bit counters below.
  if (q.size() > kMaxSearchText) {
    r.Message = fmt::format("Search text is too long (at most {} characters)", kMaxSearchText);
    return r;
  }
  const std::vector<std::string> words = QueryWords(q);
  const SearchText& text = db->SearchTexts();
  std::vector<int> found;
  if (exact) {
    const std::string needle = "\n" + words.front() + "\n";
    ForEachMemberHolding(text.exact, text.exactEnd, needle, [&](size_t k) { found.push_back(static_cast<int>(k)); });
  } else {
    // Word i counts for a member only when words 0..i-1 did, so a member matches when its
    // count reaches the number of words.
    std::vector<uint16_t> count(db->Members.size(), 0);
    // For "ann ohio", a member holding both goes from 0 to 1 to 2 and is found; one holding only
    // "ohio" is still at 0 when word 1 is scanned and stays there. A repeated word simply matches
    // again.
    for (size_t w = 0; w < words.size(); ++w) {
      ForEachMemberHolding(text.words, text.wordsEnd, words[w], [&](size_t k) {
        if (count[k] == w) count[k] = static_cast<uint16_t>(w + 1);
      });
    }
    for (size_t k = 0; k < count.size(); ++k)
      if (count[k] == words.size()) found.push_back(static_cast<int>(k));
  }
  r.Success = true;
  r.Total = static_cast<int>(found.size());
  // The cap limits only what is copied out. With 730 matches in word mode, 500 are listed, Total
  // is 730 and Capped is true; with exactly 500, Capped stays false. Exact mode lists every hit.
  const size_t listed = exact ? found.size() : std::min(found.size(), static_cast<size_t>(kMemberSearchCap));
  r.Capped = !exact && found.size() > listed;
  r.Members.reserve(listed);
  for (size_t i = 0; i < listed; ++i) r.Members.push_back(memberToMemberInfo(db->Members[static_cast<size_t>(found[i])]));
  r.Message = fmt::format("Found {} members", r.Total);
  return r;
}

MemberLookupResult LookupMemberByCallAsOf(const MemberDB* db, std::string_view call,
                                          const std::optional<model::Date>& on) {
  MemberLookupResult r;
  if (!db) {
    r.Message = NotLoaded();
    return r;
  }
  // The order sets the priority: a current holder of the call, then a Silent Key who released it,
  // then similar calls. Success is true only for the first; the other two still fill Member or
  // Matches, so a caller must look beyond Success.
  const Member* m = db->LookupCall(call);
  if (!m) {
    if (const Member* past = db->LookupCallPast(call)) {
      r.Message = "Silent Key released call";
      r.Member = memberInfoAsOf(*past, on);
      r.IsSKReleased = true;
      return r;
    }
    // Calls of one or two characters get no list of partial matches.
    if (call.size() > 2) {
      if (auto partial = db->PartialMatchCall(call); partial && !partial->empty()) {
        r.Message = "Partial matches found";
        r.Matches = std::move(*partial);
        return r;
      }
    }
    r.Message = "Callsign not found in membership database";
    return r;
  }
  r.Success = true;
  r.Member = memberInfoAsOf(*m, on);
  const std::string n = model::Normalize(call);
  // A portable form of the member's main call, such as "DL/ABC" for "ABC", still counts as the
  // main call. What remains was found through another call of the member and is marked as past or
  // alternate.
  if (n == m->Call || SlashPartIs(n, m->Call)) {
    r.Message = "Member found";
  } else {
    r.Message = "Past/alternate call found";
    r.IsPastCall = true;
  }
  return r;
}

MemberLookupResult LookupMemberByVELTAsOf(const MemberDB* db, std::string_view number,
                                          const std::optional<model::Date>& on) {
  MemberLookupResult r;
  if (!db) {
    r.Message = NotLoaded();
    return r;
  }
  std::string_view t = model::TrimView(number);
  if (t.starts_with('#')) t.remove_prefix(1);
  const std::string bare = model::ParseVELTNumber(t);
  // A text that reduces to no number is not looked up at all, and ends in the same answer as an
  // unknown number.
  const Member* m = bare.empty() ? nullptr : db->LookupVELT(bare);
  if (!m) {
    r.Message = "VELT number not found in membership database";
    return r;
  }
  r.Success = true;
  r.Message = "Member found";
  r.Member = memberInfoAsOf(*m, on);
  return r;
}

std::expected<std::optional<model::Date>, std::string> ParseAsOfDate(std::string_view text) {
  const std::string_view t = model::TrimView(text);
  // Success holding no date, which callers must keep apart from the error below: it means "use the
  // roster's present level".
  if (t.empty()) return std::optional<model::Date>{};
  // The layout is checked first so that other spellings never reach ParseDate: a nine-character
  // text with a one-digit month is refused here. Year 0 is refused as well.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-')
    if (auto d = model::ParseDate(t); d && d->year >= 1) return d;
  return std::unexpected(std::string("membership: date must be a calendar day written YYYY-MM-DD"));
}

OperatorInfoResult GetOperatorInfo(const OperatorSettings& s, const MemberDB* db) {
  OperatorInfoResult r;
  std::string call = model::Normalize(s.apMyCallsign);
  if (call.empty()) call = model::Normalize(s.myCallsign);
  if (call.empty()) {
    r.Message = "No callsign configured. Set 'My Station Callsign' in Settings.";
    return r;
  }
  r.Success = true;
  r.Message = "Operator info loaded from settings";
  r.Callsign = call;
  r.FirstName = s.apMyFirstName;
  r.LastName = s.apMyLastName;
  r.VELTNr = s.apMyVELT;
  r.QTH = s.apMyQTH;
  r.SPC = s.apMySPC;
  r.JoinedDate = DateText(s.apMbrDate);
  r.KestrelDate = DateText(s.apKestDate);
  r.Tx8Date = DateText(s.apTX8Date);
  // Stays in force unless the operator's call is found in the roster with a numeric DXCode.
  r.DXCC = 291;
  const Member* m = db ? db->LookupCall(call) : nullptr;
  if (!m) return r;
  r.Message = "Operator info loaded from membership database";
  // A value typed into the settings wins; the roster fills only the empty ones. The dates further
  // down are instead taken from the roster.
  auto fill = [](std::string& field, const std::string& from) {
    if (field.empty()) field = from;
  };
  fill(r.FirstName, m->Name);
  fill(r.LastName, m->LastName);
  fill(r.VELTNr, m->VELT);
  fill(r.QTH, m->QTH);
  fill(r.SPC, m->SPC);
  r.DXCode = m->DXCode;
  int code = 0;
  const char* end = m->DXCode.data() + m->DXCode.size();
  // The whole text must be a number: "12A" stops before the end and leaves DXCC as it was.
  if (auto [p, ec] = std::from_chars(m->DXCode.data(), end, code); ec == std::errc{} && p == end && !m->DXCode.empty())
    r.DXCC = code;
  r.JoinedDate = DateText(m->JoinDate);
  r.KestrelDate = DateText(m->KestDate);
  r.OspreyDate = DateText(m->OsprDate);
  r.Tx8Date = DateText(m->Tx8Date);
  r.FalconDate = DateText(m->FalDate);
  return r;
}

void to_json(nlohmann::ordered_json& j, const MemberInfo& m) {
  j = nlohmann::ordered_json{{"velt", m.VELT},         {"veltNr", m.VELTNr},     {"call", m.Call},
                             {"name", m.Name},         {"lastName", m.LastName}, {"qth", m.QTH},
                             {"spc", m.SPC},           {"otherCalls", m.OtherCalls}, {"dxCode", m.DXCode},
                             {"dxEntity", m.DXEntity}, {"joinDate", m.JoinDate}, {"kestDate", m.KestDate},
                             {"osprDate", m.OsprDate}, {"tx8Date", m.Tx8Date},   {"falDate", m.FalDate},
                             {"level", m.Level},       {"isActive", m.IsActive}, {"isSK", m.IsSK}};
}

void to_json(nlohmann::ordered_json& j, const MemberSearchResult& r) {
  j = nlohmann::ordered_json{{"success", r.Success}, {"message", r.Message}};
  // Set to an array explicitly, so that a search without hits sends [] and not null.
  j["members"] = nlohmann::ordered_json::array();
  for (const auto& m : r.Members) j["members"].push_back(m);
  j["capped"] = r.Capped;
  j["total"] = r.Total;
}

void to_json(nlohmann::ordered_json& j, const MemberLookupResult& r) {
  j = nlohmann::ordered_json{{"success", r.Success}, {"message", r.Message}};
  // The optional keys appear only when they carry something, so a reader must take a missing flag
  // as false.
  if (r.Member) j["member"] = *r.Member;
  if (!r.Matches.empty()) j["matches"] = r.Matches;
  if (r.IsPastCall) j["isPastCall"] = true;
  if (r.IsSKReleased) j["isSKReleased"] = true;
}

void to_json(nlohmann::ordered_json& j, const OperatorInfoResult& r) {
  j = nlohmann::ordered_json{{"success", r.Success},         {"message", r.Message},        {"callsign", r.Callsign},
                             {"firstName", r.FirstName},     {"lastName", r.LastName},      {"veltNr", r.VELTNr},
                             {"qth", r.QTH},                 {"spc", r.SPC},                {"dxCode", r.DXCode},
                             {"dxcc", r.DXCC},               {"joinedDate", r.JoinedDate},  {"kestrelDate", r.KestrelDate},
                             {"ospreyDate", r.OspreyDate},   {"tx8Date", r.Tx8Date},        {"falconDate", r.FalconDate}};
}

}  // namespace velt::membership
