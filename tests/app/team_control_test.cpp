// Team operation in the running program: operators on apps of their own, each
// with a private data folder, meet on the relay stand-in (tests/teams).
#include "app/teams/team_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "adif/record.h"
#include "allocation_count.h"
#include "app/app.h"
#include "app/open_log_helpers.h"
#include "app/logbook/qso_hooks.h"
#include "app/logfiles/log_files.h"
#include "radio/interfaces.h"
#include "app/version.h"
#include "teams/relay_stub.h"
#include "teams/replication.h"
#include "teams/team_log.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Inside the VAUNT window of March 2026 (the 1st 00:00 to the 10th 10:02), no sprint at hand.
constexpr const char* kAnchor = "2026-03-03T10:07:30Z";

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return cond();
}

std::string ReadTeamFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Operator {
  std::unique_ptr<App> app;
  TeamControl* tc = nullptr;
  std::jthread coalescer;

  int QSOCount() const { return app->logBook.currentQSOCount(); }
  std::string OpenPath() const { return app->logBook.GetFilePath(); }
};

class TeamControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velt-teams-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    for (auto& op : ops_) {
      op->coalescer = {};
      op->app.reset();
    }
    fs::remove_all(dir_);
  }

  // An app in its own data folder (kept across restarts of the same name) with the call and member number.
  Operator& Start(const std::string& name, const std::string& call, const char* anchor = kAnchor,
                  bool coalescer = false) {
    auto op = std::make_unique<Operator>();
    ::setenv("VELTLOGGER_DATA_DIR", (dir_ / name).c_str(), 1);
    op->app = NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    op->app->journal.journalDir = (dir_ / (name + "-journal")).string();
    op->app->teamsRelayURL = relay_.URL();
    op->app->clock.SetTimeAnchor(*ParseRFC3339(anchor));
    EXPECT_TRUE(op->app->settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      if (!call.empty()) {
        c.myCallsign = call;
        c.apMyVELT = "1234C";
        c.apMyFirstName = name;
      }
      return {};
    }));
    op->tc = op->app->teams.get();
    EXPECT_NE(op->tc, nullptr);
    op->tc->sessions().welcomeWait = 10s;
    if (coalescer) {
      TeamControl* tc = op->tc;
      op->coalescer = std::jthread([tc](std::stop_token st) { tc->RunCoalescer(st); });
    }
    ops_.push_back(std::move(op));
    return *ops_.back();
  }

  static AddQSOInput Input(std::string call, std::string time = "10:00") {
    AddQSOInput in;
    in.Call = std::move(call);
    in.Date = "2026-03-03";
    in.TimeOn = std::move(time);
    in.Band = "20m";
    in.Mode = "CW";
    return in;
  }

  fs::path dir_;
  testing::RelayStub relay_;
  std::vector<std::unique_ptr<Operator>> ops_;
};

TEST_F(TeamControlTest, InputIsCheckedBeforeAnythingGoesToTheRelay) {
  auto& a = Start("alice", "QX1AA");
  auto& nobody = Start("nobody", "");
  struct Case {
    std::function<teams::TeamsActionResult()> call;
    std::string message;
  } cases[] = {
      {[&] { return a.tc->TeamsCreate("  ", "QX7TM"); }, "Team name and station callsign are both required."},
      {[&] { return a.tc->TeamsCreate(std::string(33, 'n'), "QX7TM"); }, "Team name is limited to 32 characters."},
      {[&] { return a.tc->TeamsCreate("Owls", "QX7-TM"); },
       "Station callsign may contain only letters, digits, and a slash."},
      {[&] { return a.tc->TeamsJoin(" - "); }, "Enter the team code."},
      {[&] { return a.tc->TeamsJoin("ab-c12"); }, "Invalid code."},  // five characters once the hyphen goes
      {[&] { return nobody.tc->TeamsCreate("Owls", "QX7TM"); }, "no callsign configured; set Station Call in Settings"},
      {[&] { return a.tc->TeamsLeaveTeam(""); }, "Not connected to a team."},
      {[&] { return a.tc->TeamsLeaveTeam("ZZZZZZ"); }, "You are not a member of that team on this logger."},
      {[&] { return a.tc->TeamsJoinVaunt(false); }, teams::kConnectFirst},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    EXPECT_FALSE(r.Success) << c.message;
    EXPECT_EQ(r.Message, c.message);
  }
  EXPECT_TRUE(relay_.Frames("hello").empty());
  EXPECT_FALSE(a.tc->TeamsState().Connected);
}

