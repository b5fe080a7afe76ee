// Reading the open log for the main window's table: rows, pages, the log's
// order and the text search.
#include <array>
#include <charconv>
#include <utility>

#include "app/logbook/view_handlers.h"
#include "app/logbook/qso_hooks.h"
#include "model/sort_orders.h"
#include "model/text.h"
#include "util/json_writer.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

void WriteJSON(util::JSONWriter& w, const PageResult& p) {
  w.BeginObject();
  w.Key("rows");
  w.BeginArray();
  for (const auto& r : p.rows) WriteJSON(w, r);
  w.EndArray();
  w.Field("total", p.total);
  w.Field("offset", p.offset);
  w.Field("limit", p.limit);
  w.EndObject();
}

// The optional keys are left out when they say nothing: atEnd and atBeginning appear only when
// true. SearchQSOs counts matchIndex from 1, so 0 can stand for no match and is left out too.
nlohmann::ordered_json ToJSON(const SearchResult& s) {
  ojson out{{"found", s.found}, {"index", s.index}};
  if (s.atEnd) out["atEnd"] = true;
  if (s.atBeginning) out["atBeginning"] = true;
  out["totalMatches"] = s.totalMatches;
  if (s.matchIndex != 0) out["matchIndex"] = s.matchIndex;
  return out;
}

// The comparison is exact, case included, and an unknown name falls back to the date order instead
// of failing: "contestId" gives "event", while "timeon" gives "date".
std::string_view sortFieldForAPIName(std::string_view name) {
  // Every sort name stands for the order of the same name, except "contestId",
  // which the table shows as the club event column.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kNames{{
      {"id", "id"},           {"date", "date"},       {"timeOn", "timeOn"},       {"timeOff", "timeOff"},
      {"call", "call"},       {"name", "name"},       {"freq", "freq"},           {"band", "band"},
      {"mode", "mode"},       {"rstTx", "rstTx"},     {"rstRx", "rstRx"},         {"velt", "velt"},
      {"city", "city"},       {"state", "state"},     {"country", "country"},     {"spc", "spc"},
      {"dxcc", "dxcc"},       {"qsl", "qsl"},         {"grid", "grid"},           {"txPwr", "txPwr"},
      {"rxPwr", "rxPwr"},     {"key", "key"},         {"modified", "modified"},   {"comment", "comment"},
      {"contestId", "event"}, {"event", "event"},     {"operator", "operator"},   {"stationCall", "stationCall"},
  }};
  for (const auto& [api, order] : kNames)
    if (api == name) return order;
  return "date";
}

// index is a position in the log's current order, counted from 0, and one outside the log answers
// nullopt. The row is built with the position plus one, while masterIndex keeps the position
// itself: index 0 passes 1 and leaves masterIndex 0.
std::optional<QSOData> GetQSOByIndex(const LogBook& book, int index) {
  return book.Read([index](const OpenLogView& v) -> std::optional<QSOData> {
    const auto& qsos = v.rows();
    if (index < 0 || index >= static_cast<int>(qsos.size())) return std::nullopt;
    QSOData row = qsoToQSOData(qsos[static_cast<size_t>(index)], index + 1);
    row.masterIndex = index;
    return row;
  });
}

std::optional<QSOData> GetQSOByRowID(const LogBook& book, int hint, std::uint32_t rowId) {
  if (rowId == 0) return std::nullopt;
  return book.Read([hint, rowId](const OpenLogView& v) -> std::optional<QSOData> {
    // hint is only where the caller last saw the row. A negative one becomes npos, since the bare
    // cast would turn it into a huge position. The answer is built from the place found, so its
    // masterIndex may differ from hint.
    auto at = model::FindRow(v.rows(), rowId, hint >= 0 ? static_cast<std::size_t>(hint) : model::QSORange::npos);
    if (!at) return std::nullopt;
    QSOData row = qsoToQSOData(v.rows()[*at], static_cast<int>(*at) + 1);
    row.masterIndex = static_cast<int>(*at);
    return row;
  });
}

