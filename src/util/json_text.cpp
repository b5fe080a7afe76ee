/*
 * Checks nesting on the raw text before the library builds a tree, and returns both depth and
 * syntax errors as strings instead of exceptions.
 */
#include "util/json_text.h"

#include <fmt/format.h>

#include "model/text.h"

namespace velt::util {

bool JSONTooDeep(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so the quote in \" does not end the string and a bracket
      // after it stays uncounted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // Stray closers cannot bank depth: after "]]" the next "[" still counts as level 1.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::string JSONDepthError(int limit) { return fmt::format("JSON nested deeper than {} levels", limit); }

std::expected<nlohmann::json, std::string> ParseJSON(std::string_view text) {
  if (JSONTooDeep(text)) return std::unexpected(JSONDepthError());
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string JSONShownText(std::string_view s) {
  if (model::utf8::IsValid(s)) return std::string(s);
  // The dump replaces the bad bytes; parsing it again removes the quotes and escapes it added.
  const std::string dumped = nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(dumped).get<std::string>();
}

}  // namespace velt::util