TEST_F(TeamControlTest, CreateAndJoinRememberTheTeamWithSealedTokens) {
  auto& a = Start("alice", "QX1AA");
  auto& b = Start("bob", "qx2bb");
  auto created = a.tc->TeamsCreate(" Night Owls ", "qx7tm");
  ASSERT_TRUE(created.Success) << created.Message;
  EXPECT_EQ(created.Team, "Night Owls");
  ASSERT_EQ(created.Code.size(), 6u);

  // Typed in lower case with blanks and hyphens.
  std::string typed;
  for (char c : created.Code) typed += std::string(1, static_cast<char>(std::tolower(c))) + "- ";
  auto joined = b.tc->TeamsJoin(typed);
  ASSERT_TRUE(joined.Success) << joined.Message;
  EXPECT_EQ(joined.Code, created.Code);
  EXPECT_EQ(joined.Team, "Night Owls");
  EXPECT_EQ(b.tc->teamsSessionCall(), "QX2BB");
  EXPECT_EQ(relay_.Frames("hello").back()["nr"], 1234);
  // The name, one blank and the version, which brings its own "v": "VeltLogger v1.3.0-preview8".
  EXPECT_EQ(relay_.Frames("hello").back()["app"], std::string("VeltLogger ") + kRunningVersion);

  // The token file knows the team; the relay's tokens never stand in it in clear.
  auto file = ReadTeamFile(fs::path(b.tc->teamsDir()) / "teams.json");
  auto state = relay_.Ctl("/ctl/state");
  std::string token = state.dump();
  EXPECT_NE(file.find(created.Code), std::string::npos);
  EXPECT_NE(file.find("sealed:v1:"), std::string::npos);
  for (auto& [code, team] : state["teams"].items()) {
    for (auto& [call, tok] : team["tokens"].items()) EXPECT_EQ(file.find(tok.get<std::string>()), std::string::npos);
  }

  ASSERT_TRUE(WaitFor([&] { return b.tc->TeamsState().Members.size() == 2; }));
  auto st = b.tc->TeamsState();
  EXPECT_TRUE(st.Connected);
  EXPECT_EQ(st.Team, "Night Owls");
  EXPECT_EQ(st.Station, "QX7TM");
  EXPECT_EQ(st.Operator, "QX2BB");
  ASSERT_EQ(st.Known.size(), 1u);
  EXPECT_EQ(st.Known[0].code, created.Code);
  EXPECT_EQ(st.Known[0].name, "Night Owls");
  EXPECT_TRUE(st.VauntAtHand);

  // Disconnect keeps the membership; a second join uses the stored token.
  b.tc->TeamsDisconnect();
  EXPECT_FALSE(b.tc->TeamsState().Connected);
  ASSERT_TRUE(b.tc->TeamsJoin(created.Code).Success);
  auto joins = relay_.Frames("join");
  ASSERT_GE(joins.size(), 2u);
  EXPECT_FALSE(joins.back().value("token", "").empty());
}

TEST_F(TeamControlTest, RefusedTokenIsDroppedAndTheJoinRetriedOnceWithoutIt) {
  auto& a = Start("alice", "QX1AA");
  auto& b = Start("bob", "QX2BB");
  auto created = a.tc->TeamsCreate("Owls", "QX7TM");
  ASSERT_TRUE(created.Success);
  ASSERT_TRUE(b.tc->TeamsJoin(created.Code).Success);
  b.tc->TeamsDisconnect();
  // Removed while away: the relay no longer knows bob's token.
  ASSERT_TRUE(a.tc->teamsSession()->Evict("QX2BB"));
  ASSERT_TRUE(WaitFor([&] { return relay_.Frames("evict").size() == 1; }));

  size_t before = relay_.Frames("join").size();
  auto r = b.tc->TeamsJoin(created.Code);
  ASSERT_TRUE(r.Success) << r.Message;
  auto joins = relay_.Frames("join");
  ASSERT_EQ(joins.size(), before + 2);
  EXPECT_FALSE(joins[before].value("token", "").empty());
  EXPECT_TRUE(joins[before + 1].value("token", "").empty());
}

