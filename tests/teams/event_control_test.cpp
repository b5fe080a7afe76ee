// Joining, ending, leaving and switching back, with a session on the relay stub and a host that
// stands in for the application's log files.
#include <gtest/gtest.h>

#include <filesystem>

#include "adif/parse.h"
#include "teams/event_control.h"
#include "teams/session_fixture.h"
#include "teams/temp_dir.h"
#include "util/files.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;

// Plays the application around EventControl: plain fields hold the state that the callbacks from
// Env read and change. Those callbacks capture this, so the host must stay in place and outlive
// the EventControl built from it; as a fixture member it outlives one local to a test.
struct LogHost {
  TempDir dir;
  std::mutex mu;
  std::string open;  // the open log's path, "" for none
  bool modified = false;
  bool saveFails = false;
  // Goes up on each successful load and each reset, so a test can tell which switch a broadcast
  // belongs to.
  std::uint64_t gen = 1;
  // Counts attempts, failed ones included, because load adds to it before reading the file.
  int loads = 0;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> sent;
  std::vector<std::string> resume;  // "persist <label>" / "clear"
  // Null until Connect sets it, which is how a test gets the state of not being connected.
  std::shared_ptr<teams::Session> session;
  TimePoint now = At("2025-01-04T19:30:00Z");

  std::string Main() const { return (dir.Path() / "main.adi").string(); }

  // The callbacks look at the fields when called, not when Env runs, so a test may change the open
  // log, the time or the session after creating its EventControl.
  teams::EventControlEnv Env() {
    teams::EventControlEnv e;
    e.session = [this] { return session; };
    e.now = [this] { return now; };
    e.teamsDir = [this] { return (dir.Path() / "Teams").string(); };
    e.activeLogPathAbs = [this] { return open; };
    e.openLogModified = [this] { return modified; };
    e.save = [this] {
      // A failed save returns before modified is cleared, so the log still counts as unsaved.
      if (saveFails) return teams::SaveOutcome{false, false, false, "Could not write the file.", open};
      modified = false;
      return teams::SaveOutcome{true, false, false, "", open};
    };
    e.load = [this](const std::string& path) {
      ++loads;
      auto text = util::ReadRegularFile(path, 1 << 20);
      // A failed read leaves open, modified and gen as they were; closing the old log is then up
      // to the caller, through resetToEmptyLog.
      if (!text) return teams::LoadOutcome{false, text.error().message, {}};
      open = path;
      modified = false;
      ++gen;
      return teams::LoadOutcome{true, "", {{"success", true}, {"filePath", path}, {"logGen", gen}}};
    };
    e.resetToEmptyLog = [this] {
      open.clear();
      modified = false;
      return ++gen;
    };
    e.persistResume = [this](const std::string& label) { resume.push_back("persist " + label); };
    e.clearResume = [this] { resume.push_back("clear"); };
    e.broadcast = [this](const std::string& type, const nlohmann::ordered_json& data) { sent.emplace_back(type, data); };
    return e;
  }
  std::vector<nlohmann::ordered_json> Sent(const std::string& type) {
    std::vector<nlohmann::ordered_json> out;
    for (auto& [t, d] : sent)
      if (t == type) out.push_back(d);
    return out;
  }
};

class EventControlTest : public SessionTest {
 protected:
  LogHost host;
  Made a;

  void SetUp() override {
    // The log has to exist on disk, not just as a path, since switching back reads it through
    // load.
    WriteFile(host.Main(), "<CALL:4>K1AB<QSO_DATE:8>20250103<TIME_ON:4>1200<BAND:3>20m<EOR>\n");
    host.open = host.Main();
  }
  void Connect() {
    a = Make(BaseConfig("W1AW", 1234));
    ASSERT_TRUE(a.session->StartCreate("Owls", "QX7TM/p"));
    ASSERT_TRUE(WaitConnected(a));
    // Set last, so EventControl sees the session only once it is connected.
    host.session = a.session;
  }
  void TearDown() override {
    if (a.session) a.session->Stop();
  }
};

