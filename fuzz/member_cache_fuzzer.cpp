// libFuzzer target for the member cache reader: any bytes either fail with an
// error or give a roster whose indexes point at the members they name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "membership/member_cache.h"
#include "membership/member_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto db = velt::membership::DecodeMemberCache(std::string(reinterpret_cast<const char*>(data), size));
  if (!db) return 0;
  for (const auto& [call, pos] : db->ByCall)
    if (pos < 0 || pos >= db->Count() || db->Members[static_cast<size_t>(pos)].Call != call) std::abort();
  for (const auto& [nr, pos] : db->ByVELT)
    if (pos < 0 || pos >= db->Count() || db->Members[static_cast<size_t>(pos)].VELTNr != nr) std::abort();
  for (const auto& m : db->Members) {
    (void)db->LookupCall(m.Call);
    (void)db->LookupVELT(m.VELTNr);
  }
  return 0;
}
