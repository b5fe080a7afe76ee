// Base64 (RFC 4648, with padding): bytes that must cross a JSON string unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velt::util {

std::string Base64Encode(std::string_view bytes);
// The bytes, or none for text that is not padded base64 (white space is not allowed).
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace velt::util
