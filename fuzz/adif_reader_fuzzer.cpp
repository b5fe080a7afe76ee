// libFuzzer target for the ADIF reader. Besides running the reader on any bytes it checks that
// what the reader produced survives the writer: writing the log, reading that back and writing
// again gives the same records, and no QSO is lost or gained on the way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "adif/parse.h"
#include "adif/record.h"

namespace {

std::string Records(const velt::model::LogFile& log) {
  std::string out = "<EOH>\r\n\r\n";
  for (const auto& q : log.QSOs) velt::adif::AppendQSORecord(out, q);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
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
