/*
 * Pins the exact texts and decisions that the Teams code derives from server codes and typed
 * input. The tests pass literal values straight to the functions, so no server, clock or session
 * takes part. A fatal code feeds two paths: teamsFriendlyError words it for the user, while
 * teamsSideLeaveOutcome sorts it into a SideLeave that teamsLeaveStoredMessage then words.
 * Messages are compared whole, so a change of wording has to be made here as well.
 */
#include "teams/control.h"

#include <gtest/gtest.h>

namespace velt::teams {
namespace {

// The detail is a fixed "because", which no expected message contains, so a friendly text that let
// the server's detail through would fail.
Error FatalErr(const std::string& code) {
  FatalError f{code, "because"};
  return Error{f.Text(), f, false};
}

TEST(Control, TeamCodes) {
  EXPECT_EQ(normalizeTeamCode(" k7-qx 2m "), "K7QX2M");
  EXPECT_EQ(normalizeTeamCode("k-7-q-x-2-m"), "K7QX2M");
  EXPECT_TRUE(IsTeamCode(normalizeTeamCode(" k7-qx 2m ")));
  // IsTeamCode does not normalize for itself: "k7qx2m" fails only for its lower case, so typed
  // input has to go through normalizeTeamCode first.
  for (const char* bad : {"K7QX2", "K7QX2MM", "K7QX2!", "", "k7qx2m"}) EXPECT_FALSE(IsTeamCode(bad)) << bad;
}

TEST(Control, FriendlyErrors) {
  struct Case {
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"evicted", "You have been removed from this team. Rejoin with the team code if that was a mistake."},
      {"expired", "This team has expired after long inactivity. Create it again to keep going."},
      {"bad-code",
       "That team code was not found. The team may have been re-created; ask a teammate for the current code."},
      {"bad-token", "This logger's saved membership for this team is no longer valid. Press Connect to rejoin."},
      {"team-full", "This team is full."},
      {"call-taken",
       "Your callsign is still connected to this team from another logger. Disconnect it there, or ask a teammate to "
       "Remove you on Manage."},
      {"superseded",
       "Your callsign connected to this team from another logger, so this one was disconnected. Press Connect here "
       "to take the seat back."},
      {"version-unsupported", "This version of VELT Logger is too old for the Teams server. Please update."},
      {"bad-payload", "Teams server unavailable, please try again later."},
  };
  for (const auto& c : cases) EXPECT_EQ(teamsFriendlyError(FatalErr(c.code)), c.text) << c.code;
  EXPECT_EQ(teamsFriendlyError(std::nullopt), "");
  // An error with no fatal part gets the general text, and its own "teams: read: eof" stays out of
  // what the user reads.
  EXPECT_EQ(teamsFriendlyError(Error{"teams: read: eof", std::nullopt, false}),
            "Teams server unavailable, please try again later.");
}

// A rejection's own message is shown for bad-payload and for codes without a text of their own; an
// unknown code with no message is named in brackets instead. For rate-limited the fixed text wins,
// so the "x" is dropped.
TEST(Control, NoWelcomeMessages) {
  struct Case {
    bool connected;
    std::optional<Reject> reject;
    const char* text;
  };
  const Case cases[] = {
      {true, std::nullopt, "Connected to the Teams server, but it did not answer in time. Please try again."},
      {false, std::nullopt, "Teams server unavailable, please try again later."},
      {true, Reject{"bad-payload", ""},
       "The Teams server rejected the request. Check the team name and station callsign."},
      {true, Reject{"bad-payload", "name too long"}, "The Teams server rejected the request: name too long"},
      {true, Reject{"rate-limited", "x"}, "The Teams server is asking us to slow down. Wait a minute and try again."},
      {true, Reject{"session-full", ""},
       "This event's team history is full, so new QSOs and messages are no longer shared. Your log keeps every QSO."},
      {true, Reject{"odd-code", "odd message"}, "The Teams server rejected the request: odd message"},
      {true, Reject{"odd-code", ""}, "The Teams server rejected the request (odd-code)."},
  };
  for (const auto& c : cases) EXPECT_EQ(teamsNoWelcomeMessage(c.connected, c.reject), c.text);
}

TEST(Control, LeavingARememberedTeam) {
  EXPECT_EQ(teamsSideLeaveOutcome(FatalErr("evicted")), SideLeave::NotListed);
  EXPECT_EQ(teamsSideLeaveOutcome(FatalErr("bad-token")), SideLeave::NotListed);
  EXPECT_EQ(teamsSideLeaveOutcome(FatalErr("expired")), SideLeave::TeamGone);
  EXPECT_EQ(teamsSideLeaveOutcome(FatalErr("bad-code")), SideLeave::TeamGone);
  EXPECT_EQ(teamsSideLeaveOutcome(FatalErr("team-full")), SideLeave::Unconfirmed);
  // Having no error is not proof of having left, so it counts as Unconfirmed, just like a fatal
  // code that says nothing about the membership.
  EXPECT_EQ(teamsSideLeaveOutcome(std::nullopt), SideLeave::Unconfirmed);
  EXPECT_EQ(teamsLeaveStoredMessage(SideLeave::Left, "Owls"), "You have left \"Owls\".");
  EXPECT_EQ(teamsLeaveStoredMessage(SideLeave::NotListed, "Owls"), "\"Owls\" no longer lists you. Removed from this logger.");
  EXPECT_EQ(teamsLeaveStoredMessage(SideLeave::TeamGone, "Owls"), "\"Owls\" no longer exists. Removed from this logger.");
  EXPECT_EQ(teamsLeaveStoredMessage(SideLeave::Unconfirmed, "K7QX2M"),
            "Removed \"K7QX2M\" from this logger. The Teams server could not confirm it, so the team may still list "
            "you until a teammate removes you.");
}

TEST(Control, LeadingMemberNumber) {
  EXPECT_EQ(leadingMemberNumber("12345C"), 12345);
  EXPECT_EQ(leadingMemberNumber(" 678 "), 678);
  EXPECT_EQ(leadingMemberNumber("C123"), 0);
  EXPECT_EQ(leadingMemberNumber(""), 0);
  // Twenty nines exceed even an unsigned 64-bit integer, and the result is 0, the same as for no
  // number, not a clamped or wrapped value.
  EXPECT_EQ(leadingMemberNumber("99999999999999999999"), 0);
}

}  // namespace
}  // namespace velt::teams
