/*
 * Tests a freshly built App through its settings and its clock. The fixture points
 * VELTLOGGER_DATA_DIR at a folder of the test's own, so each test must call NewApp only after
 * SetUp, and can put files there first. Settings are read as snapshots and changed through a
 * callback that may refuse; clock changes are followed to a registered WebSocket client's queue.
 */
#include "app/app.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace velt::app {
namespace {

namespace fs = std::filesystem;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test programs running side by side out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("velt-app-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left this folder behind under a reused process id.
    fs::remove_all(dir_);
    ::setenv("VELTLOGGER_DATA_DIR", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELTLOGGER_DATA_DIR");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(AppTest, MissingDataDirIsCreatedPrivateAndFirstChangeWritesTheFile) {
  auto app = NewApp();
  auto data = dir_ / "data";
  EXPECT_EQ(app->settings.dataDirectory(), data.string());
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(app->settings.isFirstRun.load());
  EXPECT_FALSE(fs::exists(data / "veltlogger-settings.json"));

  // Held across the update below to show that readers keep the values they loaded.
  auto before = app->settings.LoadConfig();
  ASSERT_TRUE(app->settings.UpdateConfig([](Config& c) -> std::expected<void, std::string> {
    c.myCallsign = "K1ABC";
    return {};
  }));
  EXPECT_EQ(app->settings.LoadConfig()->myCallsign, "K1ABC");
  EXPECT_EQ(before->myCallsign, "");  // a published snapshot never changes
  EXPECT_TRUE(fs::exists(data / "veltlogger-settings.json"));

  // A failing change publishes nothing.
  auto r = app->settings.UpdateConfig([](Config& c) -> std::expected<void, std::string> {
    // The callback edits before it fails, so a half-made change must be dropped too.
    c.myCallsign = "W1XYZ";
    return std::unexpected("no");
  });
  EXPECT_EQ(r.error(), "no");
  EXPECT_EQ(app->settings.LoadConfig()->myCallsign, "K1ABC");
}

TEST_F(AppTest, BrokenSettingsFileRefusesEveryWrite) {
  fs::create_directories(dir_ / "data");
  // The temporary stream closes at the end of this statement, so the text is on disk before NewApp
  // reads it.
  std::ofstream(dir_ / "data" / "veltlogger-settings.json") << "{ not json";
  auto app = NewApp();
  EXPECT_TRUE(app->settings.configLoadFailed);
  EXPECT_EQ(app->settings.LoadConfig()->maxUploadMb, 50);
  auto r = app->settings.UpdateConfig([](Config&) -> std::expected<void, std::string> { return {}; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("settings file is in a failed-load state (")) << r.error();
  EXPECT_TRUE(r.error().ends_with("); restore from a backup and restart before saving")) << r.error();
}

TEST_F(AppTest, ClockAnchorSetsSkewAndAnnouncesIt) {
  auto app = NewApp();
  auto anchor = *ParseRFC3339("2026-01-07T19:59:50Z");
  app->clock.SetTimeAnchor(anchor);
  auto diff = app->clock.now() - anchor;
  EXPECT_GE(diff, std::chrono::nanoseconds(0));
  EXPECT_LT(diff, std::chrono::seconds(2));
  // The skew is negative because the anchor lies behind the wall clock.
  EXPECT_NE(app->clock.FormatNowForLog().find("skew -"), std::string::npos);

  auto client = std::make_shared<WSClient>();
  client->id = "t";
  app->web.wsHub.Register(client);
  // -1500000 ns is -1.5 ms, sent as -1: the fraction is cut towards zero, not rounded down to -2.
  app->clock.timeSkewNs.store(-1500000);
  app->clock.broadcastTimeAnchor();
  // The minimum instant removes the anchor, which brings the skew back to 0 and announces that as
  // well.
  app->clock.SetTimeAnchor(Instant::min());
  EXPECT_EQ(app->clock.SkewNs(), 0);
  EXPECT_TRUE(app->clock.FormatNowForLog().starts_with("app time = wall time ("));
  bool closed = false;
  // The first anchor was set before the client registered, so the queue starts with the -1
  // message.
  EXPECT_EQ(**client->send.Pop(closed), R"({"type":"time-anchor","data":{"skewMs":-1}})");
  EXPECT_EQ(**client->send.Pop(closed), R"({"type":"time-anchor","data":{"skewMs":0}})");
}

}  // namespace
}  // namespace velt::app
