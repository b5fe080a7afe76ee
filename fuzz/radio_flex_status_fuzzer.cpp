// Fuzzes the FlexRadio line parsers (status, response) and the megahertz reading with whole
// received lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "radio/flex_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto s = velt::radio::flex::parseStatusLine(line)) {
    if (s->object.empty()) std::abort();
    if (auto rf = s->values.find("RF_frequency"); rf != s->values.end()) {
      auto hz = velt::radio::flex::parseMHz(rf->second);
      if (hz && *hz < 0) std::abort();
    }
  }
  (void)velt::radio::flex::parseResponseLine(line);
  (void)velt::radio::flex::parseDiscoveryPacket(std::span(data, size));
  return 0;
}
