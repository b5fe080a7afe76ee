// What a read with notes derived and what it had to ignore, and the plain-text report made from
// it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velt::adif {

using ImportNoteCategory = std::string;
inline const ImportNoteCategory kCategoryIgnored = "Ignored";

struct ImportNote {
  int RecordIndex = 0;  // line number in the file
  ImportNoteCategory Category;
  std::string RawData;     // the ignored text, trimmed
  std::string FieldGuess;  // guessed ADIF field name, empty without a guess
};

struct ImportSummary {
  std::string FileName;
  int TotalRecords = 0;
  int LoadedRecords = 0;
  int SkippedRecords = 0;
  int OrphanedFields = 0;
  std::vector<ImportNote> Notes;
  int VELTFromSIG = 0;
  int VELTFromComment = 0;
  int VELTFromAward = 0;
  int SPCComputed = 0;

  // The report, or the empty text when there are no notes.
  std::string GenerateNotesFileContent() const;
  bool HasNotes() const { return !Notes.empty(); }
};

// A piece of text that stood between tags and looks like a tag that lost its opening "<".
struct orphanedDataInfo {
  std::string Raw;
  std::string Guess;
  size_t Position = 0;  // byte offset in the record text where the ignored text began
};

struct OrphanFinding {
  std::string Raw;
  std::string Guess;
};

// Trims the piece; it is found when the whole of it is one line of the form name:digits>rest.
std::optional<OrphanFinding> detectOrphanedData(std::string_view text);

// The ADIF field a broken tag's remaining name most likely was, or the empty text.
std::string guessField(std::string_view name);

// A count for the report's summary column: right-aligned in 5 characters below 1000, else with
// thousands separators in 9 characters.
std::string formatWithCommasPadded(long long count);

}  // namespace velt::adif
