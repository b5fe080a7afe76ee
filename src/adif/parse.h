// Reading ADIF text that is already in memory. Nothing in the content is an error; text that
// cannot be understood is skipped and, with notes, reported.
#pragma once

#include <functional>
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
  // The last QSO comes from text after the last "<EOR>": a record that lost its end tag.
  bool LastUnterminated = false;
};
ParseOutcome parseReaderInternal(std::string_view text, bool withNotes);

// Reads up to room more bytes of a text into dst: the count, 0 at its end. A reader that fails
// returns 0 and keeps its error: the outcome is then to be thrown away.
using ReadMore = std::function<size_t(char* dst, size_t room)>;
// The same over a text read piece by piece: only a window from the current record on is held,
// firstRead bytes at first (more for a longer record). sizeHint is the text's length when known
// (0 otherwise), for sizing the log.
ParseOutcome parseReaderInternal(const ReadMore& read, bool withNotes, size_t firstRead, size_t sizeHint);

// The club event code a contest id names ("velt-zav", "ZAV", "VELT ZAV" -> "VELT-ZAV"), or the
// empty text.
std::string CanonicalVeltEvent(std::string_view text);

}  // namespace velt::adif
