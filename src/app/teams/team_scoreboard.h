// The team scoreboard of the relay's event session (GET /api/teams/scoreboard): the team log's
// QSOs of the window scored with the sprint's theme and the member roster. Holds no state.
#pragma once

#include <functional>

#include "teams/scoreboard.h"

namespace velt::themes {
struct Registry;
}
namespace velt::teams {
class EventControl;
}

namespace velt::app {

class Roster;
class Settings;
class TeamLogAccess;
class TeamSessions;

class TeamScoreboard {
 public:
  struct Parts {
    Settings& settings;
    Roster& roster;
    const TeamSessions& sessions;
    const teams::EventControl& event;
    const TeamLogAccess& logs;
    std::function<const themes::Registry*()> sprintThemes;  // may be empty or answer null
  };
  explicit TeamScoreboard(Parts parts) : p_(std::move(parts)) {}

  teams::TeamsScoreboardResult Build() const;

 private:
  const Parts p_;
};

}  // namespace velt::app
