#include "app/logbook/skipped_handlers.h"

#include "app/web/request_io.h"

namespace velt::app {

Handler handleGetSkippedQSOs(LogBook& book) {
  return [&book](Response& w, Request&) { jsonResponse(w, book.GetSkippedQSOs()); };
}

}  // namespace velt::app
