// The log as the main window's table sees it: single rows, pages, the log's
// order and the text search, with their five routes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/logbook/log_book.h"
#include "app/web/http.h"
#include "app/logbook/qso_rows.h"

namespace velt::app {

inline constexpr int kDefaultPageLimit = 200;
inline constexpr int kMaxPageLimit = 1000;

struct PageResult {
  std::vector<QSOData> rows;
  int total = 0;
  int offset = 0;
  int limit = 0;
};
void WriteJSON(util::JSONWriter& w, const PageResult& p);

struct SearchRequest {
  std::string text;
  std::vector<std::string> fields;
  std::string direction;
  int startRow = 0;
  bool matchWhole = false;
  bool caseSensitive = false;
  bool sprintOnly = false;
};

struct SearchResult {
  bool found = false;
  int index = 0;
  bool atEnd = false;        // left out when false
  bool atBeginning = false;  // left out when false
  int totalMatches = 0;
  int matchIndex = 0;        // left out when 0
};
nlohmann::ordered_json ToJSON(const SearchResult& s);

// The row at that position of the open log (rowNum index + 1), when there is one.
std::optional<QSOData> GetQSOByIndex(const LogBook& book, int index);
// The row with that row id wherever it stands now (looked for first at hint), when it is still in
// the open log; masterIndex is its position.
std::optional<QSOData> GetQSOByRowID(const LogBook& book, int hint, std::uint32_t rowId);
// The ids of the rows from the row `from` to the row `to` (either may come first) in the log's
// current order, both ends included; with both 0, every row's id. None when an end is not in the
// open log (deleted, or the log replaced).
std::optional<std::vector<std::uint32_t>> RowIDsBetween(const LogBook& book, std::uint32_t from, std::uint32_t to);
// The rows from start, at most count of them, with the log's QSO count.
PageResult GetQSOPage(const LogBook& book, int start, int count);
// Makes the named sort order and direction the log's order and re-sorts it;
// the change tracker follows the rows. Nothing is broadcast.
void SortQSOsBy(LogBook& book, const std::string& field, int order);
SearchResult SearchQSOs(const LogBook& book, const SearchRequest& req);

// The sort order a window's sort name stands for; "date" for a name not in the table.
std::string_view sortFieldForAPIName(std::string_view name);

Handler handleGetQSOs(LogBook& book);
Handler handleGetQSOPage(LogBook& book);
Handler handleGetQSO(LogBook& book);
Handler handleGetRowIDs(LogBook& book);
Handler handleSortQSOs(LogBook& book);
Handler handleSearchQSOs(LogBook& book);

}  // namespace velt::app
