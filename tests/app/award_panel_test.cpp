// The award progress panel keeps each record's member look-ups for the next panel. After every
// change of a random sequence (adds, edits, deletes, a merge, a sort, a new roster) the panel
// shows exactly what a panel worked out afresh shows.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "adif/sink.h"
#include "adif/writer.h"
#include "app/awards/awards.h"
#include "app/logbook/view_handlers.h"
#include "award_data.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

using AwardPanelKeptTest = QSOAppTest;

TEST_F(AwardPanelKeptTest, PanelAfterEachChangeEqualsAFreshOne) {
  // The club set-up: the roster, the operator's call and a log whose calls are mostly members.
  auto w = bench::GenerateAwardWorkload(5, 400, 2000);
  const std::vector<membership::Member> members = w.roster.Members;
  app->roster.SetMemberDB(std::make_shared<const membership::MemberDB>(std::move(w.roster)));
  Settings([&](Config& c) { c.myCallsign = w.operatorCall; });
  {
    model::LogFile open;
    open.QSOs = w.log;
    open.FilePath = (dir_ / "club.adi").string();
    app->logBook.Replace(std::move(open));
  }
  Awards& aw = *app->awards;
  const Awards::RosterSource rosters = [] {
    return std::make_pair(std::make_shared<const roster::AllRosters>(), false);
  };
  aw.SetRosterSource(rosters);
  // A component of its own for each comparison, so nothing is kept from an earlier panel.
  auto fresh = [&] {
    Awards again(app->clock, app->settings, app->logBook, app->logFiles, app->roster, [] { return std::string(); });
    again.SetRosterSource(rosters);
    return again.GetFullAwardProgress();
  };
  ASSERT_EQ(aw.GetFullAwardProgress(), fresh());

  std::mt19937 rng(17);
  auto pick = [&](size_t n) { return static_cast<int>(rng() % n); };
  const char* bands[] = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"};
  auto input = [&] {
    const membership::Member& m = members[static_cast<size_t>(pick(members.size()))];
    AddQSOInput in = Input(m.Call, "2025-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10)),
                           "1" + std::to_string(pick(10)) + ":" + std::to_string(10 + pick(50)));
    in.Band = bands[pick(std::size(bands))];
    in.Mode = pick(8) ? "CW" : "SSB";
    if (pick(2)) in.VELT = m.VELTNr;
    in.State = pick(3) ? "" : "OH";
    if (pick(2)) in.TimeOff = "2" + std::to_string(pick(4)) + ":" + std::to_string(10 + pick(50));  // a long talk
    in.ConfirmSelfQSO = true;  // the operator's own call may come up
    return in;
  };
  auto size = [&] { return static_cast<size_t>(app->logBook.Read([](const OpenLogView& v) { return v.log.QSOs.size(); })); };
  for (int step = 0; step < 30; ++step) {
    SCOPED_TRACE(step);
    if (step == 8) {
      // A merge of QSOs from another log of the same members.
      model::LogFile other;
      auto more = bench::GenerateAwardWorkload(6, 400, 60);
      other.QSOs = std::move(more.log);
      adif::StringSink sink;
      ASSERT_TRUE(adif::WriteADIF(sink, other));
      ASSERT_TRUE(app->logFiles.MergeADIFFile(sink.text).success);
    } else if (step == 16) {
      SortQSOsBy(app->logBook, "call", 1);
    } else if (step == 24) {
      // A new roster without the last hundred members: every look-up is made again.
      app->roster.SetMemberDB(
          std::make_shared<const membership::MemberDB>(bench::GenerateAwardWorkload(5, 300, 0).roster));
    } else if (const int op = pick(3); op == 0) {
      ASSERT_TRUE(app->logBook.AddQSO(input()).success);
    } else if (op == 1) {
      UpdateQSOInput up;
      static_cast<AddQSOInput&>(up) = input();
      up.Index = pick(size());
      ASSERT_TRUE(app->logBook.UpdateQSO(up).success);
    } else {
      ASSERT_TRUE(app->logBook.DeleteQSO(pick(size())).success);
    }
    ASSERT_EQ(aw.GetFullAwardProgress(), fresh());
  }
}

}  // namespace
}  // namespace velt::app
