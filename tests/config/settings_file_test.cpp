// The settings file: loading with migrations, saving, backups and thinning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "config/json.h"
#include "config/store.h"

namespace velt::config {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own for the settings file and its backups, removed again
// afterwards. Tests put text in place with Write or LoadText and look at the raw bytes through
// Contents.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test programs that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("velt-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a directory of this name, and stale backups would
    // upset the counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / kSettingsFileName).string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the full text is on disk before a
  // following Load.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  // Returns the bytes unchanged; a file that cannot be opened gives an empty string.
  std::string Contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs text through the whole Load path. If loading fails, the failure is recorded and an empty
  // Config is returned, so the caller's checks can still run.
  Config LoadText(const std::string& text) {
    Write(text);
    auto c = Load(path_);
    EXPECT_TRUE(c) << text << ": " << (c ? "" : c.error());
    return c ? *c : Config{};
  }
  // The content and file time do not matter to the backup tests, because a backup's age is taken
  // from its name. The directory must already exist.
  void Touch(const fs::path& p) { std::ofstream(p) << "{}"; }

  fs::path dir_;
  std::string path_;
};

TEST_F(SettingsFile, MissingFileGivesUnvalidatedDefaults) {
  auto c = Load(path_);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, DefaultConfig());
  // The pad is still empty, which shows that Validate did not run; with a file present it would be
  // "none".
  EXPECT_EQ(c->freqLeadingPad, "");
}

TEST_F(SettingsFile, EmptyObjectLoadsAsMigratedDefaults) {
  Config c = LoadText("{}");
  Config want = DefaultConfig();
  // Any file that exists goes through the migrations and then Validate, even an empty object, so
  // the expected record is built in the same two steps.
  want.dpiNativeMigrated = true;
  want.Validate();
  EXPECT_EQ(c, want);
  EXPECT_EQ(c.freqLeadingPad, "none");
}

TEST_F(SettingsFile, UnreadableOrMistypedFileIsAnError) {
  // A known key of the wrong type fails the whole load, whereas a mistyped key from an old layout
  // is ignored, as a migration row below shows.
  for (const char* text : {"", "{", R"({"maxUploadMb":"50"})", "[1]"}) {
    Write(text);
    EXPECT_FALSE(Load(path_)) << text;
  }
}

