/*
 * Checks the validation of a whole QSO entry given as texts, against a fixed clock. The tests
 * start from one entry known to pass, change a text or two, and look at the result map, the
 * messages and the overall flag. The table test carries most of the rules and judges a case on the
 * one field it names, so another field of the same entry may fail unnoticed there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "model/validation.h"

namespace velt::model {
namespace {

using namespace std::chrono;

// A fixed noon in UTC keeps the date cases independent of the day the tests run: 11 March passes
// as tomorrow, 12 March is refused.
const auto kNow = sys_days{2026y / March / 10} + 12h;

// The cases below change this entry, so it must stay valid by itself. The fields left unset have
// to pass when empty.
QSOFieldTexts ValidEntry() {
  QSOFieldTexts in;
  in.Call = "K1ABC";
  in.Date = "2026-03-10";
  in.TimeOn = "1200";
  in.Freq = "14.025";
  in.Band = "20m";
  return in;
}

TEST(ValidateQSOFull, ValidEntryHasAllThirteenFields) {
  FullValidationResult r = ValidateQSOFull(kNow, ValidEntry());
  EXPECT_TRUE(r.Valid);
  EXPECT_EQ(r.Fields.size(), 13u);
  EXPECT_EQ(r.Fields.at("freq").Band, "20m");
  nlohmann::json j = r;
  // The band is written to JSON for the frequency, while a valid field without a band yields just
  // its flag, with no empty message key.
  EXPECT_EQ(j["fields"]["freq"], (nlohmann::json{{"valid", true}, {"band", "20m"}}));
  EXPECT_EQ(j["fields"]["call"], (nlohmann::json{{"valid", true}}));
}

// On time order, with a begin of 12:00: an end of 11:00 is one hour early and fails, while 00:00
// is twelve hours early and passes, as an end after midnight does.
TEST(ValidateQSOFull, FieldMessages) {
  struct Case {
    const char* name;
    std::function<void(QSOFieldTexts&)> change;
    const char* field;
    const char* message;  // nullptr: the field stays valid
  } cases[] = {
      {"no call", [](auto& in) { in.Call = "  "; }, "call", "Call sign is required"},
      {"bad date", [](auto& in) { in.Date = "2023-02-29"; }, "date", "Invalid date"},
      {"day after tomorrow", [](auto& in) { in.Date = "2026-03-12"; }, "date", "Invalid date"},
      {"tomorrow", [](auto& in) { in.Date = "20260311"; }, "date", nullptr},
      {"no begin", [](auto& in) { in.TimeOn = ""; }, "timeOn", "Invalid begin time"},
      {"bad end", [](auto& in) { in.TimeOff = "12:60"; }, "timeOff", "Invalid end time"},
      {"end before begin", [](auto& in) { in.TimeOff = "11:00"; }, "timeOff", "End time is before begin time"},
      {"end 12 h earlier", [](auto& in) { in.TimeOff = "00:00"; }, "timeOff", nullptr},
      {"past midnight",
       [](auto& in) { in.TimeOn = "23:50", in.TimeOff = "00:10"; }, "timeOff", nullptr},
      {"bad begin hides order",
       [](auto& in) { in.TimeOn = "99:99", in.TimeOff = "00:10"; }, "timeOff", nullptr},
      {"freq outside bands", [](auto& in) { in.Freq = "13.9"; }, "freq", "Invalid frequency"},
      {"band kept without freq band", [](auto& in) { in.Freq = "13.9"; }, "band", nullptr},
      {"band mismatch", [](auto& in) { in.Band = "40m"; }, "band", "Band does not match frequency"},
      {"kHz freq", [](auto& in) { in.Freq = "14025"; }, "band", nullptr},
      {"no band", [](auto& in) { in.Freq = "", in.Band = ""; }, "band", "Invalid band"},
      {"no freq", [](auto& in) { in.Freq = ""; }, "freq", nullptr},
      {"bare band number", [](auto& in) { in.Band = "20"; }, "band", nullptr},
      {"tx number", [](auto& in) { in.TXPower = "1 kW"; }, "txPower",
       "TX Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)"},
      {"rx range", [](auto& in) { in.RXPower = "2000.1"; }, "rxPower", "RX Power must be between 0 and 2000 watts"},
      {"grid", [](auto& in) { in.Grid = "FN42az"; }, "grid", "Invalid grid square format"},
      {"rst sent", [](auto& in) { in.RSTSent = "509"; }, "rstSent", "Invalid RST"},
      {"rst rcvd", [](auto& in) { in.RSTRcvd = "5N9"; }, "rstRcvd", "Invalid RST"},
      {"velt unchecked", [](auto& in) { in.VELT = "garbage"; }, "velt", nullptr},
      {"dxcc", [](auto& in) { in.DXCC = "007"; }, "dxcc", "Invalid DXCC code"},
  };
  for (const Case& c : cases) {
    QSOFieldTexts in = ValidEntry();
    c.change(in);
    FullValidationResult r = ValidateQSOFull(kNow, in);
    // Failing entries must list all fields too; this stops the test before the look-up below could
    // throw on an absent one.
    ASSERT_EQ(r.Fields.size(), 13u) << c.name;
    const FieldResult& f = r.Fields.at(c.field);
    if (c.message) {
      EXPECT_FALSE(f.Valid) << c.name;
      EXPECT_EQ(f.Message, c.message) << c.name;
      // One failed field is enough to make the whole entry invalid.
      EXPECT_FALSE(r.Valid) << c.name;
    } else {
      // The overall flag is not checked here, because another field may have failed: 13.9 leaves
      // the band valid but not the frequency.
      EXPECT_TRUE(f.Valid) << c.name << ": " << f.Message;
      EXPECT_TRUE(f.Message.empty()) << c.name;
    }
  }
}

// A mismatch is charged to the band alone: 14.025 still reports 20m, the band that the frequency
// implies.
TEST(ValidateQSOFull, MismatchKeepsFreqValidWithItsBand) {
  QSOFieldTexts in = ValidEntry();
  in.Band = "40m";
  FullValidationResult r = ValidateQSOFull(kNow, in);
  EXPECT_TRUE(r.Fields.at("freq").Valid);
  EXPECT_EQ(r.Fields.at("freq").Band, "20m");
  EXPECT_FALSE(r.Valid);
}

}  // namespace
}  // namespace velt::model
