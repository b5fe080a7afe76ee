// The writer against nlohmann's dump of the same document: every kind of value, nesting, empty
// containers, and the texts and numbers whose form depends on the library's own printing.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/json_writer.h"

namespace velt::util {
namespace {

using ojson = nlohmann::ordered_json;

// Writes a tree through the writer's calls for each value (not as a whole tree).
void Walk(JSONWriter& w, const ojson& v) {
  switch (v.type()) {
    case ojson::value_t::object:
      w.BeginObject();
      for (const auto& [k, e] : v.items()) {
        w.Key(k);
        Walk(w, e);
      }
      w.EndObject();
      break;
    case ojson::value_t::array:
      w.BeginArray();
      for (const auto& e : v) Walk(w, e);
      w.EndArray();
      break;
    case ojson::value_t::string: w.String(v.get_ref<const std::string&>()); break;
    case ojson::value_t::number_integer: w.Int(v.get<std::int64_t>()); break;
    case ojson::value_t::number_unsigned: w.Uint(v.get<std::uint64_t>()); break;
    case ojson::value_t::number_float: w.Double(v.get<double>()); break;
    case ojson::value_t::boolean: w.Bool(v.get<bool>()); break;
    default: w.Null(); break;
  }
}

TEST(JSONWriter, WritesTheBytesOfTheTreeDump) {
  ojson texts = ojson::array();
  for (std::string s : {"", "plain", "Jürgen Müller", "東京 \xF0\x9F\x93\xBB", "q\"b\\s/", "\b\f\n\r\t",
                        "\x01\x1F\x7F", "M\xFCller", "cut \xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"})
    texts.push_back(s);
  texts.push_back(std::string("nul\0after", 9));
  ojson numbers = ojson::array();
  for (double d : {94.0, 0.5, 1e-7, 0.1 + 0.2, -0.0, 1e21, 1e300, 5e-324, 123456.789, -2.5,
                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    numbers.push_back(d);
  for (std::int64_t i : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 53})
    numbers.push_back(i);
  numbers.push_back(std::numeric_limits<std::uint64_t>::max());
  ojson doc = {{"texts", texts},
               {"numbers", numbers},
               {"flags", {true, false, nullptr}},
               {"empty", {{"list", ojson::array()}, {"object", ojson::object()}, {"deep", {{{"a", {ojson::array()}}}}}}},
               {"ключ \x01", "key needing care"}};
  std::string out;
  JSONWriter w(out);
  Walk(w, doc);
  EXPECT_EQ(out, doc.dump(-1, ' ', false, ojson::error_handler_t::replace));

  // A part built as a tree in the middle of a document, and the values by their C++ types.
  out.clear();
  JSONWriter mixed(out);
  mixed.BeginObject();
  mixed.Field("n", 3u);
  mixed.Key("tree");
  mixed.Value(doc["flags"]);
  mixed.Field("after", "x");
  mixed.EndObject();
  EXPECT_EQ(out, R"({"n":3,"tree":[true,false,null],"after":"x"})");
}

}  // namespace
}  // namespace velt::util
