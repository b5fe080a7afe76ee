// Writes one JSON document straight into a string, value by value. A reply of
// tens of MB is written from its result without a tree in between, with the
// bytes nlohmann::json's dump() gives for the same values: no spaces, non-ASCII
// text as it is, text that is not UTF-8 with U+FFFD, numbers as nlohmann
// formats them. Keys come out in the order they are written.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace velt::util {

class JSONWriter {
 public:
  // Appends to out; the caller keeps out alive while writing.
  explicit JSONWriter(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // A part of the document already built as a tree.
  void Value(const nlohmann::json& v);
  void Value(const nlohmann::ordered_json& v);
  // Values another writer has already written (one, or several separated by commas), taken as
  // they are: the slices of a long array can be written side by side and joined here.
  void Raw(std::string_view json);
  // Room for bytes more, asked for once instead of the text growing step by step.
  void Reserve(std::size_t bytes);

  // One value by its C++ type: bool, a whole number, a floating-point number or text.
  template <class T>
  void Write(const T& v) {
    if constexpr (std::same_as<T, bool>) Bool(v);
    else if constexpr (std::unsigned_integral<T>) Uint(v);
    else if constexpr (std::integral<T>) Int(v);
    else if constexpr (std::floating_point<T>) Double(static_cast<double>(v));
    else String(std::string_view(v));
  }
  // A key and its value.
  template <class T>
  void Field(std::string_view key, const T& v) {
    Key(key);
    Write(v);
  }

 private:
  void Separate() {
    if (comma_) out_.push_back(',');
  }

  std::string& out_;
  bool comma_ = false;  // a value of the same object or array was written before
};

}  // namespace velt::util
