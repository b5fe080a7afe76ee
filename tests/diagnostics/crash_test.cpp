#include "diagnostics/crash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velt::diagnostics {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velt-crash-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    logs_ = (dir_ / "logs").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One run of the program in a child process: capture set up, then the ending given.
  int Run(const std::function<void()>& ending) {
    pid_t pid = ::fork();
    if (pid == 0) {
      initCrashCapture(logs_, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
      // noexcept: an exception must end the child here, never reach the test framework in it.
      [&]() noexcept { ending(); }();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  // A start that ends cleanly (the next start of the program).
  void Start() {
    pid_t pid = ::fork();
    if (pid == 0) {
      initCrashCapture(logs_, nullptr);
      ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
  }
  fs::path dir_;
  std::string logs_;
};

TEST_F(Crash, FatalSignalIsKeptAndReportedAtNextStart) {
  int status = Run([] { ::raise(SIGSEGV); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  auto crash = fs::path(logs_) / "crash.log";
  EXPECT_TRUE(ReadFile(crash).starts_with("fatal error: SIGSEGV: segmentation violation\n"));
  EXPECT_EQ(fs::status(crash).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  Start();
  EXPECT_EQ(fs::file_size(crash), 0u);
  auto c = diagCrashLog(logs_);
  EXPECT_EQ(c.name, "Crash records");
  EXPECT_EQ(c.status, DiagStatus::Warn);
  auto prev = (fs::path(logs_) / "crash-previous.log").string();
  EXPECT_NE(c.detail.find("\nStack trace preserved at: " + prev + "\nFatal error: fatal error: SIGSEGV: segmentation violation"),
            std::string::npos) << c.detail;
  EXPECT_TRUE(c.detail.starts_with("A previous run ended with a fatal error on "));
  EXPECT_NE(c.hint.find("crash-previous.log"), std::string::npos);

  // A clean run leaves an empty crash.log, which is not rotated: the record stays.
  Start();
  EXPECT_TRUE(ReadFile(prev).starts_with("fatal error: SIGSEGV"));
}

TEST_F(Crash, UncaughtExceptionAndQuitSignal) {
  int status = Run([] { throw std::runtime_error("log book index out of range"); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(ReadFile(fs::path(logs_) / "crash.log")
                  .starts_with("fatal error: terminate called: uncaught exception: log book index out of range\n"));

  Run([] { ::raise(SIGQUIT); });
  Start();
  auto c = diagCrashLog(logs_);
  EXPECT_EQ(c.status, DiagStatus::Pass);
  EXPECT_TRUE(c.detail.starts_with("A previous run was ended by a quit signal on ")) << c.detail;
  EXPECT_NE(c.detail.find(", not by a crash.\n"), std::string::npos);
  EXPECT_TRUE(c.hint.empty());
}

TEST_F(Crash, NoRecordsAndFailedRotation) {
  EXPECT_EQ(diagCrashLog("").detail, "No data directory resolved; crash capture inactive.");
  EXPECT_EQ(diagCrashLog(logs_).detail, "No crash records from previous runs.");

  // crash-previous.log that cannot be replaced (a folder holding the old record): the rotation
  // fails, both records stay, and the unmoved report is not emptied.
  fs::create_directories(fs::path(logs_) / "crash-previous.log");
  std::ofstream(fs::path(logs_) / "crash-previous.log" / "old") << "old record";
  std::ofstream(fs::path(logs_) / "crash.log") << "fatal error: SIGBUS: bus error\n";
  auto r = rotateCrashLog(logs_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("rename"), std::string::npos);
  Start();
  EXPECT_EQ(ReadFile(fs::path(logs_) / "crash-previous.log" / "old"), "old record");
  EXPECT_EQ(ReadFile(fs::path(logs_) / "crash.log"), "fatal error: SIGBUS: bus error\n");

  // An unreadable record still warns, without a first line.
  auto c = diagCrashLog(logs_);
  EXPECT_EQ(c.status, DiagStatus::Warn);
  EXPECT_EQ(c.detail.find("Fatal error: "), std::string::npos);
  EXPECT_EQ(crashLogFirstLine((fs::path(logs_) / "missing").string()), "");
}

}  // namespace
}  // namespace velt::diagnostics
