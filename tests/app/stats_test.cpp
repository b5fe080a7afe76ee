#include <climits>
#include <map>
#include <random>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "../awards/club_log.h"
#include "app/roster/roster.h"
#include "awardengine/full_progress.h"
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

// A window on the hub that records the messages it receives.
struct Recorder {
  std::shared_ptr<WSClient> client = std::make_shared<WSClient>();
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t sent = 0;  // messages queued to the window so far

  Recorder() {
    client->send.SetNotify([this] {
      {
        std::lock_guard lk(mu);
        ++sent;
      }
      cv.notify_all();
    });
  }
  std::uint64_t Sent() {
    std::lock_guard lk(mu);
    return sent;
  }
  // Waits until more than `seen` messages were queued; false when the deadline came first.
  bool WaitPast(std::uint64_t seen, std::chrono::steady_clock::time_point end) {
    std::unique_lock lk(mu);
    return cv.wait_until(lk, end, [&] { return sent > seen; });
  }
  std::vector<nlohmann::json> DrainMessages() {
    std::vector<nlohmann::json> out;
    bool closed = false;
    while (auto m = client->send.Pop(closed)) out.push_back(nlohmann::json::parse(**m));
    return out;
  }
  std::vector<std::string> Drain() {
    std::vector<std::string> types;
    for (auto& m : DrainMessages()) types.push_back(m["type"]);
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

// Stands in for the wait until owed award views are due: each wait is counted and ends, as
// due, when the test releases it.
struct HeldPace {
  std::mutex mu;
  std::condition_variable_any cv;
  int entered = 0;
  int released = 0;

  Poke::WaitEnd Wait(std::stop_token stop) {
    std::unique_lock lk(mu);
    int mine = ++entered;
    cv.notify_all();
    return cv.wait(lk, stop, [&] { return released >= mine; }) ? Poke::WaitEnd::kTimedOut : Poke::WaitEnd::kStopped;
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

// A seeded run of adds, edits, deletes and a merge on a member's log: after each burst the
// kept statistics equal a full count, and the award progress panel the round sends (at once,
// or once its pace lets it follow) equals a fresh computation over the log as it is.
TEST_F(StatsTest, RoundsAfterRandomChangesEqualAFullComputation) {
  auto db = std::make_shared<const membership::MemberDB>(awards::testing::ClubRoster());
  app->roster.SetMemberDB(db);
  Settings([](Config& c) { c.myCallsign = "QX1OP"; });
  {
    model::LogFile log;
    log.FilePath = (dir_ / "open.adi").string();
    log.QSOs = awards::testing::ClubLog();
    app->logBook.Replace(std::move(log));
  }
  app->WireLogChanges();
  Recorder rec;
  app->web.wsHub.Register(rec.client);
  HeldDelay delay;
  HeldPace pace;
  app->stats.statsDelayWait = [&](std::stop_token st, std::chrono::milliseconds d) { return delay.Wait(st, d); };
  app->stats.awardPaceWait = [&](std::stop_token st, std::chrono::nanoseconds) { return pace.Wait(st); };
  app->stats.awardShare = 1e-7;  // after the first, every round leaves the award views owed
  std::jthread task([&](std::stop_token st) { app->stats.RunStatsCoalescer(st); });

  auto fresh = [&] {
    awardengine::FullAwardProgressInput in;
    const model::LogFile log = OpenLogCopy(app->logBook);
    in.qsos = log.QSOs;
    in.db = db;
    in.stationCall = "QX1OP";
    in.storedGoals = app->settings.LoadConfig()->skimmerGoals;
    in.rosterStale = true;
    in.now = std::chrono::floor<std::chrono::seconds>(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(app->clock.now()));
    return nlohmann::json::parse(awardengine::ToJSON(awardengine::computeFullAwardProgress(in)).dump());
  };
  // Collects the rounds' messages until one of the type arrives; the data of the last of each type.
  std::map<std::string, nlohmann::json> last;
  std::vector<std::string> types;
  auto until = [&](const std::string& type) {
    types.clear();
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);;) {
      const std::uint64_t seen = rec.Sent();  // taken before draining: a later message wakes the wait
      for (auto& m : rec.DrainMessages()) {
        const std::string t = m["type"];
        if (t != "stats-changed" && t != "spcs-changed" && t != "vaunt-counts-changed" && t != "award-progress-changed")
          continue;  // the QSO events and the like
        types.push_back(t);
        last[t] = m["data"];
      }
      if (!types.empty() && types.back() == type) return true;
      if (!rec.WaitPast(seen, end)) return false;
    }
  };

  std::mt19937 rng(57);
  const char* calls[] = {"QX2AA", "QX3BB", "QX4CC", "QX7YY", "QX9ZZ"};
  const char* numbers[] = {"2001", "2002T", "2003", "2003", ""};  // QX7YY logs another member's number
  const char* bands[] = {"20m", "40m", "80m", "15m", "6m"};
  auto input = [&] {
    const auto who = rng() % 5;
    AddQSOInput in = Input(calls[who], "20" + std::to_string(10 + rng() % 16) + "-0" + std::to_string(1 + rng() % 9) + "-1" +
                                          std::to_string(rng() % 10),
                           "1" + std::to_string(rng() % 10) + ":" + std::to_string(10 + rng() % 50));
    in.Band = bands[rng() % 5];
    in.Mode = rng() % 6 ? "CW" : "SSB";
    in.VELT = numbers[who];
    in.State = rng() % 3 ? "" : "NY";
    return in;
  };
  int delays = 0, paces = 0;
  for (int burst = 0; burst < 12; ++burst) {
    SCOPED_TRACE("burst " + std::to_string(burst));
    for (int step = 0, n = 1 + static_cast<int>(rng() % 4); step < n; ++step) {
      const int count = app->logBook.currentQSOCount();
      const auto op = rng() % 4;
      if (burst == 6 && step == 0) {
        const auto merged = app->logFiles.MergeADIFFile(
            "<CALL:5>QX2AA<QSO_DATE:8>20240301<TIME_ON:4>1200<BAND:3>17m<MODE:2>CW<VELT:4>2001<EOR>\n"
            "<CALL:5>QX4CC<QSO_DATE:8>20240302<TIME_ON:4>1300<BAND:3>30m<MODE:2>CW<VELT:4>2003<EOR>\n");
        ASSERT_TRUE(merged.success) << merged.message;
        EXPECT_EQ(merged.addedCount, 2);
      } else if (op < 2 || count < 3) {
        const auto added = app->logBook.AddQSO(input());
        ASSERT_TRUE(added.success) << added.message;
      } else if (op == 2) {
        UpdateQSOInput up;
        static_cast<AddQSOInput&>(up) = input();
        up.Index = static_cast<int>(rng() % static_cast<unsigned>(count));
        const auto updated = app->logBook.UpdateQSO(up);
        ASSERT_TRUE(updated.success) << updated.message;
      } else {
        ASSERT_TRUE(app->logBook.DeleteQSO(static_cast<int>(rng() % static_cast<unsigned>(count))).success);
      }
    }
    EXPECT_EQ(app->stats.keptCounts->Get(true), app->stats.keptCounts->Recount(true));

    ASSERT_TRUE(delay.AwaitEntered(++delays));
    delay.Release();
    if (burst > 0) {
      // The statistics follow the burst at once; the award views are owed and follow when due.
      ASSERT_TRUE(until("spcs-changed"));
      EXPECT_EQ(types, (std::vector<std::string>{"stats-changed", "spcs-changed"}));
      ASSERT_TRUE(pace.AwaitEntered(++paces));
      pace.Release();
    }
    ASSERT_TRUE(until("award-progress-changed"));
    EXPECT_EQ(types, (std::vector<std::string>{"stats-changed", "spcs-changed", "vaunt-counts-changed",
                                               "award-progress-changed"}));
    EXPECT_EQ(last["award-progress-changed"], fresh());
    EXPECT_EQ(last["stats-changed"], nlohmann::json::parse(ToJSON(app->stats.GetLogStats()).dump()));
  }
  EXPECT_TRUE(last["award-progress-changed"]["awards"].is_array());
}

}  // namespace
}  // namespace velt::app
