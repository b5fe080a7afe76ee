#include "diagnostics/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "diagnostics/crash.h"
#include "logger/logger.h"
#include "paths.h"

// The cases name only the fields they set; g++ 12 warns about the others even in designated
// initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velt::diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A file that cannot be opened yields an empty string, not an exception, so a missing golden file
// or log shows up as a failed comparison. Binary mode keeps line endings exactly as stored.
std::string ReadReportFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixed state of the program: every check that reads only state, from known values.
std::vector<std::function<std::optional<DiagCheck>()>> FixedChecks() {
  // The same instant as the clock in the golden test, less its 700 ms. The environment and roster
  // entries capture it by value, because the returned functions outlive this local.
  const auto now = sys_days(2026y / 1 / 5) + 14h + 3min + 22s;
  return {
      [=] {
        EnvironmentInfo e;
        e.version = "v1.3.0-preview8";
        e.arch = "amd64";
        e.osProductName = "Debian GNU/Linux 12 (bookworm)";
        e.browserPath = "/usr/bin/chromium";
        e.browserVersion = "Chromium 120.0.6099.224";
        e.port = 8137;
        e.dataDir = "/home/op/.local/share/veltlogger";
        e.now = system_clock::to_time_t(now);
        return std::optional(diagEnvironment(e));
      },
      [] {
        update::CheckResult r;
        r.available = true;
        r.latestVersion = "v1.4.0";
        r.latestDate = "2026-10-01";
        // The third argument is the time printed after "built". The fourth differs from it by five
        // minutes, so mixing the two up would change the golden text.
        return std::optional(diagUpdateStatus(r, "v1.3.0-preview8", "2026-09-18T21:47:18Z", "2026-09-18T21:42:01Z"));
      },
      [] { return std::optional(diagCrashLog("")); },
      [=] {
        // Six days old lies under the seven-day limit that RosterAge probes, so this roster
        // passes.
        RosterInfo r{.loaded = true, .members = 23456, .lastDownloaded = "2026-01-04T18:30:00-05:00",
                     .fileModified = now - 6 * 24h, .now = now};
        return std::optional(diagMembershipRoster(r));
      },
      [] { return std::optional<DiagCheck>(); },  // a check that does not apply leaves no trace
      [] {
        // No loader is needed: in integrated mode the watch log is the logger's own, so there is
        // no second file to try.
        AwardLogInfo a{.logOpen = true, .logPath = "/home/op/logs/velt.adi", .qsoCount = 12345, .mode = "integrated",
                       .watchLogPath = ""};
        return std::optional(diagSkimmerAwardLog(a, nullptr));
      },
  };
}

