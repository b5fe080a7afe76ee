// Double-quoted text with escapes, for names and values inside messages.
#pragma once

#include <string>
#include <string_view>

namespace velt::util {

// The text in double quotes; quotes, backslashes, control characters and
// bytes that are not valid UTF-8 are escaped as in a quoted literal.
std::string Quote(std::string_view s);

}  // namespace velt::util
