/*
 * Checks the theme registry from text to lookup: Parse turns JSON into events, each a map from
 * month key to occurrence, and Lookup finds the occurrence for an event and month. The built-in
 * text is checked for completeness and then used for lookups, while small inline registries cover
 * the choice of year, the parse errors and the loose matching of member names. Parse reports
 * failure through its result, so tests assert on that before they read the registry.
 */
#include <gtest/gtest.h>

#include "themes/registry.h"

namespace velt::themes {
namespace {

// Parsed on first use and then shared by the lookups. BuiltinTextParses parses the text
// separately, so that a parse error is reported with its message.
const Registry& Builtin() {
  static const Registry reg = *Parse(BuiltinRegistryText());
  return reg;
}

TEST(ThemeRegistry, BuiltinTextParses) {
  auto reg = Parse(BuiltinRegistryText());
  ASSERT_TRUE(reg) << reg.error();
  EXPECT_EQ(reg->SchemaVersion, 1);
  ASSERT_EQ(reg->Events.size(), 2u);
  EXPECT_EQ(reg->Events.at("VELT-ZAV").size(), 12u);
  EXPECT_EQ(reg->Events.at("VELT-VQP").size(), 1u);
  // Each built-in entry needs a valid month key, a name, a hint, a source and some way to score:
  // point rules, a self score or both.
  for (const auto& [event, months] : reg->Events)
    for (const auto& [month, occ] : months) {
      SCOPED_TRACE(event + " " + month);
      EXPECT_TRUE(parseYearMonth(month));
      EXPECT_FALSE(occ.Name.empty());
      EXPECT_FALSE(occ.Hint.empty());
      EXPECT_EQ(occ.CapturedAt, "2026-06-16");
      EXPECT_FALSE(occ.Source.empty());
      EXPECT_TRUE(!occ.Points.empty() || occ.SelfScore);
    }
}

// A month missing for the asked year is taken from another year, but only from the same calendar
// month: "2031-06" finds the party's June entry, "2026-05" finds nothing. Malformed months get no
// such search, and event names are case-sensitive.
TEST(ThemeRegistry, LookupWithNearestYear) {
  const struct {
    const char* event;
    const char* month;
    const char* name;  // "" for not found
  } cases[] = {
      {"VELT-ZAV", "2026-07", "13 Colonies"},
      {"VELT-ZAV", "2027-03", "Bug/Cootie"},
      {"VELT-ZAV", "2019-03", "Bug/Cootie"},
      {"VELT-ZAV", "2026-08", "Home Brew Key"},
      {"VELT-VQP", "2031-06", "VELT QSO Party"},
      {"VELT-VQP", "2026-05", ""},
      {"VELT-JOR", "2026-03", ""},
      {"VELT-ZAV", "2026-13", ""},
      {"VELT-ZAV", "2026-3", ""},
      {"VELT-ZAV", "2026-03-01", ""},
      {"velt-zav", "2026-03", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.event) + " " + c.month);
    auto occ = Builtin().Lookup(c.event, c.month);
    // A missing occurrence compares as "", which lets found and not-found cases share one table.
    EXPECT_EQ(occ ? occ->Name : "", c.name);
  }
}

TEST(ThemeRegistry, FallbackPrefersNearestThenLaterYear) {
  auto reg = Parse(R"({"schemaVersion": 1, "E": {
      "2024-03": {"name": "a"}, "2028-03": {"name": "b"}, "2030-04": {"name": "c"},
      "spring": {"name": "d"}, "2026-13": {"name": "e"}}})");
  ASSERT_TRUE(reg) << reg.error();
  // Only years of the same month compete. For 2025-03, 2024 is one year away and 2028 three, so
  // "a" wins. For 2040-03 the answer is "b" from 2028, although 2030-04 is closer in time, because
  // that is April. "2027-13" is no month, so the key "2026-13" does not stand in for it.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03", "b"},  // two years either side: the later
      {"2025-03", "a"},
      {"2040-03", "b"},
      {"2026-04", "c"},
      {"2026-05", ""},
      {"spring", "d"},   // exact keys are found even when they are no month
      {"2026-13", "e"},
      {"2027-13", ""},
  };
  for (const auto& [month, name] : cases) {
    auto occ = reg->Lookup("E", month);
    EXPECT_EQ(occ ? occ->Name : "", name) << month;
  }
}

