// The statistics' kept counts against a full count of the log, through the log book's own
// operations.
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/logbook/view_handlers.h"
#include "app/logfiles/log_files.h"
#include "app/logfiles/log_tools.h"
#include "membership/club_roster.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

class KeptCountsTest : public QSOAppTest {
 protected:
  void SetUp() override {
    QSOAppTest::SetUp();
    Settings([](Config& c) { c.immediateSaveQso = false; });
    app->WireLogChanges();
    // Two of the calls below are members: the member-number fill has numbers to write.
    app->roster.SetMemberDB(
        std::shared_ptr<const membership::MemberDB>(std::shared_ptr<void>(), &velt::testing::ClubRoster()));
  }

  // Values chosen to meet the rules that count by distinct value: numbers with leading zeros
  // and too long for an integer, level letters in both cases, bands and places spelt two ways,
  // the bonus station among other calls.
  template <class In>
  void Fill(In& in, std::mt19937& rng) {
    static const char* calls[] = {"K1AB", "W1BON", "w1bon", "N2CD", "VE3XY", "DL1ZZ", "QA1AA", "QB2BB"};
    static const char* bands[] = {"20m", "20M", "40m", "", "2m", "17m", "160m"};
    static const char* velts[] = {"", "123", "0123", "123T", "123t", "55S", "77C", "0077C",
                                  "123456789012345678901T", "123456789012345678902", "9"};
    static const std::pair<const char*, const char*> places[] = {
        {"NY", "United States"}, {"ny", "United States"}, {"ON", "Canada"}, {"", "Germany"}, {"", "germany"}, {"", ""}};
    auto pick = [&](const auto& arr) { return arr[rng() % std::size(arr)]; };
    in.Call = pick(calls);
    in.Band = pick(bands);
    if (in.Band.empty()) in.Freq = "14.030";
    in.VELT = pick(velts);
    const auto [state, country] = pick(places);
    in.State = state;
    in.Country = country;
    in.Date = "2026-01-" + std::to_string(1 + rng() % 28);
    in.TimeOn = std::to_string(10 + rng() % 10) + ":" + std::to_string(10 + rng() % 50);
    in.Mode = "CW";
  }

  int Size() { return app->logBook.currentQSOCount(); }
};

// Random adds, edits, deletes, reverts, sorts, member-number fills, loads, merges and
// bonus-station changes: after each step the kept counts equal a full count, and after an add,
// edit, delete, sort or fill they were brought up to date by the change itself, with no full
// count.
TEST_F(KeptCountsTest, KeptCountsEqualAFullCountAfterRandomChanges) {
  const std::string path = (dir_ / "log.adi").string();
  std::filesystem::create_directories(dir_);
  std::ofstream(path) << "<EOH>\n"
                         "<CALL:4>K1AB<QSO_DATE:8>20260105<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<VELT:4>123T<STATE:2>NY"
                         "<COUNTRY:13>United States<EOR>\n"
                         "<CALL:5>W1BON<QSO_DATE:8>20260106<TIME_ON:4>1300<BAND:3>40m<MODE:2>CW<VELT:3>55S<EOR>\n";
  ASSERT_TRUE(app->logFiles.loadADIFFile(path, false).success);
  const std::string merge =
      "<EOH>\n<CALL:4>N2CD<QSO_DATE:8>20260107<TIME_ON:4>1400<BAND:3>17m<MODE:2>CW<VELT:4>0123<EOR>\n"
      "<CALL:5>VE3XY<QSO_DATE:8>20260108<TIME_ON:4>1500<BAND:3>20m<MODE:2>CW<VELT:3>77C<STATE:2>ON<EOR>\n";

  std::mt19937 rng(20);
  (void)app->stats.keptCounts->Get(false);  // the first round counts the log
  int followed = 0;
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int n = Size();
    const unsigned r = rng() % 100;
    // A change the kept counts must follow without a full count: a sort, a fill, or an add, edit
    // or delete unless an earlier edit left its row out of order (the next placed row sorts the
    // whole log).
    bool follows = false;
    const bool deferred = app->logBook.Read([](const OpenLogView& v) { return v.orderDeferred; });
    std::string op;
    if (r < 40 || n == 0) {
      AddQSOInput in;
      Fill(in, rng);
      op = "add: " + app->logBook.AddQSO(in).message;
      follows = !deferred;
    } else if (r < 65) {
      UpdateQSOInput in;
      Fill(in, rng);
      in.Index = static_cast<int>(rng() % n);
      in.DeferSort = rng() % 4 == 0;
      op = "edit " + std::to_string(in.Index) + (in.DeferSort ? " (sort deferred): " : ": ") + app->logBook.UpdateQSO(in).message;
      follows = !deferred;
    } else if (r < 85) {
      op = "delete: " + app->logBook.DeleteQSO(static_cast<int>(rng() % n)).message;
      follows = !deferred;
    } else if (r < 90) {
      op = "revert: " + app->logBook.RevertQSO(static_cast<int>(rng() % n)).message;
    } else if (r < 92) {
      static const char* fields[] = {"call", "band", "date", "velt"};
      SortQSOsBy(app->logBook, fields[rng() % 4], rng() % 2 ? 1 : -1);
      op = "sort";
      follows = true;
    } else if (r < 94) {
      auto filled = app->memberAids->AddVELTNumbersToLog(rng() % 2 ? "velt-only" : "all-cw");
      op = "fill: " + std::to_string(filled.Updated);
      follows = true;
    } else if (r < 95) {
      ASSERT_TRUE(app->logFiles.loadADIFFile(path, false).success);
      op = "load";
    } else if (r < 97) {
      app->logFiles.MergeADIFFile(merge);
      op = "merge";
    } else if (r < 98) {
      app->logFiles.resetToEmptyLog();
      op = "new log";
    } else {
      EditHeader(app->logBook, [&](model::LogFile& h) { h.SprintBonusStation = rng() % 2 ? " w1bon" : ""; });
      op = "bonus station";
    }
    const KeptTotals full = app->stats.keptCounts->Recount(true);
    if (follows) {
      auto kept = app->stats.keptCounts->Current(true);
      ASSERT_TRUE(kept) << op << ": the change left the kept counts stale";
      ASSERT_EQ(*kept, full) << op;
      ++followed;
    }
    ASSERT_EQ(app->stats.keptCounts->Get(true), full) << op;
  }
  EXPECT_GT(followed, 400);
}

