// The settings record: defaults, repairs and the helpers beside it.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>

#include "config/config.h"

namespace velt::config {
namespace {

TEST(ConfigModel, DefaultsHaveEveryDocumentedValue) {
  Config c = DefaultConfig();
  EXPECT_EQ(c.comment,
            "VeltLogger settings. Edit only when the program is not running, otherwise your changes will be overwritten.");
  EXPECT_EQ(c.defaultTXPwr, 100);
  EXPECT_EQ(c.maxRecentLogs, 10);
  EXPECT_EQ(c.fontFamily, "IBM Plex Mono");
  EXPECT_EQ(c.freqLeadingPad, "");  // repaired only by Validate
  ASSERT_TRUE(c.columnVisibility);
  // Other tests build on this count: a partial columnVisibility in a file is filled up to the same
  // 27 entries.
  EXPECT_EQ(c.columnVisibility->size(), 27u);
  EXPECT_FALSE(c.columnVisibility->at("stationCall"));
  EXPECT_TRUE(c.columnVisibility->at("event"));
  ASSERT_TRUE(c.windows);
  EXPECT_EQ(c.windows->size(), 1u);
  EXPECT_EQ(c.windows->at("main"), (WindowGeometry{0, 0, 1200, 800, 0}));
  EXPECT_EQ(c.skimmerConfig.spotWindow, (SpotWindowSettings{true, 10}));
  EXPECT_EQ(c.skimmerConfig.sked, (SkedSettings{true, 60}));
}

// Out-of-range numbers mostly move to the nearest limit: maxRecentLogs stays within 2 to 25, and
// transmit power within 0 to 2000. The upload size differs at the low end: 0 and -5 both give 50,
// while 600 is cut to 500. An absent power stays absent and is not turned into a number.
TEST(ConfigModel, ValidateRepairsOutOfRangeValues) {
  // One row is one repair: set damages a default record, and expect inspects it after Validate has
  // run.
  struct Case {
    const char* name;
    std::function<void(Config&)> set;
    std::function<bool(const Config&)> expect;
  };
  // A window placed too far out loses both coordinates: x 40000 resets y as well, although 100 is
  // acceptable by itself. Minimum sizes depend on the window's name, 400 by 270 for qsotimer but
  // 400 by 300 for notes and for a name the program does not know. Repeated columns keep their
  // first position, so date, call, date, call becomes date, call.
  const Case cases[] = {
      {"maxRecentLogs 1", [](Config& c) { c.maxRecentLogs = 1; }, [](const Config& c) { return c.maxRecentLogs == 2; }},
      {"maxRecentLogs 30", [](Config& c) { c.maxRecentLogs = 30; }, [](const Config& c) { return c.maxRecentLogs == 25; }},
      {"maxUploadMb 0", [](Config& c) { c.maxUploadMb = 0; }, [](const Config& c) { return c.maxUploadMb == 50; }},
      {"maxUploadMb -5", [](Config& c) { c.maxUploadMb = -5; }, [](const Config& c) { return c.maxUploadMb == 50; }},
      {"maxUploadMb 600", [](Config& c) { c.maxUploadMb = 600; }, [](const Config& c) { return c.maxUploadMb == 500; }},
      {"txpwr -1", [](Config& c) { c.defaultTXPwr = -1; }, [](const Config& c) { return c.defaultTXPwr == 0; }},
      {"txpwr 2500", [](Config& c) { c.defaultTXPwr = 2500; }, [](const Config& c) { return c.defaultTXPwr == 2000; }},
      {"txpwr absent", [](Config& c) { c.defaultTXPwr.reset(); }, [](const Config& c) { return !c.defaultTXPwr; }},
      {"sprint points -1", [](Config& c) { c.sprintFalPtsPerBand = -1; c.sprintKestPtsPerBand = 0; },
       [](const Config& c) { return c.sprintFalPtsPerBand == 15 && c.sprintKestPtsPerBand == 0; }},
      {"sprint points too high", [](Config& c) { c.sprintKestPtsPerBand = INT_MAX; c.sprintBonusStationPtsPerBand = 1001; c.sprintFalPtsPerBand = 1000; },
       [](const Config& c) {
         // 1000 is itself allowed, so 1001 and INT_MAX both come down to it. At the low end, the
         // row above shows -1 replaced by 15 while 0 is kept as a valid choice.
         return c.sprintKestPtsPerBand == 1000 && c.sprintBonusStationPtsPerBand == 1000 && c.sprintFalPtsPerBand == 1000;
       }},
      {"pad Zero", [](Config& c) { c.freqLeadingPad = "Zero"; }, [](const Config& c) { return c.freqLeadingPad == "none"; }},
      {"pad space", [](Config& c) { c.freqLeadingPad = "space"; }, [](const Config& c) { return c.freqLeadingPad == "space"; }},
      {"trailing 7", [](Config& c) { c.freqTrailingDigits = 7; }, [](const Config& c) { return c.freqTrailingDigits == 3; }},
      {"spc columns 0", [](Config& c) { c.spcDetailsColumns = 0; }, [](const Config& c) { return c.spcDetailsColumns == 1; }},
      {"font size 13", [](Config& c) { c.fontSize = 13; }, [](const Config& c) { return c.fontSize == 14; }},
      {"font size 18", [](Config& c) { c.fontSize = 18; }, [](const Config& c) { return c.fontSize == 18; }},
      {"font family case", [](Config& c) { c.fontFamily = "ibm plex mono"; },
       [](const Config& c) { return c.fontFamily == "IBM Plex Mono"; }},
      {"window far away", [](Config& c) { (*c.windows)["main"] = {40000, 100, 1200, 800, 0}; },
       [](const Config& c) { return c.windows->at("main").x == 0 && c.windows->at("main").y == 0; }},
      {"small notes", [](Config& c) { (*c.windows)["notes"] = {5, 5, 100, 100, 0}; },
       [](const Config& c) { return c.windows->at("notes") == WindowGeometry{5, 5, 400, 300, 0}; }},
      {"small qsotimer", [](Config& c) { (*c.windows)["qsotimer"] = {0, 0, 100, 100, 0}; },
       [](const Config& c) { return c.windows->at("qsotimer").width == 400 && c.windows->at("qsotimer").height == 270; }},
      {"small unknown", [](Config& c) { (*c.windows)["odd"] = {0, 0, 50, 50, 0}; },
       [](const Config& c) { return c.windows->at("odd").width == 400 && c.windows->at("odd").height == 300; }},
      {"zooms", [](Config& c) {
         (*c.windows)["a"] = {0, 0, 500, 500, 5};
         (*c.windows)["b"] = {0, 0, 500, 500, 0.2};
         (*c.windows)["c"] = {0, 0, 500, 500, -1};
         (*c.windows)["d"] = {0, 0, 500, 500, 0};
       },
       [](const Config& c) {
         // Zero means no zoom has been set and is left alone. Other values are held between 0.5
         // and 3, so 5 becomes 3, while 0.2 and -1 become 0.5.
         return c.windows->at("a").cssZoom == 3 && c.windows->at("b").cssZoom == 0.5 &&
                c.windows->at("c").cssZoom == 0.5 && c.windows->at("d").cssZoom == 0;
       }},
      {"column order duplicates", [](Config& c) { c.columnOrder = std::vector<std::string>{"date", "call", "date", "call"}; },
       [](const Config& c) { return *c.columnOrder == std::vector<std::string>{"date", "call"}; }},
      {"narrow column", [](Config& c) { c.columnWidths = std::map<std::string, int>{{"call", 10}, {"name", 80}}; },
       [](const Config& c) { return c.columnWidths->at("call") == 30 && c.columnWidths->at("name") == 80; }},
      {"skimmer normalised", [](Config& c) { c.skimmerConfig.sked.checkSeconds = 5; },
       [](const Config& c) { return c.skimmerConfig.sked.checkSeconds == 15 && c.skimmerConfig.mode == "integrated"; }},
  };
  for (const auto& tc : cases) {
    // Each row starts from fresh defaults, so damage done by one row cannot affect the next.
    Config c = DefaultConfig();
    tc.set(c);
    c.Validate();
    EXPECT_TRUE(tc.expect(c)) << tc.name;
  }
}

// Standalone mode survives only when it is spelled exactly in lower case and has a path that is
// not blank; otherwise the mode becomes integrated. The check interval treats zero and below as 0,
// while positive values are held between 15 and 600, so 5 gives 15 and 1000 gives 600.
TEST(ConfigModel, SkimmerNormalize) {
  struct Case {
    std::string mode, path;
    int sked;
    std::string wantMode;
    int wantSked;
  } cases[] = {
      {"standalone", "   ", 0, "integrated", 0},   {"Standalone", "/x.adi", -3, "integrated", 0},
      {"standalone", "/x.adi", 5, "standalone", 15}, {"", "", 1000, "integrated", 600},
      {"integrated", "", 15, "integrated", 15},
  };
  for (const auto& tc : cases) {
    SkimmerConfig s;
    s.mode = tc.mode;
    s.watchLogPath = tc.path;
    s.sked.checkSeconds = tc.sked;
    s.Normalize();
    EXPECT_EQ(s.mode, tc.wantMode) << tc.mode << "|" << tc.path;
    EXPECT_EQ(s.sked.checkSeconds, tc.wantSked) << tc.sked;
  }
}

TEST(ConfigModel, SpotterRadiusInMiles) {
  // Builds a SkimmerConfig holding just a radius and a unit, the two inputs that these checks
  // vary.
  auto miles = [](int r, const char* u) {
    SkimmerConfig s;
    s.spotterRadius = r;
    s.distanceUnits = u;
    return s.SpotterRadiusInMiles();
  };
  // 100 km is about 62.1 miles. The unit is compared without regard to case, and an empty unit
  // leaves the number as it is, like "mi".
  EXPECT_EQ(miles(100, "KM"), 62);
  // 1 km is about 0.62 miles, which plain truncation would turn into a radius of 0.
  EXPECT_EQ(miles(1, "km"), 1);
  EXPECT_EQ(miles(100, "mi"), 100);
  EXPECT_EQ(miles(100, ""), 100);
}

TEST(ConfigModel, NewIDIsVersion4UUID) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = NewID();
    ASSERT_EQ(id.size(), 36u);
    // In the 36-character form, position 14 holds the version digit and position 19 the variant,
    // which is limited to 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[23], '-');
    for (char ch : id) EXPECT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ConfigModel, FittedSizes) {
  // The result depends on the screen: main gets 1619 by 1026 here but 1200 by 768 on the smaller
  // one below.
  EXPECT_EQ(FittedSize("main", 1920, 1080), std::make_pair(1619, 1026));
  EXPECT_EQ(FittedSize("main", 1366, 768), std::make_pair(1200, 768));
  EXPECT_EQ(FittedSize("logentry", 1920, 1080), std::make_pair(612, 475));
  EXPECT_EQ(FittedSize("qsotimer", 1920, 1080), std::make_pair(400, 270));
  // A screen size of 0 by 0 sets no limit, so an unknown name gets its full 750 by 600. On a 600
  // by 500 screen the same window is cut to fit.
  EXPECT_EQ(FittedSize("unknown", 0, 0), std::make_pair(750, 600));
  EXPECT_EQ(FittedSize("unknown", 600, 500), std::make_pair(600, 500));
  // The map must agree with FittedSize for the same screen, as main does here. Positions and zoom
  // are left at 0.
  WindowMap m = FittedWindows(1920, 1080);
  EXPECT_EQ(m.at("member-search"), (WindowGeometry{0, 0, 860, 583, 0}));
  EXPECT_EQ(m.size(), 22u);
  EXPECT_EQ(m.at("jum"), (WindowGeometry{0, 0, 900, 700, 0}));
  EXPECT_EQ(m.at("main"), (WindowGeometry{0, 0, 1619, 1026, 0}));
}

// Sets only the fields that the auto-connect choice is tested on; the rest keep their defaults.
RadioConfig Radio(std::string id, std::string model, bool autoConnect) {
  RadioConfig rc;
  rc.id = std::move(id);
  rc.model = std::move(model);
  rc.autoConnect = autoConnect;
  return rc;
}

TEST(ConfigModel, RadioConfigLookups) {
  Config c;
  // Order matters: "b" and "c" both qualify for auto-connect, and "b" comes first, so getting "c"
  // later can only be due to it being the active entry.
  c.radioConfigs = std::vector<RadioConfig>{Radio("a", "", false), Radio("b", "K3", true), Radio("c", "IC-7300", true)};
  c.activeRadioConfig = "a";
  // The active entry has no model: the first marked entry wins.
  ASSERT_NE(c.AutoConnectConfig(), nullptr);
  EXPECT_EQ(c.AutoConnectConfig()->id, "b");
  c.activeRadioConfig = "c";
  EXPECT_EQ(c.AutoConnectConfig()->id, "c");
  // The pointer refers to the stored entry, not a copy, so the change shows up in the list.
  // Deleting entries can leave such a pointer stale.
  c.FindRadioConfig("b")->name = "changed";
  EXPECT_EQ((*c.radioConfigs)[1].name, "changed");

  // An unknown id returns false and leaves the list as it was.
  EXPECT_FALSE(c.DeleteRadioConfig("zzz"));
  EXPECT_EQ(c.radioConfigs->size(), 3u);
  // "c" is the active entry, so deleting it also clears activeRadioConfig; no other radio is made
  // active in its place.
  EXPECT_TRUE(c.DeleteRadioConfig("c"));
  EXPECT_EQ(c.activeRadioConfig, "");
  EXPECT_EQ(c.radioConfigs->size(), 2u);
  EXPECT_EQ(c.ActiveRadioConfigOrNil(), nullptr);

  // Having a model is not enough: "b" still has one, yet nothing is returned once no entry is
  // marked.
  for (auto& rc : *c.radioConfigs) rc.autoConnect = false;
  EXPECT_EQ(c.AutoConnectConfig(), nullptr);
}

}  // namespace
}  // namespace velt::config
