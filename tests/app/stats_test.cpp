#include <climits>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "open_log_helpers.h"
#include "wait.h"

#include "qso_fixture.h"

namespace velt::app {
namespace {

class StatsTest : public QSOAppTest {
 protected:
  void Add(std::string call, std::string band, std::string velt, std::string state = "", std::string country = "",
           std::string key = "") {
    model::QSO q;
    q.Call = std::move(call);
    q.Band = std::move(band);
    q.VELT = std::move(velt);
    q.State = std::move(state);
    q.Country = std::move(country);
    q.KeyType = std::move(key);
    q.Date = model::Date{2026, 1, app->logBook.currentQSOCount() % 28 + 1};
    AppendRow(app->logBook, std::move(q));
  }
};

TEST_F(StatsTest, EmptyLog) {
  auto s = ToJSON(app->stats.GetLogStats());
  EXPECT_EQ(s["qsoCount"], 0);
  EXPECT_EQ(s["sprintScore"], 0);
  EXPECT_EQ(s.begin().key(), "qsoCount");
  EXPECT_TRUE(s["vauntLabel"].get<std::string>().ends_with(" Vaunt:"));
  auto spc = ToJSON(app->stats.GetSPCList(false));
  EXPECT_TRUE(spc["us"].is_null());
  EXPECT_TRUE(spc["ca"].is_null());
  EXPECT_TRUE(spc["dx"].is_null());
  EXPECT_GT(spc["dxTotal"].get<int>(), 300);
  auto q = ToJSON(app->stats.GetQSOStats(false));
  EXPECT_EQ(q["perBand"], nlohmann::ordered_json::array());
  EXPECT_FALSE(q.contains("firstQSODate"));
}

TEST_F(StatsTest, MembersLevelsBandsAndSPCs) {
  Add("K1A", "20m", "1234T", "NY");
  Add("K1A", "20m", "1234", "ny");
  Add("K1A", "40m", "1234c", "ON");
  Add("K2B", "2m", "55S", "", "Germany", "bug");
  for (const char* bad : {"1234Tx8", "T", "12A4"}) Add("K3C", "20m", bad, "", "", "SK");
  Add("K4D", "", "", "");  // no SPC, no member, no band

  auto s = app->stats.GetLogStats();
  EXPECT_EQ(s.QSOCount, 3);  // 1234 on 20m and 40m, 55 on 2m
  EXPECT_EQ(s.UniqueMembers, 2);
  EXPECT_EQ(s.SPCCount, 3);  // NY, ON, DL
  EXPECT_EQ(s.TsLogged, 1);
  EXPECT_EQ(s.CsLogged, 1);
  EXPECT_EQ(s.SsLogged, 1);
  EXPECT_EQ(s.RawScore, 9);
  EXPECT_EQ(s.KOFBonus, 5 + 10 + 15);

  auto q = app->stats.GetQSOStats(false);
  EXPECT_EQ(q.QSOCount, 8);
  EXPECT_EQ(q.NonMemberQSOs, 4);
  EXPECT_EQ(q.KeyTypeSK, 3);
  EXPECT_EQ(q.KeyTypeBUG, 1);
  EXPECT_EQ(q.KeyTypeBlank, 4);
  ASSERT_EQ(q.PerBand.size(), 2u);  // 40m before 20m in band order; 2m has no row
  EXPECT_EQ(q.PerBand[0].Band, "40m");
  EXPECT_EQ(q.PerBand[1].Band, "20m");
  EXPECT_EQ(q.PerBand[1].QSOCount, 5);
  EXPECT_EQ(q.PerBand[1].TsLogged, 1);
  EXPECT_EQ(q.PerBand[1].SPCCount, 1);
  EXPECT_EQ(q.FirstQSODate, "2026-01-01");
  EXPECT_EQ(q.LastQSODate, "2026-01-08");

  auto l = app->stats.GetSPCList(false);
  EXPECT_EQ(l.US, (std::vector<std::string>{"NY"}));
  EXPECT_EQ(l.CA, (std::vector<std::string>{"ON"}));
  ASSERT_TRUE(l.DX);
  EXPECT_EQ(l.DX->size(), 1u);
}

// Numbers that differ only by leading zeros are two members; a very long number still counts;
// bands and places written differently count once.
TEST_F(StatsTest, MemberNumbersAndBandSpellingsCountAsTheyRead) {
  const std::string longNr = "123456789012345678901";
  Add("K1A", "20m", "0123", "NY");
  Add("K1B", "20M", "123", " ny ");
  Add("K1C", "20", longNr + "T", "", "Germany");
  Add("K1C", " 40m", longNr, "", "germany");
  Add("K1D", "40M", "123456789012345678902");
  Add("K1E", "40m", "00123", "", "Germany");

  auto s = app->stats.GetLogStats();
  EXPECT_EQ(s.QSOCount, 3 + 3);  // 20m: 0123, 123, long; 40m: long, long+1, 00123
  EXPECT_EQ(s.UniqueMembers, 5);
  EXPECT_EQ(s.TsLogged, 1);
  EXPECT_EQ(s.SPCCount, 2);  // NY and GERMANY, however written
  auto l = app->stats.GetSPCList(false);
  EXPECT_EQ(l.US, (std::vector<std::string>{"NY"}));
  ASSERT_TRUE(l.DX);
  EXPECT_EQ(*l.DX, (std::vector<std::string>{"GERMANY"}));
}

TEST_F(StatsTest, BonusPointsAndSprintLogName) {
  Settings([](Config& c) {
    c.sprintKestPtsPerBand = 0;  // not above 0: the default 5
    c.sprintBonusStationPtsPerBand = 25;
  });
  Add("w1bon", "20m", "1C");
  Add("W1BON ", "20m", "");
  Add("W1BON", "40m", "");
  EditHeader(app->logBook, [](model::LogFile& h) {
    h.SprintBonusStation = " w1bon";
    h.SprintAddlBonusPoints = 10;
    h.FilePath = "/logs/my-jor-e-2026.adi";
  });
  auto s = app->stats.GetLogStats();
  EXPECT_EQ(s.KOFBonus, 5);
  EXPECT_EQ(s.SprintBonus, 60);
  EXPECT_EQ(s.SprintScore, s.RawScore + 5 + 60);
  EXPECT_EQ(s.SprintName, "JORE");
  EXPECT_TRUE(s.IsSprintLog);
  EditHeader(app->logBook, [](model::LogFile& h) { h.FilePath = "/logs/ZAV/plain.adi"; });
  EXPECT_EQ(app->stats.GetLogStats().SprintName, "ZAV");
}

TEST_F(StatsTest, HugePointValuesAndBonusAddUpWithoutOverflow) {
  Settings([](Config& c) {
    c.sprintKestPtsPerBand = INT_MAX;
    c.sprintBonusStationPtsPerBand = INT_MAX;
  });
  EXPECT_EQ(app->settings.LoadConfig()->sprintKestPtsPerBand, config::kMaxSprintPoints);
  Add("K1A", "20m", "1C");
  Add("W1BON", "20m", "");
  Add("W1BON", "40m", "");
  EditHeader(app->logBook, [](model::LogFile& h) {
    h.SprintBonusStation = "W1BON";
    h.SprintAddlBonusPoints = INT_MAX;
  });
  auto s = app->stats.GetLogStats();
  EXPECT_EQ(s.KOFBonus, config::kMaxSprintPoints);
  EXPECT_EQ(s.SprintBonus, std::int64_t{INT_MAX} + 2 * config::kMaxSprintPoints);
  EXPECT_EQ(s.SprintScore, s.RawScore + s.KOFBonus + s.SprintBonus);
}

TEST_F(StatsTest, CountsDiagnosticFiles) {
  Add("K1A", "20m", "1234T", "NY");
  Add("ve3/k2bx", "20m", "", "", "Canada");
  auto cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir_ / "cwd");
  std::filesystem::current_path(dir_ / "cwd");
  auto r = app->stats.WriteCountsDiagnostic();
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r) << r.error();
  auto read = [&](const std::string& name) {
    std::ifstream in(dir_ / "cwd" / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string csv = read((*r)[0]);
  EXPECT_TRUE(csv.starts_with("statistic,callsign,band,velt_pre,velt_suf,value\n"));
  EXPECT_NE(csv.find("TS_LOGGED,K1A,,1234,T,1\n"), std::string::npos);
  EXPECT_NE(csv.find("QSO_MEMBER,K1A,20m,1234,T,1\n"), std::string::npos);
  EXPECT_NE(csv.find("QSO_NONMEMBER,K2BX,20m,,,1\n"), std::string::npos);
  std::string txt = read((*r)[1]);
  EXPECT_NE(txt.find("=== TS_LOGGED ===\nCount: 1 - 1234, \n\n"), std::string::npos);
  EXPECT_NE(txt.find("20m: (1) 1234T, \n"), std::string::npos);
  EXPECT_NE(txt.find("20m: K2BX, (1)\n"), std::string::npos);
}

// A window on the hub that records the message types it receives.
struct Recorder {
  std::shared_ptr<WSClient> client = std::make_shared<WSClient>();
  std::vector<std::string> Drain() {
    std::vector<std::string> types;
    bool closed = false;
    while (auto m = client->send.Pop(closed)) types.push_back(nlohmann::json::parse(**m)["type"]);
    return types;
  }
};

// Stands in for the coalescer's delay: each wait is counted and lasts until the test ends it.
struct HeldDelay {
  std::mutex mu;
  std::condition_variable_any cv;
  int entered = 0;
  int released = 0;
  std::chrono::milliseconds asked{};

  bool Wait(std::stop_token stop, std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    asked = d;
    int mine = ++entered;
    cv.notify_all();
    return cv.wait(lk, stop, [&] { return released >= mine; });
  }
  bool AwaitEntered(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return entered >= n; });
  }
  void Release() {
    {
      std::lock_guard lk(mu);
      ++released;
    }
    cv.notify_all();
  }
};

