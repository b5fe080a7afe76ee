/*
 * Connects the generic loop teams::RunTeamsCoalescer to the team parts. Each callback asks its
 * part at the moment the loop calls it, so a session that changes between calls is picked up. Run
 * keeps the callbacks and timers on its own stack for as long as the loop runs.
 */
#include "app/teams/team_coalescer.h"

#include "app/clock/clock.h"
#include "app/teams/team_log_access.h"
#include "app/teams/team_sessions.h"
#include "app/teams/team_state_view.h"
#include "app/teams/team_status.h"
#include "app/teams/team_tokens.h"
#include "app/web/web_frontier.h"
#include "teams/event_control.h"
#include "teams/replicator.h"
#include "teams/timers.h"

namespace velt::app {

void TeamCoalescer::Run(std::stop_token stop) {
  // takeDirty reads and clears the mark in one atomic step, so a MarkDirty that comes after it
  // stays set for the next take.
  teams::CoalescerEnv env{
      .atHand = [this] { return p_.event.AtHand(); },
      .teamLogOpen = [this] { return p_.logs.IsOpen(p_.sessions.Current()); },
      .materialize =
          [this](bool reset) {
            // A false result from Materialize leads to another try at the autosave.
            if (!p_.replicator.Materialize(reset)) p_.replicator.RetryAutosave();
          },
      .tickEventEnd = [this] { p_.event.TickEventEnd(); },
      .takeDirty = [this] { return dirty_.exchange(false); },
      .broadcastState =
          [this] {
            auto st = p_.state.Build();
            p_.web.wsHub.Broadcast("teams-state", teams::ToJSON(st));
            // The token file learns the team's name and station only once both code and name are
            // known, so a state without a team writes nothing there.
            if (!st.Code.empty() && !st.Team.empty()) p_.tokens.Store()->setMeta(st.Code, st.Team, st.Station);
          },
      .haveSession = [this] { return p_.sessions.Current() != nullptr; },
      .publishStatus = [this] { p_.status.Publish(); },
      .markDirty = [this] { MarkDirty(); },
      .replayPending = [this] { p_.replicator.ReplayPendingIfSynced(); },
  };
  auto timers = teams::RealTimers([this] { return p_.clock.now(); });
  teams::RunTeamsCoalescer(env, *timers, [this] { return p_.clock.now(); }, stop);
}

}  // namespace velt::app
