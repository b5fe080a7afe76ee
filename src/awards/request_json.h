// Reading the text and number fields of an award request body. Keys match without regard to
// letter case (the awards window spells some keys differently from the replies); a field that
// is missing or of another type reads as empty or 0.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velt::awards {

const nlohmann::json* requestField(const nlohmann::json& body, std::string_view key);
std::string requestText(const nlohmann::json& body, std::string_view key);
int requestInt(const nlohmann::json& body, std::string_view key);

}  // namespace velt::awards