// The ids of the rows from one named row to the other, both included, in the log's order. Two
// zeros ask for the whole log.
std::optional<std::vector<std::uint32_t>> RowIDsBetween(const LogBook& book, std::uint32_t from, std::uint32_t to) {
  return book.Read([from, to](const OpenLogView& v) -> std::optional<std::vector<std::uint32_t>> {
    const auto& qsos = v.rows();
    const std::size_t n = qsos.size();
    std::size_t first = 0, last = n;  // [first, last)
    if (from != 0 || to != 0) {
      const std::uint32_t ends[] = {from, to};
      const auto at = model::FindRows(qsos, ends);
      // An id named twice has to come back as one position, two different ids as two; any other
      // count means an end was not found, and the range is refused rather than guessed. The lines
      // below rely on the positions being in ascending order: ends at 4 and 7 give first 4 and
      // last 8, so four ids.
      if (at.size() != (from == to ? 1u : 2u)) return std::nullopt;
      first = at.front();
      last = at.back() + 1;
    }
    std::vector<std::uint32_t> ids;
    ids.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) ids.push_back(qsos[i].Row.value);
    return ids;
  });
}

PageResult GetQSOPage(const LogBook& book, int start, int count) {
  PageResult page;
  page.offset = start;
  page.limit = count;
  book.Read([&](const OpenLogView& v) {
    const auto& qsos = v.rows();
    const int n = static_cast<int>(qsos.size());
    // Set before the range check, so a request past the end still learns the log's size along with
    // its empty page.
    page.total = n;
    if (start < 0 || start >= n || count <= 0) return;
    // Comparing count with the rows left keeps start + count from overflowing on a huge count.
    // With 100 rows, start 90 and count 50, 50 exceeds 10, so the page ends at 100.
    const int end = count > n - start ? n : start + count;
    page.rows.reserve(static_cast<size_t>(end - start));
    for (int i = start; i < end; ++i) {
      QSOData row = qsoToQSOData(qsos[static_cast<size_t>(i)], i + 1);
      row.masterIndex = i;
      page.rows.push_back(std::move(row));
    }
  });
  return page;
}

void SortQSOsBy(LogBook& book, const std::string& field, int order) {
  // The order is not a change to save, and no record of the journal's: nothing to keep.
  (void)book.Edit([&](LogEdit& e) { e.Sort(field, order); }, EditOptions{.save = EditOptions::Save::kNone});
}

namespace {

enum class SearchField { None, Call, Name, Mode, VELT, QTH, State, SPC, Country, DXCC, Comment };

SearchField searchFieldFor(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, SearchField>, 10> kFields{{
      {"call", SearchField::Call},
      {"name", SearchField::Name},
      {"mode", SearchField::Mode},
      {"velt", SearchField::VELT},
      {"qth", SearchField::QTH},
      {"state", SearchField::State},
      {"spc", SearchField::SPC},
      {"country", SearchField::Country},
      {"dxcc", SearchField::DXCC},
      {"comment", SearchField::Comment},
  }};
  for (const auto& [n, f] : kFields)
    if (n == name) return f;
  // An unknown name is no error: fieldText gives empty text for None, and matchesText refuses
  // empty text, so such a field matches no row.
  return SearchField::None;
}

// The text of a field; buf holds the DXCC number written out.
std::string_view fieldText(const model::QSO& q, SearchField f, std::array<char, 16>& buf) {
  switch (f) {
    case SearchField::Call: return q.Call;
    case SearchField::Name: return q.Name;
    case SearchField::Mode: return q.Mode;
    case SearchField::VELT: return q.VELT;
    case SearchField::QTH: return q.QTH;
    case SearchField::State: return q.State;
    case SearchField::SPC: return q.SPC;
    case SearchField::Country: return q.Country;
    case SearchField::Comment: return q.Comment;
    case SearchField::DXCC: {
      // to_chars writes no terminating zero, so the view's length comes from the end pointer: 291
      // gives a view of three characters. The view points into buf and holds only until the next
      // DXCC number is written there.
      auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), q.DXCC);
      return ec == std::errc{} ? std::string_view(buf.data(), static_cast<size_t>(p - buf.data())) : std::string_view{};
    }
    case SearchField::None: break;
  }
  return {};
}

