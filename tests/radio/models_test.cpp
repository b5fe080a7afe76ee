/*
 * Checks the table of radio models for consistent rows, lookup by name, independent copies, note
 * texts and JSON form. The totals are exact, so adding a model means changing both the overall
 * count and its protocol's count here. Lookup results are dereferenced directly in many places, so
 * a renamed model breaks those tests at the lookup.
 */
#include "radio/models.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace velt::radio {
namespace {

TEST(ModelTableTest, RowsPerProtocolAndUniqueNames) {
  auto all = AllModels();
  ASSERT_EQ(all.size(), 70u);
  std::map<std::string, int> perProtocol;
  std::set<std::string> names;
  for (const auto& m : all) {
    ++perProtocol[m.Protocol];
    names.insert(m.Name);
    EXPECT_EQ(m.Parity, "none") << m.Name;
    EXPECT_FALSE(m.BaudRates.empty()) << m.Name;
    EXPECT_NE(std::find(m.BaudRates.begin(), m.BaudRates.end(), m.DefaultBaud), m.BaudRates.end()) << m.Name;
    // Compares two conditions, so it fails both ways: a kenwood row without a digit count, or
    // another protocol's row with one. The next check does the same for icom_civ and bytes.
    EXPECT_EQ(m.FreqDigits != 0, m.Protocol == "kenwood") << m.Name;
    EXPECT_EQ(m.FreqBytes != 0, m.Protocol == "icom_civ") << m.Name;
  }
  EXPECT_EQ(names.size(), 70u);
  // The counts add up to the 70 rows: 28 + 30 + 4 + 2 + 2 + 4.
  EXPECT_EQ(perProtocol, (std::map<std::string, int>{{"kenwood", 28},
                                                     {"icom_civ", 30},
                                                     {"tentec_pegasus", 4},
                                                     {"tentec_eagle", 2},
                                                     {"yaesu_mp1", 2},
                                                     {"yaesu_legacy", 4}}));
  // First and last row pin the order of the table.
  EXPECT_EQ(all.front().Name, "Elecraft K2");
  EXPECT_EQ(all.back().Name, "Yaesu FT-897D");
}

TEST(ModelTableTest, LookupIgnoresCaseOnly) {
  auto ic = FindModel("icom ic-7300");
  ASSERT_TRUE(ic);
  EXPECT_EQ(ic->Name, "Icom IC-7300");
  EXPECT_EQ(ic->CIVAddr, 0x94);
  EXPECT_EQ(ic->FreqBytes, 5);
  EXPECT_EQ(ic->DefaultBaud, 4800);
  // The whole name has to match, maker included; a part of it finds nothing.
  EXPECT_FALSE(FindModel("IC-7300"));
  EXPECT_FALSE(FindModel(""));
  // Unicode folding: the Kelvin sign folds to k.
  EXPECT_TRUE(FindModel("Elecraft \u212A4"));

  auto k4 = FindModel("Elecraft K4");
  ASSERT_TRUE(k4);
  EXPECT_EQ(k4->FreqDigits, 11);
  EXPECT_EQ(k4->StopBits, "2");
  EXPECT_EQ(FindModel("Icom (other CI-V radio)")->CIVAddr, 0);
  EXPECT_EQ(FindModel("QRP Labs QMX")->Manufacturer, "QRP Labs");
  EXPECT_EQ(FindModel("Ten-Tec Omni V (V.9)")->FreqBytes, 4);
}

TEST(ModelTableTest, CopiesAreIndependent) {
  auto first = FindModel("Icom IC-7300");
  // Changes the caller's copy only; the lookups below must still see the table's own values.
  first->CIVAddr = 0x42;
  auto all = AllModels();
  all[0].Name = "changed";
  EXPECT_EQ(FindModel("Icom IC-7300")->CIVAddr, 0x94);
  EXPECT_EQ(AllModels()[0].Name, "Elecraft K2");
}

TEST(ModelTableTest, NotesAndJSONKeys) {
  struct Case {
    const char* model;
    // A pointer to member lets one loop check different text fields. An empty expected text means
    // that the model has no such note.
    std::string RadioModel::*field;
    const char* text;
  } cases[] = {
      {"Elecraft KX3", &RadioModel::BaudNote, "4800 baud requires stop bits 2.0"},
      {"Icom IC-735", &RadioModel::CIVNote, "4-byte format. Change only if you changed it in the radio"},
      {"Xiegu G90", &RadioModel::CIVNote, "Change only if you changed it in the radio"},
      {"Kenwood TS-2000", &RadioModel::DTRRTSNote, "If unable to connect try enabling RTS On"},
      {"Ten-Tec Eagle", &RadioModel::DTRRTSNote, "If unable to connect try enabling RTS On"},
      {"Yaesu FT-991A", &RadioModel::DTRRTSNote,
       "CAT RTS handshake: set RTS On (DTR Off), or set the radio's CAT RTS menu to OFF."},
      {"Yaesu FT-891", &RadioModel::DTRRTSNote, ""},
      {"QRP Labs QMX", &RadioModel::Notes, "USB serial — no external interface needed"},
      {"Yaesu FT-847", &RadioModel::Notes, ""},
  };
  for (const auto& c : cases) EXPECT_EQ((*FindModel(c.model)).*(c.field), c.text) << c.model;
  auto j = ToJSON(*FindModel("Icom IC-7300"));
  EXPECT_EQ(j["Name"], "Icom IC-7300");
  // The address is written as a plain number: 0x94 is 148.
  EXPECT_EQ(j["CIVAddr"], 148);
  EXPECT_EQ(j["BaudRates"].size(), 6u);
  EXPECT_EQ(j.size(), 14u);
}

}  // namespace
}  // namespace velt::radio
