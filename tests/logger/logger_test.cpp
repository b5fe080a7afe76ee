// The logging facade: outputs, rotation on open, diagnostics and Fatalf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "logger/logger.h"

namespace velt::logger {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The logger keeps its state for the whole process, so each test starts from a folder of its own
// and TearDown puts the outputs back to off.
class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs in parallel from sharing a folder. It is only
    // cleared here, not created, so a test can see whether the logger makes it.
    dir_ = fs::temp_directory_path() / ("velt-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // The file is closed before its folder is removed, and the empty log folder restores the state
    // in which LogFilePath gives an empty string.
    DisableFileLogging();
    Init(false);
    SetLogDir("");
    fs::remove_all(dir_);
  }
  // Reads the bytes unchanged, so line ends are compared exactly. A file that cannot be opened
  // gives an empty string.
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(Logger, NothingIsEnabledUntilAnOutputIs) {
  EXPECT_FALSE(Enabled());
  EXPECT_EQ(LogFilePath(), "");
  ASSERT_TRUE(EnableFileLogging());  // no folder: success, nothing opened
  EXPECT_FALSE(FileLoggingEnabled());
  ::testing::internal::CaptureStderr();
  Printf("dropped {}", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Logger, ConsoleAndFileGetTheSameLine) {
  Init(true);
  SetLogDir((dir_ / "logs").string());
  EXPECT_EQ(LogFilePath(), (dir_ / "logs" / "veltlogger.log").string());
  ASSERT_TRUE(EnableFileLogging());
  EXPECT_TRUE(FileLoggingEnabled());
  EXPECT_TRUE(Enabled());
  ::testing::internal::CaptureStderr();
  Printf("value {} and {}", 42, std::string("text"));
  Println("a", 1, 2.5);
  Printf("ends with newline\n");
  std::string console = ::testing::internal::GetCapturedStderr();
  std::string file = Read(dir_ / "logs" / "veltlogger.log");
  // Equality includes the time stamps, so both outputs must get one formatted line; reading the
  // clock twice could differ across a second.
  EXPECT_EQ(console, file);
  // The pattern must match the whole file: Println puts blanks between its arguments, and a
  // message that already ends in a newline gets no second one.
  EXPECT_THAT(file, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} value 42 and text\n"
                                 "[0-9/]{10} [0-9:]{8} a 1 2.5\n"
                                 "[0-9/]{10} [0-9:]{8} ends with newline\n"));

  // Moving the folder leaves the open file in place.
  SetLogDir((dir_ / "elsewhere").string());
  EXPECT_EQ(LogFilePath(), (dir_ / "elsewhere" / "veltlogger.log").string());
  // Turning the console off leaves file logging running; it takes Close to stop that.
  Init(false);
  Printf("still to the old file");
  EXPECT_THAT(Read(dir_ / "logs" / "veltlogger.log"), HasSubstr("still to the old file"));
  Close();
  Printf("after close");
  EXPECT_THAT(Read(dir_ / "logs" / "veltlogger.log"), ::testing::Not(HasSubstr("after close")));
}

TEST_F(Logger, RotatesOnlyAboveTheLimitWhenOpened) {
  fs::create_directories(dir_);
  SetLogDir(dir_.string());
  fs::path log = dir_ / "veltlogger.log";
  {
    // The temporary stream closes at the end of the statement, so all 5242880 bytes are on disk
    // before the logger looks at the size. Exactly at the limit, nothing is rotated.
    std::ofstream(log, std::ios::binary) << std::string(5242880, 'x');
  }
  ASSERT_TRUE(EnableFileLogging());
  EXPECT_FALSE(fs::exists(dir_ / "veltlogger.log.old"));
  DisableFileLogging();
  Printf("dropped after disable");
  {
    std::ofstream(log, std::ios::binary) << std::string(5242881, 'y');
    std::ofstream(dir_ / "veltlogger.log.old") << "earlier";
  }
  ASSERT_TRUE(EnableFileLogging());
  ASSERT_TRUE(EnableFileLogging());  // already open: nothing changes
  // One byte over the limit rotates. The size shows that the old file was replaced, since
  // appending to "earlier" would give 5242888.
  EXPECT_EQ(fs::file_size(dir_ / "veltlogger.log.old"), 5242881u);
  Printf("fresh");
  EXPECT_THAT(Read(log), MatchesRegex(".* fresh\n"));
}

// Diagnostics need a folder but no enabled output: the block is written as it stands, without time
// stamp or newline, and file logging stays off. Opening the log afterwards keeps what is there.
TEST_F(Logger, DiagnosticsBlock) {
  auto none = WriteDiagnostics("x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no diagnostic log directory configured");
  SetLogDir((dir_ / "new" / "logs").string());
  ASSERT_TRUE(WriteDiagnostics("block one"));
  EXPECT_FALSE(FileLoggingEnabled());
  ASSERT_TRUE(EnableFileLogging());
  ASSERT_TRUE(WriteDiagnostics("|two"));
  EXPECT_EQ(Read(dir_ / "new" / "logs" / "veltlogger.log"), "block one|two");
}

// EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the test
// program. The anchored pattern rules out a date before the message.
TEST(LoggerDeathTest, FatalfPrintsWithoutDateAndExits) {
  EXPECT_EXIT(Fatalf("cannot serve: {}", "no free port"), ::testing::ExitedWithCode(1),
              "^cannot serve: no free port\n$");
}

}  // namespace
}  // namespace velt::logger