class Report : public ::testing::Test {
 protected:
  // The zone is pinned to UTC so that local-time conversions give the same text on every machine;
  // tzset makes the C library take up the new TZ value.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("velt-report-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The logger is detached before the directory is deleted, so it no longer points at a removed
    // path, and the next case starts with no log directory.
    logger::DisableFileLogging();
    logger::SetLogDir("");
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(Report, FixedStateMatchesGoldenTextAndIsLogged) {
  // Only the path is set; the test does not create "logs" itself. The report has to reach the file
  // there even though ordinary file logging is disabled.
  logger::SetLogDir((dir_ / "logs").string());  // file logging stays off
  // The clock carries 700 ms to show what happens to fractions of a second. The empty appendToLog
  // leaves the writing to the built-in route through the logger, which the checks on logPath below
  // rely on.
  RunEnv env{.now = [] { return sys_days(2026y / 1 / 5) + 14h + 3min + 22s + 700ms; },
             .checks = FixedChecks(),
             .appendToLog = {}};
  auto r = RunDiagnostics(env);
  EXPECT_EQ(r.text, ReadReportFile(velt::testing::SourceDir() + "/tests/diagnostics/report.golden"));
  // Fatal on failure, because the lines below read the file that logPath names.
  ASSERT_TRUE(r.logged);
  EXPECT_EQ(r.logPath, (dir_ / "logs" / "veltlogger.log").string());
  // The log holds the report text and one line feed, with no prefix. The comparison covers the
  // whole file, so it also depends on the directory being new.
  EXPECT_EQ(ReadReportFile(r.logPath), r.text + "\n");
  // Writing a report must not switch file logging on as a side effect.
  EXPECT_FALSE(logger::FileLoggingEnabled());

  auto j = ToJSON(r);
  // The fraction is cut off, not rounded: 14:03:22.7 becomes 14:03:22.
  EXPECT_EQ(j["generatedAt"], "2026-01-05T14:03:22Z");
  // Six functions ran, but the one returning an empty optional adds no entry, which leaves five.
  // Index 1 is therefore still the update check.
  EXPECT_EQ(j["checks"].size(), 5u);
  EXPECT_EQ(j["checks"][0].dump(), ToJSON(r.checks[0]).dump());
  // An empty hint drops the key altogether instead of writing an empty string; the update check,
  // which has a hint, keeps it.
  EXPECT_FALSE(j["checks"][0].contains("hint"));
  EXPECT_EQ(j["checks"][1]["hint"], r.checks[1].hint);
  EXPECT_EQ(j["logPath"], r.logPath);
}

TEST_F(Report, NotLoggedWithoutDataDirectory) {
  logger::SetLogDir("");
  // The clock may be left empty too; nothing asserted here depends on the time.
  auto r = RunDiagnostics({.now = {}, .checks = FixedChecks(), .appendToLog = {}});
  EXPECT_FALSE(r.logged);
  // The JSON still says logged is false but has no logPath key, so a reader must test for the key
  // before using it.
  EXPECT_FALSE(ToJSON(r).contains("logPath"));
  EXPECT_EQ(ToJSON(r)["logged"], false);
}

TEST(ReportChecks, UpdateStatusCases) {
  const char* build = "2026-09-18T21:42:01Z";
  // The installed version and both build times stay the same in all cases, so only the CheckResult
  // decides the outcome.
  auto status = [&](update::CheckResult r) { return diagUpdateStatus(r, "v1.3.0", "2026-09-18T21:47:18Z", build); };
  // The one called none stays default-constructed: with neither an error nor a version it stands
  // for a check that has not finished.
  update::CheckResult failed, none, latest, ahead;
  failed.error = "network error: timed out";
  // latest and ahead share the installed version number, so only their release dates separate
  // them. A date equal to the fourth argument means this is the release; the earlier 2026-09-01,
  // given without a time, means the build is newer.
  latest.latestVersion = ahead.latestVersion = "v1.3.0";
  latest.latestDate = "2026-09-18T21:42:01Z";
  ahead.latestDate = "2026-09-01";
  struct Case {
    update::CheckResult r;
    DiagStatus status;
    std::string line;
  } cases[] = {
      {failed, DiagStatus::Warn, "Update check failed: network error: timed out"},
      {none, DiagStatus::Pass, "Update check: not completed yet (it runs shortly after startup)."},
      {latest, DiagStatus::Pass, "This is the latest release (v1.3.0)."},
      {ahead, DiagStatus::Pass, "This build is newer than the latest release (v1.3.0), so there is nothing to update to."},
  };
  for (const auto& c : cases) {
    auto got = status(c.r);
    EXPECT_EQ(got.status, c.status) << c.line;
    EXPECT_EQ(got.detail, "Installed: v1.3.0 (built 2026-09-18T21:47:18Z)\n" + c.line);
    // A hint is present exactly when the status is not Pass.
    EXPECT_EQ(got.hint.empty(), c.status == DiagStatus::Pass);
  }
}

TEST(ReportChecks, RosterAge) {
  const auto now = sys_days(2026y / 3 / 1) + 12h;
  // The limit is inclusive: exactly 7 × 24 h warns, while one second less passes. Ages are cut to
  // whole days, so 30 h reads "1 day", in the singular, and 1 h reads "0 days". Without a file
  // time the age line disappears and the status stays Pass.
  struct Case {
    std::optional<system_clock::time_point> modified;
    DiagStatus status;
    std::string ageLine;
  } cases[] = {
      {now - 7 * 24h, DiagStatus::Warn, "\nRoster file age: 7 days"},
      {now - 7 * 24h + 1s, DiagStatus::Pass, "\nRoster file age: 6 days"},
      {now - 30h, DiagStatus::Pass, "\nRoster file age: 1 day"},
      {now - 1h, DiagStatus::Pass, "\nRoster file age: 0 days"},
      {std::nullopt, DiagStatus::Pass, ""},  // missing or unreadable file
  };
  for (const auto& c : cases) {
    // The download time is shown as given, even when it is not a date, and plays no part in the
    // age.
    auto got = diagMembershipRoster({.loaded = true, .members = 1234, .lastDownloaded = "yesterday",
                                     .fileModified = c.modified, .now = now});
    EXPECT_EQ(got.status, c.status) << c.ageLine;
    EXPECT_EQ(got.detail, "Members: 1,234\nLast downloaded: yesterday" + c.ageLine);
  }
  // A default RosterInfo counts as not loaded, which replaces the member and date lines with a
  // single sentence.
  auto missing = diagMembershipRoster({});
  EXPECT_EQ(missing.status, DiagStatus::Warn);
  EXPECT_EQ(missing.detail, "The membership roster is not loaded.");
}

TEST(ReportChecks, RBNSpotterCoverage) {
  // The stations are out of distance order and two tie at 500 miles, so the sorting is visible in
  // the output. The nearby count is taken from this result and not worked out from the distances:
  // the report says 0 although 500 lies within 2,000.
  SpotterNumbers far{.nearby = 0, .total = 212, .miles = {{"W3LPL", 600}, {"K1TTT", 500}, {"VE2WU", 500}, {"N6TV", 2500}}};
  int calls = 0;
  // Also checks what the lookup receives: the grid in upper case, although "fn20" is passed in
  // below, and the radius in miles with the default already filled in.
  DiscoverFn discover = [&](const std::string& grid, int radius) -> std::expected<SpotterNumbers, std::string> {
    ++calls;
    EXPECT_EQ(grid, "FN20");
    EXPECT_EQ(radius, 2000);
    return far;
  };
  // A stored radius of 0: the 2,000 mi default, also in a km setting.
  auto def = diagRBNSpotters({.grid = "fn20", .spotterRadius = 0, .distanceUnits = "KM", .radiusMiles = 0}, discover);
  EXPECT_EQ(def.status, DiagStatus::Warn);
  // The list is sorted by distance and stops at three, so N6TV at 2,500 miles is left out.
  EXPECT_EQ(def.detail,
            "RBN connection: not connected\nGrid square: FN20\nSpotter radius: 2,000 mi (default)\n"
            "Nearby spotters: 0 of 212 active RBN spotters within 2,000 mi (from a live RBN lookup)\n"
            "Nearest active spotters: K1TTT (500 mi), VE2WU (500 mi), W3LPL (600 mi)");
  EXPECT_NE(def.hint.find("to at least 500 mi to include"), std::string::npos);

  // In km the nearest spotter at 500 miles shows as 805 km.
  DiscoverFn km = [&](const std::string&, int) -> std::expected<SpotterNumbers, std::string> { return far; };
  // The text shows the stored 300 km, while radiusMiles carries the same distance for the lookup:
  // 300 / 1.609 is about 186. Distances of spotters are converted back the other way, 500 × 1.609
  // giving 805.
  auto k = diagRBNSpotters({.grid = "FN20", .spotterRadius = 300, .distanceUnits = "km", .radiusMiles = 186}, km);
  EXPECT_NE(k.detail.find("within 300 km (from a live RBN lookup)\nNearest active spotters: K1TTT (805 km)"),
            std::string::npos) << k.detail;

  // Connected with a loaded list: its numbers, no lookup; connected without one: the note.
  calls = 0;
  SpotterNumbers near{.nearby = 12, .total = 1234, .miles = {}};
  auto fed = diagRBNSpotters({.grid = "FN20", .spotterRadius = 750, .distanceUnits = "mi", .radiusMiles = 750,
                              .feedConnected = true, .feed = near},
                             discover);
  // The counter was set back to zero after the first lookup, so this proves that the connected
  // feed's numbers were used without a new one.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fed.status, DiagStatus::Pass);
  EXPECT_NE(fed.detail.find("Nearby spotters: 12 of 1,234 active RBN spotters within 750 mi (from the connected skimmer)"),
            std::string::npos);
  DiscoverFn nearFn = [&](const std::string&, int) -> std::expected<SpotterNumbers, std::string> { return near; };
  // Connected, but with default numbers: that counts as a list that did not load, so the check
  // falls back to the lookup and adds a note.
  auto note = diagRBNSpotters({.grid = "FN20", .spotterRadius = 750, .distanceUnits = "mi", .radiusMiles = 750,
                               .feedConnected = true, .feed = SpotterNumbers{}},
                              nearFn);
  EXPECT_NE(note.detail.find("(from a live RBN lookup)\nNote: the connected skimmer could not load"), std::string::npos);

  // A blank or invalid grid must stop the check before any lookup. Passing discover in those two
  // rows tests this as well, since it would report any grid other than FN20. ZZ99 is invalid
  // because the first two letters of a locator only run from A to R. A failed fetch is a Fail, but
  // a fetch that succeeds with no spotters is only a Warn.
  struct Case {
    RBNInfo info;
    DiscoverFn fn;
    DiagStatus status;
    const char* hintStart;
  } cases[] = {
      {{.grid = " "}, discover, DiagStatus::Warn, "No grid square is set"},
      {{.grid = "ZZ99"}, discover, DiagStatus::Fail, "The grid square is not a valid Maidenhead locator"},
      {{.grid = "FN20", .rbnHost = "www.reversebeacon.net"},
       [](const std::string&, int) -> std::expected<SpotterNumbers, std::string> { return std::unexpected("HTTP 503"); },
       DiagStatus::Fail, "The list of active RBN spotters could not be fetched from www.reversebeacon.net."},
      {{.grid = "FN20"}, [](const std::string&, int) -> std::expected<SpotterNumbers, std::string> { return SpotterNumbers{}; },
       DiagStatus::Warn, "RBN reported no active spotters at all"},
  };
  for (const auto& c : cases) {
    auto got = diagRBNSpotters(c.info, c.fn);
    EXPECT_EQ(got.status, c.status) << c.hintStart;
    EXPECT_TRUE(got.hint.starts_with(c.hintStart)) << got.hint;
  }
  EXPECT_NE(diagRBNSpotters({.grid = "ZZ99"}, discover).detail.find("Grid square: ZZ99 (not a valid Maidenhead locator)"),
            std::string::npos);
}

TEST(ReportChecks, SkimmerAwardLog) {
  LoadWatchLogFn load = [](const std::string& p) -> std::expected<std::int64_t, std::string> {
    // Matches the bare path only, so the table row with blanks around it passes only if the check
    // trims the path before loading.
    if (p == "/w/ok.adi") return 4321;
    return std::unexpected("open " + p + ": no such file or directory");
  };
  // Mode names are matched by exact case: "Standalone" falls back to integrated. The QSO count
  // appears only while the log is open, and the Loadable line only in standalone mode with a watch
  // path that is not blank. Both Warn rows have a closed log as well as a watch log that cannot be
  // used.
  struct Case {
    AwardLogInfo info;
    DiagStatus status;
    std::string detail;
  } cases[] = {
      {{.logOpen = true, .logPath = " ", .qsoCount = 0, .mode = "Standalone"}, DiagStatus::Pass,
       "Mode: Integrated (default)\nActive Log (Logger): (not set) (0 QSOs)\nWatch Log (Skimmer): Same as Logger"},
      {{.logOpen = false, .mode = "standalone", .watchLogPath = " "}, DiagStatus::Warn,
       "Mode: Standalone\nActive Log (Logger): (not set)\nWatch Log (Skimmer): (not set)"},
      {{.logOpen = true, .logPath = "/l.adi", .qsoCount = 1500, .mode = "standalone", .watchLogPath = " /w/ok.adi "},
       DiagStatus::Pass,
       "Mode: Standalone\nActive Log (Logger): /l.adi (1,500 QSOs)\nWatch Log (Skimmer): /w/ok.adi\nLoadable: yes (4,321 QSOs)"},
      {{.logOpen = false, .mode = "standalone", .watchLogPath = "/w/gone.adi"}, DiagStatus::Warn,
       "Mode: Standalone\nActive Log (Logger): (not set)\nWatch Log (Skimmer): /w/gone.adi\n"
       "Loadable: no (open /w/gone.adi: no such file or directory)"},
  };
  for (const auto& c : cases) {
    auto got = diagSkimmerAwardLog(c.info, load);
    EXPECT_EQ(got.status, c.status) << c.detail;
    EXPECT_EQ(got.detail, c.detail);
  }
}

TEST(ReportChecks, SmallTexts) {
  EXPECT_EQ(formatUTCOffset(3600), "+01:00");
  // The sign applies to the whole offset: -19800 seconds is five hours and thirty minutes behind,
  // not -5 hours plus 30 minutes.
  EXPECT_EQ(formatUTCOffset(-(5 * 3600 + 30 * 60)), "-05:30");
  EXPECT_EQ(formatUTCOffset(0), "+00:00");
  EXPECT_EQ(osEnvironmentLine("linux", "arm", ""), "linux/arm");
  EXPECT_EQ(valueOrNotSet("  "), "(not set)");
  // Blanks are ignored only when deciding whether a value is set; a value that is set comes back
  // untrimmed.
  EXPECT_EQ(valueOrNotSet(" x "), " x ");
}

TEST(ReportChecks, BrowserVersionFromItsOutput) {
  auto dir = fs::temp_directory_path() / ("velt-browser-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto fake = dir / "chromium";
  // The version arrives on standard error after a blank line; the base arguments come first.
  std::ofstream(fake) << "#!/bin/sh\n[ \"$1\" = --no-sandbox ] || exit 3\necho >&2\necho '  Chromium 120.0  ' >&2\nexit 1\n";
  // A newly written file has no execute permission. The temporary stream above closes at the end
  // of its statement, which matters because Linux refuses to run a file still open for writing.
  fs::permissions(fake, fs::perms::owner_all);
  // The script ends with status 1, so a failing exit does not discard the version. Were the base
  // argument missing, it would exit before printing anything and the result would be empty.
  EXPECT_EQ(browserVersion(fake.string(), {"--no-sandbox"}), "Chromium 120.0");
  auto slow = dir / "slow";
  // exec turns the shell into sleep itself, so stopping the started process leaves no child behind
  // that still holds its output open.
  std::ofstream(slow) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(slow, fs::perms::owner_all);
  // The 200 ms limit ends the wait long before the 30 seconds are over, and a timeout gives an
  // empty string.
  EXPECT_EQ(browserVersion(slow.string(), {}, milliseconds(200)), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velt::diagnostics
