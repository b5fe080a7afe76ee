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
    auto in = decodeJSON<UpdateQSOInput>(w, r);
    if (!in) return;
    in->Index = *index;
    jsonResponse(w, ToJSON(book.UpdateQSO(*in)));
  };
}

Handler handleDeleteQSO(LogBook& book) {
  return [&book](Response& w, Request& r) {
    auto index = PathIndex(w, r);
    if (!index) return;
    jsonResponse(w, ToJSON(book.DeleteQSO(*index)));
  };
}

Handler handleRevertQSO(LogBook& book) {
  return [&book](Response& w, Request& r) {
    auto index = PathIndex(w, r);
    if (!index) return;
    jsonResponse(w, ToJSON(book.RevertQSO(*index)));
  };
}

}  // namespace velt::app
