/*
 * Checks how the text of a QSO entry becomes a stored record and then a row for display.
 * Validation turns the entry into an error, a warning and parsed values; applying writes those
 * values onto a record, leaving alone what the entry does not carry; the row functions turn the
 * record into JSON. Most tests call these functions directly on plain values. The last one needs
 * an App, because the self-contact check and the station and operator calls depend on the settings
 * and on the open log's header.
 */
#include <gtest/gtest.h>

#include "app/logbook/qso_input.h"
#include "app/logbook/qso_rows.h"
#include "model/fields.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

// Date, start time and call are enough to pass, so a refusal in a test comes from the field that
// test changed.
AddQSOInput Valid() {
  AddQSOInput in;
  in.Date = "2026-01-05";
  in.TimeOn = "12:00";
  in.Call = "K1ABC";
  return in;
}

// The texts are compared in full, and when several fields are bad the first check decides which
// one is reported.
TEST(QSOValidation, RefusalsInOrderWithTheirTexts) {
  struct Case {
    const char* what;
    // Spoils a fresh valid entry, so no case sees the changes of another.
    std::function<void(AddQSOInput&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"impossible date", [](auto& i) { i.Date = "2026-02-30"; }, "Invalid date format (use YYYY-MM-DD)"},
      {"date and time both bad: date first", [](auto& i) { i.Date = "x"; i.TimeOn = "x"; },
       "Invalid date format (use YYYY-MM-DD)"},
      {"time without colon", [](auto& i) { i.TimeOn = "0905"; }, "Invalid time format (use HH:MM or HH:MM:SS)"},
      {"hour 24", [](auto& i) { i.TimeOn = "24:00"; }, "Invalid time format (use HH:MM or HH:MM:SS)"},
      {"one-digit minutes", [](auto& i) { i.TimeOn = "12:5"; }, "Invalid time format (use HH:MM or HH:MM:SS)"},
      {"bad end time", [](auto& i) { i.TimeOff = "25:00"; }, "Invalid end time format (use HH:MM or HH:MM:SS)"},
      {"empty call", [](auto& i) { i.Call = ""; }, "Callsign is required"},
      {"tx power", [](auto& i) { i.TXPower = "lots"; },
       "TX Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)"},
      {"rx power range", [](auto& i) { i.RXPower = "5000"; }, "RX Power must be between 0 and 2000 watts"},
      {"dxcc letters", [](auto& i) { i.DXCC = "K"; }, "Invalid DXCC code (must be numeric)"},
      {"frequency", [](auto& i) { i.Freq = "abc"; }, "Invalid frequency"},
  };
  for (const auto& c : cases) {
    AddQSOInput in = Valid();
    c.change(in);
    auto v = validateQSOInput(in, {});
    EXPECT_EQ(v.error, c.error) << c.what;
    // A refusal for a bad field carries no warning, unlike the self-contact refusal in the last
    // test, which sets both.
    EXPECT_EQ(v.warning, "") << c.what;
  }
}

// Covers the looser spellings an entry may use and the one form each is stored in.
TEST(QSOValidation, ParsedValues) {
  AddQSOInput in = Valid();
  in.Date = "20260105";
  in.TimeOn = "9:05";
  in.TimeOff = "08:00:30";  // earlier than the start: the next day
  // The spaces and the trailing W are dropped, leaving 100.
  in.TXPower = " 100W ";
  in.DXCC = " 291 ";
  // A value this large is read as kHz: 14025 becomes 14.025000 MHz.
  in.Freq = "14025";
  in.Band = " 20M ";
  in.SPC = "ny";
  auto v = validateQSOInput(in, {});
  ASSERT_EQ(v.error, "");
  EXPECT_EQ(model::FormatDate(v.parsed.Date), "2026-01-05");
  EXPECT_EQ(model::FormatTime(v.parsed.TimeOn), "09:05:00");
  // The end at 08:00:30 lies before the start at 09:05, so the contact is taken to have run past
  // midnight and ends on 6 January.
  EXPECT_EQ(model::FormatDate(v.parsed.DateOff), "2026-01-06");
  EXPECT_TRUE(v.parsed.HasTXPower);
  EXPECT_EQ(v.parsed.TXPower, 100);
  // The flag tells a power that was not given from a power of 0 W.
  EXPECT_FALSE(v.parsed.HasRXPower);
  EXPECT_EQ(v.parsed.DXCC, 291);
  EXPECT_EQ(v.parsed.Freq, "14.025000");
  EXPECT_EQ(v.parsed.Band, "20m");
  EXPECT_EQ(v.parsed.State, "NY");

  in.TimeOff = "09:05";  // equal times: same day
  EXPECT_EQ(model::FormatDate(validateQSOInput(in, {}).parsed.DateOff), "2026-01-05");
  in.TimeOff = "";
  // Without an end time there is no end date either.
  EXPECT_FALSE(validateQSOInput(in, {}).parsed.DateOff);
  in.SPC = "PR";  // a territory stays out of the state
  EXPECT_EQ(validateQSOInput(in, {}).parsed.State, "");
}

