// Reading settings JSON into a record that holds values, and writing it back.
#include <gtest/gtest.h>

#include "config/json.h"

namespace velt::config {
namespace {

// Reads on top of the defaults, so keys missing from the text keep their default values. A failed
// read is recorded against the test, but the record is still returned.
Config Read(std::string_view text) {
  Config c = DefaultConfig();
  auto r = ReadJSON(text, c);
  EXPECT_TRUE(r) << text << ": " << r.error();
  return c;
}

TEST(ConfigJSON, KeyMatching) {
  EXPECT_EQ(Read(R"({"MYCALLSIGN":"W1AW"})").myCallsign, "W1AW");
  EXPECT_EQ(Read(R"({"myCallsign":"A","MYCALLSIGN":"B"})").myCallsign, "B");  // document order, last wins
  EXPECT_EQ(Read(R"({"myCallsign":"A","myCallsign":"C"})").myCallsign, "C");
  EXPECT_EQ(Read("{\"dar\xE2\x84\xAAMode\":true}").darkMode, true);  // Kelvin sign folds onto k
  EXPECT_EQ(Read(R"({"membershipURL":"http://127.0.0.1:9/roster.txt"})").membershipURL,
            "http://127.0.0.1:9/roster.txt");
  // An unknown key is skipped together with its nested value, and reading carries on to the keys
  // after it.
  Config c = Read(R"({"noSuchKey":[1,{"x":2}],"fontSize":16})");
  EXPECT_EQ(c.fontSize, 16);
}

TEST(ConfigJSON, MergesIntoExistingValues) {
  // The skimmerConfig key appears twice on purpose: the second object must merge into the result
  // of the first, not reset it.
  Config c = Read(R"({
    "skimmerConfig": {"spotWindow": {"enabled": false}, "sked": {"checkSeconds": 30}},
    "skimmerConfig": {"friends": ["K1ABC"]},
    "columnVisibility": {"call": false, "extra": true},
    "windows": {"notes": {"x": 5, "y": 6, "width": 500, "height": 400}},
    "defaultRSTSent": null,
    "defaultTXPwr": null,
    "columnOrder": null
  })");
  // Only enabled came from the text; the 10 seconds are the default.
  EXPECT_EQ(c.skimmerConfig.spotWindow, (SpotWindowSettings{false, 10}));
  EXPECT_EQ(c.skimmerConfig.sked, (SkedSettings{true, 30}));
  EXPECT_EQ(c.skimmerConfig.friends, std::vector<std::string>{"K1ABC"});
  // The 27 default columns, one of them overwritten, plus the new "extra" make 28.
  EXPECT_EQ(c.columnVisibility->size(), 28u);
  EXPECT_FALSE(c.columnVisibility->at("call"));
  EXPECT_EQ(c.windows->size(), 2u);  // "main" kept
  EXPECT_EQ(c.windows->at("notes"), (WindowGeometry{5, 6, 500, 400, 0}));
  EXPECT_EQ(c.defaultRSTSent, "599");  // null leaves text unchanged
  // For an optional number null does have an effect: the default of 100 is cleared to absent.
  EXPECT_FALSE(c.defaultTXPwr);

  // A named map entry is read afresh, not merged into the old entry.
  Config d = Read(R"({"windows": {"main": {"width": 900}}})");
  // Merging would have kept the default height of 800; a fresh entry has 0 there.
  EXPECT_EQ(d.windows->at("main"), (WindowGeometry{0, 0, 900, 0, 0}));
  // A present array replaces the list.
  Config e = DefaultConfig();
  RadioConfig old;
  old.id = "old";
  old.name = "dropped";
  e.radioConfigs = std::vector<RadioConfig>{old};
  ASSERT_TRUE(ReadJSON(R"({"radioConfigs":[{"id":"new"}]})", e));
  ASSERT_EQ(e.radioConfigs->size(), 1u);
  EXPECT_EQ((*e.radioConfigs)[0].id, "new");
  // The old name would survive if the reader filled the existing list elements in place.
  EXPECT_EQ((*e.radioConfigs)[0].name, "");
}

TEST(ConfigJSON, WrongKindsAndSyntaxAreErrors) {
  // Besides wrong kinds, the texts cover a fraction and a value beyond 32 bits for an integer
  // field, a bad element inside a nested list, a top level that is not an object, text after the
  // closing brace and a trailing comma.
  for (const char* text : {R"({"maxRecentLogs":"10"})", R"({"maxRecentLogs":1.5})", R"({"myCallsign":5})",
                           R"({"darkMode":"yes"})", R"({"windows":[]})", R"({"skimmerConfig":{"bands":["20"]}})",
                           R"({"maxRecentLogs":99999999999})", "[]", "", "{", R"({} x)", "{\"a\":1,}"}) {
    Config c = DefaultConfig();
    EXPECT_FALSE(ReadJSON(text, c)) << text;
  }
  Config c = DefaultConfig();
  // A top-level null is accepted and changes nothing, unlike "[]" above.
  EXPECT_TRUE(ReadJSON("null", c));
  EXPECT_EQ(c, DefaultConfig());
}

TEST(ConfigJSON, EncodingMatchesTheFileConventions) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  v["s"] = "a<b>&c\"\\\n\t\x01\x7f\xE2\x80\xA8 \xC3\xA9 \xFF";
  // Whole numbers lose their fraction, negative zero keeps its sign, and exponents are not padded:
  // 1e-7, not 1e-07.
  v["n"] = {100, 1.1, 0.5, 1e21, 1e-7, 123456789.0, -0.0};
  v["e"] = nlohmann::ordered_json::array();
  v["o"] = nlohmann::ordered_json::object();
  auto out = EncodeJSON(v, true);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "{\n"
            "  \"s\": \"a\\u003cb\\u003e\\u0026c\\\"\\\\\\n\\t\\u0001\x7f\\u2028 \xC3\xA9 \\ufffd\",\n"
            "  \"n\": [\n    100,\n    1.1,\n    0.5,\n    1e+21,\n    1e-7,\n    123456789,\n    -0\n  ],\n"
            "  \"e\": [],\n"
            "  \"o\": {}\n"
            "}");
  // JSON has no way to write infinity, so encoding reports failure instead of putting something
  // else in its place.
  v["bad"] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(EncodeJSON(v, true));
}