// A missing schemaVersion counts as 0 and is refused. Errors inside an event name that event, so
// in the row with "A" and "VELT-ZAV" the empty "A" must pass and the second be blamed.
TEST(ThemeRegistry, ParseErrors) {
  const struct {
    const char* text;
    const char* prefix;
  } cases[] = {
      {"not json", "parse theme registry: "},
      {"[1]", "parse theme registry: "},
      {"{}", "unsupported theme registry schemaVersion 0 (this build supports 1)"},
      {R"({"VELT-ZAV": {}})", "unsupported theme registry schemaVersion 0 (this build supports 1)"},
      {R"({"schemaVersion": 2})", "unsupported theme registry schemaVersion 2 (this build supports 1)"},
      {R"({"schemaVersion": "1"})", "parse schemaVersion: "},
      {R"({"schemaVersion": 1.5})", "parse schemaVersion: "},
      {R"({"schemaVersion": 1, "VELT-ZAV": "x"})", "parse occurrences for \"VELT-ZAV\": "},
      {R"({"schemaVersion": 1, "VELT-ZAV": {"2026-01": []}})", "parse occurrences for \"VELT-ZAV\": "},
      {R"({"schemaVersion": 1, "A": {}, "VELT-ZAV": {"2026-01": {"points": [{"points": "5"}]}}})",
       "parse occurrences for \"VELT-ZAV\": "},
      {R"({"schemaVersion": 1, "E": {"2026-01": {"points": [{"targets": [{"detect": 3}]}]}}})",
       "parse occurrences for \"E\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto reg = Parse(c.text);
    ASSERT_FALSE(reg);
    // Only the start is compared, since some of these messages go on with details of the failure.
    EXPECT_TRUE(reg.error().starts_with(c.prefix)) << reg.error();
  }
}

TEST(ThemeRegistry, MemberNamesMatchInAnyCase) {
  // Mixes spellings such as "SPCs" and "sweepbonus" with an unknown member, which is skipped, and
  // a null Hint, which leaves the field at its empty default.
  auto reg = Parse(R"({"schemaVersion": 1, "E": {"2026-01": {
      "NAME": "first", "name": "second", "unknown": {"x": 1}, "Hint": null,
      "SelfScore": {"LABEL": "l", "Points": 3, "mode": "flag"},
      "Points": [{"TYPE": "spcSet", "SPCs": ["GA"], "Aliases": {"ME": "MA"}, "sweepbonus": 7,
                  "Targets": [{"Name": "Santa", "Detect": {"Comment": "/santa"}}, null]}]}}})");
  ASSERT_TRUE(reg) << reg.error();
  auto occ = reg->Lookup("E", "2026-01");
  ASSERT_TRUE(occ);
  EXPECT_EQ(occ->Name, "second");  // a repeated member overwrites the earlier one
  EXPECT_EQ(occ->Hint, "");
  ASSERT_TRUE(occ->SelfScore);
  EXPECT_EQ(*occ->SelfScore, (SelfScore{"l", 3, "flag"}));
  ASSERT_EQ(occ->Points.size(), 1u);
  const Rule& r = occ->Points[0];
  EXPECT_EQ(r.Type, "spcSet");
  EXPECT_EQ(r.SPCs, std::vector<std::string>{"GA"});
  EXPECT_EQ(r.Aliases.at("ME"), "MA");
  EXPECT_EQ(r.SweepBonus, 7);
  ASSERT_EQ(r.Targets.size(), 2u);
  EXPECT_EQ(r.Targets[0].Detect.Comment, "/santa");
  // A null array element still takes its place, as a default Target, so the list has two entries.
  EXPECT_EQ(r.Targets[1], Target{});
}

}  // namespace
}  // namespace velt::themes
