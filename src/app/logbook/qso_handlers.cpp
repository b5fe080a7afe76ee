#include "app/logbook/qso_handlers.h"

#include "app/log.h"
#include "app/web/request_io.h"

namespace velt::app {

namespace {

std::optional<int> PathIndex(Response& w, const Request& r) {
  auto v = urlParamInt(w, r, "index");
  if (!v) return std::nullopt;
  if (*v < INT32_MIN || *v > INT32_MAX) return -1;  // out of range either way
  return static_cast<int>(*v);
}

// The id of the row the window shows (query "rowId", from its QSOData); 0 when the request
// names the row by position alone.
std::optional<std::uint32_t> QueryRowID(Response& w, const Request& r) {
  std::int64_t id = 0;
  if (!decodeQuery(w, r, {{"rowId", &id}})) return std::nullopt;
  if (id < 0 || id > UINT32_MAX) {
    httpError(w, "Invalid query parameters: rowId out of range", 400);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(id);
}

}  // namespace

// The operations publish what they changed; the broadcast, the statistics,
// the immediate save and the spot refresh follow from that (App::WireLogChanges).

Handler handleAddQSO(LogBook& book, LastUsed& lastUsed) {
  return [&book, &lastUsed](Response& w, Request& r) {
    auto in = decodeJSON<AddQSOInput>(w, r);
    if (!in) return;
    const std::string freq = in->Freq, band = in->Band;
    AddQSOResult res = book.AddQSO(*in);
    if (res.success) lastUsed.Set(freq, band);
    jsonResponse(w, ToJSON(res));
  };
}

Handler handleUpdateQSO(LogBook& book) {
  return [&book](Response& w, Request& r) {
    auto index = PathIndex(w, r);
    if (!index) return;
    auto rowId = QueryRowID(w, r);
    if (!rowId) return;
    auto in = decodeJSON<UpdateQSOInput>(w, r);
    if (!in) return;
    in->Index = *index;
    in->RowID = *rowId;
    jsonResponse(w, ToJSON(book.UpdateQSO(*in)));
  };
}

Handler handleDeleteQSO(LogBook& book) {
  return [&book](Response& w, Request& r) {
    auto index = PathIndex(w, r);
    if (!index) return;
    auto rowId = QueryRowID(w, r);
    if (!rowId) return;
    jsonResponse(w, ToJSON(book.DeleteQSO(*index, *rowId)));
  };
}

Handler handleRevertQSO(LogBook& book) {
  return [&book](Response& w, Request& r) {
    auto index = PathIndex(w, r);
    if (!index) return;
    auto rowId = QueryRowID(w, r);
    if (!rowId) return;
    jsonResponse(w, ToJSON(book.RevertQSO(*index, *rowId)));
  };
}

}  // namespace velt::app
