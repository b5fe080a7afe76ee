#include "util/json_writer.h"

#include <charconv>

#include "util/huge_pages.h"

namespace velt::util {

namespace {

// Printable ASCII without '"' and '\': the bytes nlohmann writes as they are.
bool PlainText(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  return true;
}

template <class J>
void AppendDump(std::string& out, const J& v) {
  out += v.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace

void JSONWriter::BeginObject() {
  Separate();
  out_.push_back('{');
  comma_ = false;
}

void JSONWriter::EndObject() {
  out_.push_back('}');
  comma_ = true;
}

void JSONWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  comma_ = false;
}

void JSONWriter::EndArray() {
  out_.push_back(']');
  comma_ = true;
}

void JSONWriter::Key(std::string_view key) {
  String(key);
  out_.push_back(':');
  comma_ = false;
}

void JSONWriter::String(std::string_view s) {
  Separate();
  comma_ = true;
  if (PlainText(s)) {
    out_.push_back('"');
    out_.append(s);
    out_.push_back('"');
    return;
  }
  // Escapes, non-ASCII text and bytes that are not UTF-8 are left to the
  // library's own escaping, so they come out exactly as in a tree's dump.
  AppendDump(out_, nlohmann::json(s));
}

void JSONWriter::Int(std::int64_t v) {
  Separate();
  comma_ = true;
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void JSONWriter::Uint(std::uint64_t v) {
  Separate();
  comma_ = true;
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void JSONWriter::Double(double v) {
  Separate();
  comma_ = true;
  // The library's shortest round-trip form ("94.0", "1e-07"; null when not finite).
  AppendDump(out_, nlohmann::json(v));
}

void JSONWriter::Bool(bool v) {
  Separate();
  comma_ = true;
  out_.append(v ? "true" : "false");
}

void JSONWriter::Null() {
  Separate();
  comma_ = true;
  out_.append("null");
}

void JSONWriter::Value(const nlohmann::json& v) {
  Separate();
  comma_ = true;
  AppendDump(out_, v);
}

void JSONWriter::Value(const nlohmann::ordered_json& v) {
  Separate();
  comma_ = true;
  AppendDump(out_, v);
}

void JSONWriter::Raw(std::string_view json) {
  if (json.empty()) return;
  Separate();
  comma_ = true;
  out_.append(json);
}

void JSONWriter::Reserve(std::size_t bytes) {
  out_.reserve(out_.size() + bytes);
  // A reply of tens of MB is fresh memory: without the hint most of its writing is page faults.
  adviseHugePages(out_.data(), out_.capacity());
}

}  // namespace velt::util