// Old sprint keys are used only while currentSprintKey is empty. The first entry of
// sprintParticipations is tried first, then activeSprint, whose type is joined to the year and
// month of its start: MIV starting in July 2024 gives MIV-2024-07. A start in year 1 counts as not
// set and gives no key.
TEST_F(SettingsFile, Migrations) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const Config&)> check;
  };
  // Removing the old event code also removes repeats, so UQP, VQP, ZAV, ZAV becomes VQP, ZAV. A
  // list without UQP is left alone, repeats included.
  const Case cases[] = {
      {"comment replaced", R"({"_comment":"mine"})",
       [](const Config& c) { EXPECT_EQ(c.comment, kDefaultComment); }},
      {"contest layout", R"({"leLoggingMode":"contest"})",
       [](const Config& c) { EXPECT_EQ(c.leLoggingMode, "compact"); }},
      {"contest window renamed", R"({"windows":{"logentry-contest":{"x":1,"y":2,"width":500,"height":400}}})",
       [](const Config& c) {
         EXPECT_FALSE(c.windows->contains("logentry-contest"));
         EXPECT_EQ(c.windows->at("logentry-compact"), (WindowGeometry{1, 2, 500, 400, 0}));
         EXPECT_TRUE(c.windows->contains("main"));
       }},
      {"compact window kept", R"({"windows":{"logentry-contest":{"x":1,"y":2,"width":500,"height":400},
                                             "logentry-compact":{"x":9,"y":9,"width":450,"height":350}}})",
       [](const Config& c) {
         // When both names are present the newer entry wins, and the old one is dropped without
         // being merged.
         EXPECT_FALSE(c.windows->contains("logentry-contest"));
         EXPECT_EQ(c.windows->at("logentry-compact"), (WindowGeometry{9, 9, 450, 350, 0}));
       }},
      {"old event code", R"({"eventPreferences":["UQP","VQP","ZAV","ZAV"]})",
       [](const Config& c) { EXPECT_EQ(*c.eventPreferences, (std::vector<std::string>{"VQP", "ZAV"})); }},
      {"repeats kept without old code", R"({"eventPreferences":["ZAV","ZAV"]})",
       [](const Config& c) { EXPECT_EQ(*c.eventPreferences, (std::vector<std::string>{"ZAV", "ZAV"})); }},
      {"sprint from participations", R"({"sprintParticipations":["ZAV-2024-03","JOR-2024-04"]})",
       [](const Config& c) { EXPECT_EQ(c.currentSprintKey, "ZAV-2024-03"); }},
      {"sprint from active sprint", R"({"activeSprint":{"sprintType":"MIV","startUtc":"2024-07-01T00:00:00-05:00"}})",
       [](const Config& c) { EXPECT_EQ(c.currentSprintKey, "MIV-2024-07"); }},
      {"zero start time", R"({"activeSprint":{"sprintType":"MIV","startUtc":"0001-01-01T00:00:00Z"}})",
       [](const Config& c) { EXPECT_EQ(c.currentSprintKey, ""); }},
      {"current key wins", R"({"currentSprintKey":"JOR-2025-01","sprintParticipations":["ZAV-2024-03"]})",
       [](const Config& c) { EXPECT_EQ(c.currentSprintKey, "JOR-2025-01"); }},
      {"mistyped old key ignored", R"({"sprintParticipations":"ZAV","activeSprint":{"sprintType":"JOR","startUtc":"2023-02-09T20:00:00Z"}})",
       [](const Config& c) { EXPECT_EQ(c.currentSprintKey, "JOR-2023-02"); }},
      {"visibility null", R"({"columnVisibility":null})",
       [](const Config& c) { EXPECT_EQ(*c.columnVisibility, DefaultColumnVisibility()); }},
      {"visibility partial", R"({"columnVisibility":{"call":false}})",
       [](const Config& c) {
         // Missing columns are filled in from the defaults without undoing the stored choice.
         // Similarly, windows gets a main entry if it has none: 1200 by 800, or the old default
         // width and height, 1000 by 700 in the later row, when the map is null.
         EXPECT_FALSE(c.columnVisibility->at("call"));
         EXPECT_EQ(c.columnVisibility->size(), 27u);
       }},
      {"windows without main", R"({"windows":{"notes":{"x":0,"y":0,"width":500,"height":400}}})",
       [](const Config& c) { EXPECT_EQ(c.windows->at("main"), (WindowGeometry{0, 0, 1200, 800, 0})); }},
      {"windows null", R"({"windows":null,"defaultWindowWidth":1000,"defaultWindowHeight":700})",
       [](const Config& c) { EXPECT_EQ(*c.windows, (WindowMap{{"main", {0, 0, 1000, 700, 0}}})); }},
      {"old zoom, migrated display",
       R"({"cssZoom":1.25,"dpiNativeMigrated":true,"windows":{"notes":{"x":0,"y":0,"width":500,"height":400,"cssZoom":2}}})",
       [](const Config& c) {
         // The single old zoom moves to windows that have none of their own, so main takes 1.25
         // and notes keeps 2. The old field is then zeroed, so a later load has nothing left to
         // spread.
         EXPECT_EQ(c.windows->at("main").cssZoom, 1.25);
         EXPECT_EQ(c.windows->at("notes").cssZoom, 2);
         EXPECT_EQ(c.cssZoom, 0);
       }},
      {"old zoom, display migration", R"({"cssZoom":1.25,"decorationCalibrated":true})",
       [](const Config& c) {
         // This file lacks dpiNativeMigrated, so the display migration runs and the old zoom is
         // discarded instead of moved. Setting the flag keeps the migration from running again on
         // the next load.
         EXPECT_EQ(c.windows->at("main").cssZoom, 0);
         EXPECT_FALSE(c.decorationCalibrated);
         EXPECT_TRUE(c.dpiNativeMigrated);
       }},
      {"single radio", R"({"radioModel":"K3","radioPort":"/dev/ttyUSB0","radioBaud":38400,"radioCIVAddr":"94",
                          "radioPollMs":250,"radioAutoConnect":true,"radioDTR":true,"radioRTS":false})",
       [](const Config& c) {
         // The flat radio keys become one list entry that is also made active, with the model
         // doubling as its name. The asserts come first because front() needs an entry to exist.
         ASSERT_TRUE(c.radioConfigs);
         ASSERT_EQ(c.radioConfigs->size(), 1u);
         const RadioConfig& rc = c.radioConfigs->front();
         // The id is newly generated on load, so only its length can be checked.
         EXPECT_EQ(rc.id.size(), 36u);
         EXPECT_EQ(c.activeRadioConfig, rc.id);
         EXPECT_EQ(rc.name, "K3");
         EXPECT_EQ(rc.model, "K3");
         EXPECT_EQ(rc.transportType, "serial");
         EXPECT_EQ(rc.port, "/dev/ttyUSB0");
         EXPECT_EQ(rc.baud, 38400);
         EXPECT_EQ(rc.civAddr, "94");
         EXPECT_EQ(rc.pollMs, 250);
         EXPECT_TRUE(rc.autoConnect);
         EXPECT_TRUE(rc.dtr);
       }},
      {"empty radio model", R"({"radioModel":""})", [](const Config& c) { EXPECT_FALSE(c.radioConfigs); }},
      {"flex slice", R"({"radioConfigs":[{"id":"r","flexSlice":"active"}]})",
       [](const Config& c) { EXPECT_EQ(c.radioConfigs->front().flexSlice, "tx"); }},
      {"validated", R"({"maxRecentLogs":100,"skimmerConfig":{"mode":"standalone"}})",
       [](const Config& c) {
         // Repairs run on loaded values too: 100 is cut to 25, and standalone without a log path
         // falls back to integrated.
         EXPECT_EQ(c.maxRecentLogs, 25);
         EXPECT_EQ(c.skimmerConfig.mode, "integrated");
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.check(LoadText(tc.file));
  }
}

