// The open log's "file-watcher" thread: started per opened file, stopped and
// joined with the program.
#include "app/logfiles/file_watcher.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/logfiles/log_files.h"
#include "app/web/ws_hub.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Threads of this process with the name, waited for up to 10 s to reach the count: a joined
// thread's entry may outlive the join by a moment.
bool ThreadsNamedReach(const std::string& name, int want) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    int n = 0;
    for (auto& e : fs::directory_iterator("/proc/self/task")) {
      std::ifstream in(e.path() / "comm");
      std::string comm;
      std::getline(in, comm);
      if (comm == name) ++n;
    }
    if (n == want) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

TEST(FileWatcher, ASlowLoopIsLeftRunningByATimedStopAndJoinedByTheNext) {
  FileWatcher w;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> ended{false};
  w.Start([&, released](std::stop_token) {
    released.wait();  // ignores the stop request, as a loop inside a long save would
    ended = true;
  });
  EXPECT_FALSE(w.StopWithin(20ms));
  EXPECT_TRUE(w.Running());
  release.set_value();
  w.Stop();
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(w.Running());
  EXPECT_TRUE(w.StopWithin(0ms)) << "nothing runs";

  // Start replaces a running loop: the first is stopped and joined before the second starts.
  std::atomic<int> running{0}, most{0};
  auto loop = [&](std::stop_token stop) {
    most = std::max(most.load(), ++running);
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    cv.wait(lk, stop, [] { return false; });
    --running;
  };
  {
    FileWatcher scoped;
    scoped.Start(loop);
    scoped.Start(loop);
  }  // the destructor stops and joins the second
  EXPECT_EQ(running.load(), 0);
  EXPECT_EQ(most.load(), 1);
}

TEST(FileWatcher, TheProgramsWatcherIsJoinedWhenItStops) {
  const fs::path dir = fs::temp_directory_path() / ("velt-watcher-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv("VELTLOGGER_DATA_DIR", (dir / "data").c_str(), 1);
  const std::string log = (dir / "log.adi").string();
  std::ofstream(log) << "<EOH>\n<CALL:5>QA1AA<QSO_DATE:8>20260101<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<EOR>\n";
  {
    auto app = NewApp();
    ASSERT_TRUE(app->logFiles.loadADIFFile(log, false).success);
    EXPECT_TRUE(app->logFiles.fileWatcher.Running());
    EXPECT_TRUE(ThreadsNamedReach("file-watcher", 1));
    // Opening again replaces the watcher: still one.
    ASSERT_TRUE(app->logFiles.loadADIFFile(log, false).success);
    EXPECT_TRUE(ThreadsNamedReach("file-watcher", 1));
  }  // the program's state goes while its watcher waits
  EXPECT_TRUE(ThreadsNamedReach("file-watcher", 0));
  ::unsetenv("VELTLOGGER_DATA_DIR");
  fs::remove_all(dir);
}

// The watcher's checks stepped one at a time: each outside change is told once, and a check
// that finds nothing new tells nothing.
TEST(FileWatcher, EachOutsideChangeIsToldOnce) {
  const fs::path dir = fs::temp_directory_path() / ("velt-watcher-once-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv("VELTLOGGER_DATA_DIR", (dir / "data").c_str(), 1);
  const std::string log = (dir / "log.adi").string();
  std::ofstream(log) << "<EOH>\n<CALL:5>QA1AA<QSO_DATE:8>20260101<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<EOR>\n";
  auto app = NewApp();
  ::unsetenv("VELTLOGGER_DATA_DIR");
  ASSERT_TRUE(app->logFiles.loadADIFFile(log, false).success);
  app->logFiles.stopFileWatcher();  // the test runs the loop itself
  auto client = std::make_shared<WSClient>();
  app->web.wsHub.Register(client);
  auto notices = [&] {
    std::vector<nlohmann::json> out;
    bool closed = false;
    while (auto m = client->send.Pop(closed)) {
      auto j = nlohmann::json::parse(**m);
      if (j["type"] == "file-changed-on-disk") out.push_back(j["data"]);
    }
    return out;
  };
  auto touch = [&](std::chrono::seconds ahead) {
    fs::last_write_time(log, fs::last_write_time(log) + ahead);
  };

  // Each wait of the loop is one step; the test lets one check run at a time.
  std::mutex mu;
  std::condition_variable_any cv;
  int waits = 0, allowed = 0;
  auto wait = [&](std::stop_token st) {
    std::unique_lock lk(mu);
    int mine = ++waits;
    cv.notify_all();
    return cv.wait(lk, st, [&] { return allowed >= mine; });
  };
  // Runs one check and returns once the loop waits again.
  auto check = [&] {
    std::unique_lock lk(mu);
    int next = ++allowed + 1;
    cv.notify_all();
    return cv.wait_for(lk, 20s, [&] { return waits >= next; });
  };
  std::jthread loop([&](std::stop_token st) { app->logFiles.fileWatchLoop(st, wait); });

  ASSERT_TRUE(check());
  EXPECT_TRUE(notices().empty()) << "nothing changed yet";
  touch(60s);
  ASSERT_TRUE(check());
  auto first = notices();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["filePath"], log);
  EXPECT_FALSE(first[0]["modTime"].get<std::string>().empty());
  ASSERT_TRUE(check());
  EXPECT_TRUE(notices().empty()) << "the first change was told twice";
  touch(3600s);
  ASSERT_TRUE(check());
  auto second = notices();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0]["modTime"], first[0]["modTime"]);

  loop.request_stop();
  loop.join();
  app.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velt::app
