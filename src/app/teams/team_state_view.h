// The state the Teams window shows ("teams-state" and GET /api/teams/state), assembled from the
// session, the inbox, the operator's choices, the joined event, the remembered teams and the
// team log's counts, with the tally of the shared log kept between reads.
//
// Locks: tallyMu_ guards the tally; the session's own lock is taken under it while the shared
// log is walked.
#pragma once

#include "teams/team_state.h"
#include "util/thread_annotations.h"

namespace velt::teams {
class EventControl;
}

namespace velt::app {

class Clock;
class OwnStatus;
class Settings;
class TeamIdentity;
class TeamInbox;
class TeamLogAccess;
class TeamSessions;
class TeamTokens;

class TeamStateView {
 public:
  struct Parts {
    Clock& clock;
    Settings& settings;
    const TeamSessions& sessions;
    const TeamInbox& inbox;
    const OwnStatus& status;
    const teams::EventControl& event;
    const TeamTokens& tokens;
    const TeamIdentity& identity;
    const TeamLogAccess& logs;
  };
  explicit TeamStateView(Parts parts) : p_(parts) {}

  teams::TeamsStateResult Build();

 private:
  const Parts p_;
  util::Mutex tallyMu_;
  teams::SharedLogTally tally_ GUARDED_BY(tallyMu_);
};

}  // namespace velt::app