TEST_F(TeamControlTest, LeavingTheTeamAndARememberedTeam) {
  auto& a = Start("alice", "QX1AA");
  auto& b = Start("bob", "QX2BB");
  auto owls = a.tc->TeamsCreate("Owls", "QX7TM");
  ASSERT_TRUE(owls.Success);
  ASSERT_TRUE(b.tc->TeamsJoin(owls.Code).Success);
  auto left = b.tc->TeamsLeaveTeam("");
  EXPECT_TRUE(left.Success);
  EXPECT_EQ(left.Message, "You have left the team.");
  EXPECT_EQ(b.tc->teamsSession(), nullptr);
  EXPECT_TRUE(b.tc->TeamsState().Known.empty());
  ASSERT_TRUE(WaitFor([&] { return relay_.Frames("leave").size() == 1; }));

  // A remembered team, left while connected to another one.
  ASSERT_TRUE(b.tc->TeamsJoin(owls.Code).Success);
  auto larks = a.tc->TeamsCreate("Larks", "QX8TM");
  ASSERT_TRUE(larks.Success);
  b.tc->TeamsDisconnect();
  ASSERT_TRUE(b.tc->TeamsJoin(larks.Code).Success);
  auto r = b.tc->TeamsLeaveTeam(owls.Code);
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "You have left \"Owls\".");
  ASSERT_NE(b.tc->teamsSession(), nullptr);  // still with the larks
  auto known = b.tc->TeamsState().Known;
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].code, larks.Code);

  // A team the relay no longer has: removed here all the same; it was the resume team.
  ASSERT_TRUE(b.app->settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
    c.teamsResumeCode = larks.Code;
    c.teamsResumeEvent = "VAUNT 2026-03";
    c.teamsResumeLog = "";
    return {};
  }));
  b.tc->TeamsDisconnect();
  relay_.Knobs("join_error=bad-code");
  r = b.tc->TeamsLeaveTeam(larks.Code);
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "\"Larks\" no longer exists. Removed from this logger.");
  EXPECT_TRUE(b.tc->TeamsState().Known.empty());
  auto cfg = b.app->settings.LoadConfig();
  EXPECT_EQ(cfg->teamsResumeCode, "");
  EXPECT_EQ(cfg->teamsResumeEvent, "");
  EXPECT_FALSE(cfg->teamsResumeLog.has_value());
}