TEST(QSOInput, ApplyWritesTheRecordAndTheEventTag) {
  AddQSOInput in = Valid();
  in.Mode = "cw ";
  in.ContestID = " velt-jor-a ";
  in.VELT = " 1234t ";
  in.SPC = " on ";
  model::QSO q;
  // Neither field is part of the entry, so both must still be there after it is applied.
  q.Operator = "KEEP";
  q.OriginalIndex = 7;
  applyQSOInput(q, in, validateQSOInput(in, {}).parsed);
  EXPECT_EQ(q.Mode, "CW");
  // The event name is trimmed and upper-cased, loses its second hyphen and goes to the event
  // field; the contest field stays clear.
  EXPECT_EQ(q.VeltEvent, "VELT-JORA");
  EXPECT_EQ(q.ContestID, "");
  // Only trimmed: the lower-case t stays, while mode and SPC are upper-cased.
  EXPECT_EQ(q.VELT, "1234t");
  EXPECT_EQ(q.SPC, "ON");
  EXPECT_EQ(q.Operator, "KEEP");
  EXPECT_EQ(q.OriginalIndex, 7);

  // The same record is applied to again: a missing mode keeps the stored CW, and an ordinary
  // contest name goes to the contest field and clears the event tag set before.
  in.Mode = "";
  in.ContestID = "cq-ww";
  applyQSOInput(q, in, validateQSOInput(in, {}).parsed);
  EXPECT_EQ(q.Mode, "CW");
  EXPECT_EQ(q.ContestID, "CQ-WW");
  EXPECT_EQ(q.VeltEvent, "");

  UpdateQSOInput up;
  up.StationCallsign = " k1abc ";
  up.MyGrid = " fn42ab ";
  q.Operator = "W1OP";
  // The station call is trimmed and upper-cased, the grid only trimmed.
  applyLoggedAsInput(q, up);
  EXPECT_EQ(q.StationCallsign, "K1ABC");
  EXPECT_EQ(q.MyGrid, "fn42ab");
  EXPECT_EQ(q.Operator, "W1OP");  // absent: unchanged
}

TEST(QSOInput, DecodingUpdateKeepsAbsentOverridesApart) {
  // Key names match in any letter case, as call and INDEX show. A null counts as absent, while an
  // empty text is a value that was given.
  auto j = nlohmann::json::parse(R"({"call":"K1ABC","INDEX":3,"deferSort":true,"operator":null,"myGrid":""})");
  UpdateQSOInput in;
  from_json(j, in);
  EXPECT_EQ(in.Call, "K1ABC");
  EXPECT_EQ(in.Index, 3);
  EXPECT_TRUE(in.DeferSort);
  EXPECT_FALSE(in.Operator);
  EXPECT_FALSE(in.StationCallsign);
  ASSERT_TRUE(in.MyGrid);
  EXPECT_EQ(*in.MyGrid, "");
  // A value of the wrong type throws instead of being skipped or converted.
  EXPECT_THROW(from_json(nlohmann::json::parse(R"({"call":5})"), in), std::exception);
}

TEST(QSOInput, CallStatisticsForALoadedLog) {
  model::LogFile log;
  auto q = [](std::string st, std::string op) {
    model::QSO x;
    x.StationCallsign = std::move(st);
    x.Operator = std::move(op);
    return x;
  };
  // Once trimmed and upper-cased, W1A and W1B each occur twice as station and OP2 twice as
  // operator, against one OP1.
  log.QSOs = {q("w1b", "op1"), q(" W1A", "op2"), q("W1B ", ""), q("", "op2"), q("W1A", "")};
  EXPECT_EQ(qsoStationCalls(log.QSOs), (std::vector<std::string>{"W1A", "W1B"}));  // tie: byte order
  EXPECT_EQ(logStationCallForLoad(log).call, "W1A");
  EXPECT_TRUE(logStationCallForLoad(log).derived);
  // A call in the header wins over the rows, is trimmed and is not reported as derived.
  log.StationCallsign = " K9X ";
  EXPECT_EQ(logStationCallForLoad(log).call, "K9X");
  EXPECT_FALSE(logStationCallForLoad(log).derived);
  log.StationCallsign.clear();
  // With no station call in the header or in any row, the most frequent operator is used instead.
  for (size_t i = 0; i < log.QSOs.size(); ++i) log.QSOs.Mut(i).StationCallsign.clear();
  EXPECT_EQ(logStationCallForLoad(log).call, "OP2");

  std::vector<std::string> nums = {"30", "x", "4", "100"};
  sortNumericStrings(nums);
  // Numbers sort by value, so 4 comes before 30; text that is no number goes first.
  EXPECT_EQ(nums, (std::vector<std::string>{"x", "4", "30", "100"}));
}