TEST(ConfigJSON, OmissionRules) {
  Config c = DefaultConfig();
  c.defaultTXPwr.reset();
  c.columnOrder = std::vector<std::string>{};
  auto j = ToJSON(c);
  EXPECT_EQ(j.begin().key(), "_comment");
  EXPECT_TRUE(j.at("defaultTXPwr").is_null());
  EXPECT_TRUE(j.at("columnOrder").is_array());    // present but empty is written
  EXPECT_FALSE(j.contains("columnWidths"));        // absent is left out
  EXPECT_FALSE(j.contains("autoLaunchSkimmer"));   // false is left out
  EXPECT_TRUE(j.contains("dupeAlertSound"));       // always written
  EXPECT_FALSE(j.contains("currentSprintKey"));
  EXPECT_FALSE(j.contains("membershipURL"));  // empty: the built-in address, not stored
  // Only the two parts with non-zero values are written; the empty skimmer fields leave no keys
  // behind.
  EXPECT_EQ(j.at("skimmerConfig").dump(), R"({"spotWindow":{"enabled":true,"seconds":10},"sked":{"enabled":true,"checkSeconds":60}})");
  c.skimmerConfig = SkimmerConfig{};
  // Both parts are cleared by hand so that the check does not depend on what a new SkimmerConfig
  // starts with.
  c.skimmerConfig.spotWindow = {};
  c.skimmerConfig.sked = {};
  EXPECT_FALSE(ToJSON(c).contains("skimmerConfig"));  // all zero
  // These keys are written even when empty, whereas tcpHost, tcpPort and flexSlice are left out at
  // their defaults.
  EXPECT_EQ(ToJSON(RadioConfig{}).dump(),
            R"({"id":"","name":"","transportType":"","model":"","port":"","baud":0,"civAddr":"","dtr":false,"rts":false,"pollMs":0,"autoConnect":false})");
}

}  // namespace
}  // namespace velt::config
