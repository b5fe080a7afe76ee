// The skipped-QSO report routes.
#pragma once

#include "app/logbook/log_book.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetSkippedQSOs(LogBook& book);
Handler handleDownloadSkippedQSOs(LogBook& book);
Handler handleOpenSkippedQSOs(LogBook& book);

}  // namespace velt::app