// The member-number fill edits many rows in one change: the counts follow it row by row, so a
// round reads the new members without counting the log again.
TEST_F(KeptCountsTest, AMemberNumberFillReachesTheCountsWithoutARecount) {
  for (const char* call : {"QA1AA", "QB2BB", "K1AB"}) {
    AddQSOInput in;
    in.Call = call;
    in.Date = "2026-01-05";
    in.TimeOn = "12:00";
    in.Band = "20m";
    in.Mode = "CW";
    ASSERT_TRUE(app->logBook.AddQSO(in).success);
  }
  const KeptTotals before = app->stats.keptCounts->Get(true);
  EXPECT_EQ(before.UniqueMembers, 0);

  auto filled = app->memberAids->AddVELTNumbersToLog("all-cw");
  ASSERT_EQ(filled.Updated, 3);  // two members, and "NONE" for the third call
  auto kept = app->stats.keptCounts->Current(true);
  ASSERT_TRUE(kept) << "the fill left the kept counts stale";
  EXPECT_EQ(kept->UniqueMembers, 2);
  EXPECT_EQ(kept->QSOCount, 2);
  EXPECT_EQ(*kept, app->stats.keptCounts->Recount(true));
  EXPECT_EQ(app->stats.GetLogStats().QSOCount, 2);
}

// Changes from several threads at once, whose events may arrive out of order: the counts a
// round reads are never stale.
TEST_F(KeptCountsTest, ChangesFromSeveralThreadsLeaveNoStaleCounts) {
  std::vector<std::jthread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([this, w] {
      std::mt19937 rng(w);
      for (int i = 0; i < 60; ++i) {
        if (const int n = Size(); n > 5 && rng() % 3 == 0) {
          app->logBook.DeleteQSO(static_cast<int>(rng() % n));
        } else {
          AddQSOInput in;
          Fill(in, rng);
          app->logBook.AddQSO(in);
        }
        if (i % 10 == 0) (void)app->stats.GetLogStats();
      }
    });
  }
  writers.clear();
  EXPECT_EQ(app->stats.keptCounts->Get(true), app->stats.keptCounts->Recount(true));
  const LogStats s = app->stats.GetLogStats();
  const KeptTotals full = app->stats.keptCounts->Recount(false);
  EXPECT_EQ(s.QSOCount, full.QSOCount);
  EXPECT_EQ(s.SPCCount, full.SPCCount);
}

}  // namespace
}  // namespace velt::app
