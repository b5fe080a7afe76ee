// The three delimited-text exports of a log: CSV, the pipe-separated format with Log_ column
// names, and the delimited format over a comma, a semicolon or a pipe. Each writes a header line
// and one line per QSO in chronological order, every line ending in one line feed, no byte-order
// mark. The writers stream: each row goes to the sink as soon as it is formatted, and the QSOs
// are never copied.
//
// The namespace is "exports" because "export" is a C++ keyword.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adif/error.h"
#include "adif/sink.h"
#include "model/qso.h"

namespace velt::exports {

// A delimiter name: "comma", "semicolon" or "pipe".
using Delimiter = std::string;

// The character a delimiter name stands for; "," for a name outside the table.
char DelimiterChar(std::string_view name);

// CSV: 23 columns, every cell quoted, dates as MM/DD/YYYY, rows numbered from 1.
// Failures: "error writing CSV header: <cause>", "error writing CSV row <n>: <cause>".
std::expected<void, adif::Error> WriteCSV(adif::Sink& sink, model::QSORange qsos);

// Pipe-separated: 25 Log_ columns, nothing quoted. A "|" or a line break inside a value would
// split the row, so each becomes one blank in this format.
// Failures: "error writing pipe header: <cause>", "error writing pipe row: <cause>".
std::expected<void, adif::Error> WritePipe(adif::Sink& sink, model::QSORange qsos);

// Delimited: 27 columns over the named delimiter; a cell is quoted when it holds the delimiter,
// a double quote or a line break, and the member number and comment whenever they hold anything.
// Failures: "error writing header: <cause>", "error writing row: <cause>".
std::expected<void, adif::Error> WriteDelimited(adif::Sink& sink, model::QSORange qsos,
                                                std::string_view delimiter);

// Positions of qsos in export order: by date (unset first), then time on in whole seconds (unset
// as 0), then OriginalIndex (so a QSO added since the log was read, -1, comes before the loaded
// ones of the same second); a stable sort.
std::vector<size_t> chronologicalOrder(model::QSORange qsos);

// A copy of qsos in export order; the list passed in stays as it was.
std::vector<model::QSO> sortChronologically(model::QSORange qsos);

// A member number split into its number part (the leading digits and blanks) and the rest, both
// trimmed: "1234Tx8" -> ("1234", "Tx8"), "T1234" -> ("", "T1234").
std::pair<std::string, std::string> parseVELTParts(std::string_view velt);

}  // namespace velt::exports
