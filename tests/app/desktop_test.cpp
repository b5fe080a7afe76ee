// The desktop component on its own, and the settings writer the program gives it.
#include <gtest/gtest.h>

#include "app/desktop/desktop.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

TEST(DesktopTest, GeometryReachesTheSettingsOnlyThroughItsWriter) {
  WebFrontier web("boot");
  Desktop desktop(web);
  desktop.RecordLaunchedPosition("logentry", 100, 100);
  desktop.SaveWindowGeometry("logentry", 104, 130, 640, 480);  // no writer yet: nothing is written

  config::Config saved;
  int writes = 0;
  desktop.SetSettingsWriter([&](const Desktop::SettingsChange& change) {
    ++writes;
    ASSERT_TRUE(change(saved).has_value());
  });
  desktop.SaveWindowGeometry("logentry", 104, 130, 640, 480);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(saved.decorationCalibrated);
  EXPECT_EQ(saved.decorationOffsetY, 30);
  EXPECT_EQ(saved.windows->at("logentry"), (config::WindowGeometry{100, 100, 640, 480, 0}));

  desktop.ResetWindowGeometry(0, 0);
  EXPECT_EQ(writes, 2);
  EXPECT_FALSE(saved.decorationCalibrated);
  // The launched place went with it: the same report measures nothing now.
  desktop.SaveWindowGeometry("logentry", 104, 130, 640, 480);
  EXPECT_EQ(writes, 3);
  EXPECT_FALSE(saved.decorationCalibrated);
}

using DesktopAppTest = QSOAppTest;

// The program's writer leaves the settings file alone on a first run and after a file that did
// not load.
TEST_F(DesktopAppTest, GeometryIsNotSavedOnAFirstRunOrAfterAFailedLoad) {
  struct Case {
    bool firstRun, loadFailed;
  };
  for (Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(::testing::Message() << "firstRun=" << c.firstRun << " loadFailed=" << c.loadFailed);
    const auto before = app->settings.LoadConfig();
    app->settings.isFirstRun.store(c.firstRun);
    app->settings.configLoadFailed = c.loadFailed;
    app->desktop.RecordLaunchedPosition("main", 0, 0);
    app->desktop.SaveWindowGeometry("main", 10, 10, 800, 600);
    app->desktop.ResetWindowGeometry(1920, 1080);
    EXPECT_EQ(app->settings.LoadConfig(), before);  // not even replaced
  }
  app->settings.isFirstRun.store(false);
  app->settings.configLoadFailed = false;
  app->desktop.SaveWindowGeometry("main", 10, 10, 800, 600);
  EXPECT_EQ(app->settings.LoadConfig()->windows->at("main").width, 800);
}

}  // namespace
}  // namespace velt::app
