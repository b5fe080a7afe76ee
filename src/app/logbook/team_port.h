// The log book's port to team operation: what it asks of it (the session's
// callsign, the team log, the QSO ids and replication, the team window's state
// and the shutdown). TeamControl (teams/) answers it; the log book's tests put
// a stand-in in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "config/config.h"
#include "diagnostics/report.h"
#include "model/qso.h"
#include "teams/frames.h"

namespace velt::app {

class TeamPort {
 public:
  virtual ~TeamPort() = default;
  // The identity callsign of the current session; empty without one.
  virtual std::string teamsSessionCall() const = 0;
  // True when the open log is the session's team log; reads the open log itself.
  virtual bool teamsOneLogActive() const = 0;
  // The live session's team log file (absolute), empty without a session; never reads the open log.
  virtual std::string teamsTeamLogPath() const = 0;
  // Gives a QSO with a replication target its team QSO id; may be called while the log is held.
  virtual void teamsPrepareQSOAs(model::QSO& q, const std::string& call) = 0;
  // Queues "qso-add", "qso-edit" or "qso-delete" for the relay; called with the log released.
  virtual void teamsReplicate(const std::string& op, const model::QSO& q) = 0;
  virtual void TeamsWindowFocus(bool front) = 0;
  virtual void TeamsDMSeen(const std::string& call, std::int64_t id) = 0;
  // Sends what waits in the outbox and closes the session; first in the shutdown.
  virtual void teamsShutdown() = 0;
  // The event window of the live team session; the sprint QSO view lists the open log's QSOs
  // of it when the operator has no sprint of their own.
  virtual std::optional<teams::EventWindow> teamsLiveWindow() const = 0;
  // Leaving a sprint also leaves the team event when one is joined (the log switches back);
  // the failure's text otherwise.
  virtual std::expected<void, std::string> teamsLeaveEventIfJoined() = 0;
  // The diagnostics report's "Teams" check: the relay, the remembered teams, the session and
  // a health request to the relay; none where team operation is not installed.
  virtual std::optional<diagnostics::DiagCheck> diagTeams() = 0;
};

// The refusal text when a team log's QSO of another operator would change; empty otherwise.
std::string teamsLockoutViolation(const model::QSO& q, bool teamLog, const std::string& ownCall);
// The settings' operator call, else the station call, trimmed and upper-cased.
std::string teamsOperatorCall(const config::Config& cfg);

}  // namespace velt::app
