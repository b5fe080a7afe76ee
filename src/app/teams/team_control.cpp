/*
 * Builds the team parts and joins them through references and callbacks, so that parts which need
 * each other do not have to be constructed in a circle. Calls from outside are mostly passed
 * straight to one part; the methods here are those that combine several. The parts share the
 * current session through sessions_, and report visible changes by marking coalescer_ dirty.
 * Shutdown needs its own order, because callbacks of the replicator reach into members declared
 * after it.
 */
#include "app/teams/team_control.h"

#include "app/clock/clock.h"
#include "app/logbook/log_book.h"
#include "app/settings/settings_component.h"
#include "app/stats/stats_component.h"
#include "app/teams/team_diag.h"
#include "app/web/web_frontier.h"
#include "teams/relay_url.h"

namespace velt::app {

using ordered_json = nlohmann::ordered_json;

// Members are built in the order the header declares them, and that order matters: sessions_ and
// coalescer_ take *replicator_, so it must exist first. The lambdas given to the earlier parts
// name later members such as sessions_, status_ and coalescer_; they may be stored during
// construction but must not be called until it is complete.
TeamControl::TeamControl(Clock& clock, Settings& settings, LogBook& logBook, Roster& roster, WebFrontier& web,
                         Stats& stats, Env env)
    : clock_(clock),
      settings_(settings),
      logBook_(logBook),
      web_(web),
      stats_(stats),
      env_(std::move(env)),
      logs_(settings, logBook),
      tokens_(clock, [this] { return logs_.Dir(); }),
      identity_(settings, roster),
      resume_(settings),
      inbox_(clock, web, [this] { coalescer_.MarkDirty(); }),
      event_(teams::EventControlEnv{
          .session = [this] { return sessions_.Current(); },
          .now = [this] { return clock_.now(); },
          .teamsDir = [this] { return logs_.Dir(); },
          .activeLogPathAbs = [this] { return logs_.OpenLogPath(); },
          .openLogModified = [this] { return env_.openLogModified(); },
          .save = [this] { return env_.saveOpenLog(); },
          .load = [this](const std::string& path) { return env_.loadOpenLog(path); },
          .resetToEmptyLog =
              [this] {
                env_.resetToEmptyLog();
                // Read after the reset, so the event control gets the generation of the new empty
                // log and not that of the log just replaced.
                return logBook_.LogGen();
              },
          .joinSprint = [this](std::string_view type) { return env_.joinSprint(std::string(type)); },
          .persistResume =
              [this](const std::string& label) {
                // Without a session there is no membership to record, so nothing is written. The
                // local s keeps the session alive while its membership is read.
                if (auto s = sessions_.Current()) resume_.Persist(s->Membership().first, label, event_.Joined());
              },
          .clearResume = [this] { resume_.Clear(); },
          .publishStatus = [this] { status_.Publish(); },
          .markDirty = [this] { coalescer_.MarkDirty(); },
          .broadcast = [this](const std::string& type, const ordered_json& data) { broadcast(type, data); },
      }),
      replicator_(std::make_unique<teams::Replicator>(teams::ReplicatorEnv{
          .session = [this] { return sessions_.Current(); },
          .teamLogOpen = [this] { return teamsOneLogActive(); },
          .teamLogPath = [this] { return teamsTeamLogPath(); },
          .editOpenLog =
              [this](const std::string& path, const std::function<void(teams::OpenLogEdit&)>& fn) {
                // Edits go through logs_ with the path the replicator means to change, rather than
                // straight to the log book.
                return logs_.EditOpenLog(path, fn);
              },
          .save = [this] { return env_.saveOpenLog(); },
          .broadcast = [this](const std::string& type, const ordered_json& data) { broadcast(type, data); },
          .logGen = [this] { return logBook_.LogGen(); },
          .ensureJournal = [this] { env_.ensureJournal(); },
          .afterMaterialize =
              [this] {
                // Materialized records change the log's contents, so the statistics are poked and
                // the spots refreshed here.
                stats_.statsPoke.Offer();
                env_.refreshSpots();
              },
          .publishStatus = [this] { status_.Publish(); },
          .now = [this] { return clock_.now(); },
          .writer = {},
      })),
      sessions_(TeamSessions::Parts{
          .clock = clock,
          .settings = settings,
          .identity = identity_,
          .tokens = tokens_,
          .inbox = inbox_,
          .resume = resume_,
          .logs = logs_,
          .event = event_,
          .replicator = *replicator_,
          .web = web,
          .relayURL = [this] { return relayOverride(); },
          .markDirty = [this] { coalescer_.MarkDirty(); },
      }),
      status_(clock, logBook, sessions_, event_, [this] {
        // radioStatus may be unset in Env; a default RadioStatus then stands in, since calling an
        // empty std::function would throw.
        return env_.radioStatus ? env_.radioStatus() : radio::RadioStatus{};
      }),
      state_(TeamStateView::Parts{
          .clock = clock,
          .settings = settings,
          .sessions = sessions_,
          .inbox = inbox_,
          .status = status_,
          .event = event_,
          .tokens = tokens_,
          .identity = identity_,
          .logs = logs_,
      }),
      scoreboard_(TeamScoreboard::Parts{
          .settings = settings,
          .roster = roster,
          .sessions = sessions_,
          .event = event_,
          .logs = logs_,
          .sprintThemes = env_.sprintThemes,
      }),
      coalescer_(TeamCoalescer::Parts{
          .clock = clock,
          .web = web,
          .sessions = sessions_,
          .event = event_,
          .replicator = *replicator_,
          .state = state_,
          .status = status_,
          .tokens = tokens_,
          .logs = logs_,
      }) {}

// The session is stopped first, then the replicator. Left to the automatic order, sessions_ and
// status_ would be destroyed before replicator_, while its thread could still call the lambdas
// that use them. The coalescer keeps a reference to *replicator_, so its task must have ended
// before this runs.
TeamControl::~TeamControl() {
  sessions_.StopOnExit();
  replicator_.reset();  // its outbox thread ends before the rest goes
}

void TeamControl::broadcast(const std::string& type, const ordered_json& data) { web_.wsHub.Broadcast(type, data); }

std::string TeamControl::teamsSessionCall() const {
  // Current hands out a shared pointer; holding it in s keeps the session valid between the null
  // check and the read, even if another thread disconnects.
  auto s = sessions_.Current();
  return s ? s->Identity().Call : std::string();
}

bool TeamControl::teamsOneLogActive() const { return logs_.IsOpen(sessions_.Current()); }

// Answers from the session's snapshot whether or not that log is the open one; teamsOneLogActive
// tells that. Without a session the path is empty.
std::string TeamControl::teamsTeamLogPath() const {
  auto s = sessions_.Current();
  return s ? logs_.PathOf(s->Snapshot()) : std::string();
}

void TeamControl::teamsPrepareQSOAs(model::QSO& q, const std::string& call) { replicator_->PrepareAs(q, call); }

void TeamControl::teamsReplicate(const std::string& op, const model::QSO& q) { replicator_->Replicate(op, q); }

// The disconnect is passed in as a callback, so the event control decides if and when to use it
// and needs no reference to sessions_.
teams::TeamsActionResult TeamControl::TeamsLeaveEvent() {
  return event_.LeaveEvent([this] { sessions_.Disconnect(); });
}

std::expected<void, std::string> TeamControl::teamsLeaveEventIfJoined() {
  // Not taking part counts as success, so callers may call this without checking first.
  if (!event_.Participating()) return {};
  auto left = TeamsLeaveEvent();
  // The caller gets a single string: the message if there is one, otherwise the result's code.
  if (!left.Success) return std::unexpected(left.Message.empty() ? left.Code : left.Message);
  return {};
}

std::optional<diagnostics::DiagCheck> TeamControl::diagTeams() {
  TeamsDiagInfo info;
  const std::string relay = relayOverride();
  // An empty override means the production relay. A given one is normalized first, so the report
  // shows the normalized form of the address.
  info.override = !relay.empty();
  info.relayURL = info.override ? teams::normalizeRelayURL(relay) : teams::ProductionRelayURL();
  info.known = tokens_.Store()->list();
  info.sessionLine = teamsDiagSessionLine(sessions_.Current(), event_.Participating());
  // The health request runs on the calling thread, so the caller waits for the relay's answer or
  // the timeout.
  return teamsDiagCheck(info, teamsRelayHealth);
}

// The mode is set before Publish so that the status sent out already carries it; the dirty mark
// then brings the change to the Teams window.
void TeamControl::TeamsSetOpMode(const std::string& op) {
  status_.SetOpMode(op);
  status_.Publish();
  coalescer_.MarkDirty();
}

std::expected<void, std::string> TeamControl::TeamsSetChimeMuted(bool muted) {
  auto r = settings_.UpdateConfig([muted](Config& c) -> std::expected<void, std::string> {
    c.teamsChimeMuted = muted;
    return {};
  });
  // Only a successful update is worth a broadcast; on failure the error goes back to the caller
  // and no mark is set.
  if (r) coalescer_.MarkDirty();
  return r;
}

}  // namespace velt::app
