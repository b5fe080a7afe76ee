// The ADIF reader: the program's own files and those of other loggers, read leniently.
#pragma once

#include <expected>
#include <istream>
#include <string_view>

#include "adif/error.h"
#include "adif/parse.h"

namespace velt::adif {

// Reads the whole stream, then parses it as ParseReader(text) does. The only error is a stream
// that cannot be read: "error reading file: <cause>".
std::expected<model::LogFile, Error> ParseReader(std::istream& stream);
std::expected<LogWithNotes, Error> ParseReaderWithNotes(std::istream& stream,
                                                        std::string_view fileName);

}  // namespace velt::adif
