// Event windows, labels and team log names, plus the team log file and the joined-event rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "adif/parse.h"
#include "teams/event_windows.h"
#include "teams/fake_clock.h"
#include "teams/team_log.h"
#include "teams/temp_dir.h"

namespace velt::testing {
namespace {

using teams::EventWindow;

// Each row checks both windows at one instant, and no row has both: the VAUNT window closes at the
// moment a sprint comes within 15 minutes. For the August row, 10:07:30 on the 16th plus 167 h 55
// min is 10:02:30 on the 23rd, cut to 10:02:00.
TEST(EventWindowsTest, SprintAndVauntWindowsAtInstants) {
  struct Case {
    const char* at;
    const char* event;  // label of the sprint window, "" for none
    const char* vauntEnd;  // end of the VAUNT window, "" for none
  };
  const Case cases[] = {
      // 15 minutes before ZAV opens it is at hand; a second earlier VAUNT runs up to that instant.
      {"2026-03-14T11:45:00Z", "VELT-ZAV 2026-03", ""},
      {"2026-03-14T11:44:59Z", "", "2026-03-14T11:45:00Z"},
      {"2026-03-15T23:59:59Z", "VELT-ZAV 2026-03", ""},
      // No sprint in the next seven days: t + 167 h 55 min cut to the minute.
      {"2026-08-16T10:07:30Z", "", "2026-08-23T10:02:00Z"},
      // JOR opens at 00:00 on the 22nd: VAUNT stops at 23:45 the day before.
      {"2026-04-21T10:00:00Z", "", "2026-04-21T23:45:00Z"},
      // The last week of a month ends with the month.
      {"2026-12-28T00:00:00Z", "", "2027-01-01T00:00:00Z"},
      // In the quarter of an hour before the sprint it is at hand and VAUNT is over.
      {"2026-04-21T23:50:00Z", "VELT-JOR 2026-04", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    auto t = At(c.at);
    auto ev = teams::teamsEventWindowAt(t);
    // A missing window is compared as an empty label, so one check covers both kinds of row.
    EXPECT_EQ(ev ? ev->Label : "", c.event);
    auto v = teams::teamsVauntWindowAt(t);
    // Looks at the first character: an empty string in the table means that no VAUNT window may
    // exist at this time.
    if (*c.vauntEnd == 0) {
      EXPECT_FALSE(v);
    } else {
      ASSERT_TRUE(v);
      EXPECT_EQ(teams::FormatRFC3339(v->End), c.vauntEnd);
      auto d = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)};
      // The window starts at midnight UTC on the first of the month that holds t, however late in
      // the month t falls; for 28 December that is 1 December.
      EXPECT_EQ(v->Start, TimePoint(std::chrono::sys_days{d.year() / d.month() / 1}.time_since_epoch()));
      EXPECT_TRUE(v->Label.starts_with("VAUNT "));
    }
  }
  auto zav = teams::teamsEventWindowAt(At("2026-03-14T11:45:00Z"));
  ASSERT_TRUE(zav);
  // Asked at 11:45, the window still starts at 12:00: the quarter of an hour makes the sprint at
  // hand but is not part of its window.
  EXPECT_EQ(*zav, (EventWindow{"VELT-ZAV 2026-03", At("2026-03-14T12:00:00Z"), At("2026-03-16T00:00:00Z")}));
  EXPECT_EQ(teams::teamsVauntWindowAt(At("2026-03-02T00:00:00Z"))->Label, "VAUNT 2026-03");
}

TEST(EventWindowsTest, NextSprintLooksIntoTheNextMonth) {
  // March has no sprint left after this instant, so a search that kept to the current month would
  // find nothing.
  auto next = teams::teamsNextEvent(At("2026-03-25T01:00:00Z"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Label, "VELT-JORE 2026-04");
  EXPECT_EQ(next->StartUtc, "2026-04-02T18:45:00Z");
  // A start equal to t is not after it.
  EXPECT_EQ(teams::nextSprintAfter(At("2026-03-14T12:00:00Z"))->Type, "JOR");
}

// The first argument says whether an event is joined, and without it a stored window does not
// count. When joined, the stored window holds up to its end, which is exclusive; with no stored
// window, the sprint running at that time is used.
TEST(EventWindowsTest, CalendarFollowsTheJoinedWindow) {
  EventWindow vaunt{"VAUNT 2026-08", At("2026-08-01T00:00:00Z"), At("2026-08-23T10:02:00Z")};
  EXPECT_FALSE(teams::teamsEventCalendar(false, vaunt, At("2026-08-16T11:00:00Z")));
  EXPECT_EQ(teams::teamsEventCalendar(true, vaunt, At("2026-08-16T11:00:00Z")), vaunt);
  EXPECT_FALSE(teams::teamsEventCalendar(true, vaunt, At("2026-08-23T10:02:00Z")));
  EXPECT_EQ(teams::teamsEventCalendar(true, std::nullopt, At("2026-03-14T13:00:00Z"))->Label, "VELT-ZAV 2026-03");
}

// In labels a space becomes an underscore, in callsigns a slash becomes a dash, and other
// characters outside plain letters, digits and dashes are dropped. So "ZAV ../2026.03" gives
// "ZAV_202603" and "w1aw/../x" gives "w1aw--x", leaving no separator or dots that could lead to
// another folder. A space in a callsign is dropped, not replaced, and its case is kept.
TEST(EventWindowsTest, TeamLogFileNames) {
  struct Case {
    const char* label;
    const char* station;
    const char* start;
    const char* name;
  };
  const Case cases[] = {
      {"VELT-ZAV 2026-03", "QX7TM/P", "2026-03-14T12:00:00Z", "VELT-ZAV_2026-03-QX7TM-P-20260314.adi"},
      {"VAUNT 2026-03", "QX7TM/P", "2026-03-01T00:00:00Z", "VAUNT_2026-03-QX7TM-P-20260301.adi"},
      {"ZAV ../2026.03", "w1aw/../x", "2026-03-14T12:00:00Z", "ZAV_202603-w1aw--x-20260314.adi"},
      {"Ünïcode éve", "K1 ABC", "2026-03-14T12:00:00Z", "ncode_ve-K1ABC-20260314.adi"},
  };
  for (const Case& c : cases) EXPECT_EQ(teams::teamsTeamLogFileName(c.label, c.station, At(c.start)), c.name);
}

TEST(TeamLogTest, CreatesAMissingTeamLogWithItsHeaderAndLeavesAnExistingOne) {
  TempDir dir;
  // Neither Teams nor sub exists yet, so the call has to make the whole chain of folders.
  auto path = (dir.Path() / "Teams" / "sub" / "VAUNT_2026-03-QX7TM-20260301.adi").string();
  ASSERT_TRUE(teams::teamsCreateTeamLog(path, "QX7TM"));
  auto text = ReadFile(path);
  EXPECT_NE(text.find("Station Callsign: QX7TM"), std::string::npos);
  EXPECT_NE(text.find("Team Log: yes"), std::string::npos);
  auto log = adif::ParseReader(text);
  EXPECT_TRUE(log.TeamLog);
  EXPECT_EQ(log.StationCallsign, "QX7TM");
  EXPECT_TRUE(log.QSOs.empty());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // The text is not even a valid log, which shows that an existing file is left alone without
  // looking at its content.
  WriteFile(path, "kept as it is");
  ASSERT_TRUE(teams::teamsCreateTeamLog(path, "QX7TM"));
  EXPECT_EQ(ReadFile(path), "kept as it is");

  // A folder that cannot be made.
  WriteFile(dir.Path() / "blocker", "x");
  auto bad = teams::teamsCreateTeamLog((dir.Path() / "blocker" / "t.adi").string(), "QX7TM");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("could not create the Teams folder: ")) << bad.error();
}

TEST(TeamLogTest, JoinRefusalAndTheEndOfTheJoinedWindow) {
  EventWindow zav{"VELT-ZAV 2026-03", At("2026-03-14T12:00:00Z"), At("2026-03-16T00:00:00Z")};
  teams::SessionInfo running{{"VAUNT 2026-03", At("2026-03-01T00:00:00Z"), At("2026-03-14T11:45:00Z")}, "e1", 3, ""};
  EXPECT_EQ(teams::teamsJoinRefusal(running, zav, At("2026-03-14T11:44:00Z")),
            "Your team is already operating in VAUNT 2026-03. Join that event with your team instead.");
  // The same call one minute later passes, because a session no longer blocks a join from its end
  // instant on.
  EXPECT_EQ(teams::teamsJoinRefusal(running, zav, At("2026-03-14T11:45:00Z")), "") << "that session has ended";
  EXPECT_EQ(teams::teamsJoinRefusal(std::nullopt, zav, At("2026-03-14T11:44:00Z")), "");

  // The relay's session of the same label runs longer: that end counts, the stored one stays.
  teams::SessionInfo longer{{zav.Label, zav.Start, zav.End + std::chrono::hours(1)}, "e2", 0, ""};
  teams::JoinedEvent joined;
  // Joined without a relay session, so the stored end is the sprint's own, 00:00 on the 16th.
  joined.Join(zav, teams::teamsJoinEnd(zav, std::nullopt), std::nullopt);
  EXPECT_FALSE(teams::teamsJoinedWindowEnded(joined, longer, zav.End));
  EXPECT_TRUE(teams::teamsJoinedWindowEnded(joined, std::nullopt, zav.End));
  // The check weighs the relay's later end without writing it into the joined event, so once the
  // relay's session is gone the stored end decides again.
  EXPECT_EQ(joined.JoinedEnd, zav.End);
  // When the relay's longer session is already known at the join, its end, 01:00 on the 16th, is
  // the one taken.
  EXPECT_EQ(teams::teamsJoinEnd(zav, longer), zav.End + std::chrono::hours(1));
  joined.ClearWindow();
  EXPECT_EQ(teams::teamsUnsavedRefusal(true, false), teams::kSaveFirst);
  // The second argument is the user's consent to go on despite unsaved changes; it lifts the
  // refusal.
  EXPECT_EQ(teams::teamsUnsavedRefusal(true, true), "");
  EXPECT_EQ(teams::teamsUnsavedRefusal(false, false), "");
  // With the window cleared there is nothing to end, so even the old end instant gives false.
  EXPECT_FALSE(teams::teamsJoinedWindowEnded(joined, std::nullopt, zav.End));
}

TEST(TeamLogTest, SwitchBackNotices) {
  using teams::SwitchBackOutcome;
  struct Case {
    SwitchBackOutcome outcome;
    // Its meaning depends on the outcome: the path of the reopened log, of which the notice shows
    // only the file name, or the error text of a failed reopen or save.
    const char* detail;
    teams::TeamsNotice want;
  };
  const Case cases[] = {
      {SwitchBackOutcome::Reopened, "/home/op/logs/main.adi", {"Left the team. Back to main.adi.", "info"}},
      {SwitchBackOutcome::ReopenFailed, "open main.adi: no such file",
       {"Left the team. Your previous log could not be reopened (open main.adi: no such file); no log is open now.",
        "warning"}},
      {SwitchBackOutcome::NoPrevious, "",
       {"Left the team. No log was open before the event; use File > Open to continue.", "info"}},
      {SwitchBackOutcome::SaveFailed, "Could not write the file.",
       {"Left the team, but the team log could not be saved: Could not write the file. The team log stays open; save "
        "it, then switch logs from the File menu.",
        "warning"}},
  };
  for (const Case& c : cases) EXPECT_EQ(teams::teamsSwitchBackNotice(teams::kReasonLeftTeam, c.outcome, c.detail), c.want);
}

}  // namespace
}  // namespace velt::testing