// A start waits for the relay's welcome; every end of that wait answers as it happens. Rows
// ended by an event wait up to two minutes, so only the event can end them in time.
TEST_F(TeamControlTest, EveryEndOfTheWaitForTheWelcomeAnswersAsItHappens) {
  const std::string kUnavailable = "Teams server unavailable, please try again later.";
  // Bound and never listening: every connect is refused.
  int closedPort = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(closedPort, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(closedPort, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::getsockname(closedPort, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string nobodyURL = fmt::format("ws://127.0.0.1:{}/v1/ws", ntohs(addr.sin_port));

  auto create = [](Operator& op) { return op.tc->TeamsCreate("Owls", "QX7TM"); };
  struct Case {
    const char* name;
    std::string knobs;
    std::chrono::milliseconds wait;
    std::function<teams::TeamsActionResult(Operator&)> start;
    // Run once the relay has the start's create frame, while the start waits.
    std::function<void(Operator&)> during;
    std::string message;  // empty: the start succeeds
    std::string relayURL = "";
  } cases[] = {
      {"welcome", "", 120s, create, nullptr, ""},
      {"unknown team", "", 120s, [](Operator& op) { return op.tc->TeamsJoin("QQ1QQ1"); }, nullptr,
       "That team code was not found. The team may have been re-created; ask a teammate for the current code."},
      {"refused token, also on the retry", "join_error=bad-token", 120s,
       [](Operator& op) { return op.tc->TeamsJoin("QQ1QQ1"); }, nullptr,
       "This logger's saved membership for this team is no longer valid. Press Connect to rejoin."},
      {"closed before the welcome, welcomed after the reconnect", "nowelcome=1", 120s, create,
       [this](Operator&) {
         relay_.Knobs("nowelcome=0");
         relay_.Ctl("/ctl/drop");
       },
       ""},
      {"nothing listens", "", 300ms, create, nullptr, kUnavailable, nobodyURL},
      {"never welcomed", "nowelcome=1", 300ms, create, nullptr, kUnavailable},
      {"disconnected meanwhile", "nowelcome=1", 120s, create, [](Operator& op) { op.tc->TeamsDisconnect(); },
       kUnavailable},
      {"the program shuts down", "nowelcome=1", 120s, create, [](Operator& op) { op.tc->teamsShutdown(); },
       kUnavailable},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay_.Knobs("nowelcome=0&join_error=&" + c.knobs);
    auto& op = Start(fmt::format("op{}", ++n), "QX1AA");
    if (!c.relayURL.empty()) op.app->teamsRelayURL = c.relayURL;
    op.tc->sessions().welcomeWait = c.wait;
    const size_t creates = relay_.Frames("create").size();
    auto answer = std::async(std::launch::async, [&] { return c.start(op); });
    if (c.during) {
      ASSERT_EQ(relay_.WaitFrames("create", creates + 1).size(), creates + 1);
      c.during(op);
    }
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    auto r = answer.get();
    EXPECT_EQ(r.Success, c.message.empty()) << r.Message;
    EXPECT_EQ(r.Message, c.message);
    if (r.Success) {
      EXPECT_EQ(r.Team, "Owls");
      op.tc->TeamsDisconnect();
    }
    EXPECT_EQ(op.tc->teamsSession(), nullptr);
  }
  ::close(closedPort);
}

// The side leave of a remembered team runs a session of its own, which the shutdown ends too.
TEST_F(TeamControlTest, ShutdownEndsTheSideLeavesWaitForTheWelcome) {
  auto& a = Start("alice", "QX1AA");
  auto owls = a.tc->TeamsCreate("Owls", "QX7TM");
  ASSERT_TRUE(owls.Success);
  a.tc->TeamsDisconnect();
  a.tc->sessions().welcomeWait = 120s;
  relay_.Knobs("nowelcome=1");
  const size_t joins = relay_.Frames("join").size();
  auto answer = std::async(std::launch::async, [&] { return a.tc->TeamsLeaveTeam(owls.Code); });
  ASSERT_EQ(relay_.WaitFrames("join", joins + 1).size(), joins + 1);
  a.tc->teamsShutdown();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  auto r = answer.get();
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Message,
            "Removed \"Owls\" from this logger. The Teams server could not confirm it, so the team may still list "
            "you until a teammate removes you.");
}

// The main road: two operators join the VAUNT window; each QSO, edit and delete of one reaches
// the other's team log; a teammate's QSO cannot be changed; leaving puts the old log back.
TEST_F(TeamControlTest, TeamQSOsReachTheTeammatesTeamLog) {
  auto& a = Start("alice", "QX1AA", kAnchor, true);
  auto& b = Start("bob", "QX2BB", kAnchor, true);
  // Alice has a log of her own open with an unsaved change.
  fs::create_directories(dir_ / "logs");
  std::string own = (dir_ / "logs" / "own.adi").string();
  std::ofstream(own) << "own log\n<EOH>\n";
  ASSERT_TRUE(a.app->logFiles.loadADIFFile(own, false).success);
  ASSERT_TRUE(a.app->logBook.AddQSO(Input("QX9ZZ", "09:00")).success);

  auto owls = a.tc->TeamsCreate("Owls", "QX7TM");
  ASSERT_TRUE(owls.Success);
  ASSERT_TRUE(b.tc->TeamsJoin(owls.Code).Success);

  auto refused = a.tc->TeamsJoinVaunt(false);
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.Message, teams::kSaveFirst);
  ASSERT_TRUE(a.app->logFiles.SaveADIFFile(false).success);
  auto ja = a.tc->TeamsJoinVaunt(false);
  ASSERT_TRUE(ja.Success) << ja.Message;
  EXPECT_EQ(ja.Message, "Loaded team log for QX7TM");
  ASSERT_TRUE(WaitFor([&] { return a.tc->teamsOneLogActive(); }));
  auto jb = b.tc->TeamsJoinVaunt(false);
  ASSERT_TRUE(jb.Success) << jb.Message;
  ASSERT_TRUE(WaitFor([&] { return b.tc->teamsOneLogActive(); }));
  EXPECT_EQ(fs::path(b.OpenPath()).filename(), "VAUNT_2026-03-QX7TM-20260301.adi");
  EXPECT_EQ(fs::path(a.OpenPath()).parent_path(), fs::path(a.tc->teamsDir()));
  EXPECT_EQ(a.app->settings.LoadConfig()->teamsResumeCode, owls.Code);
  EXPECT_EQ(a.app->settings.LoadConfig()->teamsResumeEvent, "VAUNT 2026-03");
  EXPECT_EQ(a.app->settings.LoadConfig()->teamsResumeLog, own);

  auto added = a.app->logBook.AddQSO(Input("W1AW"));
  ASSERT_TRUE(added.success) << added.message;
  ASSERT_TRUE(WaitFor([&] { return b.QSOCount() == 1; }));
  {
    const model::LogFile log = OpenLogCopy(b.app->logBook);
    EXPECT_EQ(log.QSOs[0].Call, "W1AW");
    EXPECT_EQ(log.QSOs[0].Operator, "QX1AA");
  }
  // The team log is saved after the teammate's QSO arrived.
  ASSERT_TRUE(WaitFor([&] { return ReadTeamFile(b.OpenPath()).find("W1AW") != std::string::npos; }));

  // Bob may not change alice's QSO.
  auto del = b.app->logBook.DeleteQSO(0);
  EXPECT_FALSE(del.success);
  EXPECT_FALSE(del.message.empty());

  UpdateQSOInput edit;
  static_cast<AddQSOInput&>(edit) = Input("W1AW");
  edit.Index = 0;
  edit.Comment = "second op";
  ASSERT_TRUE(a.app->logBook.UpdateQSO(edit).success);
  ASSERT_TRUE(WaitFor([&] {
    return b.app->logBook.Read(
        [](const OpenLogView& v) { return v.rows().size() == 1 && v.rows()[0].Comment == "second op"; });
  }));

  ASSERT_TRUE(b.app->logBook.AddQSO(Input("K2XX", "10:01")).success);
  ASSERT_TRUE(WaitFor([&] { return a.QSOCount() == 2; }));
  ASSERT_TRUE(WaitFor([&] {
    auto st = a.tc->TeamsState();
    return st.TeamQsos == 2 && st.QsoDataCurrent;
  }));
  auto st = a.tc->TeamsState();
  EXPECT_TRUE(st.Participating);
  EXPECT_TRUE(st.TeamLogOpen);
  ASSERT_TRUE(st.Session.has_value());
  EXPECT_EQ(st.Session->Label, "VAUNT 2026-03");
  ASSERT_TRUE(b.tc->teamsLiveWindow().has_value());
  EXPECT_EQ(b.tc->teamsLiveWindow()->Label, "VAUNT 2026-03");
  for (const auto& m : st.Members) {
    EXPECT_EQ(m.Qsos, 1) << m.Call;
    EXPECT_EQ(m.Self, m.Call == "QX1AA");
  }
  auto board = a.tc->TeamsScoreboard();
  EXPECT_TRUE(board.Available);
  ASSERT_TRUE(board.Vaunt.has_value());
  EXPECT_EQ(board.Vaunt->TotalQsos, 2);

  // The delete of alice's first QSO reaches bob.
  int index = -1;
  {
    const auto calls = OpenLogCalls(a.app->logBook);
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == "W1AW") index = static_cast<int>(i);
  }
  ASSERT_GE(index, 0);
  ASSERT_TRUE(a.app->logBook.DeleteQSO(index).success);
  ASSERT_TRUE(WaitFor([&] { return b.QSOCount() == 1; }));

  // Bob leaves a sprint: he leaves the team event with it; his team log had no log before it.
  b.tc->teamsLeaveEventIfJoined();
  EXPECT_FALSE(b.tc->teamsParticipating());
  EXPECT_EQ(b.OpenPath(), "");
  EXPECT_FALSE(b.tc->teamsLiveWindow().has_value());

  // Leaving the event puts alice's own log back and ends the session.
  auto leave = a.tc->TeamsLeaveEvent();
  EXPECT_TRUE(leave.Success);
  EXPECT_EQ(leave.Message, teams::kLeftEvent);
  EXPECT_EQ(a.OpenPath(), own);
  EXPECT_EQ(a.tc->teamsSession(), nullptr);
  EXPECT_EQ(a.app->settings.LoadConfig()->teamsResumeCode, "");
}

