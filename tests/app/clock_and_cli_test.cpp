/*
 * Checks time reading and formatting, a clock's skew, settings kept in a folder of their own, and
 * option parsing, all without a running program. The clock test wires a broadcaster, a callback
 * and a wall clock that stands still, so the skew comes out as an exact number. The settings test
 * writes through one object and reads the file back through a second.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/cli.h"
#include "app/clock/clock.h"
#include "app/settings/settings_component.h"
#include "settings_alone.h"

namespace velt::app {
namespace {

TEST(Clock, RFC3339ReadingAndDurations) {
  auto t = ParseRFC3339("2026-01-07T19:00:00+01:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(FormatRFC3339(*t), "2026-01-07T18:00:00Z");
  // The fraction is cut, not rounded: .999 s still prints as second 00.
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("2026-01-07T20:00:00.999Z")), "2026-01-07T20:00:00Z");
  // Instants are nanoseconds: years outside 1677-2262 are refused, not wrapped.
  for (auto bad : {"2026-01-07", "tomorrow", "2026-01-07T20:00:00", "2026-02-30T00:00:00Z", "0001-01-01T00:00:00Z",
                   "1600-06-01T00:00:00Z", "3000-01-01T00:00:00Z", "9999-12-31T23:59:59+01:00"}) {
    EXPECT_FALSE(ParseRFC3339(bad)) << bad;
  }
  struct Case {
    std::int64_t ns;
    std::string text;
  };
  // Below one second a single unit with a fraction is used; from there on hours, minutes and
  // seconds, with zeros kept after the leading unit (5400 s is 1h30m0s). The long one is
  // 7781399.999912345 s: 2161 h take 7779600 s, and 1799.999912345 s remain.
  for (const auto& c : std::vector<Case>{{0, "0s"},
                                         {250, "250ns"},
                                         {1500000, "1.5ms"},
                                         {-1500, "-1.5µs"},
                                         {5400LL * 1000000000, "1h30m0s"},
                                         {7781399999912345LL, "2161h29m59.999912345s"},
                                         {61LL * 1000000000, "1m1s"}}) {
    EXPECT_EQ(FormatDuration(c.ns), c.text) << c.ns;
  }
}

// The clock and the settings stand alone: what they tell others goes through what the root wires.
TEST(Clock, StandsAloneAndTellsWhatTheRootWired) {
  Clock clock;
  clock.SetTimeAnchor(*ParseRFC3339("2026-01-07T19:59:50Z"));  // nothing wired yet: only the skew moves
  EXPECT_NE(clock.SkewNs(), 0);

  std::vector<std::string> sent;
  int moved = 0;
  clock.SetBroadcaster([&](std::string_view type, const nlohmann::ordered_json& p) {
    sent.push_back(std::string(type) + " " + p.dump());
  });
  clock.OnAnchorMoved([&] { ++moved; });
  const Instant wall = *ParseRFC3339("2026-03-14T12:00:00Z");
  // A wall clock that stands still makes the skew exact: anchor minus wall is -1500 ms, and now()
  // is the wall time plus that skew.
  clock.SetWallClock(std::make_shared<const Clock::WallClock>([wall] { return wall; }));
  clock.SetTimeAnchor(wall - std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.now(), wall - std::chrono::milliseconds(1500));
  // The smallest instant means no anchor: the skew returns to 0, and the listeners hear of it as
  // of any other move.
  clock.SetTimeAnchor(Instant::min());
  EXPECT_EQ(clock.now(), wall);
  // Two messages, not three: the first anchor was set before the broadcaster was wired and is not
  // sent later.
  EXPECT_EQ(sent, (std::vector<std::string>{R"(time-anchor {"skewMs":-1500})", R"(time-anchor {"skewMs":0})"}));
  EXPECT_EQ(moved, 2);
  clock.SetWallClock(nullptr);
  EXPECT_NE(clock.wallNow(), wall);
}

TEST(SettingsComponent, StandsAloneOnItsDataFolder) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("velt-settings-alone-" + std::to_string(::getpid()));
  Settings settings;
  const std::string path = StartSettingsAlone(settings, dir);
  EXPECT_EQ(path, (dir / "data" / "veltlogger-settings.json").string());
  EXPECT_EQ(settings.dataDirectory(), (dir / "data").string());
  EXPECT_FALSE(settings.configLoadFailed);
  ASSERT_TRUE(settings.UpdateConfig([](Config& c) -> std::expected<void, std::string> {
    c.myCallsign = "K1ABC";
    return {};
  }));
  // A second object has nothing in memory, so the callsign it shows must have reached the file by
  // the time UpdateConfig returned.
  Settings again;
  again.LoadAtStart(path);
  EXPECT_EQ(again.LoadConfig()->myCallsign, "K1ABC");
  fs::remove_all(dir);
}

TEST(CommandLine, FollowsTheStandardOptionRules) {
  Options o;
  // Names take one dash or two, and a value follows as the next argument or after "=". A bare
  // -verbose means true.
  ASSERT_EQ(ParseOptions({"-port", "9000", "--browser=none", "-verbose", "--e2e=false", "rest", "--init"}, o).kind,
            ParseOutcome::kOk);
  EXPECT_EQ(o.port, 9000);
  EXPECT_EQ(o.browser, "none");
  EXPECT_TRUE(o.verbose);
  EXPECT_FALSE(o.e2e);
  EXPECT_FALSE(o.init);  // parsing stopped at "rest"
  EXPECT_EQ(o.rest, (std::vector<std::string>{"rest", "--init"}));

  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    std::string message;
  };
  // Messages name the flag with one dash, however it was typed.
  for (const auto& c : std::vector<Case>{
           {{"-h"}, ParseOutcome::kHelp, ""},
           {{"--help"}, ParseOutcome::kHelp, ""},
           {{"--nope"}, ParseOutcome::kError, "flag provided but not defined: -nope"},
           {{"--port", "abc"}, ParseOutcome::kError, "invalid value \"abc\" for flag -port: parse error"},
           {{"--port"}, ParseOutcome::kError, "flag needs an argument: -port"},
           {{"--verbose=maybe"}, ParseOutcome::kError, "invalid boolean value \"maybe\" for -verbose: parse error"},
       }) {
    Options x;
    auto r = ParseOptions(c.args, x);
    EXPECT_EQ(r.kind, c.kind) << c.args[0];
    EXPECT_EQ(r.message, c.message) << c.args[0];
  }
}

}  // namespace
}  // namespace velt::app
