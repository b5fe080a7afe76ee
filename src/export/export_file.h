// Choosing an export's format and file name from a request, and writing the file: the pure part
// of the export routes. The application copies or views the open log
// under its read lock and calls these outside it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "adif/sink.h"
#include "export/formats.h"
#include "model/qso.h"

namespace velt::exports {

enum class Format { ADIF, CSV, Pipe, Delimited };

struct ExportPlan {
  Format format = Format::ADIF;
  Delimiter delimiter;         // for Delimited: "comma", "semicolon" or "pipe"
  std::string_view extension;  // ".adi", ".csv" or ".txt"
};

// "csv", "pipe" and "delimited" name the text formats; every other name (empty or "adif"
// included) is ADIF. A delimited export uses delimiterName, or the setting csvDelimiter when that
// is empty; a name other than "semicolon" or "pipe" becomes "comma" (and the file ".csv").
ExportPlan PlanExport(std::string_view format, std::string_view delimiterName,
                      std::string_view csvDelimiterSetting);

// The suggested name: the last element of the log's path without its extension (from the last
// dot on), or "log" for a log without a path; then the suffix and the extension.
// ("/home/op/2024.log.adi", "", ".csv") -> "2024.log.csv"; ("", "_selected", ".csv") ->
// "log_selected.csv".
std::string SuggestedFileName(std::string_view logPath, std::string_view suffix,
                              std::string_view extension);

// The name of selected rows saved as ADIF: "<name>_selected.adi", or "selected_qsos.adi" for a
// log without a path.
std::string SelectedADIFFileName(std::string_view logPath);

// The name an export request suggests, as its reply's "filename": the whole log in the format
// (and delimiter) asked, or, when selected, the chosen rows (ADIF by SelectedADIFFileName, the
// other formats with "_selected" and the setting's delimiter).
std::string ExportFileName(std::string_view logPath, std::string_view format, std::string_view delimiterName,
                           std::string_view csvDelimiterSetting, bool selected);

// Writes the QSOs in the planned format: the text formats in chronological order, ADIF in the
// order given, through the ADIF writer with its header and no log-wide lines. The failure text is
// the one the export routes answer: "Failed to generate CSV: <writer's message>" and so on.
std::expected<void, std::string> WriteExport(adif::Sink& sink, const ExportPlan& plan,
                                             model::QSORange qsos);

// WriteExport into memory: the whole file as one text, as the export routes answer it. The
// buffer is sized from the QSO count and grows in large steps on huge pages, so a file of
// hundreds of thousands of QSOs is not slowed down by a page fault every 4 KiB.
std::expected<std::string, std::string> ExportText(const ExportPlan& plan, model::QSORange qsos);

}  // namespace velt::exports
