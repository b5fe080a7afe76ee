/*
 * Checks how the sprint banner is worked out from a config and an instant, and how the scheduler
 * decides when to work it out again. GetActiveSprint gets its time as an argument, so the banner
 * tests are tables of clock and result. The scheduler reaches the clock, the banner and its
 * listeners through callbacks: two tests drive plan and wake by hand on a fake clock, and one runs
 * the real task on a thread. The last test covers the point values in the settings.
 */
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // result records by designated fields

#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "sprints/active.h"
#include "sprints/scheduler.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using namespace std::chrono_literals;
using testing::T;
using Ids = std::vector<std::string>;

Now ActiveAt(const std::string& s, std::chrono::milliseconds extra = 0ms) { return Now{T(s)} + extra; }

// A prefs of nullopt leaves the sprints switched on, while an empty list switches them off.
// current is the key of the joined sprint and left the key of one that was left, both in the form
// ZAV-2026-03.
config::Config ActiveCfg(std::optional<Ids> prefs, std::string current = "", std::string left = "") {
  config::Config c;
  c.eventPreferences = std::move(prefs);
  c.currentSprintKey = std::move(current);
  c.leftSprintKey = std::move(left);
  return c;
}

TEST(ActiveSprint, BannerShapesOnTheClock) {
  // A window includes its start and excludes its end. Time left is cut to whole seconds, so 1.5 s
  // gives 1. The count to the start is rounded, so 1.5 s gives 2 and 0.4 s gives 0, which shows no
  // banner. ZAV at its start has 36 hours left, or 129600 s.
  const struct {
    const char* name;
    config::Config cfg;
    Now now;
    ActiveSprintResult want;
  } cases[] = {
      {"zav at its start", ActiveCfg(Ids{"ZAV"}), ActiveAt("2026-03-14 12:00"),
       {.Active = true, .SprintType = "ZAV", .EndTime = "2026-03-16T00:00:00Z", .SecondsRemaining = 129600}},
      {"zav end is out", ActiveCfg(Ids{"ZAV"}), ActiveAt("2026-03-16 00:00"), {}},
      {"remaining truncates", ActiveCfg(Ids{"ZAV"}), ActiveAt("2026-03-15 23:59:58", 500ms),
       {.Active = true, .SprintType = "ZAV", .EndTime = "2026-03-16T00:00:00Z", .SecondsRemaining = 1}},
      {"jore widened window", ActiveCfg(Ids{"JOR-E"}), ActiveAt("2026-03-05 19:50"),
       {.Active = true, .SprintType = "JOR-E", .EndTime = "2026-03-05T22:15:00Z", .SecondsRemaining = 8700}},
      {"jore before its window, not joined", ActiveCfg(Ids{"JOR-E"}), ActiveAt("2026-03-05 19:44"), {}},
      {"jore joined counts down", ActiveCfg(Ids{"JOR-E"}, "JOR-E-2026-03"), ActiveAt("2026-03-05 19:44"),
       {.SprintType = "JOR-E", .PreWindow = true, .StartTime = "2026-03-05T19:45:00Z", .SecondsToStart = 60}},
      {"zav joined ten minutes ahead", ActiveCfg(Ids{"ZAV"}, "ZAV-2026-03"), ActiveAt("2026-03-14 11:50"),
       {.SprintType = "ZAV", .PreWindow = true, .StartTime = "2026-03-14T12:00:00Z", .SecondsToStart = 600}},
      {"count rounds half up", ActiveCfg(Ids{"ZAV"}, "ZAV-2026-03"), ActiveAt("2026-03-14 11:59:58", 500ms),
       {.SprintType = "ZAV", .PreWindow = true, .StartTime = "2026-03-14T12:00:00Z", .SecondsToStart = 2}},
      {"count rounding to 0 is inactive", ActiveCfg(Ids{"ZAV"}, "ZAV-2026-03"), ActiveAt("2026-03-14 11:59:59", 600ms), {}},
      {"left never counts down", ActiveCfg(Ids{"ZAV"}, "ZAV-2026-03", "ZAV-2026-03"), ActiveAt("2026-03-14 11:50"), {}},
      {"disabled never active", ActiveCfg(Ids{"JOR"}, "ZAV-2026-03"), ActiveAt("2026-03-14 12:30"), {}},
      {"disabled never counts down", ActiveCfg(Ids{"JOR"}, "ZAV-2026-03"), ActiveAt("2026-03-14 11:50"), {}},
      {"miv all day", ActiveCfg(std::nullopt), ActiveAt("2026-03-01 23:59:59"),
       {.Active = true, .SprintType = "MIV", .EndTime = "2026-03-02T00:00:00Z", .SecondsRemaining = 1}},
      // 1 January 2026 is a first Thursday: JOR-E wins over MIV by list order.
      {"jore over miv", ActiveCfg(std::nullopt), ActiveAt("2026-01-01 20:30"),
       {.Active = true, .SprintType = "JOR-E", .EndTime = "2026-01-01T22:15:00Z", .SecondsRemaining = 6300}},
      {"miv when jore is off", ActiveCfg(Ids{"MIV"}), ActiveAt("2026-01-01 20:30"),
       {.Active = true, .SprintType = "MIV", .EndTime = "2026-01-02T00:00:00Z", .SecondsRemaining = 12600}},
      // JOR-A of 13 March ends at 00:00 on the 14th; last month's windows are looked at too.
      {"window of last month", ActiveCfg(std::nullopt), ActiveAt("2026-02-28 23:00"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole record is compared, so a field that a row leaves out must keep its default value.
    EXPECT_EQ(GetActiveSprint(&c.cfg, nullptr, "", c.now), c.want);
  }
}

TEST(ActiveSprint, ZAVCarriesTheMonthsThemeName) {
  const themes::Registry reg = *themes::Parse(
      R"({"schemaVersion": 1, "VELT-ZAV": {"2026-03": {"name": "Straight Keys", "hint": "h", "points": []}},
          "VELT-JOR": {"2026-03": {"name": "Never Shown", "hint": "h", "points": []}}})");
  // The joined key matters for the 11:55 check: before the start a banner, and with it the theme
  // name, needs a joined sprint.
  const config::Config cfg = ActiveCfg(std::nullopt, "ZAV-2026-03");
  EXPECT_EQ(GetActiveSprint(&cfg, &reg, "", ActiveAt("2026-03-14 13:00")).ThemeName, "Straight Keys");
  EXPECT_EQ(GetActiveSprint(&cfg, &reg, "", ActiveAt("2026-03-14 11:55")).ThemeName, "Straight Keys");
  EXPECT_EQ(GetActiveSprint(&cfg, &reg, "", ActiveAt("2026-03-25 01:00")).ThemeName, "");
}

TEST(ActiveSprint, SprintTestModeIgnoresTheCalendar) {
  // The type is trimmed and upper-cased here; GetActiveSprint then turns JORA into JOR-A.
  const std::string type = sprintTestType("  jora ");
  ASSERT_EQ(type, "JORA");
  // With the sprints switched off, a banner can come only from the test type.
  const config::Config none = ActiveCfg(Ids{});
  for (const char* at : {"2026-03-14 12:00", "2026-07-09 03:17:41"}) {
    const ActiveSprintResult r = GetActiveSprint(&none, nullptr, type, ActiveAt(at));
    EXPECT_TRUE(r.Active);
    EXPECT_EQ(r.SprintType, "JOR-A");
    // The end moves with the clock: asked at 03:17:41 it is 04:17:41, so a full hour is left each
    // time.
    EXPECT_EQ(r.SecondsRemaining, 3600);
    EXPECT_EQ(r.EndTime, FormatRFC3339(T(at) + 1h));
  }
  EXPECT_EQ(GetActiveSprint(&none, nullptr, "sprint", ActiveAt("2026-03-14 12:00")).SprintType, "sprint");
}

TEST(ActiveSprint, JSONLeavesOutUnsetOptionalKeys) {
  EXPECT_EQ(ToJSON(ActiveSprintResult{}).dump(),
            R"({"active":false,"sprintType":"","message":"","endTime":"","secondsRemaining":0})");
  const ActiveSprintResult pre{.SprintType = "ZAV", .PreWindow = true, .StartTime = "2026-03-14T12:00:00Z",
                               .SecondsToStart = 600, .ThemeName = "X"};
  EXPECT_EQ(ToJSON(pre).dump(),
            R"({"active":false,"sprintType":"ZAV","message":"","endTime":"","secondsRemaining":0,)"
            R"("preWindow":true,"startTime":"2026-03-14T12:00:00Z","secondsToStart":600,"themeName":"X"})");
}

TEST(SprintScheduler, EdgesOfWindowsAndSeasons) {
  const struct {
    const char* now;
    const char* edge;
  } cases[] = {
      {"2026-03-31 10:00", "2026-04-01 00:00"},  // April's MIV, in the next month
      {"2026-03-14 12:00", "2026-03-16 00:00"},  // at a start: the next edge is strictly after
      {"2026-06-20 11:00", "2026-06-20 12:00"},  // VQP
      {"2026-01-01 23:00", "2026-01-02 00:00"},  // MIV end and Q7X start together
      {"2026-08-31 12:00", "2026-09-01 00:00"},
      {"2026-09-30 23:30", "2026-10-01 00:00"},  // CJUM end with October's MIV
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(nextSchedulerEdge(T(c.now)), T(c.edge));
  }
  // A season edge that comes before every sprint edge.
  EXPECT_EQ(nextSchedulerEdge(T("2027-01-01 23:59")), T("2027-01-02 00:00"));
}

// A fake clock that the loop below advances by each planned sleep.
struct Recorder {
  Now clock;
  config::Config cfg = ActiveCfg(std::nullopt);
  std::vector<std::pair<Now, ActiveSprintResult>> banners;
  std::vector<Now> seasons;
  // The callbacks hold this, so the recorder must outlive the scheduler and stay in place; the
  // tests declare it first. Banners and seasons are stamped with the fake clock as it stands at
  // the call.
  SprintScheduler::Env env() {
    return {[this] { return clock; }, [this](Now n) { return GetActiveSprint(&cfg, nullptr, "", n); },
            [this](const ActiveSprintResult& r) { banners.emplace_back(clock, r); },
            [this] { seasons.push_back(clock); }};
  }
};

TEST(SprintScheduler, WakesAtTheNextEdgeAndSendsOnlyChanges) {
  Recorder rec{ActiveAt("2026-03-31 10:00")};
  SprintScheduler s(rec.env());
  // From 31 March 10:00 to 2 April 00:30 is 38.5 hours, so with sleeps of at most 60 s the loop
  // wakes at least 2310 times.
  while (rec.clock < ActiveAt("2026-04-02 00:30")) {
    const auto d = s.plan(rec.clock);
    EXPECT_GE(d, 1s);
    EXPECT_LE(d, 60s);
    // The clock moves before the wake, because wake must see the time at which the sleep ended.
    rec.clock += d;
    s.wake(rec.clock, false);
  }
  ASSERT_EQ(rec.banners.size(), 2u);  // the minute wakes inside MIV send nothing
  EXPECT_EQ(rec.banners[0].first, ActiveAt("2026-04-01 00:00"));
  EXPECT_EQ(rec.banners[0].second.SprintType, "MIV");
  EXPECT_EQ(rec.banners[1].first, ActiveAt("2026-04-02 00:00"));  // MIV over: inactive
  EXPECT_FALSE(rec.banners[1].second.Active);
  EXPECT_TRUE(rec.seasons.empty());
}

TEST(SprintScheduler, SeasonTurnIsReported) {
  // The start is 30 s before the season edge. A full 60 s sleep would land on 00:00:30, so the
  // exact time expected below shows that plan shortens the sleep. With the sprints off, the end of
  // MIV at the same midnight sends no banner.
  Recorder rec{ActiveAt("2026-01-01 23:59:30"), ActiveCfg(Ids{})};
  SprintScheduler s(rec.env());
  while (rec.clock < ActiveAt("2026-01-02 00:01")) {
    rec.clock += s.plan(rec.clock);
    s.wake(rec.clock, false);
  }
  ASSERT_EQ(rec.seasons.size(), 1u);
  EXPECT_EQ(rec.seasons[0], ActiveAt("2026-01-02 00:00"));
  EXPECT_TRUE(rec.banners.empty());
}

TEST(SprintScheduler, AnchorMoveWakesTheTaskAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  Now clock = ActiveAt("2026-03-31 10:00");
  std::vector<ActiveSprintResult> sent;
  int asked = 0;
  config::Config cfg = ActiveCfg(std::nullopt);
  SprintScheduler s({[&] {
                       std::lock_guard l(mu);
                       return clock;
                     },
                     [&](Now n) {
                       std::lock_guard l(mu);
                       ++asked;
                       cv.notify_all();
                       return GetActiveSprint(&cfg, nullptr, "", n);
                     },
                     [&](const ActiveSprintResult& r) {
                       std::lock_guard l(mu);
                       sent.push_back(r);
                       cv.notify_all();
                     },
                     {}});
  // Declared after all that it uses, so it is destroyed first: the jthread asks for a stop and
  // joins while the scheduler and the locals still exist.
  std::jthread task([&](std::stop_token st) { s.Run(st, false); });
  // Declared after the task, so on every way out mu is released before the join. The callbacks
  // take mu, and a join under it could hang.
  std::unique_lock l(mu);
  // The clock may jump only after this first question. Otherwise the task could start from the ZAV
  // banner and, as it sends only changes, send nothing.
  ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return asked > 0; }));  // the banner it starts from
  clock = ActiveAt("2026-03-14 12:30");                                // the anchor jumps into ZAV
  l.unlock();
  // The lock is dropped first because the task needs mu to read the clock. The 20 s wait below is
  // shorter than the 60 s that a planned sleep may last, so the banner must come from this wake.
  s.AnchorMoved();
  l.lock();
  ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return !sent.empty(); }));
  EXPECT_EQ(sent[0].SprintType, "ZAV");
}

