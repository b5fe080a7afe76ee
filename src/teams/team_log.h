// The team log of a joined event: its file in the Teams folder, the joined-event record that
// session control and the coalescer read, the refusals and notices of joining, the end of the
// joined window and switching back to the log that was open before.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "teams/frames.h"

namespace velt::teams {

// Replies of the joins and the leave.
inline constexpr const char* kConnectFirst = "Connect to a team first (Connect on the Team window's toolbar).";
inline constexpr const char* kNoSprintOpen = "No sprint event is open right now.";
inline constexpr const char* kSprintAtHandJoinIt = "A sprint is at hand; join the sprint with your team instead.";
inline constexpr const char* kLeftEvent = "Left the event. Your QSOs log under your own callsign again.";
inline constexpr const char* kEventEndedNotice = "The team event has ended.";
// A join would replace an open log with unsaved changes; the window asks and sends discard.
inline constexpr const char* kSaveFirst =
    "The open log has unsaved changes. Save it first, or continue without saving.";

// "" when a join may replace the open log; kSaveFirst while it has unsaved changes that the
// operator has not agreed to drop.
std::string teamsUnsavedRefusal(bool openLogModified, bool discard);

// Reasons of a switch-back.
inline constexpr const char* kReasonOtherTeam = "Connected to a different team";
inline constexpr const char* kReasonLeftTeam = "Left the team";
inline constexpr const char* kReasonRemoved = "You were removed from the team";
inline constexpr const char* kReasonSessionEnded = "Your team session ended";
inline constexpr const char* kReasonEventEnded = "The team event has ended";
inline constexpr const char* kReasonLeftEvent = "Left the team event";

// What the program holds about the joined event (guarded by its owner's teams lock).
struct JoinedEvent {
  bool EventOn = false;
  TimePoint JoinedEnd{};  // zero when none
  std::string JoinedLabel;
  std::optional<EventWindow> VauntWindow;  // none for a sprint
  std::string TeamLogPath;  // the team log this program opened for the join
  std::string PrevLogPath;  // the log open before it; empty when it had no file

  // Joined a window with this end; the paths are set by the team log's opening.
  void Join(const EventWindow& window, TimePoint end, const std::optional<EventWindow>& vaunt);
  // Forgets the joined window (the paths stay for the switch-back).
  void ClearWindow();
};

// "" when the join may go ahead; otherwise the refusal naming the relay's running session.
std::string teamsJoinRefusal(const std::optional<SessionInfo>& relaySession, const EventWindow& window, TimePoint now);

// The end a join records: the window's, or the relay session's later end of the same label.
TimePoint teamsJoinEnd(const EventWindow& window, const std::optional<SessionInfo>& relaySession);

// Whether the joined window has ended at now; the relay session's later end for the joined label
// counts without changing the stored end.
bool teamsJoinedWindowEnded(const JoinedEvent& joined, const std::optional<SessionInfo>& relaySession, TimePoint now);

// "Loaded team log for <station>".
std::string teamsJoinedMessage(std::string_view station);
// "Could not open the team log: <error>. You are joined Single Op; ...".
std::string teamsOpenFailedMessage(std::string_view error);

// The folder joined with the file name of the relay session's window, made absolute when it can be.
std::string teamsTeamLogPath(std::string_view teamsDir, std::string_view label, std::string_view station,
                             TimePoint start);

// Creates a missing team log: the folder with its parents, then an empty log with the station
// and team-log header lines written to a temporary file beside it (mode 0600) and renamed over
// path. A file that exists is left alone. Errors: "could not create the Teams folder: ...", "could not create
// the team log file: ...".
std::expected<void, std::string> teamsCreateTeamLog(const std::string& path, std::string_view station);

// How a switch-back went, and the notice it gives.
enum class SwitchBackOutcome {
  SaveFailed,    // the team log could not be saved and stays open
  Reopened,      // the previous log is open again
  ReopenFailed,  // the previous log did not load: an empty log is open
  NoPrevious,    // no log had a file before: an empty log is open
};
struct TeamsNotice {
  std::string Message;
  std::string Level;  // "info" or "warning"
  bool operator==(const TeamsNotice&) const = default;
};
// detail: the save message (SaveFailed), the previous path (Reopened) or the load message
// (ReopenFailed).
TeamsNotice teamsSwitchBackNotice(std::string_view reason, SwitchBackOutcome outcome, std::string_view detail);

}  // namespace velt::teams
