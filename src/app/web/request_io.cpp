/*
 * Turns request text into typed fields and results into JSON replies. A body goes through
 * decodeJSONValue into a json tree, from which the ReadKey overloads fill a record, looking up
 * members with FindKey and throwing DecodeError on a wrong type; decodeJSON in the header turns
 * that into a 400. Query and path readers work on the raw strings in Request instead. A reader
 * that takes the Response has already written the error reply when it returns nullopt or false, so
 * its caller just returns.
 */
#include "app/web/request_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "model/text.h"
#include "util/json_text.h"

namespace velt::app {

namespace {

// Gives the word used in error texts. The three number types share one word, since JSON itself
// does not tell them apart.
const char* JsonKind(const json& v) {
  switch (v.type()) {
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "null";
  }
}

// Reading the text "5" into an int field "n" gives: json: cannot unmarshal string into field "n"
// of type int. Being noreturn, it lets the readers go on without a return of their own after the
// call.
[[noreturn]] void WrongType(const json& v, std::string_view key, std::string_view want) {
  throw DecodeError(fmt::format("json: cannot unmarshal {} into field \"{}\" of type {}", JsonKind(v), key, want));
}

// Accepts a JSON number only if it is whole and fits Int: for a 32-bit int, 1e3 gives 1000, while
// 2.5 and 3000000000 throw. Nothing is rounded or cut off.
template <class Int>
Int ReadInteger(const json& v, std::string_view key, std::string_view want) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    // The parser stores non-negative integers as unsigned, so they are compared as unsigned first;
    // reading a huge one as int64 would wrap to a negative number.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) WrongType(v, key, want);
      return static_cast<Int>(u);
    }
    // What is left is the signed kind, which the parser uses for negative numbers, so both ends of
    // the range are checked.
    auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) WrongType(v, key, want);
    return static_cast<Int>(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole numbers written with an exponent or ".0" are still integers.
    if (std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        d <= static_cast<double>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(d);
    }
  }
  WrongType(v, key, want);
}

}  // namespace

// The pointer returned refers into obj and is good only while obj lives unchanged. A value that is
// not an object counts as having no keys.
const json* FindKey(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  // Keys are visited in sorted order, so when only case differs the first in that order wins: for
  // "call", "CALL" is found before "Call".
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (model::AsciiEqualFold(i.key(), key)) return &i.value();
  }
  return nullptr;
}

void RequireObject(const json& v, std::string_view typeName) {
  // Null passes because it stands for a record with nothing set; FindKey then finds no key and the
  // fields keep their values.
  if (!v.is_object() && !v.is_null()) {
    throw DecodeError(fmt::format("json: cannot unmarshal {} into value of type {}", JsonKind(v), typeName));
  }
}

void ReadKey(const json& obj, std::string_view key, std::string& out) {
  const json* v = FindKey(obj, key);
  // Absent and null are treated alike here and in the other overloads: out keeps the default its
  // caller gave it. An empty string is a value and does overwrite.
  if (!v || v->is_null()) return;
  if (!v->is_string()) WrongType(*v, key, "string");
  out = v->get<std::string>();
}

void ReadKey(const json& obj, std::string_view key, bool& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) WrongType(*v, key, "bool");
  out = v->get<bool>();
}

void ReadKey(const json& obj, std::string_view key, int& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  out = ReadInteger<int>(*v, key, "int");
}

void ReadKey(const json& obj, std::string_view key, std::int64_t& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  out = ReadInteger<std::int64_t>(*v, key, "int64");
}

void ReadKey(const json& obj, std::string_view key, double& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  // Integers are accepted too, so 14 and 14.0 read the same.
  if (!v->is_number()) WrongType(*v, key, "float64");
  out = v->get<double>();
}

void ReadKey(const json& obj, std::string_view key, std::vector<std::string>& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_array()) WrongType(*v, key, "[]string");
  // Built aside and moved in at the end, so a bad element throws with out still unchanged. An
  // empty array does replace out with an empty list, and a null element counts as a wrong type.
  std::vector<std::string> res;
  for (const auto& e : *v) {
    if (!e.is_string()) WrongType(e, key, "string");
    res.push_back(e.get<std::string>());
  }
  out = std::move(res);
}

void ReadKey(const json& obj, std::string_view key, std::vector<int>& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_array()) WrongType(*v, key, "[]int");
  std::vector<int> res;
  // Each element obeys the range and whole-number rules of ReadInteger; one failure rejects the
  // whole list.
  for (const auto& e : *v) res.push_back(ReadInteger<int>(e, key, "int"));
  out = std::move(res);
}

