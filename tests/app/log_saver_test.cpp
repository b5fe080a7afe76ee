// The immediate save as a task of its own: coalesced requests, saves that
// keep every change, and changes made while a save runs.
#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adif/parse.h"
#include "app/logfiles/log_files.h"
#include "app/tasks/coalescer.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

TEST(Coalescer, RequestsDuringARunMakeOneMoreRunAndAStopStillAnswersThePendingOne) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  Coalescer c("test", [&] {
    if (runs.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();
    }
  });
  std::jthread task([&](std::stop_token st) { c.Run(st); });
  c.Request();
  entered.get_future().wait();
  for (int i = 0; i < 20; ++i) c.Request();  // all while the first run is in flight
  release.set_value();
  c.WaitIdle();
  EXPECT_EQ(runs.load(), 2);

  // A stop with a request pending runs it once more before the task ends.
  task.request_stop();
  task.join();
  std::stop_source stopped;
  stopped.request_stop();
  c.Request();
  c.Run(stopped.get_token());
  EXPECT_EQ(runs.load(), 3);
  c.Run(stopped.get_token());  // nothing pending: returns at once
  EXPECT_EQ(runs.load(), 3);
}

TEST(Coalescer, RequestsSoonAfterARunWaitForTheSpacingAndJoinOneRun) {
  std::atomic<int> runs{0};
  std::promise<void> first;
  Coalescer c("test", [&] {
    if (runs.fetch_add(1) == 0) first.set_value();
  }, std::chrono::minutes(10));
  std::jthread task([&](std::stop_token st) { c.Run(st); });
  c.Request();
  first.get_future().wait();  // the first run starts at once
  // After the run: without the spacing each of these could make a run of its own.
  for (int i = 0; i < 20; ++i) c.Request();
  // The stop ends the wait; the pending request still gets its one run.
  task.request_stop();
  task.join();
  EXPECT_EQ(runs.load(), 2);
}

int Records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  int n = 0;
  for (size_t at = text.find("<EOR>"); at != std::string::npos; at = text.find("<EOR>", at + 1)) ++n;
  return n;
}

class LogSaverTest : public QSOAppTest {};

TEST_F(LogSaverTest, ConcurrentAddsAreAllSavedAndLeaveTheLogUnmodified) {
  const std::string path = (dir_ / "log.adi").string();
  std::filesystem::create_directories(dir_);
  std::ofstream(path) << "<EOH>\n";
  ASSERT_TRUE(app->logFiles.loadADIFFile(path, false).success);
  Settings([](Config& c) { c.immediateSaveQso = true; });
  app->WireLogChanges();
  app->tasks.Go("log-saver", [this](std::stop_token st) { app->logFiles.saver.Run(st); });

  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < 25; ++i) {
        auto in = Input("K" + std::to_string(w) + "A" + std::string(1, char('A' + i)), "2026-01-05",
                        "12:" + std::to_string(10 + i));
        ASSERT_TRUE(app->logBook.AddQSO(in).success);
        // Readers go on while saves run.
        (void)app->logBook.currentQSOCount();
      }
    });
  }
  writers.clear();
  app->logFiles.saver.WaitIdle();

  EXPECT_EQ(Records(path), 100);
  EXPECT_FALSE(IsModified(app->logBook));
  EXPECT_FALSE(GetChanges(app->logBook).hasChanges);
}

TEST_F(LogSaverTest, AnImmediateSaveOfAnUnmodifiedLogWritesNothing) {
  const std::string path = (dir_ / "log.adi").string();
  std::filesystem::create_directories(dir_);
  std::ofstream(path) << "<EOH>\n<CALL:4>K1AB<QSO_DATE:8>20260105<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<EOR>\n";
  ASSERT_TRUE(app->logFiles.loadADIFFile(path, false).success);
  const auto before = std::filesystem::last_write_time(path);
  SaveResult r = app->logFiles.SaveADIFFile(false, true);
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(r.unchanged);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}


// The save writes from a snapshot with the log's lock released: adds and edits that run while
// it writes never tear a record, and each file holds exactly the rows of one moment.
TEST_F(LogSaverTest, ASaveWhileAddsAndEditsRunWritesOneConsistentLog) {
  const std::string path = (dir_ / "log.adi").string();
  std::filesystem::create_directories(dir_);
  {
    std::ofstream out(path);
    out << "<EOH>\n";
    for (int i = 0; i < 1500; ++i)
      out << "<CALL:6>K1" << char('A' + i % 26) << char('A' + i / 26 % 26) << char('A' + i / 676 % 26)
          << "X<QSO_DATE:8>20250105<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<NAME:4>Olde<EOR>\n";
  }
  ASSERT_TRUE(app->logFiles.loadADIFFile(path, false).success);

  std::atomic<bool> done{false};
  std::jthread writer([&] {
    for (int i = 0; i < 40; ++i) {
      auto add = Input("W" + std::to_string(i) + "NEW", "2026-01-05", "12:" + std::to_string(10 + i));
      EXPECT_TRUE(app->logBook.AddQSO(add).success);
      UpdateQSOInput ed;
      static_cast<AddQSOInput&>(ed) = Input("K1EDIT", "2025-01-05", "12:00");
      ed.Name = "Newer";
      ed.Index = i * 7;
      EXPECT_TRUE(app->logBook.UpdateQSO(ed).success);
    }
    done = true;
  });
  int saves = 0;
  while (!done || saves < 2) {
    SaveResult r = app->logFiles.SaveADIFFile(true, false);
    ASSERT_TRUE(r.success) << r.message;
    ++saves;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const model::LogFile got = adif::ParseReader(ss.str());
    ASSERT_EQ(static_cast<int>(got.QSOs.size()), r.qsoCount);
    for (const model::QSO& q : got.QSOs) {
      // A record is the loaded one, an added one or an edited one, never a mix.
      const bool loaded = q.Call.size() == 6 && q.Call.starts_with("K1") && q.Name == "Olde";
      const bool added = q.Call.starts_with("W") && q.Name.empty();
      const bool edited = q.Call == "K1EDIT" && q.Name == "Newer";
      EXPECT_TRUE(loaded || added || edited) << q.Call << " " << q.Name;
    }
  }
  writer.join();
  SaveResult last = app->logFiles.SaveADIFFile(true, false);
  ASSERT_TRUE(last.success);
  EXPECT_EQ(last.qsoCount, 1540);
  EXPECT_EQ(Records(path), 1540);
}

}  // namespace
}  // namespace velt::app
