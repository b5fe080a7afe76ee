// The journal built on its own: everything it knows of the open log and the
// settings comes through its Env, so a test can hand it a log of its own.
#include <filesystem>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "app/journal/journal_component.h"
#include "app/tasks/task_group.h"
#include "config/config.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

model::QSO JournalQSO(std::string call, int day) {
  model::QSO q;
  q.Call = std::move(call);
  q.Date = model::Date{2026, 1, day};
  q.TimeOn = model::TimeOfDay{43200};
  q.Band = "20m";
  q.Mode = "CW";
  return q;
}

class JournalAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("journal-alone-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    journal_.journalDir = (dir_ / "journal").string();
    journal_.Wire(Journal::Env{
        .config = [] { return std::make_shared<const config::Config>(config::DefaultConfig()); },
        .readOpenLog =
            [this](const std::function<void(const Journal::OpenLog&)>& f) {
              std::shared_lock lk(mu_);
              f(Journal::OpenLog{log_, gen_, seq_});
            },
        .logGen = [this] { return gen_; },
        .journalSeq = [this] { return seq_; },
        .tasks = &tasks_,
    });
  }
  void TearDown() override {
    tasks_.StopAndJoin();
    fs::remove_all(dir_);
  }

  // Adds a QSO to the test's log and journals it, as the log book does: with a row id of its own.
  void Add(model::QSO q) {
    q.Row = model::RowID{static_cast<std::uint32_t>(log_.QSOs.size() + 1)};
    {
      std::unique_lock lk(mu_);
      log_.QSOs.push_back(q);
      ++seq_;
    }
    journal_.journalAppend(q, "add", seq_, gen_);
  }

  fs::path dir_;
  std::shared_mutex mu_;
  model::LogFile log_ = model::NewLogFile();
  std::uint64_t gen_ = 1, seq_ = 0;
  TaskGroup tasks_;
  Journal journal_;
};

TEST_F(JournalAlone, SessionOfTheGivenLogFindsWhatTheLogLost) {
  Add(JournalQSO("QA1AAA", 5));
  Add(JournalQSO("QA1BBB", 6));
  const std::string session = journal_.journalActiveSession();
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(fs::path(session).parent_path(), dir_ / "journal" / "sessions");

  // The log loses its last row without a record: the session still holds it.
  {
    std::unique_lock lk(mu_);
    std::vector<model::QSO> rows = log_.QSOs.ToVector();
    rows.pop_back();
    log_.QSOs = model::QSOList(std::move(rows));
  }
  auto missing = journal_.findMissingQSOs("");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->matched);
  ASSERT_EQ(missing->qsos.size(), 1u);
  EXPECT_EQ(missing->qsos[0].Call, "QA1BBB");

  auto rec = journal_.reconstructSession(fs::path(session).filename().string());
  ASSERT_TRUE(rec) << rec.error();
  EXPECT_EQ(rec->log.QSOs.size(), 2u);
}

}  // namespace
}  // namespace velt::app