// The optional stays as it was when the key is absent or null, so a caller that starts with
// nullopt can tell "not sent" from an empty string.
void ReadKey(const json& obj, std::string_view key, std::optional<std::string>& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_string()) WrongType(*v, key, "string");
  out = v->get<std::string>();
}

// Starting from nullopt, this separates a flag that was not sent from one sent as false.
void ReadKey(const json& obj, std::string_view key, std::optional<bool>& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) WrongType(*v, key, "bool");
  out = v->get<bool>();
}

void ReadTextOrNumberKey(const json& obj, std::string_view key, std::string& out) {
  const json* v = FindKey(obj, key);
  if (!v || v->is_null()) return;
  if (v->is_string()) {
    out = v->get<std::string>();
  } else if (v->is_number_integer()) {
    out = std::to_string(v->get<std::int64_t>());
  } else if (v->is_number_unsigned()) {
    out = std::to_string(v->get<std::uint64_t>());
  } else if (v->is_number_float()) {
    // The shortest text that reads back to the same double is at most 24 characters, so 32 are
    // enough. to_chars writes no ending zero, hence the length taken from r.ptr: 14.5 gives
    // "14.5", 100.0 gives "100".
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v->get<double>());
    out.assign(buf, r.ptr);
  } else {
    WrongType(*v, key, "string");
  }
}

namespace {

// A template so that ordered_json is dumped as its own type and keeps the order in which its keys
// were added, where json sorts them.
template <class J>
void WriteJSON(Response& w, const J& v) {
  w.Set("Content-Type", "application/json");
  // Fixes the status the handler put in w, or the default 200; a later WriteHeader call changes
  // nothing.
  w.WriteHeader(w.status);
  try {
    // Text that is not UTF-8 (a name from an older logger's ISO-8859-1 file)
    // shows as U+FFFD; the log keeps its own bytes.
    std::string s = v.dump(-1, ' ', false, J::error_handler_t::replace);
    s.push_back('\n');
    w.body = std::move(s);
  } catch (const std::exception&) {
    w.body.clear();  // not encodable: the header stands, the body stays empty
  }
}

}  // namespace

void jsonResponse(Response& w, const json& v) { WriteJSON(w, v); }
void jsonResponse(Response& w, const ordered_json& v) { WriteJSON(w, v); }

void jsonResponse(Response& w, const std::function<void(util::JSONWriter&)>& write) {
  w.Set("Content-Type", "application/json");
  w.WriteHeader(w.status);
  // The writer puts its text directly into w.body, so anything left there would end up in front of
  // the JSON. Unlike WriteJSON, an exception from write is not caught here and passes to the
  // caller.
  w.body.clear();
  util::JSONWriter out(w.body);
  write(out);
  w.body.push_back('\n');
}

// The checks run in order: size limit, nesting depth, syntax, then trailing text. Each failure
// sends its own 400 and ends the read. A JSON null is a success and comes back as a null value,
// not as nullopt.
std::optional<json> decodeJSONValue(Response& w, Request& r) {
  auto body = r.Body();
  if (!body) {
    httpError(w, "Invalid request: " + body.error(), 400);
    return std::nullopt;
  }
  // Depth is checked on the raw text before parsing, so a document nested too deep is refused
  // without a tree being built for it.
  if (util::JSONTooDeep(*body)) {
    httpError(w, "Invalid request: " + util::JSONDepthError(), 400);
    return std::nullopt;
  }
  std::istringstream in(*body);
  json v;
  try {
    // Non-strict: stops after the first value and leaves the rest in the stream.
    in >> v;
  } catch (const json::exception& e) {
    // A complete first value followed by more text is reported by the strict
    // check below; here only a broken or missing first value (or a number out
    // of range) remains.
    httpError(w, std::string("Invalid request: ") + e.what(), 400);
    return std::nullopt;
  }
  // Only JSON white space may follow the value: an object and a line feed pass, two objects in a
  // row are refused.
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!std::all_of(rest.begin(), rest.end(),
                   [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; })) {
    httpError(w, "Invalid request: trailing data after JSON value", 400);
    return std::nullopt;
  }
  return v;
}

namespace {

// Keeps pairs in the order sent, duplicates included. "a=1&&b&c=x=y" gives a="1", b="" and
// c="x=y": empty parts are skipped, a key without "=" has an empty value, and only the first "="
// splits.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string_view k = part.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    // Decoding comes after splitting, so an escaped "&" or "=" stays part of its text: "a=x%26y"
    // is one pair with the value "x&y".
    auto dk = QueryUnescape(k);
    auto dv = QueryUnescape(v);
    // A pair that does not decode is dropped silently, so to the callers it looks like an absent
    // key.
    if (!dk || !dv) continue;
    out.emplace_back(std::move(*dk), std::move(*dv));
  }
  return out;
}

