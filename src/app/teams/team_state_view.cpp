/*
 * Collects the inputs of one state reading from the session, settings, event and team log, then
 * has teamsBuildState turn them and the inbox into the result. The session fetched first steers
 * the rest: without one, the operator comes from the identity part, and the exchange, counts and
 * tally keep their defaults. The tally outlives the call, so concurrent calls take turns on its
 * mutex.
 */
#include "app/teams/team_state_view.h"

#include <tuple>

#include "app/clock/clock.h"
#include "app/settings/settings_component.h"
#include "app/teams/team_identity.h"
#include "app/teams/team_inbox.h"
#include "app/teams/team_log_access.h"
#include "app/teams/team_sessions.h"
#include "app/teams/team_status.h"
#include "app/teams/team_tokens.h"
#include "teams/event_control.h"

namespace velt::app {

teams::TeamsStateResult TeamStateView::Build() {
  TeamSessions::Held held = p_.sessions.CurrentWithError();
  const std::shared_ptr<teams::Session>& s = held.session;
  teams::TeamsInbox inbox = p_.inbox.For(s);
  teams::TeamsStateInputs in;
  in.OpMode = p_.status.OpMode();
  in.LastError = std::move(held.lastError);
  auto cfg = p_.settings.LoadConfig();
  in.Now = p_.clock.now();
  in.Participating = p_.event.Participating();
  std::tie(in.EventAtHand, in.VauntAtHand) = p_.event.AtHand();
  in.NotifySound = cfg->skimmerConfig.notification.sound;
  in.ChimeMuted = cfg->teamsChimeMuted;
  in.Known = p_.tokens.Store()->list();
  in.TeamsDir = p_.logs.Dir();
  if (s) {
    in.Operator = s->Identity().Call;
  } else {
    TeamIdentity::Found ident = p_.identity.Current();
    in.Operator = ident.error.empty() ? ident.id.Call : std::string();
  }
  in.TeamLogPath = p_.event.Joined().TeamLogPath;
  if (s) {
    auto snap = s->Snapshot();
    // The session's own log path, when not empty, replaces the joined event's path set above.
    if (std::string p = p_.logs.PathOf(snap); !p.empty()) in.TeamLogPath = p;
    in.Exchange = p_.identity.Exchange(snap.Station);
    in.TeamLogOpen = p_.logs.IsOpen(s);
    if (snap.Session) {
      in.Counts = p_.logs.CountsByOperator(s, snap.Session->Event.Start, snap.Session->Event.End, in.Now);
      util::MutexLock tl(tallyMu_);
      // Operator must be filled in by now, as the tally is counted for it.
      in.Tally = tally_.Count(
          s->ReplicatedVersion(), [&](const auto& f) { s->ForEachReplicated(f); }, in.Operator, snap.Station);
    }
    // Moved last, because the steps above still read Station and Session.
    in.Snapshot = std::move(snap);
  }
  return teams::teamsBuildState(in, inbox);
}

}  // namespace velt::app
