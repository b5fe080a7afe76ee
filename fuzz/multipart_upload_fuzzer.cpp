// libFuzzer target for the upload form reader. The first line of the input is
// the request's Content-Type, the rest its body; a file found lies inside the
// body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/logfiles/upload_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string_view contentType = input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);
  auto f = velt::app::ReadFormFile(contentType, body, "file");
  if (!f) return 0;
  if (f->content.data() < body.data() || f->content.data() + f->content.size() > body.data() + body.size())
    std::abort();
  return 0;
}
