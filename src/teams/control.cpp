/*
 * Cleans up and checks team codes, turns server errors and rejections into text for the operator,
 * and classifies how leaving a team ended. The functions keep no state; the error texts and leave
 * outcomes depend on the server's code strings, with a cautious default for codes not listed.
 * Typed codes must pass through normalizeTeamCode before IsTeamCode, which accepts capitals only.
 */
#include "teams/control.h"

#include <limits>

#include "model/text.h"

namespace velt::teams {

namespace {

constexpr const char* kUnavailable = "Teams server unavailable, please try again later.";

}  // namespace

// "ab-c 12d" becomes "ABC12D". Other characters are kept, so that IsTeamCode can refuse them
// instead of a mistyped code silently changing.
std::string normalizeTeamCode(std::string_view text) {
  std::string out;
  for (char c : model::AsciiTrimView(text)) {
    if (c == ' ' || c == '-') continue;
    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool IsTeamCode(std::string_view code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string teamsFriendlyError(const std::optional<Error>& err) {
  if (!err) return {};
  // An error without a fatal part carries no code to explain, and this test must precede the
  // dereference below.
  if (!err->Fatal) return kUnavailable;
  const std::string& code = err->Fatal->Code;
  if (code == "evicted") return "You have been removed from this team. Rejoin with the team code if that was a mistake.";
  if (code == "expired") return "This team has expired after long inactivity. Create it again to keep going.";
  if (code == "bad-code")
    return "That team code was not found. The team may have been re-created; ask a teammate for the current code.";
  if (code == "bad-token")
    return "This logger's saved membership for this team is no longer valid. Press Connect to rejoin.";
  if (code == "team-full") return "This team is full.";
  if (code == "call-taken")
    return "Your callsign is still connected to this team from another logger. Disconnect it there, or ask a "
           "teammate to Remove you on Manage.";
  if (code == "superseded")
    return "Your callsign connected to this team from another logger, so this one was disconnected. Press Connect "
           "here to take the seat back.";
  if (code == "version-unsupported") return "This version of VELT Logger is too old for the Teams server. Please update.";
  return kUnavailable;
}

// Without a rejection, only the connection state tells a silent server from an unreachable one.
// The listed codes have their own wording; any other shows the server's message, or its bare code
// when there is none.
std::string teamsNoWelcomeMessage(bool connected, const std::optional<Reject>& reject) {
  if (!reject) {
    return connected ? "Connected to the Teams server, but it did not answer in time. Please try again." : kUnavailable;
  }
  const std::string& code = reject->Code;
  const std::string& msg = reject->Msg;
  if (code == "bad-payload") {
    return msg.empty() ? "The Teams server rejected the request. Check the team name and station callsign."
                       : "The Teams server rejected the request: " + msg;
  }
  if (code == "rate-limited") return "The Teams server is asking us to slow down. Wait a minute and try again.";
  if (code == "session-full")
    return "This event's team history is full, so new QSOs and messages are no longer shared. Your log keeps every "
           "QSO.";
  if (!msg.empty()) return "The Teams server rejected the request: " + msg;
  return "The Teams server rejected the request (" + code + ").";
}

// Only a fatal code that proves the membership or the team is gone counts as an answer. No error
// at all also gives Unconfirmed; this function never returns Left.
SideLeave teamsSideLeaveOutcome(const std::optional<Error>& err) {
  if (!err || !err->Fatal) return SideLeave::Unconfirmed;
  const std::string& code = err->Fatal->Code;
  if (code == "evicted" || code == "bad-token") return SideLeave::NotListed;
  if (code == "expired" || code == "bad-code") return SideLeave::TeamGone;
  return SideLeave::Unconfirmed;
}

std::string teamsLeaveStoredMessage(SideLeave outcome, std::string_view teamName) {
  std::string name(teamName);
  switch (outcome) {
    case SideLeave::Left: return "You have left \"" + name + "\".";
    case SideLeave::NotListed: return "\"" + name + "\" no longer lists you. Removed from this logger.";
    case SideLeave::TeamGone: return "\"" + name + "\" no longer exists. Removed from this logger.";
    // Leaves the switch for the common text below, which also covers a value outside the enum.
    case SideLeave::Unconfirmed: break;
  }
  return "Removed \"" + name +
         "\" from this logger. The Teams server could not confirm it, so the team may still list you until a "
         "teammate removes you.";
}

// Reads the digits up to the first other character: "1234T" gives 1234, while "T12" and empty text
// give 0.
std::int64_t leadingMemberNumber(std::string_view number) {
  std::int64_t n = 0;
  for (char c : model::AsciiTrimView(number)) {
    if (c < '0' || c > '9') break;
    // Tested before multiplying, since signed overflow is undefined. The bound is
    // 922337203685477579, and ten times that plus 9 still fits. A longer number gives 0, the same
    // as no number.
    if (n > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace velt::teams
