// libFuzzer target for the request path and query decoding and the Host
// header split. Decoding never grows the text, escaping every byte and
// decoding gives the bytes back, and text without "%" (and "+") is unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/web/http.h"
#include "app/web/router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  auto path = velt::app::PathUnescape(s);
  auto query = velt::app::QueryUnescape(s);
  if (path.has_value() != query.has_value()) std::abort();
  if (path && (path->size() > s.size() || query->size() != path->size())) std::abort();
  if (s.find('%') == std::string_view::npos) {
    if (!path || *path != s) std::abort();
    if (s.find('+') == std::string_view::npos && *query != s) std::abort();
  }
  static const char* hex = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : s) escaped += {'%', hex[c >> 4], hex[c & 15]};
  auto back = velt::app::PathUnescape(escaped);
  if (!back || *back != s) std::abort();
  (void)velt::app::SplitHostPort(s);
  (void)velt::app::SplitPath(s);
  return 0;
}
