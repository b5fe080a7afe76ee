/*
 * Replaces the open log with an event's team log on a join and puts the earlier log back when the
 * window ends or is left. A join first passes its refusals, then loads the team log, records the
 * window in joined_ and activates it on the session; each tick compares that record with the clock
 * and the relay's session. joined_ carries two things with separate lifetimes: the window, dropped
 * through ClearWindow, and the two log paths, which SwitchBack takes out when it runs. Leaving
 * therefore clears the window first and switches back second.
 */
#include "teams/event_control.h"

#include <filesystem>

#include "logger/logger.h"
#include "teams/event_windows.h"
#include "util/quote.h"

namespace velt::teams {

EventControl::EventControl(EventControlEnv env) : env_(std::move(env)) {}

void EventControl::Notice(const std::string& message, const std::string& level) {
  if (env_.broadcast) env_.broadcast("teams-notice", {{"message", message}, {"level", level}});
}

void EventControl::Dirty() {
  if (env_.markDirty) env_.markDirty();
}

TeamsActionResult EventControl::JoinEvent(bool discard) {
  auto s = env_.session();
  if (!s) return {false, kConnectFirst, "", ""};
  TimePoint now = env_.now();
  auto window = teamsEventWindowAt(now);
  // The window already counts as open 15 minutes early: at 18:50 a sprint starting at 19:00 can be
  // joined.
  if (!window) return {false, kNoSprintOpen, "", ""};
  // Asked before the sprint is joined, so that the join sent again with discard finds it unjoined.
  if (TeamLogPathFor(s, *window) != env_.activeLogPathAbs()) {
    if (auto refusal = teamsUnsavedRefusal(env_.openLogModified(), discard); !refusal.empty())
      return {false, refusal, "", ""};
  }
  // Uses the same now as the window above, so both describe the same sprint. A failure returns
  // here, before the open log has been touched.
  if (auto sprint = teamsSprintAt(now); sprint && env_.joinSprint) {
    if (auto r = env_.joinSprint(sprint->Type); !r) return {false, r.error(), "", ""};
  }
  return JoinWindow(s, *window, std::nullopt, discard);
}

TeamsActionResult EventControl::JoinVaunt(bool discard) {
  auto s = env_.session();
  if (!s) return {false, kConnectFirst, "", ""};
  auto window = teamsVauntWindowAt(env_.now());
  if (!window) return {false, kSprintAtHandJoinIt, "", ""};
  // Passed twice: once as the window to open, once to mark the join as VAUNT, so that Calendar
  // later answers from this window and not from the sprint calendar.
  return JoinWindow(s, *window, window, discard);
}

TeamsActionResult EventControl::JoinWindow(const std::shared_ptr<Session>& s, const EventWindow& window,
                                           const std::optional<EventWindow>& vaunt, bool discard) {
  // Every refusal comes before the first change, so a refused JoinWindow leaves the log and
  // joined_ as they were.
  if (auto refusal = teamsJoinRefusal(s->Snapshot().Session, window, env_.now()); !refusal.empty())
    return {false, refusal, "", ""};
  // Only a join that replaces the open log may lose its unsaved changes.
  if (TeamLogPathFor(s, window) != env_.activeLogPathAbs()) {
    if (auto refusal = teamsUnsavedRefusal(env_.openLogModified(), discard); !refusal.empty())
      return {false, refusal, "", ""};
  }
  // The log is opened before the window is recorded or activated; when that fails, the operator is
  // not left joined to an event without its team log.
  if (auto opened = OpenTeamLog(s, window); !opened) return {false, teamsOpenFailedMessage(opened.error()), "", ""};
  TimePoint end = teamsJoinEnd(window, s->Snapshot().Session);
  {
    std::lock_guard lock(mu_);
    joined_.Join(window, end, vaunt);
  }
  // A failed activation is only logged: the team log is open and the window recorded by now, so
  // the join still succeeds.
  if (auto r = s->Activate(window); !r) logger::Printf("teams: activate: {}", r.error());
  if (env_.persistResume) env_.persistResume(window.Label);
  if (env_.publishStatus) env_.publishStatus();
  Dirty();
  return {true, teamsJoinedMessage(s->Snapshot().Station), "", ""};
}

// When the relay already runs a session, its event names the file and the window asked for is
// ignored.
std::string EventControl::TeamLogPathFor(const std::shared_ptr<Session>& s, const EventWindow& window) const {
  auto snap = s->Snapshot();
  const EventWindow& w = snap.Session ? snap.Session->Event : window;
  return teamsTeamLogPath(env_.teamsDir(), w.Label, snap.Station, w.Start);
}

std::expected<void, std::string> EventControl::OpenTeamLog(const std::shared_ptr<Session>& s,
                                                          const EventWindow& window) {
  auto snap = s->Snapshot();
  std::string path = TeamLogPathFor(s, window);
  std::string previous = env_.activeLogPathAbs();
  // With the team log already open, the recorded paths must stay: recording again would make the
  // team log its own previous log.
  if (path == previous) return {};
  if (auto made = teamsCreateTeamLog(path, snap.Station); !made) return std::unexpected(made.error());
  LoadOutcome loaded = env_.load(path);
  if (!loaded.Success) return std::unexpected(loaded.Message);
  {
    // Recorded only after a successful load, so a failure keeps the earlier pair. An empty
    // previous is valid and makes SwitchBack end with an empty log.
    std::lock_guard lock(mu_);
    joined_.TeamLogPath = path;
    joined_.PrevLogPath = previous;
  }
  if (env_.broadcast) env_.broadcast("log-switched", loaded.Result);
  logger::Printf("teams: team log open {} (previous {})", path, util::Quote(previous));
  return {};
}

// True means the team log was the open one and a notice went out, even when the save failed and
// the team log stays open.
bool EventControl::SwitchBack(std::string_view reason) {
  std::string teamLog, previous;
  {
    // Taking both paths out under one lock lets only one caller act on them; a second call finds
    // them empty and returns false.
    std::lock_guard lock(mu_);
    teamLog = std::exchange(joined_.TeamLogPath, {});
    previous = std::exchange(joined_.PrevLogPath, {});
  }
  // If another log has been opened since the join, it is left alone.
  if (teamLog.empty() || env_.activeLogPathAbs() != teamLog) return false;
  // Loading another log would drop unsaved contacts, so the save comes first and its failure ends
  // the switch.
  if (env_.openLogModified()) {
    SaveOutcome saved = env_.save();
    if (!saved.Success) {
      auto n = teamsSwitchBackNotice(reason, SwitchBackOutcome::SaveFailed, saved.Message);
      Notice(n.Message, n.Level);
      return true;
    }
  }
  TeamsNotice n;
  auto empty = [&] {
    std::uint64_t gen = env_.resetToEmptyLog();
    if (env_.broadcast) env_.broadcast("log-switched", {{"success", true}, {"logGen", gen}});
  };
  if (!previous.empty()) {
    LoadOutcome loaded = env_.load(previous);
    if (loaded.Success) {
      if (env_.broadcast) env_.broadcast("log-switched", loaded.Result);
      n = teamsSwitchBackNotice(reason, SwitchBackOutcome::Reopened, previous);
    } else {
      // The previous file may not load any more; an empty log then takes the team log's place, so
      // nothing more is logged into the ended event.
      empty();
      n = teamsSwitchBackNotice(reason, SwitchBackOutcome::ReopenFailed, loaded.Message);
    }
  } else {
    empty();
    n = teamsSwitchBackNotice(reason, SwitchBackOutcome::NoPrevious, "");
  }
  Notice(n.Message, n.Level);
  logger::Printf("teams: switch-back: {}", n.Message);
  return true;
}

void EventControl::TickEventEnd() {
  // Works on a copy, so the session and clock calls below run without the lock.
  JoinedEvent joined = Joined();
  if (!joined.EventOn || joined.JoinedEnd == TimePoint{}) return;
  auto s = env_.session();
  std::optional<SessionInfo> relay = s ? s->Snapshot().Session : std::nullopt;
  if (!teamsJoinedWindowEnded(joined, relay, env_.now())) return;
  {
    std::lock_guard lock(mu_);
    // SwitchBack needs the two log paths after this, so ClearWindow has to leave them in place.
    joined_.ClearWindow();
  }
  if (env_.clearResume) env_.clearResume();
  // SwitchBack sends its own notice when it returns true; this one covers the case where the team
  // log was not open.
  if (!SwitchBack(kReasonEventEnded)) Notice(kEventEndedNotice, "info");
  Dirty();
}

TeamsActionResult EventControl::LeaveEvent(const std::function<void()>& disconnect) {
  if (disconnect) disconnect();
  ClearJoined();
  if (env_.clearResume) env_.clearResume();
  SwitchBack(kReasonLeftEvent);
  return {true, kLeftEvent, "", ""};
}

void EventControl::ClearJoined() {
  {
    std::lock_guard lock(mu_);
    joined_.ClearWindow();
  }
  Dirty();
}

void EventControl::RecordPathsIfNone(const std::string& teamLogPath, const std::string& prevLogPath) {
  // Check and write share one lock, so paths recorded by a join are not overwritten.
  std::lock_guard lock(mu_);
  if (!joined_.TeamLogPath.empty()) return;
  joined_.TeamLogPath = teamLogPath;
  joined_.PrevLogPath = prevLogPath;
}

std::optional<EventWindow> EventControl::Calendar(TimePoint t) const {
  JoinedEvent j = Joined();
  return teamsEventCalendar(j.EventOn, j.VauntWindow, t);
}

bool EventControl::Participating() const {
  std::lock_guard lock(mu_);
  return joined_.EventOn;
}

std::pair<bool, bool> EventControl::AtHand() const {
  auto s = env_.session();
  bool connected = s && s->Snapshot().Connected;
  // Participating takes mu_ itself, and std::mutex is not recursive, so AtHand must not be called
  // with the lock held.
  return teamsAtHandAt(env_.now(), s != nullptr, connected, Participating());
}

JoinedEvent EventControl::Joined() const {
  std::lock_guard lock(mu_);
  return joined_;
}

}  // namespace velt::teams
