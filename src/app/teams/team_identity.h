// Who the operator is on the relay: the operator call of the settings with the member number and
// name the roster gives it (the settings' own otherwise), and the team station's exchange.
// Stateless: every answer reads the settings and the roster as they are.
#pragma once

#include <string>

#include "teams/session.h"

namespace velt::app {

class Roster;
class Settings;

class TeamIdentity {
 public:
  TeamIdentity(Settings& settings, Roster& roster) : settings_(settings), roster_(roster) {}

  // An identity, or why the relay cannot be given one.
  struct Found {
    teams::Identity id;
    std::string error;
  };
  // The settings' operator call.
  Found Current() const;
  Found Of(const std::string& call) const;

  // The exchange of the team station: "" when the call is not in the roster.
  std::string Exchange(const std::string& station) const;

 private:
  Settings& settings_;
  Roster& roster_;
};

}  // namespace velt::app
