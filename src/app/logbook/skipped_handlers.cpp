#include "app/logbook/skipped_handlers.h"

#include "app/web/request_io.h"

namespace velt::app {

Handler handleGetSkippedQSOs(App& app) {
  return [&app](Response& w, Request&) { jsonResponse(w, app.GetSkippedQSOs()); };
}

}  // namespace velt::app