// Whether the (already folded) needle matches the text: equal with whole,
// else contained anywhere as bytes.
bool matchesText(std::string_view text, std::string_view needle, bool whole, bool fold) {
  // An empty field never matches, not even an empty needle, which would otherwise be found in it.
  if (text.empty()) return false;
  if (!fold) return whole ? text == needle : text.find(needle) != std::string_view::npos;
  if (model::IsAscii(text)) {
    // Folding ASCII letters keeps every byte in place, so compare byte by byte.
    auto eq = [](char a, char b) { return model::AsciiLower(a) == b; };
    // The sizes are compared first because std::equal reads as many bytes from the needle as the
    // text has.
    if (whole) return text.size() == needle.size() && std::equal(text.begin(), text.end(), needle.begin(), eq);
    if (needle.size() > text.size()) return false;
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), eq) != text.end();
  }
  // Beyond ASCII, folding may change the number of bytes, so the text is folded into a copy before
  // comparing.
  const std::string lower = model::ToLower(text);
  return whole ? lower == needle : lower.find(needle) != std::string::npos;
}

}  // namespace

SearchResult SearchQSOs(const LogBook& book, const SearchRequest& req) {
  std::optional<SprintParticipation> sprint;
  // Asked before Read, whose function must stay quick and not take locks that come before the log
  // book's. While sprint is empty, the filter below lets every row through.
  if (req.sprintOnly) sprint = book.deps().sprints().activeSprintInfo();

  std::vector<SearchField> fields;
  fields.reserve(req.fields.size());
  for (const auto& f : req.fields) fields.push_back(searchFieldFor(f));
  const bool fold = !req.caseSensitive;
  const std::string needle = fold ? model::ToLower(req.text) : req.text;

  std::vector<int> matches;
  int candidates = 0;
  book.Read([&](const OpenLogView& v) {
    std::array<char, 16> buf{};
    for (const auto& q : v.rows()) {
      if (sprint && !qsoInActiveSprint(q, sprint)) continue;
      for (SearchField f : fields) {
        if (matchesText(fieldText(q, f, buf), needle, req.matchWhole, fold)) {
          // A match is kept as its position among the candidates, not in the log: if a sprint
          // search lets rows 3, 8 and 9 through, a match in row 8 is stored as 1. The break counts
          // a row once however many fields match, which keeps the list strictly ascending for the
          // binary searches below.
          matches.push_back(candidates);
          break;
        }
      }
      ++candidates;
    }
  });

  SearchResult res;
  if (candidates == 0) return res;
  int start = req.startRow;
  // Needs at least one candidate, hence the return above. With 5 candidates, a start of 9 becomes
  // 4.
  if (start > candidates - 1) start = candidates - 1;
  if (start < 0) start = 0;
  res.totalMatches = static_cast<int>(matches.size());

  if (req.direction == "previous") {
    // Finds the last match at or before start, the start row included. With matches 2, 5, 9 and
    // start 5, upper_bound stops at 9 and one step back gives index 5, matchIndex 2.
    auto it = std::upper_bound(matches.begin(), matches.end(), start);
    if (it == matches.begin()) {
      res.atBeginning = true;
      return res;
    }
    --it;
    res.found = true;
    res.index = *it;
    res.matchIndex = static_cast<int>(it - matches.begin()) + 1;
    return res;
  }
  // Any direction other than "previous" searches forward, again with the start row included, so a
  // caller stepping on must pass the row after the last hit. With matches 2, 5, 9, start 6 gives
  // index 9, matchIndex 3. The search does not wrap: past the last match only atEnd and the total
  // are set.
  auto it = std::lower_bound(matches.begin(), matches.end(), start);
  if (it == matches.end()) {
    res.atEnd = true;
    return res;
  }
  res.found = true;
  res.index = *it;
  res.matchIndex = static_cast<int>(it - matches.begin()) + 1;
  return res;
}

}  // namespace velt::app