// A relay frame naming another team station (or no callsign at all) does not point the team log
// at another file: the teammates' QSOs keep arriving, and the team's station stays the one kept.
TEST_F(TeamControlTest, ARosterNamingAnotherStationLeavesTheTeamLogInPlace) {
  auto& a = Start("alice", "QX1AA", kAnchor, true);
  auto& b = Start("bob", "QX2BB", kAnchor, true);
  auto owls = a.tc->TeamsCreate("Owls", "QX7TM");
  ASSERT_TRUE(owls.Success);
  ASSERT_TRUE(b.tc->TeamsJoin(owls.Code).Success);
  ASSERT_TRUE(a.tc->TeamsJoinVaunt(false).Success);
  ASSERT_TRUE(b.tc->TeamsJoinVaunt(false).Success);
  ASSERT_TRUE(WaitFor([&] { return a.tc->teamsOneLogActive() && b.tc->teamsOneLogActive(); }));
  const std::string teamLog = b.OpenPath();

  const nlohmann::json members = {{{"call", "QX1AA"}, {"nr", 1234}}, {{"call", "QX2BB"}, {"nr", 1234}}};
  for (const std::string& named : {std::string("QX9XX"), std::string(300, 'A')})
    relay_.Send(nlohmann::json{{"t", "roster"}, {"members", members}, {"station", named}}.dump());
  ASSERT_TRUE(a.app->logBook.AddQSO(Input("W1AW")).success);
  ASSERT_TRUE(WaitFor([&] { return b.QSOCount() == 1; }));
  EXPECT_EQ(b.OpenPath(), teamLog);
  EXPECT_TRUE(b.tc->teamsOneLogActive());
  EXPECT_EQ(b.tc->TeamsState().Station, "QX7TM");
  EXPECT_EQ(ReadTeamFile(fs::path(b.tc->teamsDir()) / teams::kTokenFileName).find("AAAAAAAAAAAAA"), std::string::npos);
}

