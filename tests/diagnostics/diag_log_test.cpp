/*
 * Checks the diagnostic log from its text up to its file on disk. The first tests compare pure
 * formatting: which versions count as tester builds, how a radio and the banner are written out,
 * and how one radio message becomes a line. The DiagLogFile fixture then drives the real logger in
 * a temporary folder, through the startup rule and the Help menu switch. The logger's state is
 * shared by the whole process, so the fixture resets it after its test.
 */
#include "diagnostics/diag_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "logger/logger.h"

// The cases name only the fields they set; g++ 12 warns about the others even in designated
// initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velt::diagnostics {
namespace {

namespace fs = std::filesystem;

std::string ReadDiagFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixed poll interval is what appears as poll=500ms in the expected texts; fields left alone
// show the defaults, such as autoConnect=false.
config::RadioConfig DiagRadio(std::string id, std::string name, std::string transport) {
  config::RadioConfig r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.transportType = std::move(transport);
  r.pollMs = 500;
  return r;
}

// Only a plain release tag with its leading v is no tester build: a suffix, a missing v, an empty
// string or a bare word all make it one.
TEST(DiagLog, TesterBuilds) {
  struct Case {
    const char* version;
    bool tester;
  } cases[] = {{"v1.3.0", false}, {"v1.3.0-preview8", true}, {"1.3.0", true}, {"", true}, {"dev", true}};
  for (const auto& c : cases) EXPECT_EQ(isTesterBuild(c.version), c.tester) << c.version;
}

TEST(DiagLog, RadioDetailAndBanner) {
  auto rig = DiagRadio("r1", "Shack rigctld", "rigctld");
  rig.tcpPort = 4532;
  auto flex = DiagRadio("r2", "Flex", "flex");
  flex.flexDiscover = true;
  flex.flexSlice = "tx";
  flex.autoConnect = true;
  auto serial = DiagRadio("r3", "IC-7300", "serial");
  serial.model = "Icom IC-7300";
  serial.port = "/dev/ttyUSB0";
  serial.baud = 19200;
  serial.dtr = true;
  // A transport of one space is printed as "-" like an empty field, and the radio gets the serial
  // layout, as the last expected detail shows.
  auto blank = DiagRadio("r4", "Old", " ");
  EXPECT_EQ(diagRadioDetail(rig), "[transport=rigctld tcp=-:4532 poll=500ms autoConnect=false]");
  EXPECT_EQ(diagRadioDetail(flex), "[transport=flex discover=true slice=tx lastIP=- poll=500ms autoConnect=true]");
  EXPECT_EQ(diagRadioDetail(serial),
            "[transport=serial model=Icom IC-7300 port=/dev/ttyUSB0 baud=19200 parity=- stop=- dtr=true rts=false "
            "poll=500ms autoConnect=false]");
  EXPECT_EQ(diagRadioDetail(blank),
            "[transport=- model=- port=- baud=0 parity=- stop=- dtr=false rts=false poll=500ms autoConnect=false]");

  // The active radio is found by id, not by position: r2 is second in the list and gets the
  // "(active)" mark, while the numbering starts at 1.
  BannerInfo b{.reason = "startup", .version = "v1.3.0-preview8", .commit = "2fdc609",
               .builtAt = "2026-09-18T21:47:18Z", .platform = "linux-amd64", .dataDir = "/d",
               .settingsPath = "/d/settings.json", .myCallsign = "W1AW", .myGrid = "FN31", .qrzEnabled = true,
               .radios = {rig, flex}, .activeRadioId = "r2"};
  EXPECT_EQ(diagBannerText(b),
            "==== VeltLogger diagnostic log (startup) ====\n"
            "Version: v1.3.0-preview8  Commit: 2fdc609  Built: 2026-09-18T21:47:18Z\n"
            "Platform: linux-amd64\nData dir: /d\nSettings: /d/settings.json\nOperator: W1AW  Grid: FN31\n"
            "QRZ enabled: true\nActive radio: Flex\n"
            "Radio #1: Shack rigctld [transport=rigctld tcp=-:4532 poll=500ms autoConnect=false]\n"
            "Radio #2: Flex (active) [transport=flex discover=true slice=tx lastIP=- poll=500ms autoConnect=true]");
  // An active id that no radio carries must read "(none)", and an empty list adds no radio lines
  // after it.
  b.activeRadioId = "gone";
  b.radios.clear();
  EXPECT_TRUE(diagBannerText(b).ends_with("\nActive radio: (none)"));
}

// The repeat suffix appears for a count of 3 but not for 1 or 0. Hex bytes follow in brackets only
// when present, and an error takes the place of the decoded text.
TEST(DiagLog, RadioEntryLines) {
  struct Case {
    radio::LogEntry e;
    const char* line;
  } cases[] = {
      {{.Time = {}, .Direction = "rx", .Hex = "", .Decoded = "FA00014060000", .Error = "", .SuppressedCount = 3},
       "radio RX FA00014060000 (x3)"},
      {{.Time = {}, .Direction = "rx", .Hex = "", .Decoded = "FA00014060000", .Error = "", .SuppressedCount = 1},
       "radio RX FA00014060000"},
      {{.Time = {}, .Direction = "tx", .Hex = "46 41 3B", .Decoded = "FA;", .Error = "", .SuppressedCount = 0},
       "radio TX FA; [46 41 3B]"},
      {{.Time = {}, .Direction = "rx", .Hex = "", .Decoded = "", .Error = "timed out", .SuppressedCount = 0},
       "radio RX ERROR: timed out"},
  };
  for (const auto& c : cases) EXPECT_EQ(radioEntryLine(c.e), c.line);
}

class DiagLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velt-diaglog-" + std::to_string(::getpid()));
    logDir_ = diagLogDir(dir_.string());
  }
  // The log file is closed before its folder is removed, and the directory is cleared so that
  // later tests do not inherit it.
  void TearDown() override {
    logger::DisableFileLogging();
    logger::SetLogDir("");
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string logDir_;
};

