// Fuzzes the Kenwood-family answer scan: the first byte picks the digit count, the rest is what
// a radio sent. The scan must never read past the bytes or accept a short answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "radio/kenwood.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr int kDigits[] = {8, 9, 11};
  const int digits = kDigits[data[0] % 3];
  const char letter = (data[0] & 0x80) ? 'B' : 'A';
  velt::radio::Bytes held(data + 1, data + size);
  if (velt::radio::findKenwoodAnswer(held, digits)) {
    if (held.size() < static_cast<std::size_t>(digits) + 3 || held.back() != ';') std::abort();
  }
  auto hz = velt::radio::parseKenwoodAnswer(held, letter);
  if (hz && *hz < 0) std::abort();
  return 0;
}
