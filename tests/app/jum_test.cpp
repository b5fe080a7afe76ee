// The special-event side on a real App: GET /api/jum/progress (the log the awards read, the
// year choice at the program's clock, the live slots during a season and none outside), and the
// jum window's live feed at a season edge, across a change of the sked settings and when a feed
// window leaves.
#include "app/spots/jum_progress.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/areas.h"
#include "app/routes.h"
#include "app/spots/spots_component.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"
#include "skimmer/spot.h"
#include "wait.h"

namespace velt::app {
namespace {

using velt::testing::WaitUntil;

using json = nlohmann::json;

model::QSO JumQSO(std::string call, model::Date date, std::string band, std::string comment = "") {
  model::QSO q;
  q.Call = std::move(call);
  q.Date = date;
  q.TimeOn = model::TimeOfDay{3600};
  q.Band = std::move(band);
  q.Comment = std::move(comment);
  return q;
}

class JUMProgressTest : public QSOAppTest {
 protected:
  void SetUp() override {
    QSOAppTest::SetUp();
    // Every outside address on a closed local port: nothing leaves the machine.
    SpotsOptions o;
    o.rbn.host = "127.0.0.1";
    o.rbn.port = 1;
    o.rbn.resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
      return std::vector<std::string>{"127.0.0.1"};
    };
    o.spotterList.url = "https://127.0.0.1:1/spotters";
    o.skedURL = "https://127.0.0.1:1";
    spots_ = &InstallSpotsComponent(*app, o);
    Router r;
    AddRouteRows(r, RouteContextOf(*app, shutdown_), SpotsRouteRows());
    handler_ = r.Build();
    model::LogFile log;
    log.FilePath = (dir_ / "open.adi").string();
    log.QSOs = {JumQSO("Q7X", {2026, 1, 5}, "20m", "q7x-4"), JumQSO("VE3AA", {2026, 9, 3}, "40m")};
    app->logBook.Replace(std::move(log));
  }
  void TearDown() override {
    if (jum_) app->web.wsHub.Unregister(jum_);
    handler_ = nullptr;
    QSOAppTest::TearDown();
  }
  void OpenJumWindow() {
    jum_ = std::make_shared<WSClient>();
    jum_->id = "jum";
    app->web.wsHub.Register(jum_);
    app->web.wsHub.SetWindowTypeIfUnique(*jum_, "jum");
  }
  json Get(const std::string& query = "") {
    Request r;
    r.method = "GET";
    r.path = "/api/jum/progress";
    r.target = r.path + (query.empty() ? "" : "?" + query);
    r.rawQuery = query;
    Response w;
    handler_(w, r);
    EXPECT_EQ(w.status, 200) << w.body;
    return json::parse(w.body);
  }
  void At(const char* when) { app->clock.SetTimeAnchor(*ParseRFC3339(when)); }

