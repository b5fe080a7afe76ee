// Reading JSON from outside (request bodies, websocket messages, the program's
// own files) with a nesting limit. Walking a parsed value (copying, printing,
// comparing) recurses once per level, so a document nested a hundred thousand
// levels deep would end the process with a stack overflow.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velt::util {

// No document of the program nests more than a handful of levels.
inline constexpr int kMaxJSONDepth = 256;

// True when the arrays and objects of text nest deeper than limit. Text inside
// strings does not count; the text need not be valid JSON.
bool JSONTooDeep(std::string_view text, int limit = kMaxJSONDepth);

// The error text for a document that nests too deeply.
std::string JSONDepthError(int limit = kMaxJSONDepth);

// One JSON document (whitespace around it allowed). Errors: the library's
// text for bad syntax or a number out of range, or JSONDepthError().
std::expected<nlohmann::json, std::string> ParseJSON(std::string_view text);

// The text a window receives for s in a string of the program's JSON replies and messages: s
// itself when it is UTF-8, else with what is not UTF-8 replaced by U+FFFD as those replies
// replace it. A window that sends this text back has left the value alone.
std::string JSONShownText(std::string_view s);

}  // namespace velt::util
