#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "awards/prefix.h"
#include "awards/tables.h"

namespace velt::awards {
namespace {

using namespace std::chrono;

// The tables that are written twice (with and without "ALL", as list and as set) must agree,
// and the Tamarack lists must leave out exactly 60 m and 6 m.
TEST(AwardTables, BandListsAgree) {
  ASSERT_EQ(AwardBandsWithAll.front(), "ALL");
  EXPECT_TRUE(std::equal(AwardBands.begin(), AwardBands.end(), AwardBandsWithAll.begin() + 1));
  ASSERT_EQ(TamarackBandsWithAll.front(), "ALL");
  EXPECT_TRUE(std::equal(TamarackBands.begin(), TamarackBands.end(), TamarackBandsWithAll.begin() + 1));
  EXPECT_FALSE(ValidAwardBands.contains("ALL"));
  EXPECT_FALSE(ValidAwardBands.contains("20M"));  // exact, case-sensitive
  for (auto b : AwardBands) {
    EXPECT_TRUE(QRPBandPoints.contains(b)) << b;
    EXPECT_EQ(ValidTamarackBands.contains(b), b != "60m" && b != "6m") << b;
  }
  EXPECT_EQ(*QRPBandPoints.find("10m"), 3);  // not 1 like 12 m to 20 m
  EXPECT_EQ(*QRPBandPoints.find("6m"), 0.5);
  EXPECT_EQ(*QRPBandPoints.find("60m"), 2);
}

TEST(AwardTables, StartDatesAndWriterNames) {
  EXPECT_EQ(*AwardStartDates.find("WAST"), sys_days{2016y / 2 / 1});
  EXPECT_EQ(*AwardStartDates.find("WASS"), *AwardStartDates.find("WAST"));
  for (auto none : {"Kestrel", "WAS", "QRP"}) EXPECT_FALSE(AwardStartDates.contains(none)) << none;
  EXPECT_LT(TamarackStartDate, TamarackLateStartDate);

  auto oneTrailingBlank = [](std::string_view n) {
    return n.size() >= 2 && n.back() == ' ' && n[n.size() - 2] != ' ';
  };
  for (const auto& [letter, level] : kofApplicationLevels) EXPECT_TRUE(oneTrailingBlank(level.name)) << letter;
  for (const auto& [key, variant] : wasApplicationVariants) EXPECT_TRUE(oneTrailingBlank(variant.name)) << key;
}

TEST(AwardTables, StatesAndEntities) {
  std::set<std::string_view> states(USStates.begin(), USStates.end());
  EXPECT_EQ(states.size(), 50u);
  EXPECT_FALSE(ValidUSStates.contains("DC"));

  std::set<std::string_view> entities(TamarackEntities.begin(), TamarackEntities.end());
  EXPECT_EQ(entities.size(), 16u);
  for (auto e : TamarackEntities) {
    EXPECT_TRUE(TamarackEntityNames.contains(e)) << e;
    // Every entity is reached by exactly one of the two rules.
    EXPECT_NE(tamarackEntityByPrefix.contains(e), tamarackEntityBySPC.contains(e)) << e;
  }
  for (auto e : TamarackLateEntities) EXPECT_TRUE(entities.contains(e)) << e;
  EXPECT_FALSE(tamarackEntityBySPC.contains("NL"));
}

TEST(ExtractPrefix, Cases) {
  struct Case {
    const char* call;
    const char* want;
  } cases[] = {
      {"qx1abc", "QX1"},    {"Q1ABC", "Q1"},    {"QX1ABC/P", "QX1"}, {"VE3/Q1ABC", "Q1"},
      {"QX1AB/VE3", "QX1"}, {"QX1/QY2", "QX1"}, {"QX/QY", "QX"},     {"/P", "P"},
      {"   ", ""},          {"", ""},           {" q1 ", "Q1"},      {"Q", "Q"},
      {"//", ""},           {"QX1ABC/VO1", "QX1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractPrefix(c.call), c.want) << "'" << c.call << "'";
}

TEST(ResolveTamarackEntity, Cases) {
  struct Case {
    const char* call;
    const char* spc;
    std::optional<std::string_view> want;
  } cases[] = {
      {"VO2ABC", "ON", "VO2"},  // the prefix wins over the SPC
      {"VE3ABC", " on ", "ON"},
      {"VE0XYZ", "", "VE0"},
      {"vy9gc", "BC", "VY9"},
      {"VO1ABC", "NL", "VO1"},
      {"QX1XYZ", "NL", std::nullopt},  // Newfoundland and Labrador only by prefix
      {"W1ABC", "DC", std::nullopt},
      {"W1ABC", "", std::nullopt},
      {"QX1ABC/VO1", "MB", "MB"},  // portable behind a longer home call: the home call's prefix
      {"VO1/QX1AB", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveTamarackEntity(c.call, c.spc), c.want) << c.call << " " << c.spc;
}

}  // namespace
}  // namespace velt::awards