  SpotsComponent* spots_ = nullptr;
  std::shared_ptr<WSClient> jum_;
  OneShot shutdown_;
  Handler handler_;
};

TEST_F(JUMProgressTest, OutOfSeasonTheLogsYearsShowAndNoLiveSlots) {
  At("2026-11-20T12:00:00Z");
  auto p = Get("q7xYear=abc&cjumYear=1999");
  EXPECT_FALSE(p.contains("live"));
  EXPECT_EQ(p["q7x"]["year"], 2026);
  EXPECT_EQ(p["q7x"]["bySuffix"]["4"]["20m"], "Q7X/4");
  EXPECT_EQ(p["cjum"]["year"], 2026);
  EXPECT_EQ(p["cjum"]["bySection"]["VE3"]["40m"], "VE3AA");
}

TEST_F(JUMProgressTest, InJanuaryTheCurrentYearIsShownWithItsLiveSlots) {
  At("2027-01-10T12:00:00Z");
  auto spot = skimmer::ParseSpot("DX de NEAR1-#:  14050.0  Q7X/3        CW    12 dB  22 WPM  CQ      1234Z");
  ASSERT_TRUE(spot);
  spots_->jumSlots().noteJUMSpot(*spot);

  auto p = Get();
  EXPECT_EQ(p["q7x"]["year"], 2027);
  EXPECT_EQ(p["q7x"]["years"], json::array({2027, 2026}));
  EXPECT_EQ(p["q7x"]["bySuffix"], json::object());
  ASSERT_TRUE(p.contains("live"));
  EXPECT_EQ(p["live"]["q7xYear"], 2027);
  EXPECT_FALSE(p["live"].contains("cjumYear"));
  EXPECT_EQ(p["live"]["ttlSec"], 900);
  ASSERT_EQ(p["live"]["slots"].size(), 1u);
  EXPECT_EQ(p["live"]["slots"][0]["call"], "Q7X/3");

  // An earlier year asked for is shown; the live slots stay.
  p = Get("q7xYear=2026");
  EXPECT_EQ(p["q7x"]["year"], 2026);
  EXPECT_EQ(p["q7x"]["areasWorked"], 1);
  EXPECT_TRUE(p.contains("live"));
}

TEST_F(JUMProgressTest, ALoadedAwardLogIsReadInsteadOfTheOpenLog) {
  At("2026-11-20T12:00:00Z");
  auto award = std::make_shared<model::LogFile>();
  award->FilePath = (dir_ / "award.adi").string();
  award->QSOs = {JumQSO("VY1AB", {2025, 9, 9}, "15m")};
  app->logFiles.SetAwardLog(award);
  auto p = Get();
  EXPECT_EQ(p["cjum"]["year"], 2025);
  EXPECT_EQ(p["cjum"]["bySection"], json::parse(R"({"VY1": {"15m": "VY1AB"}})"));
  EXPECT_EQ(p["q7x"]["years"], json::array({2026}));  // nothing in the award log: the current year

  // The award log is the open log's own file: the open log is read.
  auto same = std::make_shared<model::LogFile>(*award);
  same->FilePath = (dir_ / "open.adi").string();
  app->logFiles.SetAwardLog(same);
  EXPECT_EQ(Get()["cjum"]["bySection"]["VE3"]["40m"], "VE3AA");
}

TEST_F(JUMProgressTest, ASeasonThatBeginsUnderAnOpenJumWindowStartsTheLiveFeed) {
  OpenJumWindow();
  At("2026-08-31T23:59:55Z");
  std::jthread scheduler([this](std::stop_token st) { app->sprints->RunSprintScheduler(st); });
  // The scheduler wakes at 1 September 00:00 and the feed task starts the sked poller.
  ASSERT_TRUE(WaitUntil([&] { return spots_->sked().SkedPollerRunning(); }));
  scheduler.request_stop();
  scheduler.join();
  spots_->StopSkedPoller();
}

TEST_F(JUMProgressTest, SwitchingSkedMonitoringOffStopsThePollerOfAJumWindowInSeason) {
  OpenJumWindow();
  At("2027-01-10T12:00:00Z");
  spots_->StartSkedPoller();
  ASSERT_TRUE(spots_->sked().SkedPollerRunning());
  Settings([](Config& c) { c.skimmerConfig.sked.enabled = false; });
  app->spots->RestartSkedPollerForSettings();
  EXPECT_FALSE(spots_->sked().SkedPollerRunning());

  // Out of season the jum window keeps nothing, so nothing is restarted.
  Settings([](Config& c) { c.skimmerConfig.sked.enabled = true; });
  At("2027-03-10T12:00:00Z");
  app->spots->RestartSkedPollerForSettings();
  EXPECT_FALSE(spots_->sked().SkedPollerRunning());
}

// A feed window that leaves stops the poller, unless a jum window in season still wants it.
TEST_F(JUMProgressTest, AFeedWindowLeavingStopsThePollerOnlyWhenNoFeedWindowWantsIt) {
  OpenJumWindow();
  At("2027-01-10T12:00:00Z");
  spots_->StartSkedPoller();
  ASSERT_TRUE(spots_->sked().SkedPollerRunning());
  app->spots->onConsumerWindowGone("skimmer");
  EXPECT_TRUE(spots_->sked().SkedPollerRunning());

  At("2027-03-10T12:00:00Z");
  app->spots->onConsumerWindowGone("settings");  // not a feed window
  EXPECT_TRUE(spots_->sked().SkedPollerRunning());
  app->spots->onConsumerWindowGone("skimmer");
  EXPECT_FALSE(spots_->sked().SkedPollerRunning());
}

}  // namespace
}  // namespace velt::app
