// Small parsers shared by the statistics, the QSO input and the spot pipeline.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/qso.h"

namespace velt::util {

// Splits a member-number field into its digits and a trailing level letter:
// "1234" -> ("1234", ""), "1234T" -> ("1234", "T"); anything else -> ("", "").
std::pair<std::string, std::string> parseVELT(std::string_view s);

// The base call of the upper-cased text ("ve3/w1aw" -> "W1AW").
std::string parseCall(std::string_view s);

// "H:MM:SS" (with an optional fraction of a second, dropped) or "H:MM".
std::expected<model::TimeOfDay, std::string> parseTimeWithSeconds(std::string_view s);

// A copy of the value under key, or none.
std::optional<int> mapPtr(const std::map<std::string, int>& m, const std::string& key);

}  // namespace velt::util
