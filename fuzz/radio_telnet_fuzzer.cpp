// Fuzzes the telnet filter of the K4's network CAT port with whole chunks: every reply is three
// bytes of an option answer, and the data never grows past the chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "radio/tcp_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t replies = 0;
  auto r = velt::radio::TelnetFilter(std::span(data, size), [&](std::span<const std::uint8_t> out)
                                                                 -> velt::radio::Result<void> {
    if (out.size() != 3 || out[0] != 255) std::abort();
    if (++replies % 7 == 0) return velt::radio::Fail("write failed");
    return {};
  });
  if (r && r->size() > size) std::abort();
  return 0;
}