TEST_F(SettingsFile, LoadSaveOfPopulatedFileIsByteIdentical) {
  Config c = DefaultConfig();
  c.myCallsign = "W1AW";
  c.myGridsquare = "FN31pr";
  c.operatorCall = "K1<&>";
  c.defaultTXPwr = 5.5;
  c.autoLaunchSkimmer = true;
  c.columnOrder = std::vector<std::string>{"date", "call"};
  c.columnWidths = std::map<std::string, int>{{"call", 90}, {"band", 40}};
  c.currentSprintKey = "ZAV-2025-03";
  c.teamsResumeLog = "/home/op/log.adi";
  // An empty list must come back as present but empty, not as absent.
  c.eventPreferences = std::vector<std::string>{};
  (*c.windows)["notes"] = {10, 20, 500, 400, 1.1};
  c.decorationOffsetX = -4;
  c.radioConfigs = std::vector<RadioConfig>{RadioConfig{}};
  c.radioConfigs->front().id = NewID();
  c.radioConfigs->front().tcpHost = "127.0.0.1";
  c.radioConfigs->front().tcpPort = 4532;
  c.skimmerConfig.bands = std::vector<int>{20, 40};
  c.skimmerConfig.notification.condition = std::vector<std::string>{"friends"};
  c.skimmerConfig.highWPM = {"warn", 35};
  c.qrzUsername = "w1aw";
  // Load would set this flag itself, and the loaded record would then differ from c.
  c.dpiNativeMigrated = true;
  // Load validates what it reads, so c has to be in repaired form before saving or the comparison
  // below would fail.
  c.Validate();
  ASSERT_TRUE(Save(path_, c));
  std::string first = Contents(path_);
  EXPECT_NE(first.back(), '\n');
  EXPECT_TRUE(first.starts_with("{\n  \"_comment\": \"VeltLogger settings."));
  EXPECT_NE(first.find(R"("operatorCall": "K1\u003c\u0026\u003e")"), std::string::npos);
  EXPECT_NE(first.find(R"("defaultTXPwr": 5.5,)"), std::string::npos);

  auto loaded = Load(path_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, c);
  ASSERT_TRUE(Save(path_, *loaded));
  // Equal records alone would not reveal a change in key order or number format; comparing the
  // bytes of a second save does.
  EXPECT_EQ(Contents(path_), first);

  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(SettingsFile, SaveRefusesToClearAStoredCallsign) {
  Config c = DefaultConfig();
  c.myCallsign = "W1AW";
  ASSERT_TRUE(Save(path_, c));
  std::string before = Contents(path_);
  // Counted before the refused save, to show that the refusal comes before any backup is made.
  size_t backups = ListTimestampedBackups(path_).size();
  c.myCallsign = "";
  auto r = Save(path_, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing to save: would clear callsign \"W1AW\" from " + path_);
  EXPECT_EQ(Contents(path_), before);
  EXPECT_EQ(ListTimestampedBackups(path_).size(), backups);

  Write("not json");  // an unparsable file does not stop the save
  // The callsign in c is still empty, but no stored one can be read from the file, so there is
  // nothing to protect.
  EXPECT_TRUE(Save(path_, c));
}

TEST_F(SettingsFile, ThreeSavesInOneSecondGiveThreeBackups) {
  Config c = DefaultConfig();
  ASSERT_TRUE(Save(path_, c));  // nothing to back up yet
  EXPECT_TRUE(ListTimestampedBackups(path_).empty());
  std::vector<std::string> contents;
  for (int i = 0; i < 3; ++i) {
    // Captures what the next save is about to replace, which is what its backup should hold.
    contents.push_back(Contents(path_));
    // The value changes on each round (11, 12, 13), so the three backups differ in content.
    c.maxRecentLogs = 11 + i;
    ASSERT_TRUE(Save(path_, c));
  }
  auto list = ListTimestampedBackups(path_);
  ASSERT_EQ(list.size(), 3u);
  // Saves may straddle a second boundary; within one second the names carry -2 and -3.
  std::set<std::string> names;
  for (const auto& p : list) {
    EXPECT_EQ(fs::path(p).parent_path(), dir_ / "settings-backups");
    names.insert(fs::path(p).filename().string());
  }
  EXPECT_EQ(names.size(), 3u);
  // The 15 characters from position 25 are taken as the date and time stamp. The list runs from
  // newest to oldest, so if the first and last stamps agree the middle one does too, and the
  // suffixes can be checked.
  if (fs::path(list[2]).filename().string().substr(25, 15) == fs::path(list[0]).filename().string().substr(25, 15)) {
    EXPECT_TRUE(list[0].ends_with("-3.bak")) << list[0];
    EXPECT_TRUE(list[1].ends_with("-2.bak")) << list[1];
  }
  EXPECT_EQ(Contents(list[2]), contents[0]);  // oldest backup holds the first file
}

// Formats a time the way backup names carry it, in local time, as 15 characters such as
// 20250101-120000.
std::string Stamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

TEST_F(SettingsFile, ThinningKeepsWhatTheRuleSays) {
  fs::path bdir = dir_ / "settings-backups";
  fs::create_directories(bdir);
  // A fixed time is handed to ThinBackups, so the hour, day and week groups do not shift with the
  // date of the run.
  const std::time_t now = 1767225600 + 15 * 86400 + 12 * 3600;  // mid-January, noon-ish
  // Builds a backup name; n above 0 adds the collision suffix, and 0 leaves it out.
  auto name = [&](std::time_t t, int n = 0) {
    return std::string(kSettingsFileName) + "." + Stamp(t) + (n ? "-" + std::to_string(n) : "") + ".bak";
  };
  // 25 backups within the last hour: the 5 oldest go.
  std::vector<fs::path> recent;
  // Index 0 is the newest at one minute old, and index 24 is 25 minutes old.
  for (int i = 0; i < 25; ++i) recent.push_back(bdir / name(now - 60 - i * 60));
  for (const auto& p : recent) Touch(p);
  ThinBackups(path_, now);
  // The five that go share their hour with backups kept among the newest 20, so the one-per-hour
  // rule does not save them.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(fs::exists(recent[i]), i < 20) << i;

  // Beyond the newest 20: one per hour within 48 h, one per day within 30 days,
  // one per ISO week within 84 days, nothing older. The older layout beside the file counts too.
  const std::time_t h = 3600, d = 86400;
  // Each pair is a file and whether it should survive. Within a group the newest stays: of the two
  // in the same hour, the one 5 h 10 min old is kept and the one 5 h 20 min old goes.
  std::vector<std::pair<fs::path, bool>> older = {
      {bdir / name(now - 5 * h - 600), true},
      {bdir / name(now - 5 * h - 1200), false},       // same hour
      {bdir / name(now - 48 * h), true},              // exactly 48 h still by hour
      {dir_ / name(now - 10 * d), true},              // beside the file
      {bdir / name(now - 10 * d - 60), false},        // same day
      {bdir / name(now - 40 * d, 2), true},           // a higher collision number sorts first
      {bdir / name(now - 40 * d), false},             // same ISO week
      {bdir / name(now - 84 * d), true},              // exactly 84 days still by week
      {bdir / name(now - 85 * d), false},
  };
  for (const auto& [p, keep] : older) Touch(p);
  // The 20 survivors of the first pass still fill the newest-20 allowance, so each older file has
  // to earn its place through its hour, day or week.
  ThinBackups(path_, now);
  for (const auto& [p, keep] : older) EXPECT_EQ(fs::exists(p), keep) << p.filename();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(fs::exists(recent[i]));
}

TEST_F(SettingsFile, ListingRecognisesOnlyBackupsOfThisFile) {
  fs::create_directories(dir_ / "settings-backups");
  std::string base = kSettingsFileName;
  // The first three names are valid and the next three each break one rule: a different file name,
  // an impossible date, and extra text after .bak.
  Touch(dir_ / "settings-backups" / (base + ".20250101-120000.bak"));
  Touch(dir_ / "settings-backups" / (base + ".20250101-120000-2.bak"));
  Touch(dir_ / (base + ".20250102-080000.bak"));
  Touch(dir_ / "settings-backups" / "other-settings.json.20250103-080000.bak");
  Touch(dir_ / "settings-backups" / (base + ".20251301-080000.bak"));  // month 13
  Touch(dir_ / "settings-backups" / (base + ".20250101-120000.bak.tmp"));
  auto list = ListTimestampedBackups(path_);
  // Sorting goes by stamp and not by directory, so the later file beside the settings comes first.
  // For equal stamps the higher collision number is the newer one and precedes the plain name.
  std::vector<std::string> want = {(dir_ / (base + ".20250102-080000.bak")).string(),
                                   (dir_ / "settings-backups" / (base + ".20250101-120000-2.bak")).string(),
                                   (dir_ / "settings-backups" / (base + ".20250101-120000.bak")).string()};
  EXPECT_EQ(list, want);
}

}  // namespace
}  // namespace velt::config