template <class Int>
std::optional<Int> ParseInt(std::string_view s) {
  Int v{};
  std::string_view t = s;
  // from_chars takes a minus sign but no plus, so one leading plus is removed first.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be used up and fit Int: "12a", "12 " and an out-of-range number all give
  // nullopt.
  if (ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

// Parses the whole query on each call; for several keys decodeQuery does it once.
std::string QueryValue(const Request& r, std::string_view key) {
  for (auto& [k, v] : ParseQuery(r.rawQuery)) {
    if (k == key) return v;
  }
  return {};
}

// Tries every field even after a failure, so one reply names all bad parameters. Fields that did
// convert are already written by then, so the record is only complete when this returns true.
bool decodeQuery(Response& w, const Request& r, std::initializer_list<QueryField> fields) {
  auto pairs = ParseQuery(r.rawQuery);
  std::vector<std::string> errors;
  for (const auto& f : fields) {
    const std::string* value = nullptr;
    for (const auto& [k, v] : pairs) {
      if (k == f.key) {
        value = &v;
        // The first of several equal keys wins, as in QueryValue.
        break;
      }
    }
    if (!value) continue;
    // The pointer type held in target picks the conversion at compile time; a type added to the
    // variant in QueryField needs a branch here unless ParseInt can read it.
    bool ok = std::visit(
        [&](auto* target) -> bool {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_same_v<T, std::string>) {
            *target = *value;
            return true;
          } else if constexpr (std::is_same_v<T, bool>) {
            // An empty value means false: both "?flag=" and a bare "?flag" clear the field, while
            // a word outside these lists, such as "yes", is an error.
            if (*value == "true" || *value == "1" || *value == "on") *target = true;
            else if (*value == "false" || *value == "0" || *value == "off" || value->empty()) *target = false;
            else return false;
            return true;
          } else if constexpr (std::is_same_v<T, double>) {
            try {
              size_t used = 0;
              double d = std::stod(*value, &used);
              // stod stops at the first character it cannot use, so "1.5x" uses 3 of 4 characters
              // and is refused. An empty value makes it throw, which also counts as an error,
              // unlike the integer case below.
              if (used != value->size()) return false;
              *target = d;
              return true;
            } catch (...) {
              return false;
            }
          } else {
            // An integer parameter sent empty, as a form does with a blank field, leaves the
            // prepared default in place.
            if (value->empty()) return true;
            auto v = ParseInt<T>(*value);
            if (!v) return false;
            *target = *v;
            return true;
          }
        },
        f.target);
    if (!ok) errors.push_back(fmt::format("schema: error converting value for \"{}\"", f.key));
  }
  if (!errors.empty()) {
    std::string msg;
    for (size_t i = 0; i < errors.size(); ++i) {
      if (i) msg += ". ";
      msg += errors[i];
    }
    httpError(w, "Invalid query parameters: " + msg, 400);
    return false;
  }
  return true;
}

// The sign is taken off first because from_chars refuses a plus: "+7" gives 7 and "-7" gives -7. A
// missing parameter is read as empty text and gets the same 400 as bad digits.
std::optional<std::int64_t> urlParamInt(Response& w, const Request& r, std::string_view name) {
  auto it = r.params.find(std::string(name));
  std::string raw = it == r.params.end() ? std::string{} : it->second;
  std::string_view t = raw;
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || p != t.data() + t.size()) {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    // The message quotes the text as received, sign included: "12x" for id gives: Invalid id:
    // strconv.Atoi: parsing "12x": invalid syntax.
    httpError(w, fmt::format("Invalid {}: strconv.Atoi: parsing \"{}\": {}", name, raw, why), 400);
    return std::nullopt;
  }
  return neg ? -v : v;
}

std::optional<std::string> requireURLParam(Response& w, const Request& r, std::string_view name) {
  auto it = r.params.find(std::string(name));
  std::string raw = it == r.params.end() ? std::string{} : it->second;
  auto decoded = PathUnescape(raw);
  // When the percent-decoding fails the raw text is used as it stands, so a bad escape is not an
  // error here. The empty check below looks at this final text.
  std::string v = decoded ? *decoded : raw;
  if (v.empty()) {
    httpError(w, std::string(name) + " is required", 400);
    return std::nullopt;
  }
  return v;
}

}  // namespace velt::app
