// The ADIF 3.1.6 writer: the program's header, the log-wide pseudo-header lines and one record
// per QSO with its fields sorted by name.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "adif/error.h"
#include "adif/record.h"
#include "adif/sink.h"
#include "model/qso.h"

namespace velt::adif {

// Writes the whole log: header, pseudo-header lines, an empty line, then one record per QSO in
// list order. The first failed write ends the call; what was written before stays written.
std::expected<void, Error> WriteADIF(Sink& sink, const model::LogFile& log);
// The same with qsos in place of log.QSOs (which is not read), so a part of a log or a view of
// it is written without copying the QSOs into a log of their own.
std::expected<void, Error> WriteADIF(Sink& sink, const model::LogFile& log,
                                     model::QSORange qsos);
// The same, each record carrying one more field before its "<EOR>": the text field(q) gives
// (a whole tag and value), or none when it gives the empty text.
std::expected<void, Error> WriteADIF(Sink& sink, const model::LogFile& log, model::QSORange qsos,
                                     const std::function<std::string(const model::QSO&)>& field);

// The application name of the header's first line (default "VeltLogger") and the version text of
// PROGRAMVERSION (default "0.0.0"). Set once at start-up, before any log is written.
void SetAppName(std::string_view name);
void SetVersion(std::string_view text);

}  // namespace velt::adif