TEST(QSORows, RowKeysPowersAndQSLSummary) {
  model::QSO q;
  q.Date = model::Date{2026, 1, 5};
  // The time is held as seconds after midnight, so 3602 is shown as 01:00:02.
  q.TimeOn = model::TimeOfDay{3600 + 2};
  q.Call = "K1ABC";
  q.HasTXPower = true;  // 0 W given
  q.QSLSent = "Y";
  q.QSLRcvd = "y";
  auto j = ToJSON(qsoToQSOData(q, 4));
  EXPECT_EQ(j["rowNum"], 4);
  EXPECT_EQ(j["masterIndex"], 0);
  EXPECT_EQ(j["date"], "2026-01-05");
  EXPECT_EQ(j["timeOn"], "01:00:02");
  EXPECT_EQ(j["timeOff"], "");
  EXPECT_EQ(j["txPower"], 0);
  EXPECT_FALSE(j.contains("rxPower"));
  // Only the capital Y counts: the lower-case y in the received field adds no R.
  EXPECT_EQ(j["qsl"], "S");
  // Fields that are not set are left out of the JSON altogether, as is rxPower, while a given 0 W
  // is kept.
  for (const char* k : {"contestId", "veltEvent", "stationCallsign", "operator", "myGrid"}) EXPECT_FALSE(j.contains(k));
  EXPECT_EQ(j.begin().key(), "rowNum");

  struct Case {
    const char *sent, *rcvd, *want;
  };
  for (auto c : {Case{"Y", "Y", "S/R"}, Case{"N", "Y", "R"}, Case{"", "", ""}}) {
    q.QSLSent = c.sent;
    q.QSLRcvd = c.rcvd;
    EXPECT_EQ(qsoToQSOData(q, 1).qsl, c.want);
  }
  q.Operator = "W1OP";
  EXPECT_EQ(ToJSON(qsoToQSOData(q, 1))["operator"], "W1OP");
}

TEST_F(QSOAppTest, SelfQSOAndEffectiveCalls) {
  Settings([](Config& c) { c.apMyCallsign = "W1AW"; });
  auto v = app->logBook.parseAndValidateQSO(Input("w1aw"));
  // The call is compared without regard to case, and the award call stands in while no own call is
  // set.
  EXPECT_EQ(v.error, "Self-QSO detected");
  EXPECT_EQ(v.warning, kSelfQSOWarning);
  auto in = Input("w1aw");
  // The user's confirmation lifts the refusal.
  in.ConfirmSelfQSO = true;
  EXPECT_EQ(app->logBook.parseAndValidateQSO(in).error, "");
  EXPECT_EQ(app->logBook.parseAndValidateQSO(Input(" w1aw")).error, "");  // the call is not trimmed

  Settings([](Config& c) {
    c.myCallsign = " K1ABC ";
    c.operatorCall = "";
    c.myGridsquare = "FN42";
  });
  EXPECT_EQ(app->logBook.parseAndValidateQSO(Input("w1aw")).error, "");  // myCallsign wins over the award call
  EXPECT_EQ(app->logBook.effectiveStationCall(), "K1ABC");
  // With no operator in the settings or the header, the own call is used.
  EXPECT_EQ(app->logBook.effectiveOperatorCall(), "K1ABC");
  // Calls in the log's header win over the settings. Both are expected trimmed, and the operator
  // keeps its lower case.
  EditHeader(app->logBook, [](model::LogFile& h) {
    h.StationCallsign = " N0STA ";
    h.OperatorCall = "n0op";
  });
  EXPECT_EQ(app->logBook.effectiveStationCall(), "N0STA");
  EXPECT_EQ(app->logBook.effectiveOperatorCall(), "n0op");
  // A new row is stamped with the effective calls and the settings' grid, none of which the entry
  // gave.
  auto in2 = Input("K2X");
  auto q = app->logBook.newQSOFromInput(in2, app->logBook.parseAndValidateQSO(in2).parsed);
  EXPECT_EQ(q.StationCallsign, "N0STA");
  EXPECT_EQ(q.Operator, "n0op");
  EXPECT_EQ(q.MyGrid, "FN42");
  // No session: the settings' operator, else the own call, upper-cased.
  EditHeader(app->logBook, [](model::LogFile& h) { h.TeamLog = true; });
  // A team log passes over the header's n0op, so the answer comes from the settings.
  Settings([](Config& c) { c.myCallsign = "k1abc"; });
  EXPECT_EQ(app->logBook.effectiveOperatorCall(), "K1ABC");
}

}  // namespace
}  // namespace velt::app