// A burst of teammates' records while the Teams window reads the state every second: what one
// read allocates does not grow with the team log or the shared log.
TEST_F(TeamControlTest, ReadingTheStateCostsNoMoreAsTheTeamLogGrows) {
  auto& a = Start("alice", "QX1AA", kAnchor, true);
  ASSERT_TRUE(a.tc->TeamsCreate("Owls", "QX7TM").Success);
  ASSERT_TRUE(a.tc->TeamsJoinVaunt(false).Success);
  ASSERT_TRUE(WaitFor([&] { return a.tc->teamsOneLogActive(); }));
  int sent = 0;
  auto burst = [&](int n) {
    for (int i = 0; i < n; ++i, ++sent) {
      model::QSO q;
      q.Call = fmt::format("QX{}ZZ", sent);
      q.Date = model::Date{2026, 3, 3};
      q.TimeOn = model::TimeOfDay{sent % 36000};
      q.Band = "20m";
      q.Mode = "CW";
      q.StationCallsign = "QX7TM";
      q.Operator = "QX2BB";
      q.Comment = std::string(200, 'c');
      const std::string id = fmt::format("QX2BB-{:032x}", sent);
      teams::SetTeamQSOID(q, id);
      relay_.Record({{"t", "qso-add"}, {"id", id}, {"from", {{"call", "QX2BB"}, {"nr", 1234}}},
                     {"adif", adif::FormatQSORecord(q)}});
    }
    ASSERT_TRUE(WaitFor([&] { return a.QSOCount() == sent; }));
    (void)a.tc->TeamsState();  // the new records are checked once
  };
  // One read right after one more record arrived, as during a burst.
  auto readCost = [&] {
    burst(1);
    const auto before = testing::ThreadAllocatedBytes();
    auto st = a.tc->TeamsState();
    const auto cost = testing::ThreadAllocatedBytes() - before;
    EXPECT_EQ(st.TeamQsos, sent);
    return cost;
  };
  burst(20);
  const auto small = readCost();
  burst(400);
  const auto large = readCost();
  EXPECT_LT(large, small + 400 * 16) << "bytes per read: " << small << " at 21 records, " << large << " at 422";
}

TEST_F(TeamControlTest, ResumeRejoinsInsideTheWindowAndForgetsOutsideIt) {
  std::string code;
  {
    auto& a = Start("alice", "QX1AA");
    auto owls = a.tc->TeamsCreate("Owls", "QX7TM");
    ASSERT_TRUE(owls.Success);
    code = owls.Code;
    ASSERT_TRUE(a.tc->TeamsJoinVaunt(false).Success);
    a.tc->teamsShutdown();
    ops_.clear();
  }
  {
    auto& a = Start("alice", "QX1AA", "2026-03-05T12:00:00Z");
    auto r = a.tc->TeamsResume(false);
    ASSERT_TRUE(r.Success) << r.Message;
    EXPECT_EQ(r.Message, "Rejoined \"Owls\"");
    EXPECT_TRUE(a.tc->teamsParticipating());
    ASSERT_TRUE(WaitFor([&] { return a.tc->teamsOneLogActive(); }));
    a.tc->teamsShutdown();
    ops_.clear();
  }
  auto& a = Start("alice", "QX1AA", "2026-04-20T12:00:00Z");
  auto r = a.tc->TeamsResume(false);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Message, "");
  EXPECT_EQ(a.app->settings.LoadConfig()->teamsResumeCode, "");
  EXPECT_EQ(a.tc->teamsSession(), nullptr);
}

TEST_F(TeamControlTest, ATeamLogSavedAfterTeammatesRecordsTellsTheWindowsItIsSaved) {
  std::string teamLog;
  {
    auto& a = Start("alice", "QX1AA", kAnchor, true);
    auto& b = Start("bob", "QX2BB", kAnchor, true);
    auto owls = a.tc->TeamsCreate("Owls", "QX7TM");
    ASSERT_TRUE(owls.Success);
    ASSERT_TRUE(b.tc->TeamsJoin(owls.Code).Success);
    ASSERT_TRUE(a.tc->TeamsJoinVaunt(false).Success);
    ASSERT_TRUE(b.tc->TeamsJoinVaunt(false).Success);
    ASSERT_TRUE(WaitFor([&] { return a.tc->teamsOneLogActive() && b.tc->teamsOneLogActive(); }));
    ASSERT_TRUE(a.app->logBook.AddQSO(Input("W1AW")).success);
    teamLog = a.OpenPath();
    ASSERT_TRUE(a.app->logFiles.SaveADIFFile(false).success);
    a.tc->teamsShutdown();
    // Bob logs on while alice is away.
    ASSERT_TRUE(b.app->logBook.AddQSO(Input("K2XX", "10:01")).success);
    b.tc->teamsShutdown();
    ops_.clear();
  }
  auto& a = Start("alice", "QX1AA", "2026-03-05T12:00:00Z", true);
  auto window = std::make_shared<WSClient>();
  a.app->web.wsHub.Register(window);
  std::vector<std::string> told;
  auto heard = [&] {
    bool closed = false;
    while (auto m = window->send.Pop(closed)) {
      auto type = nlohmann::json::parse(**m)["type"].get<std::string>();
      if (type == "team-log-updated" || type == "log-saved") told.push_back(type);
    }
    return told;
  };
  // The main window opens the last log (the team log), then asks for the rejoin; the relay then
  // brings bob's QSO, and the team log is saved with it.
  ASSERT_TRUE(a.app->logFiles.loadADIFFile(teamLog, false).success);
  auto r = a.tc->TeamsResume(false);
  ASSERT_TRUE(r.Success) << r.Message;
  ASSERT_TRUE(WaitFor([&] { return ReadTeamFile(teamLog).find("K2XX") != std::string::npos; }));
  EXPECT_TRUE(WaitFor([&] { return !GetChanges(a.app->logBook).hasChanges; }));
  // A window that marked the log changed on "team-log-updated" hears that it was saved after.
  ASSERT_TRUE(WaitFor([&] { return !heard().empty() && told.back() == "log-saved"; }))
      << fmt::format("{}", fmt::join(told, ", "));
  EXPECT_EQ(told.front(), "team-log-updated");
}

