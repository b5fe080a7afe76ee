// Log lines of the application layer, through the logging facade.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "logger/logger.h"
#include "util/quote.h"

namespace velt::app {

inline bool LogEnabled() { return logger::Enabled(); }

template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  logger::Printf(f, std::forward<Args>(args)...);
}

// Text in double quotes with escapes, as log lines show names and values.
inline std::string GoQuote(std::string_view s) { return util::Quote(s); }

}  // namespace velt::app
