// The running program's team operation: the one relay session (create, join,
// disconnect, leave, resume after a restart, the end of a session), the token
// file, the joined event and its team log, replication of the operator's team
// QSOs, the inbox of chat and direct messages, the team state the Teams window
// shows and the once-a-second teams coalescer.
//
// Locks: mu_ guards the session pointer, the inbox, the operating mode and the
// last error, and is held only while those are read or written: never across
// a session call, a log load or save, a settings change or a broadcast. The
// event control and the replicator keep their own locks; the log book's lock
// may be held while mu_ is taken, never the other way round.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/teams/team_service.h"
#include "radio/manager.h"
#include "teams/api.h"
#include "teams/control.h"
#include "teams/event_control.h"
#include "teams/replicator.h"
#include "teams/scoreboard.h"
#include "teams/session.h"
#include "teams/team_state.h"
#include "teams/token_file.h"
#include "util/thread_annotations.h"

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

class TeamControl final : public TeamService {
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
  void TeamsWindowFocus(bool front) override;
  void TeamsDMSeen(const std::string& call, std::int64_t id) override;
  void teamsShutdown() override;
  std::optional<teams::EventWindow> teamsLiveWindow() const override;
  std::expected<void, std::string> teamsLeaveEventIfJoined() override;
  std::optional<diagnostics::DiagCheck> diagTeams() override;

  // ---- session control ----
  teams::TeamsActionResult TeamsCreate(const std::string& name, const std::string& station);
  teams::TeamsActionResult TeamsJoin(const std::string& code);
  void TeamsDisconnect();
  teams::TeamsActionResult TeamsLeaveTeam(const std::string& code);
  teams::TeamsActionResult TeamsResume(bool discard);
  std::shared_ptr<teams::Session> teamsSession() const;

  // ---- the joined event ----
  teams::TeamsActionResult TeamsJoinEvent(bool discard);
  teams::TeamsActionResult TeamsJoinVaunt(bool discard);
  teams::TeamsActionResult TeamsLeaveEvent();
  bool teamsParticipating() const { return event_.Participating(); }

  // ---- state, scoreboard, operator's choices ----
  teams::TeamsStateResult TeamsState();
  teams::TeamsScoreboardResult TeamsScoreboard();
  void TeamsSetOpMode(const std::string& op);
  std::expected<void, std::string> TeamsSetChimeMuted(bool muted);
  void teamsPublishStatus();
  // The "Teams" folder of the data directory.
  std::string teamsDir() const;

  // A change the Teams window shows: the coalescer broadcasts the state on its next tick.
  void MarkStateDirty() { markDirty(); }

  // Body of the "teams-coalescer" task.
  void RunCoalescer(std::stop_token stop);

  // How long a start waits for the relay's welcome (tests shorten it).
  std::chrono::milliseconds welcomeWait{std::chrono::seconds(10)};

 private:
  struct Identity {
    teams::Identity id;
    std::string error;
  };
  Identity teamsIdentity() const;
  Identity teamsIdentityFor(const std::string& call) const;
  teams::Config teamsSessionConfig(const teams::Identity& identity) const;
  using StartFn = std::function<std::expected<void, std::string>(teams::Session&)>;
  struct StartOutcome {
    teams::TeamsActionResult result;
    std::shared_ptr<teams::Session> session;  // the session built, when one was
  };
  StartOutcome teamsStartSession(const StartFn& start);
  void teamsClear(const std::shared_ptr<teams::Session>& s);
  void teamsOnClosed(const std::shared_ptr<teams::Session>& s, const std::optional<teams::Error>& err);
  void teamsOnChat(const std::shared_ptr<teams::Session>& s, const teams::ChatLine& line);
  void teamsOnDM(const std::shared_ptr<teams::Session>& s, const teams::DM& m);
  void teamsOnDMFailed(const std::shared_ptr<teams::Session>& s, const std::string& call, const std::string& msg);
  void teamsNoteUnread(const std::shared_ptr<teams::Session>& s, teams::TeamsUnreadItem item);
  teams::TeamsActionResult teamsLeaveStored(const std::string& code);
  teams::SideLeave teamsSideLeave(const std::string& code, const teams::Identity& identity);
  void teamsPersistResume(const std::string& label);
  void teamsClearResume();
  std::string teamsExchange(const std::string& callsign) const;
  // The team log's QSOs of a window: from the open team log (sharing its records), else read from
  // its file.
  std::optional<teams::SessionQSOs> teamsSessionQSOs(teams::TimePoint start, teams::TimePoint end);
  // The same QSOs counted by operator; the open team log is counted under its shared lock.
  std::optional<teams::WindowCounts> teamsSessionCounts(teams::TimePoint start, teams::TimePoint end,
                                                       teams::TimePoint now);
  std::optional<model::QSOList> teamLogFileQSOs(teams::TimePoint start, teams::TimePoint end);
  std::string openLogPathAbs() const;
  // The relay address given with --relay, "" without one.
  std::string relayOverride() const;
  // The team log of the relay's event session, "" without one.
  std::string relayTeamLogPath(const teams::SessionSnapshot& snap) const;
  void markDirty() const { dirty_.store(true); }
  void broadcast(const std::string& type, const nlohmann::ordered_json& data);

  // The token file of the current data directory (which is set after this component is built
  // and may move at run time).
  std::shared_ptr<teams::FileTokenStore> tokenStore() const;

  Clock& clock_;
  Settings& settings_;
  LogBook& logBook_;
  Roster& roster_;
  WebFrontier& web_;
  Stats& stats_;
  const Env env_;
  mutable util::Mutex storeMu_;
  mutable std::shared_ptr<teams::FileTokenStore> store_ GUARDED_BY(storeMu_);

  mutable util::Mutex mu_;
  std::shared_ptr<teams::Session> sess_ GUARDED_BY(mu_);
  std::string lastErr_ GUARDED_BY(mu_);
  teams::TeamsInbox inbox_ GUARDED_BY(mu_);
  std::optional<std::string> opMode_ GUARDED_BY(mu_);
  mutable std::atomic<bool> dirty_{false};

  util::Mutex tallyMu_;
  teams::SharedLogTally tally_ GUARDED_BY(tallyMu_);

  teams::EventControl event_;
  std::unique_ptr<teams::Replicator> replicator_;
};

}  // namespace velt::app
