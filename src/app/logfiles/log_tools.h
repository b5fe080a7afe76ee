// Merging another ADIF file into the open log, and exporting the open log or
// chosen rows of it as ADIF, CSV, pipe-separated or delimited text: the
// replies and the handlers (the operations are the LogFiles component's).
#pragma once

#include <nlohmann/json.hpp>

#include "app/logfiles/file_results.h"
#include "app/logfiles/log_files_component.h"
#include "app/web/http.h"

namespace velt::app {

class Stats;

// ---- merging (LogFiles::MergeADIFFile) ----
nlohmann::ordered_json ToJSON(const MergeADIFResult& r);

// ---- exports (LogFiles::ExportAllQSOs, ExportSelectedQSOs, ExportSelectedQSOsWithFormat) ----
nlohmann::ordered_json ToJSON(ExportResult r);

// ---- handlers ----
Handler handleMergeFile(LogFiles& files, Stats& stats);
Handler handleMergeFilePath(LogFiles& files, Stats& stats);
Handler handleExport(LogFiles& files);
Handler handleExportSelected(LogFiles& files);

}  // namespace velt::app
