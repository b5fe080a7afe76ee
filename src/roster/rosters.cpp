/*
 * Parses roster pages into tables and answers look-ups on them. ParsePage cuts the body into lines
 * and drops the header and over-long lines; ParseLine splits each remaining line into columns and
 * hands the level and endorsement texts to their own parsers. Unusable lines are passed over
 * without an error, so a damaged line costs its own entry and not the page. The functions share no
 * state.
 */
#include "roster/rosters.h"

#include <charconv>
#include <limits>
#include <vector>

#include "model/text.h"

namespace velt::roster {
namespace {

// A whole decimal number with an optional sign, nothing else.
std::optional<int> WholeNumber(std::string_view s) {
  bool negative = false;
  // from_chars takes no leading plus, so the sign is removed first. Parsing into a long long lets
  // the range check below see values just outside int: "2147483648" gives none.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  v = negative ? -v : v;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

void ParseLine(std::string_view line, bool useVELTKey, Roster& roster) {
  std::vector<std::string_view> cols;
  size_t start = 0;
  for (;;) {
    auto bar = line.find('|', start);
    cols.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  if (cols.size() < 2 || cols[0].empty()) return;
  const size_t keyCol = useVELTKey ? 2 : 1;
  if (cols.size() <= keyCol) return;
  auto key = model::TrimView(cols[keyCol]);
  if (key.empty()) return;
  MemberAward award;
  award.Level = parseLevel(cols[0]);
  // The sample line "Kestrel|K1ABC|567C|Ann|MA|2024-02-01|13|" has eight columns, the last one
  // empty, and so gets no table at all; a line with seven columns gets an empty table.
  award.Endorsements = cols.size() >= 8 ? ParseEndorsements(model::TrimView(cols[7])) : BandCounts{};
  // When a key appears twice on a page, the later line replaces the earlier one.
  roster.insert_or_assign(std::string(key), std::move(award));
}

}  // namespace

std::optional<MemberAward> AllRosters::Lookup(std::string_view award, std::string_view key) const {
  if (key.empty()) return std::nullopt;
  auto r = Rosters.find(std::string(award));
  if (r == Rosters.end() || !r->second) return std::nullopt;
  auto e = r->second->find(std::string(key));
  if (e == r->second->end()) return std::nullopt;
  return e->second;
}

int AllRosters::TotalMembers() const {
  int n = 0;
  for (const auto& [award, r] : Rosters)
    if (r) n += static_cast<int>(r->size());
  return n;
}

std::optional<MemberAward> Lookup(const AllRosters* set, std::string_view award, std::string_view key) {
  return set ? set->Lookup(award, key) : std::nullopt;
}

int parseLevel(std::string_view text) {
  text = model::TrimView(text);
  // In "Kestrel x3" the match is at 7, so the number is read from position 9.
  auto at = text.find(" x");
  if (at == std::string_view::npos) return 1;
  return WholeNumber(text.substr(at + 2)).value_or(1);
}

std::optional<std::pair<std::string, int>> parseBandLevel(std::string_view piece) {
  auto m = piece.find_first_of("Mm");
  if (m == std::string_view::npos) return std::nullopt;
  std::string band(piece.substr(0, m + 1));
  auto rest = piece.substr(m + 1);
  int count = 1;
  // Only a lower-case x directly after the M starts a count. An x without a whole number after it
  // leaves the count at 1.
  if (!rest.empty() && rest[0] == 'x')
    if (auto n = WholeNumber(rest.substr(1))) count = *n;
  return std::pair{std::move(band), count};
}

std::optional<BandCounts> ParseEndorsements(std::string_view text) {
  if (text.empty()) return std::nullopt;
  BandCounts out;
  size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    auto piece = model::TrimView(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Items starting with "*" are skipped. Bands are stored in lower case, so "20M, 20mx2" is one
    // band, and the later count, 2, stands.
    if (!piece.empty() && piece[0] != '*')
      if (auto bl = parseBandLevel(piece)) out.insert_or_assign(model::AsciiLower(bl->first), bl->second);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

ParsedPage ParsePage(std::string_view body, bool useVELTKey) {
  ParsedPage page;
  bool header = true;
  size_t pos = 0;
  while (pos < body.size()) {
    auto nl = body.find('\n', pos);
    auto line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // The position moves on before the checks below, since their continue statements would
    // otherwise read the same line for ever.
    pos = nl == std::string_view::npos ? body.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineBytes) {
      ++page.longLines;
      // An over-long first line still counts as the header, so the line after it is read as an
      // entry.
      header = false;
      continue;
    }
    if (header) {
      header = false;
      continue;
    }
    ParseLine(line, useVELTKey, page.roster);
  }
  return page;
}

}  // namespace velt::roster
