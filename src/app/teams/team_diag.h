// The "Teams" check of the diagnostics report: which relay the program uses, the teams it
// remembers, the state of the session and whether the relay answers its health request.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/report.h"
#include "teams/session.h"
#include "teams/token_file.h"

namespace velt::app {

struct TeamsDiagInfo {
  std::string relayURL;  // the websocket URL in use
  bool override = false;  // set with --relay
  std::vector<teams::TeamsKnownTeam> known;
  std::string sessionLine;  // "Session: ..."
};
// The health request: the HTTP status, or why no answer came.
using TeamsHealthGet = std::function<std::expected<int, std::string>(const std::string& url)>;

diagnostics::DiagCheck teamsDiagCheck(const TeamsDiagInfo& info, const TeamsHealthGet& get);

// The "Session: ..." line for the current session (none: not connected).
std::string teamsDiagSessionLine(const std::shared_ptr<teams::Session>& s, bool participating);
// The health request of the running program: a plain GET with short timeouts, no redirects.
std::expected<int, std::string> teamsRelayHealth(const std::string& url);

}  // namespace velt::app
