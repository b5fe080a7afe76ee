/*
 * Walks the text one decoded character at a time, copying printable ones whole and escaping the
 * rest.
 */
#include "util/quote.h"

#include <fmt/format.h>

#include "model/text.h"

namespace velt::util {

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t c = model::utf8::Decode(s, i, len);
    unsigned char b = static_cast<unsigned char>(s[i]);
    // Length 1 tells an undecodable byte from a real U+FFFD, which takes three bytes in UTF-8 and
    // is copied unchanged.
    if (c == U'\uFFFD' && len == 1) {
      out += fmt::format("\\x{:02x}", b);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    } else if (c >= 0x80 && c < 0xa0) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace velt::util