TEST_F(DiagLogFile, StartupRuleAndHelpMenuSwitch) {
  EXPECT_EQ(logDir_, (dir_ / "logs").string());
  EXPECT_EQ(diagLogDir(""), "");
  int banners = 0;
  auto banner = [&] {
    ++banners;
    logger::Println("==== VeltLogger diagnostic log (test) ====");
  };
  initDiagnosticLogging(logDir_, false, "v1.3.0", banner);
  EXPECT_FALSE(logger::FileLoggingEnabled());
  EXPECT_EQ(banners, 0);
  // The saved setting is still off; only the preview version turns the file on here, and the
  // banner runs once.
  initDiagnosticLogging(logDir_, false, "v1.3.0-preview8", banner);
  EXPECT_TRUE(logger::FileLoggingEnabled());
  EXPECT_EQ(banners, 1);

  // A radio line reaches the open file.
  logRadioEntry({.Time = {}, .Direction = "tx", .Hex = "", .Decoded = "FA;", .Error = "", .SuppressedCount = 0});

  // Empty means save was never called, which a plain bool could not tell from a saved false.
  std::optional<bool> saved;
  auto save = [&](bool on) -> std::expected<void, std::string> {
    saved = on;
    return {};
  };
  ASSERT_TRUE(SetDiagnosticLogging(false, logDir_, banner, save));
  EXPECT_EQ(saved, false);
  EXPECT_FALSE(logger::FileLoggingEnabled());
  // The file is read after logging is switched off. The closing line must be its last, so it has
  // to be written before the file is closed.
  std::string text = ReadDiagFile(fs::path(logDir_) / "veltlogger.log");
  EXPECT_NE(text.find("radio TX FA;\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Diagnostic logging disabled from Help menu\n")) << text;

  ASSERT_TRUE(SetDiagnosticLogging(true, logDir_, banner, save));
  EXPECT_EQ(saved, true);
  EXPECT_EQ(banners, 2);

  // An open failure is returned and the setting is not saved.
  logger::DisableFileLogging();
  saved.reset();
  // A regular file stands where the parent folder should be, so the log folder cannot be created,
  // not even by root. dir_ itself exists by now only because logging was started in it earlier.
  std::ofstream(dir_ / "file") << "x";
  auto failed = SetDiagnosticLogging(true, (dir_ / "file" / "logs").string(), banner, save);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(saved.has_value());
}

}  // namespace
}  // namespace velt::diagnostics
