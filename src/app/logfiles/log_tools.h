// Merging another ADIF file into the open log, and exporting the open log or
// chosen rows of it as ADIF, CSV, pipe-separated or delimited text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

// ---- merging ----
struct MergeADIFResult {
  bool success = false;
  std::string message;
  int addedCount = 0;
  int skippedCount = 0;
  int totalProcessed = 0;
  int qsoCount = 0;
  int importNoteCount = 0;
  std::string importNotesFile;
  int nonQualifyingCount = 0;
  std::string skippedQSOsFile;
  std::uint64_t logGen = 0;
};
nlohmann::ordered_json ToJSON(const MergeADIFResult& r);

// Adds the QSOs of an ADIF text that the open log lacks (by date, time on,
// call and band), re-sorts the log in its current order and rebuilds the
// change tracker. A text that cannot be read, or holds no QSO, changes nothing.
MergeADIFResult MergeADIFFile(App& app, std::string_view text);

// ---- exports ----
struct ExportResult {
  bool success = false;
  std::string message;
  std::string content;
  std::string filename;
};
nlohmann::ordered_json ToJSON(ExportResult r);

// The whole open log in the named format ("csv", "pipe", "delimited", else ADIF).
ExportResult ExportAllQSOs(App& app, std::string_view format, std::string_view delimiter);
// Rows of the open log by position, as ADIF.
ExportResult ExportSelectedQSOs(App& app, std::span<const std::int64_t> indices);
// Rows of the open log by position, in the named format.
ExportResult ExportSelectedQSOsWithFormat(App& app, std::span<const std::int64_t> indices, std::string_view format);

// ---- handlers ----
Handler handleMergeFile(App& app);
Handler handleMergeFilePath(App& app);
Handler handleExport(App& app);
Handler handleExportSelected(App& app);

}  // namespace velt::app
