// Session control: the one relay session of the running program. Create and join start it
// (waiting for the relay's welcome), disconnect and leave end it, a remembered team can be left
// without it, a restart inside the event's window resumes it, and its end by the relay is
// answered (tokens dropped, the log switched back).
//
// Locks: mu_ guards the current session and the last session's error, and is held only while
// they are read or written and the inbox follows them (mu_ -> the inbox's lock): never across
// a session call, a log load or save, a settings change or a broadcast. A welcome signal's lock
// is taken alone, by the session's callbacks and by the one start that waits on it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "teams/api.h"
#include "teams/control.h"
#include "teams/event_control.h"
#include "teams/replicator.h"
#include "teams/session.h"
#include "util/thread_annotations.h"

namespace velt::app {

class Clock;
class ResumeRecord;
class Settings;
class TeamIdentity;
class TeamInbox;
class TeamLogAccess;
class TeamTokens;
class WebFrontier;

class TeamSessions {
 public:
  struct Parts {
    Clock& clock;
    Settings& settings;
    const TeamIdentity& identity;
    const TeamTokens& tokens;
    TeamInbox& inbox;
    ResumeRecord& resume;
    const TeamLogAccess& logs;
    teams::EventControl& event;
    teams::Replicator& replicator;
    WebFrontier& web;
    std::function<std::string()> relayURL;  // the --relay override, "" without one
    std::function<void()> markDirty;
  };
  explicit TeamSessions(Parts parts) : p_(std::move(parts)) {}
  TeamSessions(const TeamSessions&) = delete;
  TeamSessions& operator=(const TeamSessions&) = delete;

  std::shared_ptr<teams::Session> Current() const;
  // The current session and the error the last one ended with, read together.
  struct Held {
    std::shared_ptr<teams::Session> session;
    std::string lastError;
  };
  Held CurrentWithError() const;
  // The event window of the live session while it lasts.
  std::optional<teams::EventWindow> LiveWindow() const;

  teams::TeamsActionResult Create(const std::string& name, const std::string& station);
  teams::TeamsActionResult Join(const std::string& code);
  void Disconnect();
  // The current team (code empty or its own), else a team remembered here.
  teams::TeamsActionResult LeaveTeam(const std::string& code);
  // Rejoins the team and the event the settings remember when the window still runs.
  teams::TeamsActionResult Resume(bool discard);
  // Sends what waits in the outbox and stops the session; first in the shutdown.
  void Shutdown();
  // Stops the session as the component goes.
  void StopOnExit();

  // How long a start waits for the relay's welcome (tests shorten it).
  std::chrono::milliseconds welcomeWait{std::chrono::seconds(10)};

 private:
  teams::Config configFor(const teams::Identity& identity) const;
  using StartFn = std::function<std::expected<void, std::string>(teams::Session&)>;
  struct StartOutcome {
    teams::TeamsActionResult result;
    std::shared_ptr<teams::Session> session;  // the session built, when one was
  };
  StartOutcome start(const StartFn& begin);
  // Told by a session's callbacks of every change and of its end; the wait for the welcome
  // sleeps on it.
  class WelcomeSignal;
  // Wraps the config's OnUpdate and OnClosed so that they also tell the returned signal.
  static std::shared_ptr<WelcomeSignal> signalFrom(teams::Config& cfg);
  // How the wait for a start's first answer ended.
  struct Answer {
    enum class End { kWelcome, kError, kStopped, kTimedOut };
    End end = End::kTimedOut;
    std::optional<teams::Error> err;  // kError
    teams::SessionSnapshot snap;      // kWelcome: names the team
  };
  // Waits at most welcomeWait for the welcome or the session's end; the program's shutdown
  // (or a stop of the session) ends it with kStopped.
  Answer awaitWelcome(teams::Session& s, WelcomeSignal& signal) const;
  // Takes the session out (only `only` while it is the current one, when given): the inbox
  // closes and the joined event is forgotten with it.
  std::shared_ptr<teams::Session> take(const teams::Session* only);
  void dropIfCurrent(const std::shared_ptr<teams::Session>& s);
  enum class Ending { Stop, Leave };
  // Sends what waits in the outbox, ends the session and drops the changes it left pending.
  void end(teams::Session& s, Ending how);
  void onClosed(const std::shared_ptr<teams::Session>& s, const std::optional<teams::Error>& err);
  teams::TeamsActionResult leaveStored(const std::string& code);
  teams::SideLeave sideLeave(const std::string& code, const teams::Identity& identity);

  const Parts p_;
  std::stop_source closing_;  // the program's shutdown: ends every wait for a welcome
  mutable util::Mutex mu_;
  std::shared_ptr<teams::Session> sess_ GUARDED_BY(mu_);
  std::string lastErr_ GUARDED_BY(mu_);
};

}  // namespace velt::app
