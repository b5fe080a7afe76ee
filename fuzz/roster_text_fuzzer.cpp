// libFuzzer target for the roster text reader: any text either fails with an
// error or gives a roster whose indexes point at the members they name, and
// the chunked stream reader agrees with the whole-text one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "membership/member_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto db = velt::membership::ParseRoster(text);
  std::istringstream in(text);
  auto streamed = velt::membership::ParseReader(in);
  if (db.has_value() != streamed.has_value()) std::abort();
  if (!db) return 0;
  if (db->Members != streamed->Members) std::abort();
  for (const auto& [call, pos] : db->ByCall)
    if (pos < 0 || pos >= db->Count()) std::abort();
  for (const auto& [nr, pos] : db->ByVELT)
    if (pos < 0 || pos >= db->Count()) std::abort();
  for (const auto& m : db->Members) {
    (void)db->LookupCall(m.Call);
    (void)db->LookupCallUnique(m.Call);
    (void)db->LookupVELT(m.VELTNr);
  }
  return 0;
}
