// The plain texts and small rules of team session control: what the operator types, what the
// relay's refusals mean to them, and the outcome of leaving a team that is only remembered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "teams/session.h"

namespace velt::teams {

// Trimmed, upper-cased, every blank and hyphen removed: " k7-qx 2m " -> "K7QX2M".
std::string normalizeTeamCode(std::string_view text);
// Six characters of A-Z and 0-9.
bool IsTeamCode(std::string_view code);

// The sentence shown for the end of a session; "" for none.
std::string teamsFriendlyError(const std::optional<Error>& err);

// The sentence for a start that saw no welcome in time: connected tells whether a connection
// was open, reject is the first refusal the relay sent on it.
std::string teamsNoWelcomeMessage(bool connected, const std::optional<Reject>& reject);

// Outcomes of leaving a remembered team from a throw-away session.
enum class SideLeave {
  Unconfirmed = 0,  // the relay could not confirm
  TeamGone = 1,     // the team no longer exists
  NotListed = 2,    // the team no longer lists the call
  Left = 3,         // welcomed and left
};
// The outcome of a side session that ended before a welcome.
SideLeave teamsSideLeaveOutcome(const std::optional<Error>& err);
// The reply for the smallest outcome over the team's calls.
std::string teamsLeaveStoredMessage(SideLeave outcome, std::string_view teamName);

// The member number's leading decimal digits ("12345C" -> 12345); 0 when there are none.
std::int64_t leadingMemberNumber(std::string_view number);

}  // namespace velt::teams
