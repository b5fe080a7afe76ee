// Background tasks with recovery and the small shared parsers.
#include <gmock/gmock.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "logger/logger.h"
#include "util/background.h"
#include "util/parsers.h"
#include "util/quote.h"

namespace velt::util {
namespace {

using ::testing::HasSubstr;

[[gnu::noinline]] void FailDeepInside(int depth) {
  if (depth == 0) throw std::runtime_error("disk on fire");
  FailDeepInside(depth - 1);
}

TEST(GoWithRecover, FailureIsLoggedOnceAndTheProcessGoesOn) {
  // The failure is read back from the file log: capturing standard error while
  // the task's thread may still be writing would race with it.
  auto dir = std::filesystem::temp_directory_path() / ("velt-recover-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  logger::Init(false);
  logger::SetLogDir(dir.string());
  ASSERT_TRUE(logger::EnableFileLogging());
  std::promise<void> started;
  GoWithRecover("stats \"coalescer\"", [&] {
    started.set_value();
    FailDeepInside(3);
  });
  started.get_future().wait();
  // The same name again runs normally.
  std::promise<int> second;
  GoWithRecover("stats \"coalescer\"", [&] { second.set_value(7); });
  EXPECT_EQ(second.get_future().get(), 7);
  std::string out;
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(logger::LogFilePath());
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.find(" 3# ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  logger::DisableFileLogging();
  std::filesystem::remove_all(dir);
  EXPECT_THAT(out, HasSubstr("background task \"stats \\\"coalescer\\\"\" failed: disk on fire\n"));
  // The stack is the one at the throw: several frames follow the message line.
  EXPECT_THAT(out, HasSubstr(" 0# "));
  EXPECT_THAT(out, HasSubstr(" 3# "));
  size_t count = 0;
  for (size_t p = out.find("failed:"); p != std::string::npos; p = out.find("failed:", p + 1)) ++count;
  EXPECT_EQ(count, 1u);
}

TEST(Parsers, ParseVELT) {
  struct Case {
    const char* in;
    const char* number;
    const char* level;
  } cases[] = {{"  1234 ", "1234", ""}, {"1234T", "1234", "T"}, {"1C", "1", "C"},   {"1234x", "1234", "x"},
               {"1234Tx8", "", ""},     {"T", "", ""},         {"", "", ""},        {"12a4", "", ""},
               {"1234\xC3\xA9", "", ""}};
  for (const auto& c : cases) {
    auto [n, l] = parseVELT(c.in);
    EXPECT_EQ(n, c.number) << c.in;
    EXPECT_EQ(l, c.level) << c.in;
  }
}

TEST(Parsers, ParseTimeWithSeconds) {
  struct Case {
    const char* in;
    int seconds;  // -1: fails
  } cases[] = {{"9:05", 9 * 3600 + 5 * 60}, {"12:34:56", 45296}, {"12:34:56.5", 45296}, {"0:00", 0},
               {"23:59:59", 86399},         {"24:00", -1},       {"12:60", -1},         {"1205", -1},
               {" 12:00", -1},              {"12:00 ", -1},      {"12:5", -1},          {"12:34:56.", -1},
               {"123:00", -1}};
  for (const auto& c : cases) {
    auto t = parseTimeWithSeconds(c.in);
    if (c.seconds < 0) {
      EXPECT_FALSE(t) << c.in;
    } else {
      ASSERT_TRUE(t) << c.in << ": " << t.error();
      EXPECT_EQ(t->seconds, c.seconds) << c.in;
    }
  }
}

TEST(Parsers, SmallHelpers) {
  EXPECT_EQ(parseCall("ve3/w1aw/p"), "W1AW");
  EXPECT_EQ(parseCall(""), "");
  std::map<std::string, int> m{{"a", 3}};
  EXPECT_EQ(mapPtr(m, "a"), 3);
  EXPECT_EQ(mapPtr(m, "b"), std::nullopt);
  EXPECT_EQ(Quote("a\"b\\c\n\x01\xff"), R"("a\"b\\c\n\x01\xff")");
}

}  // namespace
}  // namespace velt::util
