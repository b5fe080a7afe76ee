// The replication component between two operators on the relay stub, each with an in-memory
// open team log standing in for the application's log book.
#include <gtest/gtest.h>

#include "model/sort_orders.h"
#include "teams/replicator.h"
#include "teams/session_fixture.h"

namespace velt::testing {
namespace {

using namespace std::chrono_literals;

// The parts of the application a replicator talks to.
struct Host {
  std::mutex mu;
  model::LogFile log;
  model::ChangeTracker tracker;
  std::string path = "/data/Teams/VELT-ZAV_2025-01-QX7TM-20250104.adi";
  bool open = true;
  bool saveFails = false;
  int saves = 0;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> sent;
  std::shared_ptr<teams::Session> session;

  teams::ReplicatorEnv Env(std::function<TimePoint()> now) {
    teams::ReplicatorEnv e;
    e.session = [this] { return session; };
    e.teamLogOpen = [this] { return open; };
    e.teamLogPath = [this] { return path; };
    e.editOpenLog = [this](const std::string& p, const std::function<void(teams::OpenLogEdit&)>& fn) {
      std::lock_guard lock(mu);
      if (p != path || !open) return false;
      teams::OpenLogEdit edit{log, tracker, "date", model::kSortAscending};
      fn(edit);
      return true;
    };
    e.save = [this] {
      std::lock_guard lock(mu);
      ++saves;
      if (saveFails) return teams::SaveOutcome{false, false, false, "Permission denied.", path};
      log.Modified = false;
      return teams::SaveOutcome{true, false, false, "", path};
    };
    e.broadcast = [this](const std::string& type, const nlohmann::ordered_json& data) {
      std::lock_guard lock(mu);
      sent.emplace_back(type, data);
    };
    e.logGen = [] { return 3; };
    e.now = std::move(now);
    return e;
  }
  std::vector<std::string> Types() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& [t, d] : sent) out.push_back(t);
    return out;
  }
  const model::QSO* Find(const std::string& id) {
    for (const auto& q : log.QSOs)
      if (teams::TeamQSOID(q) == id) return &q;
    return nullptr;
  }
};

class ReplicatorTest : public SessionTest {
 protected:
  static model::QSO Logged(const std::string& call, int minute, const std::string& op = "W1AW") {
    model::QSO q;
    q.Call = call;
    q.Date = model::Date{2025, 1, 4};
    q.TimeOn = model::TimeOfDay{20 * 3600 + minute * 60};
    q.Band = "20m";
    q.Mode = "CW";
    q.StationCallsign = "QX7TM";
    q.Operator = op;
    return q;
  }
  // Runs B's coalescer ticks until pred holds on B's log, as each relay update arrives.
  static bool TickUntil(const Made& b, teams::Replicator& r, const std::function<bool()>& pred) {
    return b.reports->WaitFor([&](Reports&) {
      r.Materialize(false);
      return pred();
    });
  }

  Made a, b;
  Host hostA, hostB;

  void StartTeam() {
    a = Make(BaseConfig("W1AW", 1234));
    ASSERT_TRUE(a.session->StartCreate("Owls", "QX7TM"));
    ASSERT_TRUE(WaitConnected(a));
    b = Make(TeammateConfig("K1ABC", 77));
    ASSERT_TRUE(b.session->StartJoin(a.session->Snapshot().Code, ""));
    ASSERT_TRUE(WaitConnected(b));
    stub.Ctl("/ctl/session?label=VELT-ZAV%202025-01&epoch=E1");
    auto synced = [](const teams::SessionSnapshot& s) { return s.Synced; };
    ASSERT_TRUE(WaitSnapshot(a, synced));
    ASSERT_TRUE(WaitSnapshot(b, synced));
    hostA.session = a.session;
    hostB.session = b.session;
  }
  void TearDown() override {
    if (a.session) a.session->Stop();
    if (b.session) b.session->Stop();
  }
};

