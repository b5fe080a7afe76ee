// Fuzzes the CI-V answer scan and the acknowledgement scan over what a bus may carry: the
// first byte picks the frame length (4 or 5 BCD bytes), the rest is the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "radio/icom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int freqBytes = (data[0] & 1) ? 4 : 5;
  std::span<const std::uint8_t> held(data + 1, size - 1);
  auto hz = velt::radio::parseCIVResponse(held, 0x94, freqBytes);
  if (hz && (*hz < 0 || *hz > (freqBytes == 4 ? 166'666'665LL : 16'666'666'665LL))) std::abort();
  (void)velt::radio::findACKStatus(held, 0x94);
  return 0;
}
