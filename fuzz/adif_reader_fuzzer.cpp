// libFuzzer target for the ADIF reader. Besides running the reader on any bytes it checks that
// - the one-pass reader gives the same log and notes as the plain two-pass reader kept beside
//   this target, over text in memory and over a stream read through a window of a few bytes, so
//   that every record crosses window edges;
// - what the reader produced survives the writer: writing the log, reading that back and writing
//   again gives the same records, and no QSO is lost or gained on the way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "adif/parse.h"
#include "adif/record.h"
#include "reference_reader.h"

namespace {

std::string Records(const velt::model::LogFile& log) {
  std::string out = "<EOH>\r\n\r\n";
  for (const auto& q : log.QSOs) velt::adif::AppendQSORecord(out, q);
  return out;
}

bool SameLog(const velt::model::LogFile& a, const velt::model::LogFile& b) {
  return a.QSOs == b.QSOs && a.SprintAddlBonusPoints == b.SprintAddlBonusPoints &&
         a.SprintBonusStation == b.SprintBonusStation && a.StationCallsign == b.StationCallsign &&
         a.OperatorCall == b.OperatorCall && a.TeamLog == b.TeamLog;
}

bool SameSummary(const velt::adif::ImportSummary& a, const velt::adif::ImportSummary& b) {
  if (a.Notes.size() != b.Notes.size()) return false;
  for (size_t i = 0; i < a.Notes.size(); ++i)
    if (a.Notes[i].RecordIndex != b.Notes[i].RecordIndex || a.Notes[i].RawData != b.Notes[i].RawData ||
        a.Notes[i].FieldGuess != b.Notes[i].FieldGuess || a.Notes[i].Category != b.Notes[i].Category)
      return false;
  return a.TotalRecords == b.TotalRecords && a.LoadedRecords == b.LoadedRecords &&
         a.SkippedRecords == b.SkippedRecords && a.OrphanedFields == b.OrphanedFields &&
         a.VELTFromSIG == b.VELTFromSIG && a.VELTFromComment == b.VELTFromComment &&
         a.VELTFromAward == b.VELTFromAward && a.SPCComputed == b.SPCComputed;
}

// The text handed out in pieces of at most piece bytes.
velt::adif::ParseOutcome ReadInPieces(std::string_view text, bool withNotes, size_t piece) {
  size_t at = 0;
  const velt::adif::ReadMore read = [&](char* dst, size_t room) -> size_t {
    const size_t n = std::min({room, piece, text.size() - at});
    std::memcpy(dst, text.data() + at, n);
    at += n;
    return n;
  };
  return velt::adif::parseReaderInternal(read, withNotes, 1 + piece % 7, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool notes : {false, true}) {
    const auto expected = velt::adif::reference::parseReaderInternal(text, notes);
    const auto inMemory = velt::adif::parseReaderInternal(text, notes);
    const auto inPieces = ReadInPieces(text, notes, 1 + (size ? data[0] % 16 : 0));
    if (!SameLog(inMemory.Log, expected.Log) || !SameLog(inPieces.Log, expected.Log)) std::abort();
    if (notes && (!SameSummary(*inMemory.Summary, *expected.Summary) ||
                  !SameSummary(*inPieces.Summary, *expected.Summary)))
      std::abort();
  }

  auto withNotes = velt::adif::ParseReaderWithNotes(text, "fuzz.adi");
  const auto& s = withNotes.Summary;
  if (s.LoadedRecords != static_cast<int>(withNotes.Log.QSOs.size()) ||
      s.TotalRecords != s.LoadedRecords || s.OrphanedFields != static_cast<int>(s.Notes.size()))
    std::abort();
  (void)s.GenerateNotesFileContent();

  const std::string first = Records(withNotes.Log);
  const auto again = velt::adif::ParseReader(first);
  if (again.QSOs.size() != withNotes.Log.QSOs.size()) std::abort();
  if (Records(again) != first) std::abort();
  return 0;
}