TEST_F(ReplicatorTest, AQSOReachesBsOpenTeamLogAndItsChangesFollow) {
  StartTeam();
  teams::Replicator ra(hostA.Env(clock.NowFn())), rb(hostB.Env(clock.NowFn()));

  model::QSO q = Logged("K2AAA", 5);
  ra.Prepare(q);
  const std::string id = teams::TeamQSOID(q);
  ASSERT_TRUE(id.starts_with("W1AW-"));
  hostA.log.QSOs.push_back(q);
  ra.Replicate(teams::kOpAdd, q);

  ASSERT_TRUE(TickUntil(b, rb, [&] { return hostB.Find(id) != nullptr; }));
  EXPECT_EQ(hostB.Find(id)->Call, "K2AAA");
  EXPECT_EQ(hostB.Types(), (std::vector<std::string>{"team-log-updated"}));
  EXPECT_EQ(hostB.sent[0].second, (nlohmann::ordered_json{{"logGen", 3}, {"qsoCount", 1}}));
  EXPECT_EQ(hostB.saves, 1);
  EXPECT_FALSE(hostB.log.Modified) << "saved";
  EXPECT_EQ(teams::teamsLockoutViolation(*hostB.Find(id), true, "K1ABC"),
            "W1AW's QSO: only they can change it while the team event is running.");

  q.RSTRcvd = "339";
  ra.Replicate(teams::kOpEdit, q);
  ASSERT_TRUE(TickUntil(b, rb, [&] { return hostB.Find(id)->RSTRcvd == "339"; }));

  // With the team log closed an edit is not replicated; a QSO outside the window never is.
  hostA.open = false;
  q.RSTRcvd = "449";
  ra.Replicate(teams::kOpEdit, q);
  hostA.open = true;
  model::QSO early = Logged("K9EARLY", -1);
  ra.Prepare(early);
  EXPECT_EQ(teams::TeamQSOID(early), "");
  ASSERT_TRUE(ra.Flush(20s));

  ra.Replicate(teams::kOpDelete, q);
  ASSERT_TRUE(TickUntil(b, rb, [&] { return hostB.Find(id) == nullptr; }));
  auto edits = stub.Frames("qso-edit");
  EXPECT_EQ(edits.size(), 1u) << "the edit made with the team log closed stayed local";

  // B cannot save: one warning until a save succeeds.
  hostB.saveFails = true;
  EXPECT_FALSE(rb.Autosave());
  EXPECT_FALSE(rb.Autosave());
  auto types = hostB.Types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "teams-notice"), 1);
}

// A team log that could not be saved (a full disk) is saved again on the coalescer's ticks,
// at growing pauses, until it reaches the disk; the warning goes out once.
TEST(ReplicatorAlone, AFailedAutosaveIsTriedAgainUntilItSaves) {
  FakeClock clock(At("2025-01-04T20:30:00Z"));
  Host host;
  host.saveFails = true;
  host.log.Modified = true;
  teams::Replicator r(host.Env(clock.NowFn()));
  EXPECT_FALSE(r.RetryAutosave()) << "nothing failed yet";
  EXPECT_EQ(host.saves, 0);

  EXPECT_FALSE(r.Autosave());
  // The ticks that come: the pauses between tries double from 1 s to at most 16 s.
  std::vector<int> triedAt;
  for (int second = 1; second <= 60; ++second) {
    clock.Advance(1s);
    const int before = host.saves;
    r.RetryAutosave();
    if (host.saves > before) triedAt.push_back(second);
  }
  EXPECT_EQ(triedAt, (std::vector<int>{1, 3, 7, 15, 31, 47}));
  EXPECT_TRUE(host.log.Modified);

  host.saveFails = false;  // room on the disk again
  clock.Advance(16s);
  EXPECT_TRUE(r.RetryAutosave());
  EXPECT_FALSE(host.log.Modified);
  clock.Advance(60s);
  EXPECT_FALSE(r.RetryAutosave()) << "saved: nothing to try again";
  auto types = host.Types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "teams-notice"), 1);
}

TEST_F(ReplicatorTest, ResyncWithAnUnsavableTeamLogSendsOnlyQSOsThatHadIds) {
  StartTeam();
  hostA.saveFails = true;
  teams::Replicator ra(hostA.Env(clock.NowFn()));
  model::QSO had = Logged("K2AAA", 5);
  teams::SetTeamQSOID(had, "W1AW-0001");
  hostA.log.QSOs = {had, Logged("K3BBB", 6), Logged("K4TEAM", 7, "K1ABC")};
  teams::SetTeamQSOID(hostA.log.QSOs.Mut(2), "K1ABC-0001");

  auto list = ra.Resync(a.session->Snapshot().Session->Event);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, "W1AW-0001");
  EXPECT_EQ(teams::TeamQSOID(hostA.log.QSOs[1]), "") << "the fresh id was withdrawn";
  EXPECT_TRUE(hostA.log.Modified);

  // Once the file saves, the next resync gives the id for good.
  hostA.saveFails = false;
  list = ra.Resync(a.session->Snapshot().Session->Event);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].ID, teams::TeamQSOID(hostA.log.QSOs[1]));
  EXPECT_TRUE(list[1].ID.starts_with("W1AW-"));
}

}  // namespace
}  // namespace velt::testing