TEST_F(TeamControlTest, DirectMessagesAndChatReachTheInbox) {
  auto& a = Start("alice", "QX1AA");
  auto& b = Start("bob", "QX2BB");
  auto owls = a.tc->TeamsCreate("Owls", "QX7TM");
  ASSERT_TRUE(owls.Success);
  ASSERT_TRUE(b.tc->TeamsJoin(owls.Code).Success);
  ASSERT_TRUE(WaitFor([&] { return a.tc->TeamsState().Members.size() == 2; }));

  ASSERT_TRUE(a.tc->teamsSession()->SendDM("QX2BB", "hello bob"));
  ASSERT_TRUE(WaitFor([&] { return b.tc->TeamsState().DMs.size() == 1; }));
  auto st = b.tc->TeamsState();
  EXPECT_EQ(st.DMs[0].From, "QX1AA");
  EXPECT_EQ(st.DMs[0].Text, "hello bob");
  EXPECT_FALSE(st.DMs[0].Seen);
  EXPECT_EQ(st.Unread.Count, 1);
  b.tc->TeamsDMSeen(" qx1aa ", st.DMs[0].ID);
  b.tc->TeamsWindowFocus(true);
  st = b.tc->TeamsState();
  EXPECT_TRUE(st.DMs[0].Seen);
  EXPECT_EQ(st.Unread.Count, 0);

  // A message to someone who is not there comes back as failed.
  ASSERT_TRUE(a.tc->teamsSession()->SendDM("QX9NO", "anyone?"));
  ASSERT_TRUE(WaitFor([&] {
    auto dms = a.tc->TeamsState().DMs;
    return !dms.empty() && dms.back().Failed;
  }));
  EXPECT_EQ(a.tc->TeamsState().DMs.back().To, "QX9NO");

  b.tc->TeamsWindowFocus(false);
  ASSERT_TRUE(a.tc->teamsSession()->SendChat("cq team"));
  ASSERT_TRUE(WaitFor([&] { return b.tc->TeamsState().Unread.Count == 1; }));
  ASSERT_TRUE(b.tc->TeamsState().Unread.Latest.has_value());
  EXPECT_EQ(b.tc->TeamsState().Unread.Latest->Text, "cq team");
}

// A radio that stays on one frequency.
class FixedRadio final : public radio::Backend {
 public:
  explicit FixedRadio(std::int64_t hz) : hz_(hz) {}
  radio::Result<void> Close() override { return {}; }
  radio::Result<void> Connect(std::stop_token) override { return {}; }
  std::string Name() const override { return "Fixed Radio"; }
  radio::BackendRead ReadFrequency() override { return {hz_, std::to_string(hz_), std::nullopt}; }
  radio::BackendWrite WriteFrequency(std::int64_t) override { return {}; }

 private:
  const std::int64_t hz_;
};

TEST_F(TeamControlTest, OwnStatusCarriesTheConnectedRadiosBandAndFrequency) {
  auto& a = Start("alice", "QX1AA");
  ASSERT_TRUE(a.tc->TeamsCreate("Owls", "QX7TM").Success);
  ASSERT_TRUE(a.tc->TeamsJoinVaunt(false).Success);
  // The join publishes the status only when the relay's session frame came before it; the
  // coalescer (not running here) publishes it later otherwise, as this does.
  ASSERT_TRUE(WaitFor([&] {
    auto s = a.tc->teamsSession();
    return s && s->Snapshot().Session.has_value();
  }));
  a.tc->teamsPublishStatus();
  auto first = relay_.WaitFrames("status", 1);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first.back()["band"].is_null()) << first.back().dump();
  EXPECT_TRUE(first.back()["freq"].is_null());
  EXPECT_TRUE(first.back()["op"].is_null());

  ASSERT_TRUE(a.app->radio->manager().Connect(std::make_shared<FixedRadio>(14'060'500), 0));
  ASSERT_TRUE(WaitFor([&] {
    auto rs = a.app->radio->Status();
    return rs.Connected && rs.FreqHz == 14'060'500;
  }));
  a.tc->TeamsSetOpMode("run");
  // The first status with the new operating mode is the one this change sent.
  nlohmann::json sent;
  ASSERT_TRUE(WaitFor([&] {
    for (auto& f : relay_.Frames("status"))
      if (f["op"] == "run") {
        sent = f;
        return true;
      }
    return false;
  }));
  EXPECT_EQ(sent["band"], "20M") << sent.dump();
  EXPECT_DOUBLE_EQ(sent["freq"].get<double>(), 14060.5);
}

