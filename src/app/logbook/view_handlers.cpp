#include "app/logbook/view_handlers.h"

#include <limits>

#include "app/web/request_io.h"
#include "model/sort_orders.h"

namespace velt::app {

using ojson = nlohmann::ordered_json;

namespace {

struct SortRequest {
  std::string field;
  std::string order;
};
void from_json(const nlohmann::json& j, SortRequest& s) {
  RequireObject(j, "sortRequest");
  ReadKey(j, "field", s.field);
  ReadKey(j, "order", s.order);
}

}  // namespace

void from_json(const nlohmann::json& j, SearchRequest& s) {
  RequireObject(j, "SearchRequest");
  ReadKey(j, "text", s.text);
  ReadKey(j, "fields", s.fields);
  ReadKey(j, "direction", s.direction);
  ReadKey(j, "startRow", s.startRow);
  ReadKey(j, "matchWhole", s.matchWhole);
  ReadKey(j, "caseSensitive", s.caseSensitive);
  ReadKey(j, "sprintOnly", s.sprintOnly);
}

Handler handleGetQSOs(LogBook& book) {
  return [&book](Response& w, Request&) {
    const GetQSOsResult r = book.GetCurrentQSOs();
    jsonResponse(w, ojson{{"success", r.success}, {"qsoCount", r.qsoCount}});
  };
}

Handler handleGetQSOPage(LogBook& book) {
  return [&book](Response& w, Request& r) {
    int offset = 0;
    int limit = kDefaultPageLimit;
    if (!decodeQuery(w, r, {{"offset", &offset}, {"limit", &limit}})) return;
    if (limit < 1) limit = kDefaultPageLimit;
    if (limit > kMaxPageLimit) limit = kMaxPageLimit;
    const PageResult page = GetQSOPage(book, offset, limit);
    jsonResponse(w, [&page](util::JSONWriter& out) { WriteJSON(out, page); });
  };
}

Handler handleGetQSO(LogBook& book) {
  return [&book](Response& w, Request& r) {
    auto index = urlParamInt(w, r, "index");
    if (!index) return;
    // With "rowId" the row is the one the window chose, wherever it stands now; the position is
    // only where it is looked for first.
    std::int64_t rowId = 0;
    if (!decodeQuery(w, r, {{"rowId", &rowId}})) return;
    if (rowId < 0 || rowId > std::numeric_limits<std::uint32_t>::max())
      return httpError(w, "Invalid query parameters: rowId out of range", 400);
    const int hint = *index >= 0 && *index <= std::numeric_limits<int>::max() ? static_cast<int>(*index) : -1;
    std::optional<QSOData> row;
    if (rowId != 0) {
      row = GetQSOByRowID(book, hint, static_cast<std::uint32_t>(rowId));
      if (!row) return httpError(w, kRowMoved, 404);
    } else if (hint >= 0) {
      row = GetQSOByIndex(book, hint);
    }
    if (!row) return httpError(w, "QSO not found", 404);
    jsonResponse(w, ToJSON(*row));
  };
}

Handler handleGetRowIDs(LogBook& book) {
  return [&book](Response& w, Request& r) {
    std::int64_t from = 0, to = 0;
    if (!decodeQuery(w, r, {{"from", &from}, {"to", &to}})) return;
    constexpr std::int64_t kMaxID = std::numeric_limits<std::uint32_t>::max();
    if (from < 0 || from > kMaxID || to < 0 || to > kMaxID)
      return httpError(w, "Invalid query parameters: row id out of range", 400);
    if ((from == 0) != (to == 0)) return httpError(w, "Invalid query parameters: from and to go together", 400);
    auto ids = RowIDsBetween(book, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
    if (!ids) return jsonResponse(w, ojson{{"success", false}, {"message", kRowMoved}});
    jsonResponse(w, [&ids](util::JSONWriter& out) {
      out.BeginObject();
      out.Key("success");
      out.Bool(true);
      out.Key("ids");
      out.BeginArray();
      for (std::uint32_t id : *ids) out.Int(id);
      out.EndArray();
      out.EndObject();
    });
  };
}

Handler handleSortQSOs(LogBook& book) {
  return [&book](Response& w, Request& r) {
    auto req = decodeJSON<SortRequest>(w, r);
    if (!req) return;
    const int order = req->order == "desc" ? model::kSortDescending : model::kSortAscending;
    SortQSOsBy(book, std::string(sortFieldForAPIName(req->field)), order);
    jsonResponse(w, ojson{{"success", true}});
  };
}

Handler handleSearchQSOs(LogBook& book) {
  return [&book](Response& w, Request& r) {
    auto req = decodeJSON<SearchRequest>(w, r);
    if (!req) return;
    jsonResponse(w, ToJSON(SearchQSOs(book, *req)));
  };
}

}  // namespace velt::app
