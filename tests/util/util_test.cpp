// Background tasks with recovery and the small shared parsers.
#include <gmock/gmock.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "logger/logger.h"
#include "model/text.h"
#include "util/background.h"
#include "util/base64.h"
#include "util/json_text.h"
#include "util/parsers.h"
#include "util/quote.h"
#include "thread_count.h"
#include <fcntl.h>
#include <sys/stat.h>

namespace velt::util {
namespace {

using ::testing::HasSubstr;

// With 3 the function calls itself with 2, 1 and 0 and throws at 0, so the throw lies several
// calls below the task body. The noinline keeps it from being merged into its caller, as the test
// looks for those frames.
[[gnu::noinline]] void FailDeepInside(int depth) {
  if (depth == 0) throw std::runtime_error("disk on fire");
  FailDeepInside(depth - 1);
}

TEST(StartTask, FailureIsLoggedOnceAndTheProcessGoesOn) {
  // The failure is read back from the file log once the task is joined.
  auto dir = std::filesystem::temp_directory_path() / ("velt-recover-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  logger::Init(false);
  logger::SetLogDir(dir.string());
  ASSERT_TRUE(logger::EnableFileLogging());
  // The exception must not leave the thread's function, which would end the process. The join
  // comes before the log is read, so the message is complete by then.
  StartTask("stats \"coalescer\"", [&](std::stop_token) { FailDeepInside(3); }).join();
  // The same name again runs normally, under its name cut to 15 characters.
  std::promise<std::string> second;
  // The name has 17 characters with its quotes, so the thread carries only the first 15; the 16
  // byte buffer leaves room for the closing NUL.
  StartTask("stats \"coalescer\"", [&](std::stop_token) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    second.set_value(name);
  }).join();
  EXPECT_EQ(second.get_future().get(), "stats \"coalesce");
  std::ifstream in(logger::LogFilePath());
  std::string out(std::istreambuf_iterator<char>(in), {});
  // The log has been read into memory by now, so logging can stop and the folder that holds the
  // file can go.
  logger::DisableFileLogging();
  std::filesystem::remove_all(dir);
  EXPECT_THAT(out, HasSubstr("background task \"stats \\\"coalescer\\\"\" failed: disk on fire\n"));
  // The stack is the one at the throw: several frames follow the message line.
  EXPECT_THAT(out, HasSubstr(" 0# "));
  // Frame numbers start at 0, so a frame 3 means at least four were written.
  EXPECT_THAT(out, HasSubstr(" 3# "));
  size_t count = 0;
  // Searching on from p + 1 counts each further match; a total of 1 also shows that the second,
  // normal run logged no failure.
  for (size_t p = out.find("failed:"); p != std::string::npos; p = out.find("failed:", p + 1)) ++count;
  EXPECT_EQ(count, 1u);
}

TEST(StartTask, DestroyingTheThreadStopsAndJoinsIt) {
  std::atomic<bool> ended{false};
  {
    std::jthread t = StartTask("waiter", [&](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lk(m);
      // The predicate is never true, so only the stop request from the jthread's destructor can
      // end this wait. That destructor then joins, so ended is set before the check below reads
      // it.
      cv.wait(lk, stop, [] { return false; });
      ended = true;
    });
  }
  EXPECT_TRUE(ended.load());
}

// A body blocked in open(2) of a FIFO nobody writes to (the way a device open hangs in its
// driver) is woken by the stop, and the task leaves no thread behind.
TEST(InterruptibleTask, StopWakesABlockingOpenAndJoins) {
  auto fifo = std::filesystem::temp_directory_path() / ("velt-fifo-" + std::to_string(::getpid()));
  // A FIFO left by an earlier run with the same process id would make mkfifo fail.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int before = testing::CountThreads();
  std::promise<int> result;
  {
    InterruptibleTask task("fifo-open", [&](std::stop_token stop) {
      int fd = -1;
      // An EINTR without a stop request opens again; with one, the loop ends and fd stays -1.
      while (!stop.stop_requested() && (fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
      }
      result.set_value(fd < 0 ? errno : 0);
      if (fd >= 0) ::close(fd);
    });
    EXPECT_FALSE(task.WaitFor(std::chrono::milliseconds(50)));
    task.StopAndJoin();
    EXPECT_TRUE(task.WaitFor(std::chrono::milliseconds(0)));
  }
  // EINTR shows that the open was interrupted; 0 would mean that it had succeeded.
  EXPECT_EQ(result.get_future().get(), EINTR);
  EXPECT_EQ(testing::WaitForThreadCount(before), before);
  std::filesystem::remove(fifo);
}

// An owner destroyed on its task's own thread hands the thread over instead of joining itself;
// the hand-over is joined at shutdown.
TEST(ReleaseFromOwnThread, TheTaskIsJoinedAtShutdown) {
  const int before = testing::CountThreads();
  std::promise<void> ready;
  std::promise<void> handedOver;
  // The task holds a copy of this pointer, so it can end up as the last owner of its own thread
  // object.
  auto owner = std::make_shared<std::jthread>();
  *owner = std::jthread([owner, go = ready.get_future(), &handedOver]() mutable {
    // Waits until the assignment to *owner is complete and the test has dropped its reference;
    // moving from it earlier would be a race.
    go.wait();
    // The handle moves out before the reset, else the reset would destroy a joinable jthread on
    // its own thread, which cannot join itself.
    std::jthread self = std::move(*owner);
    owner.reset();
    ReleaseFromOwnThread(std::move(self));
    handedOver.set_value();
  });
  owner.reset();
  ready.set_value();
  // The hand-over must be done before the join below, or there might be nothing to join yet.
  handedOver.get_future().wait();
  JoinReleasedTasks();
  EXPECT_EQ(testing::WaitForThreadCount(before), before);
}

// Outer spaces are dropped and one letter may follow the digits; anything else gives two empty
// strings. The last case ends in a two-byte UTF-8 letter, which is refused.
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

// Hours may have one digit, minutes need two, and a fraction is dropped: 12:34:56.5 gives 43200 +
// 2040 + 56 = 45296. Spaces are refused.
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

TEST(BytesThroughJSON, Base64AndTheTextAWindowIsShown) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // Lengths 0 to 3 cover each padding form, and 256 = 85 * 3 + 1 ends in a single byte.
  for (size_t n : {0u, 1u, 2u, 3u, 256u}) EXPECT_EQ(Base64Decode(Base64Encode(all.substr(0, n))), all.substr(0, n));
  EXPECT_EQ(Base64Encode("J\xf6rg"), "SvZyZw==");
  for (const char* bad : {"SvZyZw=", "SvZy Zw==", "Sv=yZw==", "S===", "=AAA", "S\xf6ZyZw=="})
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;

  struct Case {
    std::string stored, shown;
  };
  // The bytes EF BF BD are U+FFFD, so the 4 stored bytes of the first case are shown as 6.
  const Case cases[] = {
      {"J\xf6rg", "J\xef\xbf\xbdrg"},
      {"M\xfcnchen", "M\xef\xbf\xbdnchen"},
      {"Z\xc3\xbcrich \xef\xbf\xbd", "Z\xc3\xbcrich \xef\xbf\xbd"},  // UTF-8, U+FFFD itself included
      {"\xc3", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    // Valid text is shown unchanged, so comparing the two columns tells which result to expect.
    EXPECT_EQ(model::utf8::IsValid(c.stored), c.stored == c.shown) << c.stored;
    EXPECT_EQ(JSONShownText(c.stored), c.shown) << c.stored;
  }
  // What a reply carries, for the forms UTF-8 refuses: overlong, surrogate, past U+10FFFF, cut.
  for (std::string bad : {"\xc0\xaf", "\xed\xa0\x80x", "\xf4\x90\x80\x80", "\xe2\x82", "a\xff\xfe"}) {
    EXPECT_FALSE(model::utf8::IsValid(bad)) << bad;
    // By default dump throws on invalid UTF-8; the replace handler puts in U+FFFD, and parsing the
    // reply gives the text a reader receives.
    const auto reply = nlohmann::json(bad).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(JSONShownText(bad), nlohmann::json::parse(reply).get<std::string>()) << bad;
  }
}

}  // namespace
}  // namespace velt::util
