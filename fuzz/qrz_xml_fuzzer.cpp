// libFuzzer target for the QRZ XML reply reader: any bytes either read or give a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qrz/xml_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = velt::qrz::ParseXmlReply(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r && r.error().empty()) std::abort();
  return 0;
}
