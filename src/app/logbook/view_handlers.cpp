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
    std::optional<QSOData> row;
    if (*index >= 0 && *index <= std::numeric_limits<int>::max()) row = GetQSOByIndex(book, static_cast<int>(*index));
    if (!row) return httpError(w, "QSO not found", 404);
    jsonResponse(w, ToJSON(*row));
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