TEST_F(TeamControlTest, DiagnosticsNameTheRelayTheTeamsTheSessionAndTheRelayHealth) {
  auto& a = Start("alice", "QX1AA");
  auto d = a.tc->diagTeams();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->name, "Teams");
  EXPECT_EQ(d->status, diagnostics::DiagStatus::Pass);
  EXPECT_EQ(d->detail, "Relay: " + relay_.URL() +
                           " (dev override)\nStored team memberships: none\nSession: not connected\nHealth check: "
                           "relay reachable");
  EXPECT_EQ(d->hint, "");

  auto owls = a.tc->TeamsCreate("Owls", "QX7TM");
  ASSERT_TRUE(owls.Success);
  ASSERT_TRUE(a.tc->TeamsJoinVaunt(false).Success);
  // The session line names the event once the relay's session frame has come in.
  ASSERT_TRUE(WaitFor([&] {
    auto s = a.tc->teamsSession();
    return s && s->Snapshot().Session.has_value();
  }));
  relay_.Knobs("health=503");
  d = a.tc->diagTeams();
  EXPECT_NE(d->detail.find("\nStored team memberships: Owls (" + owls.Code + ")\n"), std::string::npos) << d->detail;
  EXPECT_NE(d->detail.find("\nSession: connected to \"Owls\"; event VAUNT 2026-03 active as QX7TM (participating)\n"),
            std::string::npos)
      << d->detail;
  EXPECT_TRUE(d->detail.ends_with("\nHealth check: relay answered HTTP 503")) << d->detail;
  EXPECT_EQ(d->status, diagnostics::DiagStatus::Fail);
  EXPECT_TRUE(d->hint.starts_with("The relay is reachable but unhealthy.")) << d->hint;

  // No relay at the address: the health URL is named, never a team code.
  a.tc->TeamsDisconnect();
  a.app->teamsRelayURL = "http://127.0.0.1:1/";
  d = a.tc->diagTeams();
  EXPECT_NE(d->detail.find("Relay: ws://127.0.0.1:1/v1/ws (dev override)\n"), std::string::npos) << d->detail;
  EXPECT_TRUE(d->detail.ends_with("\nSession: not connected\nHealth check: could not reach the relay "
                                  "(http://127.0.0.1:1/v1/health)"))
      << d->detail;
  EXPECT_EQ(d->status, diagnostics::DiagStatus::Fail);
  EXPECT_TRUE(d->hint.starts_with("Logging and scoring are unaffected.")) << d->hint;
  EXPECT_NE(d->hint.find("If this is the production relay, the Teams server may be down."), std::string::npos);
  EXPECT_EQ(d->detail.find(owls.Code + "&"), std::string::npos);
}

TEST_F(TeamControlTest, SprintScoreboardUsesTheMonthsTheme) {
  auto& a = Start("alice", "QX1AA", "2026-03-14T13:00:00Z");
  ASSERT_TRUE(a.tc->TeamsCreate("Owls", "QX7TM").Success);
  auto joined = a.tc->TeamsJoinEvent(false);
  ASSERT_TRUE(joined.Success) << joined.Message;
  // The relay's answer makes the team log the open one a moment after the join returns.
  ASSERT_TRUE(WaitFor([&] { return a.tc->teamsOneLogActive(); }));
  auto in = Input("W1AW", "13:00");
  in.Date = "2026-03-14";
  in.Comment = "/bug";
  ASSERT_TRUE(a.app->logBook.AddQSO(in).success);
  auto board = a.tc->TeamsScoreboard();
  ASSERT_TRUE(board.Available);
  EXPECT_EQ(board.Label, "VELT-ZAV 2026-03");
  ASSERT_TRUE(board.Scoreboard.has_value());
  EXPECT_EQ(board.Scoreboard->QSOCount, 1);
  EXPECT_EQ(board.Scoreboard->ThemeName, "Bug/Cootie");
}

}  // namespace
}  // namespace velt::app
