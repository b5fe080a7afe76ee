// An edit that changes nothing changes nothing: every QSO of a log sent back as the edit window
// sends a QSO the user left alone, and the saved log is byte for byte the same.
#include <charconv>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "adif/sink.h"
#include "adif/writer.h"
#include "app/logfiles/log_files.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"
#include "paths.h"

namespace velt::app {
namespace {

using ojson = nlohmann::ordered_json;

class EditRoundTripTest : public QSOAppTest {
 protected:
  void SetUp() override {
    QSOAppTest::SetUp();
    app->logBook.journalSink = [](const model::QSO&, const std::string&, std::uint64_t) {};
  }
  void TearDown() override {
    // Opening a log starts its file watcher; it ends before the App does, as at shutdown.
    app->logFiles.stopFileWatcherTimeout(std::chrono::seconds(10));
    QSOAppTest::TearDown();
  }

  // The log as a save writes it, without the line of the time it was written.
  std::string Written() {
    adif::StringSink sink;
    EXPECT_TRUE(WriteADIF(sink, OpenLogCopy(app->logBook)));
    std::string& t = sink.text;
    const auto at = t.find("<CREATED_TIMESTAMP:");
    if (at != std::string::npos) t.erase(at, t.find('\n', at) + 1 - at);
    return t;
  }

  ojson Row(int i) {
    return app->logBook.Read([i](const OpenLogView& v) { return ToJSON(qsoToQSOData(v.rows()[i], i + 1)); });
  }

  int Count() { return app->logBook.currentQSOCount(); }
};

// A number of the row as the page prints it (the shortest text that reads back the same).
std::string NumberText(const ojson& v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v.get<double>());
  return {buf, r.ptr};
}

// The update the edit window sends for a QSO whose boxes the user left alone: each box sends
// back the row's own text.
nlohmann::json UntouchedEdit(const ojson& q, int index) {
  auto text = [&](const char* k) { return q.value(k, std::string{}); };
  auto number = [&](const char* k) { return q.contains(k) ? NumberText(q[k]) : std::string{}; };
  const int dxcc = q.value("dxcc", 0);
  std::string event = text("veltEvent");
  if (event.empty()) event = text("contestId");
  nlohmann::json r = {{"index", index},         {"deferSort", false},          {"date", text("date")},
             {"timeOn", text("timeOn")}, {"timeOff", text("timeOff")}, {"freq", text("freq")},
             {"band", text("band")},     {"mode", text("mode")},       {"call", text("call")},
             {"velt", text("velt")},     {"rstSent", text("rstSent")}, {"rstRcvd", text("rstRcvd")},
             {"name", text("name")},     {"qth", text("qth")},         {"state", text("state")},
             {"spc", text("spc")},       {"country", text("country")}, {"dxcc", dxcc ? std::to_string(dxcc) : ""},
             {"grid", text("grid")},     {"txPower", number("txPower")}, {"rxPower", number("rxPower")},
             {"keyType", text("keyType")}, {"comment", text("comment")}, {"qslSent", text("qslSent")},
             {"qslRcvd", text("qslRcvd")}, {"contestId", event},       {"stationCallsign", text("stationCallsign")},
             {"operator", text("operator")}, {"myGrid", text("myGrid")}};
  return r;
}

TEST_F(EditRoundTripTest, UntouchedEditsOfEveryQSOLeaveTheSavedLogByteIdentical) {
  for (const char* file : {"/adif/edit_roundtrip.adi", "/adif/ADIF_317_test_QSOs_2026_03_22.adi"}) {
    SCOPED_TRACE(file);
    auto load = app->logFiles.loadADIFFile(velt::testing::CorpusDir() + file, false);
    ASSERT_TRUE(load.success) << load.message;
    const std::string before = Written();
    const int n = Count();
    int refused = 0;
    for (int i = 0; i < n; ++i) {
      const ojson row = Row(i);
      UpdateQSOInput in = UntouchedEdit(row, i).get<UpdateQSOInput>();
      in.ConfirmSelfQSO = true;
      auto r = app->logBook.UpdateQSO(in);
      if (!r.success) {
        ++refused;
        ADD_FAILURE() << "row " << i << " " << row.dump() << ": " << r.message;
        continue;
      }
      EXPECT_EQ(r.index, i) << "the row moved: " << row.dump();
    }
    EXPECT_EQ(refused, 0);
    const std::string after = Written();
    if (after != before) {
      // Name the first record that differs rather than printing two whole logs.
      size_t at = 0;
      while (at < before.size() && at < after.size() && before[at] == after[at]) ++at;
      const size_t from = before.rfind("<EOR>", at) == std::string::npos ? 0 : before.rfind("<EOR>", at);
      ADD_FAILURE() << "first difference near:\n"
                    << before.substr(from, at - from + 200) << "\n----- after the edits -----\n"
                    << after.substr(from, at - from + 200);
    }
  }
}

TEST_F(EditRoundTripTest, AChangedFieldIsCheckedAndCleanedAndNothingElseIsDerived) {
  auto load = app->logFiles.loadADIFFile(velt::testing::CorpusDir() + "/adif/edit_roundtrip.adi", false);
  ASSERT_TRUE(load.success) << load.message;
  int fsk = -1;
  for (int i = 0; i < Count() && fsk < 0; ++i)
    if (Row(i)["call"] == "K1FSK") fsk = i;
  ASSERT_GE(fsk, 0);
  struct Case {
    const char* key;
    const char* value;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"name", "Ren\u00e9e", ""},
      {"spc", "ct", ""},
      {"txPower", "lots", "TX Power must be a number, optionally with a trailing W (e.g., 0.5W, 100W)"},
      {"freq", "fourteen", "Invalid frequency"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const ojson before = Row(fsk);
    nlohmann::json edit = UntouchedEdit(before, fsk);
    edit[c.key] = nlohmann::json::parse(std::string("\"") + c.value + "\"");
    auto r = app->logBook.UpdateQSO(edit.get<UpdateQSOInput>());
    EXPECT_EQ(r.success, *c.refusal == 0) << r.message;
    if (*c.refusal) {
      EXPECT_EQ(r.message, c.refusal);
    }
    const ojson after = Row(fsk);
    // The record as read: mode FSK, no state, its frequency; none of it is derived again.
    EXPECT_EQ(after["mode"], "FSK");
    EXPECT_EQ(after["state"], "");
    EXPECT_EQ(after["freq"], "14.080500");
  }
  const ojson q = Row(fsk);
  EXPECT_EQ(q["name"], "Renee");  // a changed text is cleaned as when logging
  EXPECT_EQ(q["spc"], "CT");
}

}  // namespace
}  // namespace velt::app
