// The release manifest is outside input: any body must give a result, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto r = velt::update::evaluateManifest(200, body, "2026-09-18T21:42:01Z");
  (void)velt::update::ToJSON(r).dump();
  // The manifest's date text also goes through the timestamp reader on its own.
  (void)velt::update::ParseTimestamp(body.substr(0, 40));
  return 0;
}