TEST_F(EventControlTest, JoinVauntOpensTheTeamLogAndItsEndBringsThePreviousLogBack) {
  teams::EventControl ec(host.Env());
  EXPECT_EQ(ec.JoinVaunt(false), (teams::TeamsActionResult{false, teams::kConnectFirst, "", ""}));
  Connect();
  // The first value is for a sprint at hand, the second for VAUNT.
  EXPECT_EQ(ec.AtHand(), std::make_pair(false, true));

  host.modified = true;
  // The argument false keeps the refusal over unsaved changes in force; true, two lines on, waives
  // it.
  EXPECT_EQ(ec.JoinVaunt(false).Message, teams::kSaveFirst);
  EXPECT_EQ(host.open, host.Main()) << "nothing replaced";
  auto joined = ec.JoinVaunt(true);
  EXPECT_EQ(joined, (teams::TeamsActionResult{true, "Loaded team log for QX7TM/P", "", ""}));
  // The date in the name is the window's start, the first of the month, not the 4 January of the
  // join, and the slash of the callsign becomes a dash.
  const std::string teamLog = (host.dir.Path() / "Teams" / "VAUNT_2025-01-QX7TM-P-20250101.adi").string();
  EXPECT_EQ(host.open, teamLog);
  auto created = adif::ParseReader(ReadFile(teamLog));
  EXPECT_TRUE(created.TeamLog);
  EXPECT_EQ(created.StationCallsign, "QX7TM/P") << "as the relay gives it";
  auto j = ec.Joined();
  EXPECT_TRUE(j.EventOn);
  EXPECT_EQ(j.JoinedLabel, "VAUNT 2025-01");
  ASSERT_TRUE(j.VauntWindow);
  EXPECT_EQ(j.JoinedEnd, At("2025-01-10T21:45:00Z")) << "15 minutes before JOR-A";
  EXPECT_EQ(j.TeamLogPath, teamLog);
  EXPECT_EQ(j.PrevLogPath, host.Main());
  EXPECT_EQ(host.Sent("log-switched").size(), 1u);
  EXPECT_EQ(host.resume, (std::vector<std::string>{"persist VAUNT 2025-01"}));
  EXPECT_TRUE(wire->WaitWritten("activate", 1));
  EXPECT_EQ(ec.Calendar(host.now)->Label, "VAUNT 2025-01");
  EXPECT_EQ(ec.AtHand(), std::make_pair(false, false)) << "joined";

  // Joining again while the team log is open loads nothing.
  int loads = host.loads;
  EXPECT_TRUE(ec.JoinVaunt(false).Success);
  EXPECT_EQ(host.loads, loads);
  // The second join must not record the team log as the previous one, or the end of the event
  // would lead back to the team log itself.
  EXPECT_EQ(ec.Joined().PrevLogPath, host.Main());

  // The window ends: back to the previous log.
  host.now = At("2025-01-10T21:44:59Z");
  // One second before the end a tick changes nothing; at the end instant itself the event is over.
  ec.TickEventEnd();
  EXPECT_TRUE(ec.Participating());
  host.now = At("2025-01-10T21:45:00Z");
  // With unsaved changes at the end, the team log has to be saved before main.adi is loaded,
  // because load clears the modified flag.
  host.modified = true;
  ec.TickEventEnd();
  EXPECT_FALSE(ec.Participating());
  EXPECT_FALSE(host.modified) << "the team log was saved first";
  EXPECT_EQ(host.open, host.Main());
  auto notices = host.Sent("teams-notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (nlohmann::ordered_json{{"message", "The team event has ended. Back to main.adi."}, {"level", "info"}}));
  EXPECT_EQ(host.resume.back(), "clear");
  EXPECT_FALSE(ec.Calendar(host.now));
}

TEST_F(EventControlTest, SwitchBackWhenThePreviousLogIsGoneOrTheTeamLogCannotBeSaved) {
  Connect();
  teams::EventControl ec(host.Env());
  ASSERT_TRUE(ec.JoinVaunt(false).Success);
  // With the file gone, load fails and the switch back has to fall through to an empty log.
  fs::remove(host.Main());
  EXPECT_EQ(ec.LeaveEvent([] {}), (teams::TeamsActionResult{true, teams::kLeftEvent, "", ""}));
  EXPECT_EQ(host.open, "");
  // There is no filePath in this broadcast because no log is open; logGen is the number that
  // resetToEmptyLog returned.
  EXPECT_EQ(host.Sent("log-switched").back(), (nlohmann::ordered_json{{"success", true}, {"logGen", host.gen}}));
  auto notice = host.Sent("teams-notice").back();
  EXPECT_EQ(notice["level"], "warning");
  // Only the start is compared, since the text in the brackets comes from the file read error.
  EXPECT_TRUE(notice["message"].get<std::string>().starts_with("Left the team event. Your previous log could not be reopened ("))
      << notice;

  // A team log that cannot be saved stays open, with a warning.
  ASSERT_TRUE(ec.JoinVaunt(false).Success);
  host.modified = true;
  host.saveFails = true;
  // True means that a recorded team log was dealt with, not that the logs were switched. The
  // record is dropped even though the save failed, so the second call below returns false.
  EXPECT_TRUE(ec.SwitchBack(teams::kReasonLeftTeam));
  EXPECT_TRUE(host.open.ends_with(".adi"));
  EXPECT_EQ(host.Sent("teams-notice").back()["level"], "warning");
  EXPECT_FALSE(ec.SwitchBack(teams::kReasonLeftTeam)) << "no longer recorded as this program's team log";

  // The end of a window while another log is open: only the notice.
  host.saveFails = false;
  host.modified = false;
  host.open = host.Main();
  ASSERT_TRUE(ec.JoinVaunt(true).Success);
  // Stands for the user having opened another log during the event; the end of the window must not
  // replace it.
  host.open = "/elsewhere/other.adi";
  host.now = At("2025-01-11T00:00:00Z");
  ec.TickEventEnd();
  EXPECT_EQ(host.Sent("teams-notice").back(),
            (nlohmann::ordered_json{{"message", "The team event has ended."}, {"level", "info"}}));
  EXPECT_EQ(host.open, "/elsewhere/other.adi");
}

TEST_F(EventControlTest, AJoinWhileTheTeamRunsAnotherEventIsRefusedUntilItEnds) {
  Connect();
  teams::EventControl ec(host.Env());
  stub.Ctl("/ctl/session?label=VELT-ZAV%202025-01&start=2025-01-04T19:00:00Z&end=2025-01-04T21:00:00Z");
  // The relay's session arrives asynchronously, so without this wait the join could run before the
  // program knows of it and would not be refused.
  ASSERT_TRUE(WaitSnapshot(a, [](const teams::SessionSnapshot& s) { return s.Session.has_value(); }));
  EXPECT_EQ(ec.JoinVaunt(false).Message,
            "Your team is already operating in VELT-ZAV 2025-01. Join that event with your team instead.");
  // JoinEvent goes by the sprint calendar at the host's time, 19:30 on 4 January, when no sprint
  // is at hand, whatever session the relay runs.
  EXPECT_EQ(ec.JoinEvent(false).Message, teams::kNoSprintOpen);
  // Exactly the end of the relay's session: the end is exclusive, so the refusal stops at this
  // instant.
  host.now = At("2025-01-04T21:00:00Z");
  auto r = ec.JoinVaunt(false);
  EXPECT_TRUE(r.Success) << r.Message;
  // The team log is named after the relay's event session.
  EXPECT_TRUE(host.open.ends_with("VELT-ZAV_2025-01-QX7TM-P-20250104.adi")) << host.open;
}

TEST_F(EventControlTest, JoinEventJoinsTheSprintOnlyOnceTheOpenLogMayBeReplaced) {
  Connect();
  std::vector<std::string> sprints;
  std::string sprintError;
  auto env = host.Env();
  // Records each call before it may fail, so sprints shows whether EventControl got as far as
  // asking. The captured locals are declared before ec and so outlive it.
  env.joinSprint = [&](std::string_view type) -> std::expected<void, std::string> {
    sprints.emplace_back(type);
    if (!sprintError.empty()) return std::unexpected(sprintError);
    return {};
  };
  teams::EventControl ec(std::move(env));
  host.now = At("2025-01-11T11:50:00Z");  // ZAV opens at 12:00
  EXPECT_EQ(ec.AtHand(), std::make_pair(true, false));
  EXPECT_EQ(ec.JoinVaunt(false).Message, teams::kSprintAtHandJoinIt);

  sprintError = "The sprint is not enabled in your event preferences.";
  EXPECT_EQ(ec.JoinEvent(false).Message, sprintError);
  EXPECT_EQ(host.open, host.Main());
  sprintError.clear();
  // The refused attempt was recorded too, so the list is emptied to let the next check show that
  // joinSprint was not called at all.
  sprints.clear();

  host.modified = true;
  EXPECT_EQ(ec.JoinEvent(false).Message, teams::kSaveFirst);
  // The unsaved check comes before joinSprint; in the other order a refused join would already
  // have entered the sprint.
  EXPECT_TRUE(sprints.empty());
  EXPECT_TRUE(ec.JoinEvent(true).Success);
  EXPECT_EQ(sprints, (std::vector<std::string>{"ZAV"}));
  EXPECT_TRUE(host.open.ends_with("VELT-ZAV_2025-01-QX7TM-P-20250111.adi")) << host.open;
  EXPECT_FALSE(ec.Joined().VauntWindow);
  EXPECT_EQ(ec.Calendar(host.now)->Label, "VELT-ZAV 2025-01");
}

}  // namespace
}  // namespace velt::testing
