/*
 * Checks the entity table from both sides: lookups by code, for rows that exist and codes that do
 * not, and a pass over the whole table for unique codes, filled fields and totals.
 */
#include "dxcc/entities.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace velt::dxcc {
namespace {

TEST(Entities, CodesWithoutRowGiveNothing) {
  // Covers zero, gaps, the first code past the top, and negatives; -291 is a real code with its
  // sign flipped.
  for (int code : {0, 2, 8, 19, 23, 25, 26, 28, 30, 39, 523, 1000, -1, -291}) {
    EXPECT_EQ(GetEntity(code), nullptr) << code;
    EXPECT_EQ(GetEntityName(code), "") << code;
  }
}

TEST(Entities, RowsOfEveryForm) {
  struct Row {
    int code;
    std::string name, continent, prefix;
  };
  // Strings are kept verbatim, including note marks, double continents and the odd blank in
  // "Gilbert Is. )".
  const Row rows[] = {
      {1, "Canada", "NA", "VA-VG,VO,VY#*"},
      {13, "Antarctica", "AN", "CE9/KC4^*"},
      {15, "Asiatic Russia", "AS", "UA-UI8-0,RA-RZ*"},
      {117, "ITU HQ", "EU", "4U_ITU#*"},
      {159, "Maldives", "AS,AF", "8Q"},
      {247, "Spratly Is.", "AS", "(1)"},
      {291, "United States of America", "NA", "K,W,N,AA-AK#"},
      {301, "W. Kiribati (Gilbert Is. )", "OC", "T30"},
      {390, "Turkey", "EU,AS", "TA-TC*"},
      {411, "Comoros", "AF", "D6#*(13)"},
      {522, "Republic of Kosovo", "EU", "Z6(1),(55)"},
  };
  for (const auto& r : rows) {
    const Entity* e = GetEntity(r.code);
    ASSERT_NE(e, nullptr) << r.code;
    EXPECT_EQ(e->Code, r.code);
    EXPECT_EQ(e->Name, r.name);
    EXPECT_EQ(e->Continent, r.continent);
    EXPECT_EQ(e->Prefix, r.prefix);
    EXPECT_EQ(GetEntityName(r.code), r.name);
  }
}

TEST(Entities, WholeTableMatchesThePublishedList) {
  std::map<std::string, int> perContinent;
  std::set<int> codes;
  // Iterates by reference because the lookup below must return the address of this very row, not
  // of a copy.
  for (const Entity& e : Entities()) {
    EXPECT_TRUE(codes.insert(e.Code).second) << e.Code;
    EXPECT_GE(e.Code, 1);
    EXPECT_LE(e.Code, 522);
    EXPECT_FALSE(e.Name.empty()) << e.Code;
    EXPECT_FALSE(e.Prefix.empty()) << e.Code;
    EXPECT_EQ(GetEntity(e.Code), &e);
    ++perContinent[std::string(e.Continent)];
  }
  EXPECT_EQ(codes.size(), 340u);
  // A double continent counts under its own key, so the values add up to the 340 codes.
  const std::map<std::string, int> expected = {{"AF", 76}, {"AN", 2},  {"AS", 53},    {"EU", 68},
                                               {"NA", 50}, {"OC", 59}, {"SA", 30},    {"AS,AF", 1},
                                               {"EU,AS", 1}};
  EXPECT_EQ(perContinent, expected);
}

}  // namespace
}  // namespace velt::dxcc