TEST(SprintScheduler, TestModeReturnsAtOnce) {
  Recorder rec{ActiveAt("2026-03-31 10:00")};
  SprintScheduler s(rec.env());
  std::stop_source never;
  s.Run(never.get_token(), true);
  EXPECT_TRUE(rec.banners.empty());
}

TEST(SprintSettings, StoredZeroShowsTheDefaultAndNegativeStoresIt) {
  config::Config cfg;
  cfg.sprintKestPtsPerBand = cfg.sprintOsprPtsPerBand = cfg.sprintFalPtsPerBand = cfg.sprintBonusStationPtsPerBand = 0;
  // A stored 0 is shown as the default: 5, 10, 15 and 25 points.
  EXPECT_EQ(sprintSettingsForDisplay(&cfg, " qx0vlt", 7), (SprintSettings{" qx0vlt", 7, 5, 10, 15, 25}));
  // -3 and -1 store the defaults 10 and 25, and 12 is stored as given. 0 stays 0, which the
  // display then turns into 5.
  applySprintPointSettings(cfg, {"", 0, 0, -3, 12, -1});
  EXPECT_EQ(cfg.sprintKestPtsPerBand, 0);
  EXPECT_EQ(cfg.sprintOsprPtsPerBand, 10);
  EXPECT_EQ(cfg.sprintFalPtsPerBand, 12);
  EXPECT_EQ(cfg.sprintBonusStationPtsPerBand, 25);
}

}  // namespace
}  // namespace velt::sprints
