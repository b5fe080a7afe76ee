// Readers and writers every handler shares: JSON replies, one JSON value from
// the body, query parameters into a record, path parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/http.h"
#include "util/json_writer.h"

namespace velt::app {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A decoding failure with the text shown after "Invalid request: ".
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Finds a key of a JSON object: exact match first, otherwise without regard to
// letter case. Null when absent.
const json* FindKey(const json& obj, std::string_view key);

// Reads one member into a field when present (null leaves it as it was);
// a value of the wrong JSON type throws DecodeError.
void ReadKey(const json& obj, std::string_view key, std::string& out);
void ReadKey(const json& obj, std::string_view key, bool& out);
void ReadKey(const json& obj, std::string_view key, int& out);
void ReadKey(const json& obj, std::string_view key, std::int64_t& out);
void ReadKey(const json& obj, std::string_view key, double& out);
void ReadKey(const json& obj, std::string_view key, std::vector<std::string>& out);
void ReadKey(const json& obj, std::string_view key, std::vector<int>& out);
void ReadKey(const json& obj, std::string_view key, std::optional<std::string>& out);
void ReadKey(const json& obj, std::string_view key, std::optional<bool>& out);
// A text field that a QSO row hands out as a number ("dxcc", the powers): a
// string as it is, or a number written as its shortest decimal text.
void ReadTextOrNumberKey(const json& obj, std::string_view key, std::string& out);

// Throws DecodeError unless the value is an object or null.
void RequireObject(const json& v, std::string_view typeName);

// Writes a value as the JSON reply: Content-Type application/json, the
// document plus a line feed. Bytes of a text that are not UTF-8 become U+FFFD.
void jsonResponse(Response& w, const json& v);
void jsonResponse(Response& w, const ordered_json& v);
// The same reply written straight from a result: write puts one JSON value
// into the body through the writer, with no tree in between.
void jsonResponse(Response& w, const std::function<void(util::JSONWriter&)>& write);

// Reads exactly one JSON value from the body, nested no deeper than
// util::kMaxJSONDepth. Error replies (400 "Invalid request: ...") are written here.
std::optional<json> decodeJSONValue(Response& w, Request& r);

// decodeJSON<T>: one JSON value into a fresh record through
// `void from_json(const json&, T&)`. Absent keys keep their zero values; a
// body of null gives the zero record.
template <class T>
std::optional<T> decodeJSON(Response& w, Request& r) {
  auto v = decodeJSONValue(w, r);
  if (!v) return std::nullopt;
  T out{};
  if (v->is_null()) return out;
  try {
    from_json(*v, out);
  } catch (const std::exception& e) {
    httpError(w, std::string("Invalid request: ") + e.what(), 400);
    return std::nullopt;
  }
  return out;
}

// One query parameter bound to a field of the handler's record.
struct QueryField {
  std::string_view key;
  std::variant<std::string*, int*, std::int64_t*, bool*, double*> target;
};

// Fills the bound fields from the query string; unknown keys are ignored and
// absent keys leave the field as the handler prepared it.
bool decodeQuery(Response& w, const Request& r, std::initializer_list<QueryField> fields);

// The first value of one query parameter (decoded), empty when absent.
std::string QueryValue(const Request& r, std::string_view key);

// The raw path parameter read as a decimal integer.
std::optional<std::int64_t> urlParamInt(Response& w, const Request& r, std::string_view name);

// The path parameter, percent-decoded; refuses an empty one.
std::optional<std::string> requireURLParam(Response& w, const Request& r, std::string_view name);

}  // namespace velt::app
