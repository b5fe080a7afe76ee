// libFuzzer target for the settings reader. Any text either fails with an
// error or gives settings that validate and encode again; the encoding read
// back gives the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config.h"
#include "config/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)velt::config::ReadLegacyKeys(text);
  velt::config::Config c = velt::config::DefaultConfig();
  if (!velt::config::ReadJSON(text, c)) return 0;
  c.Validate();
  auto first = velt::config::MarshalConfig(c);
  if (!first) std::abort();
  velt::config::Config again = c;
  if (!velt::config::ReadJSON(*first, again)) std::abort();
  auto second = velt::config::MarshalConfig(again);
  if (!second || *second != *first) std::abort();
  return 0;
}
