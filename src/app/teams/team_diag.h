// The "Teams" check of the diagnostics report: which relay the program uses, the teams it
// remembers, the state of the session and whether the relay answers its health request.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/report.h"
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

}  // namespace velt::app
