// Reading ADIF text that is already in memory. Nothing in the content is an error; text that
// cannot be understood is skipped and, with notes, reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adif/import_notes.h"
#include "model/qso.h"

namespace velt::adif {

struct LogWithNotes {
  model::LogFile Log;
  ImportSummary Summary;
};

model::LogFile ParseReader(std::string_view text);
LogWithNotes ParseReaderWithNotes(std::string_view text, std::string_view fileName);

struct ParseOutcome {
  model::LogFile Log;
  std::optional<ImportSummary> Summary;  // only with notes
};
ParseOutcome parseReaderInternal(std::string_view text, bool withNotes);

// The club event code a contest id names ("velt-zav", "ZAV", "VELT ZAV" -> "VELT-ZAV"), or the
// empty text.
std::string CanonicalVeltEvent(std::string_view text);

}  // namespace velt::adif
