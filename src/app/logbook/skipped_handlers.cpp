#include "app/logbook/skipped_handlers.h"

#include "app/web/shell_files.h"
#include "app/web/request_io.h"

namespace velt::app {

Handler handleGetSkippedQSOs(LogBook& book) {
  return [&book](Response& w, Request&) { jsonResponse(w, book.GetSkippedQSOs()); };
}

Handler handleDownloadSkippedQSOs(LogBook& book) {
  return makeDownloadFileHandler([&book] { return book.GetSkippedQSOsFileContent(); }, "AP_Skipped_Log_Entries.txt");
}

Handler handleOpenSkippedQSOs(LogBook& book) {
  return makeOpenFileHandler([&book] { return book.GetSkippedQSOsFilePath(); });
}

}  // namespace velt::app