TEST_F(StatsTest, CoalescerAnswersEachBurstOnceAfterTheDelay) {
  Recorder rec;
  app->web.wsHub.Register(rec.client);
  HeldDelay delay;
  app->stats.statsDelayWait = [&](std::stop_token st, std::chrono::milliseconds d) { return delay.Wait(st, d); };
  {
    std::jthread task([&](std::stop_token st) { app->stats.RunStatsCoalescer(st); });
    for (int i = 0; i < 3; ++i) app->stats.statsPoke.Offer();
    ASSERT_TRUE(delay.AwaitEntered(1));
    EXPECT_EQ(delay.asked, std::chrono::milliseconds(300));
    EXPECT_TRUE(rec.Drain().empty());  // still inside the delay
    app->stats.statsPoke.Offer();      // answered by the same round
    delay.Release();
    std::vector<std::string> got;
    ::velt::testing::WaitUntil([&] {
      for (auto& t : rec.Drain()) got.push_back(t);
      return got.size() >= 4;
    });
    EXPECT_EQ(got, (std::vector<std::string>{"stats-changed", "spcs-changed", "vaunt-counts-changed",
                                             "award-progress-changed"}));
    // A poke left pending would start a second delay even now that a stop is asked.
    task.request_stop();
    task.join();
    EXPECT_EQ(delay.entered, 1);
  }

  // A shutdown during the delay ends the task without a round.
  std::jthread task([&](std::stop_token st) { app->stats.RunStatsCoalescer(st); });
  app->stats.statsPoke.Offer();
  ASSERT_TRUE(delay.AwaitEntered(2));
  task.request_stop();
  task.join();
  EXPECT_TRUE(rec.Drain().empty());
}

}  // namespace
}  // namespace velt::app
