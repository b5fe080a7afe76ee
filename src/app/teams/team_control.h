// The running program's team operation, as the routes, the log book and the windows reach it.
// It builds and wires the parts, each with its own job and lock:
//   TeamSessions    the one relay session: create, join, disconnect, leave, resume, its end
//   TeamTokens      the token file of the "Teams" folder
//   TeamIdentity    who the operator is on the relay
//   TeamInbox       the chat and direct messages of the current session
//   ResumeRecord    what the settings keep for a resume after a restart
//   TeamLogAccess   the team log: its path, whether it is open, its QSOs of a window
//   OwnStatus       the operator's status on the relay
//   TeamStateView   the state the Teams window shows
//   TeamScoreboard  the team's scoreboard
//   TeamCoalescer   the once-a-second "teams-coalescer" task
// with the joined event (teams::EventControl) and replication (teams::Replicator) from the
// teams package. Their locks' place in the lock order: the list in app/app.h.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/teams/team_coalescer.h"
#include "app/teams/team_identity.h"
#include "app/teams/team_inbox.h"
#include "app/teams/team_log_access.h"
#include "app/teams/team_resume.h"
#include "app/teams/team_scoreboard.h"
#include "app/logbook/team_port.h"
#include "app/teams/team_sessions.h"
#include "app/teams/team_state_view.h"
#include "app/teams/team_status.h"
#include "app/teams/team_tokens.h"
#include "radio/manager.h"
#include "teams/api.h"
#include "teams/control.h"
#include "teams/event_control.h"
#include "teams/replicator.h"
#include "teams/session.h"

namespace velt::themes {
struct Registry;
}

namespace velt::app {

class Clock;
class LogBook;
class Roster;
class Settings;
class Stats;
class WebFrontier;

class TeamControl final : public TeamPort {
 public:
  // What team operation asks of the parts other areas own: the open log's file operations,
  // the journal, the spot refresh, the sprints, the radio and the relay override. The
  // composition root fills it.
  struct Env {
    std::function<bool()> openLogModified;
    std::function<teams::SaveOutcome()> saveOpenLog;  // to its own path, not forced
    std::function<teams::LoadOutcome(const std::string& path)> loadOpenLog;  // installs the file as the open log
    std::function<void()> resetToEmptyLog;
    std::function<void()> ensureJournal;  // the journal session of the open log
    std::function<void()> refreshSpots;
    std::function<std::expected<void, std::string>(const std::string& sprintType)> joinSprint;
    std::function<const themes::Registry*()> sprintThemes;  // may answer null
    std::function<radio::RadioStatus()> radioStatus;
    std::function<std::string()> relayURL;  // the --relay override, "" without one
  };

  TeamControl(Clock& clock, Settings& settings, LogBook& logBook, Roster& roster, WebFrontier& web, Stats& stats,
              Env env);
  ~TeamControl() override;
  TeamControl(const TeamControl&) = delete;
  TeamControl& operator=(const TeamControl&) = delete;

  // ---- what the log book and the windows call ----
  std::string teamsSessionCall() const override;
  bool teamsOneLogActive() const override;
  std::string teamsTeamLogPath() const override;
  void teamsPrepareQSOAs(model::QSO& q, const std::string& call) override;
  void teamsReplicate(const std::string& op, const model::QSO& q) override;
  void TeamsWindowFocus(bool front) override { inbox_.Focus(front); }
  void TeamsDMSeen(const std::string& call, std::int64_t id) override { inbox_.Seen(call, id); }
  void teamsShutdown() override { sessions_.Shutdown(); }
  std::optional<teams::EventWindow> teamsLiveWindow() const override { return sessions_.LiveWindow(); }
  std::expected<void, std::string> teamsLeaveEventIfJoined() override;
  std::optional<diagnostics::DiagCheck> diagTeams() override;

  // ---- session control ----
  teams::TeamsActionResult TeamsCreate(const std::string& name, const std::string& station) {
    return sessions_.Create(name, station);
  }
  teams::TeamsActionResult TeamsJoin(const std::string& code) { return sessions_.Join(code); }
  void TeamsDisconnect() { sessions_.Disconnect(); }
  teams::TeamsActionResult TeamsLeaveTeam(const std::string& code) { return sessions_.LeaveTeam(code); }
  teams::TeamsActionResult TeamsResume(bool discard) { return sessions_.Resume(discard); }
  std::shared_ptr<teams::Session> teamsSession() const { return sessions_.Current(); }
  TeamSessions& sessions() { return sessions_; }

  // ---- the joined event ----
  teams::TeamsActionResult TeamsJoinEvent(bool discard) { return event_.JoinEvent(discard); }
  teams::TeamsActionResult TeamsJoinVaunt(bool discard) { return event_.JoinVaunt(discard); }
  teams::TeamsActionResult TeamsLeaveEvent();
  bool teamsParticipating() const { return event_.Participating(); }

  // ---- state, scoreboard, operator's choices ----
  teams::TeamsStateResult TeamsState() { return state_.Build(); }
  teams::TeamsScoreboardResult TeamsScoreboard() const { return scoreboard_.Build(); }
  void TeamsSetOpMode(const std::string& op);
  std::expected<void, std::string> TeamsSetChimeMuted(bool muted);
  void teamsPublishStatus() { status_.Publish(); }
  // The "Teams" folder of the data directory.
  std::string teamsDir() const { return logs_.Dir(); }

  // A change the Teams window shows: the coalescer broadcasts the state on its next tick.
  void MarkStateDirty() { coalescer_.MarkDirty(); }

  // Body of the "teams-coalescer" task.
  void RunCoalescer(std::stop_token stop) { coalescer_.Run(stop); }

 private:
  std::string relayOverride() const { return env_.relayURL ? env_.relayURL() : std::string(); }
  void broadcast(const std::string& type, const nlohmann::ordered_json& data);

  Clock& clock_;
  Settings& settings_;
  LogBook& logBook_;
  WebFrontier& web_;
  Stats& stats_;
  const Env env_;

  TeamLogAccess logs_;
  TeamTokens tokens_;
  TeamIdentity identity_;
  ResumeRecord resume_;
  TeamInbox inbox_;
  teams::EventControl event_;
  std::unique_ptr<teams::Replicator> replicator_;
  TeamSessions sessions_;
  OwnStatus status_;
  TeamStateView state_;
  TeamScoreboard scoreboard_;
  TeamCoalescer coalescer_;
};

}  // namespace velt::app
