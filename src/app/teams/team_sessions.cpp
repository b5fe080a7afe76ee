/*
 * Runs the current relay session from its start to its end. start builds a session, makes it
 * current, begins it and blocks in awaitWelcome until the welcome, an error, a stop or the
 * deadline; Create and Join call it, and Resume goes through Join. The session's callbacks feed
 * the inbox, and onClosed cleans up when the relay ends it with an error. Sessions are swapped
 * under mu_ but flushed and stopped after it is released. Leaving a remembered team uses a
 * separate session that never becomes the current one.
 */
#include "app/teams/team_sessions.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>

#include "app/clock/clock.h"
#include "app/log.h"
#include "app/settings/settings_component.h"
#include "app/tasks/exit_budget.h"
#include "app/teams/team_identity.h"
#include "app/teams/team_inbox.h"
#include "app/teams/team_log_access.h"
#include "app/teams/team_resume.h"
#include "app/logbook/team_port.h"
#include "app/teams/team_tokens.h"
#include "app/version.h"
#include "app/web/web_frontier.h"
#include "model/text.h"
#include "teams/control.h"
#include "teams/event_windows.h"
#include "teams/relay_url.h"
#include "teams/team_log.h"

namespace velt::app {

namespace {

// Gives "" both for no error and for one that is not fatal, so callers can compare codes without
// further tests.
std::string FatalCode(const std::optional<teams::Error>& err) {
  return err && err->Fatal ? err->Fatal->Code : std::string();
}

constexpr auto kFlushLimit = std::chrono::seconds(2);

}  // namespace

std::shared_ptr<teams::Session> TeamSessions::Current() const {
  util::MutexLock lk(mu_);
  return sess_;
}

TeamSessions::Held TeamSessions::CurrentWithError() const {
  util::MutexLock lk(mu_);
  return {sess_, lastErr_};
}

std::optional<teams::EventWindow> TeamSessions::LiveWindow() const {
  auto s = Current();
  if (!s) return std::nullopt;
  auto snap = s->Snapshot();
  // The end is exclusive: at exactly Event.End there is no live window any more.
  if (!snap.Session || !(p_.clock.now() < snap.Session->Event.End)) return std::nullopt;
  return snap.Session->Event;
}

// The callbacks capture this, so the TeamSessions has to outlive any session built from the
// config.
teams::Config TeamSessions::configFor(const teams::Identity& identity) const {
  teams::Config c;
  // Without an override, RelayURL keeps the value teams::Config gives it.
  if (std::string relay = p_.relayURL(); !relay.empty()) c.RelayURL = teams::normalizeRelayURL(relay);
  c.App = kNameAndVersion;
  c.Identity = identity;
  c.Now = [this] { return p_.clock.now(); };
  c.Tokens = p_.tokens.Store();
  c.EventCalendar = [this](teams::TimePoint t) { return p_.event.Calendar(t); };
  c.ResyncQSOs = [this](const teams::EventWindow& w) { return p_.replicator.Resync(w); };
  c.OnUpdate = [this] { p_.markDirty(); };
  return c;
}

// The session reports the welcome through OnUpdate (after the team is set) and its end through
// OnClosed, last and once; a fatal error is set only after the OnUpdate of the failed connection,
// so the end is taken from OnClosed alone. Other changes only count, and the waiter reads the
// session again after each: a change made after a read always moves the count past it.
class TeamSessions::WelcomeSignal {
 public:
  void Changed() EXCLUDES(mu_) {
    util::MutexLock lk(mu_);
    ++changes_;
    cv_.notify_all();
  }
  // None after Stop or Leave.
  void Ended(const std::optional<teams::Error>& err) EXCLUDES(mu_) {
    util::MutexLock lk(mu_);
    ended_ = true;
    err_ = err;
    cv_.notify_all();
  }

  struct Seen {
    std::uint64_t changes = 0;
    bool ended = false;
    std::optional<teams::Error> err;
  };
  Seen Read() EXCLUDES(mu_) {
    util::MutexLock lk(mu_);
    return {changes_, ended_, err_};
  }
  // Until a change after `seen` or the end; false at the deadline or on a stop request.
  bool WaitPast(std::uint64_t seen, std::chrono::steady_clock::time_point deadline, std::stop_token stop)
      EXCLUDES(mu_) {
    util::MutexLock lk(mu_);
    // If Read returned 3 and a change makes it 4 before this wait begins, 4 != 3 ends the wait at
    // once, so the change is not slept through.
    return cv_.wait_until(lk, stop, deadline, [&]() REQUIRES(mu_) { return ended_ || changes_ != seen; });
  }

 private:
  util::Mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t changes_ GUARDED_BY(mu_) = 0;
  bool ended_ GUARDED_BY(mu_) = false;
  std::optional<teams::Error> err_ GUARDED_BY(mu_);
};

// Call it after the config's own handlers are set: it wraps those present, and a handler assigned
// later would replace the wrapper and leave the waiter without news.
std::shared_ptr<TeamSessions::WelcomeSignal> TeamSessions::signalFrom(teams::Config& cfg) {
  auto signal = std::make_shared<WelcomeSignal>();
  cfg.OnUpdate = [signal, next = std::move(cfg.OnUpdate)] {
    if (next) next();
    signal->Changed();
  };
  cfg.OnClosed = [signal, next = std::move(cfg.OnClosed)](const std::optional<teams::Error>& err) {
    // The inner handler goes first, so onClosed has dealt with the tokens and the current session
    // before the waiter learns of the end.
    if (next) next(err);
    signal->Ended(err);
  };
  return signal;
}

TeamSessions::Answer TeamSessions::awaitWelcome(teams::Session& s, WelcomeSignal& signal) const {
  const auto deadline = std::chrono::steady_clock::now() + welcomeWait;
  const std::stop_token closing = closing_.get_token();
  for (;;) {
    // Must come before the snapshot. In the other order, a welcome arriving between the two would
    // be counted as seen but missing from the snapshot, and the wait would sleep on it.
    WelcomeSignal::Seen seen = signal.Read();
    if (seen.err) return {Answer::End::kError, std::move(seen.err), {}};
    teams::SessionSnapshot snap = s.Snapshot();
    // A team name in the snapshot is the sign of the welcome. It is tested before the stop, so a
    // welcome that is already in still counts during a shutdown.
    if (!snap.Team.empty()) return {Answer::End::kWelcome, std::nullopt, std::move(snap)};
    if (seen.ended || closing.stop_requested()) return {Answer::End::kStopped, std::nullopt, {}};
    if (!signal.WaitPast(seen.changes, deadline, closing)) {
      // WaitPast answers false for the deadline and for a stop alike, so the stop token is asked
      // which it was.
      return {closing.stop_requested() ? Answer::End::kStopped : Answer::End::kTimedOut, std::nullopt, {}};
    }
  }
}

// A null `only` takes whatever session is current and clears the joined event even when there is
// none. With a pointer, nothing happens once another session has taken its place, so a late
// callback cannot close its successor.
std::shared_ptr<teams::Session> TeamSessions::take(const teams::Session* only) {
  std::shared_ptr<teams::Session> s;
  {
    util::MutexLock lk(mu_);
    if (!only || sess_.get() == only) {
      s = std::move(sess_);
      sess_.reset();
      // Closed under the same lock that empties sess_, so that the inbox and the current session
      // change as one.
      p_.inbox.Close();
    }
  }
  if (!only || s) p_.event.ClearJoined();
  return s;
}

void TeamSessions::dropIfCurrent(const std::shared_ptr<teams::Session>& s) {
  // s must not be null, since take would read that as a request for any current session. Calling
  // it twice for one session is harmless: the second call finds no match.
  take(s.get());
  p_.markDirty();
}

void TeamSessions::end(teams::Session& s, Ending how) {
  // Flushed before the session ends, while its records can still go out, with a limit of two
  // seconds because the caller waits for it.
  p_.replicator.Flush(kFlushLimit);
  if (how == Ending::Leave) {
    s.Leave();
  } else {
    s.Stop();
  }
  p_.replicator.ClearPending();
}

// The outcome carries the session even when the start fails after building it, so that Join can
// look at its error. It is null when the identity or the build failed.
TeamSessions::StartOutcome TeamSessions::start(const StartFn& begin) {
  TeamIdentity::Found ident = p_.identity.Current();
  if (!ident.error.empty()) return {{false, ident.error, "", ""}, nullptr};

  // The callbacks learn their session once it is built.
  auto self = std::make_shared<std::weak_ptr<teams::Session>>();
  teams::Config cfg = configFor(ident.id);
  // The callbacks hold the session weakly: they live in its own config, and a strong pointer there
  // would keep it alive for good.
  cfg.OnDM = [this, self](const teams::DM& m) {
    if (auto s = self->lock()) p_.inbox.OnDM(s, m);
  };
  cfg.OnChat = [this, self](const teams::ChatLine& l) {
    if (auto s = self->lock()) p_.inbox.OnChat(s, l);
  };
  cfg.OnDMFailed = [this, self](const std::string& call, const std::string& msg) {
    if (auto s = self->lock()) p_.inbox.OnDMFailed(s, call, msg);
  };
  cfg.OnClosed = [this, self](const std::optional<teams::Error>& err) {
    if (auto s = self->lock()) onClosed(s, err);
  };
  auto signal = signalFrom(cfg);
  auto built = teams::NewSession(std::move(cfg));
  if (!built) return {{false, built.error(), "", ""}, nullptr};
  std::shared_ptr<teams::Session> s = *built;
  *self = s;

  std::shared_ptr<teams::Session> prev;
  std::string prevErr;
  TeamInbox::Kept prevInbox;
  // Asked before the sessions are exchanged, as it decides below whether the old team's event has
  // to be wound up.
  const bool prevEventOn = p_.event.Participating();
  {
    util::MutexLock lk(mu_);
    // Made current before it begins, so that a callback arriving during begin already finds the
    // inbox open for its session.
    prev = std::exchange(sess_, s);
    prevErr = std::exchange(lastErr_, {});
    prevInbox = p_.inbox.Open(s);
  }
  if (auto r = begin(*s); !r) {
    {
      util::MutexLock lk(mu_);
      // The lock was free during begin, so another start or a disconnect may have replaced s. The
      // old state goes back only when nothing else has moved in.
      if (sess_ == s) {
        sess_ = prev;
        lastErr_ = prevErr;
        p_.inbox.Restore(std::move(prevInbox));
      }
    }
    return {{false, r.error(), "", ""}, s};
  }
  // The old session ends only after the new one has begun, so a failed begin leaves it running.
  // From here on there is no way back: a missing welcome ends with no session at all.
  if (prev) {
    end(*prev, Ending::Stop);
    if (prevEventOn) {
      p_.event.ClearJoined();
      p_.resume.Clear();
      if (!p_.event.SwitchBack(teams::kReasonOtherTeam)) {
        p_.web.wsHub.Broadcast("teams-notice",
                               {{"message", "Connected to a different team; your previous team event ended."},
                                {"level", "info"}});
      }
    }
  }
  p_.markDirty();

  Answer answer = awaitWelcome(*s, *signal);
  if (answer.end == Answer::End::kError) {
    // Usually onClosed has taken the session out already, and this finds nothing left to do.
    dropIfCurrent(s);
    return {{false, teams::teamsFriendlyError(answer.err), "", ""}, s};
  }
  if (answer.end == Answer::End::kWelcome) {
    const auto& snap = answer.snap;
    if (!snap.Code.empty()) p_.tokens.Store()->setMeta(snap.Code, snap.Team, snap.Station);
    p_.markDirty();
    return {{true, "", snap.Code, snap.Team}, s};
  }
  // Read before the stop, so that the log line and the message describe the connection as it was
  // when the wait ended.
  auto snap = s->Snapshot();
  dropIfCurrent(s);
  s->Stop();
  if (answer.end == Answer::End::kStopped) {
    Logf("teams: stopped before the relay's welcome (connected={}, unavailable={}, reject={})", snap.Connected,
         snap.Unavailable, snap.LastReject.has_value());
  } else {
    Logf("teams: no welcome within {} (connected={}, unavailable={}, reject={})",
         FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(welcomeWait).count()), snap.Connected,
         snap.Unavailable, snap.LastReject.has_value());
  }
  return {{false, teams::teamsNoWelcomeMessage(snap.Connected, snap.LastReject), "", ""}, s};
}

teams::TeamsActionResult TeamSessions::Create(const std::string& nameIn, const std::string& stationIn) {
  std::string name = model::AsciiTrim(nameIn);
  std::string station = model::AsciiNormalize(stationIn);
  if (name.empty() || station.empty()) return {false, "Team name and station callsign are both required.", "", ""};
  if (name.size() > 32) return {false, "Team name is limited to 32 characters.", "", ""};
  // "A/1" passes, while "A-1" fails on the dash.
  if (!std::all_of(station.begin(), station.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
      })) {
    return {false, "Station callsign may contain only letters, digits, and a slash.", "", ""};
  }
  return start([&](teams::Session& s) { return s.StartCreate(name, station); }).result;
}

teams::TeamsActionResult TeamSessions::Join(const std::string& codeIn) {
  std::string code = teams::normalizeTeamCode(codeIn);
  if (code.empty()) return {false, "Enter the team code.", "", ""};
  if (!teams::IsTeamCode(code)) return {false, "Invalid code.", "", ""};
  auto join = [&](teams::Session& s) { return s.StartJoin(code, ""); };
  StartOutcome first = start(join);
  // Without a session there is no error to examine, so the first result stands.
  if (first.result.Success || !first.session) return first.result;
  auto err = first.session->Err();
  // Only a refused token is worth a second try; other failures go straight to the operator.
  if (FatalCode(err) != "bad-token") return first.result;
  auto [sessCode, token] = first.session->Membership();
  const std::string call = first.session->Identity().Call;
  // The refused token has to be rejected before the second start, or it would be offered again.
  // The code comes from the session's membership, or from the input when that has none. There is
  // no third try.
  p_.tokens.Store()->rejectToken(sessCode.empty() ? code : sessCode, call, token);
  Logf("teams: bad-token on join (team {}, call {}); retrying once without a token", code, call);
  return start(join).result;
}

void TeamSessions::Disconnect() {
  // Unlike LeaveTeam, this does not clear the resume record.
  if (auto s = take(nullptr)) end(*s, Ending::Stop);
  p_.markDirty();
}

teams::TeamsActionResult TeamSessions::LeaveTeam(const std::string& codeIn) {
  std::string code = model::AsciiNormalize(codeIn);
  auto current = Current();
  // A code other than the current team's is left on the side, and the current session carries on.
  if (!code.empty() && (!current || current->Membership().first != code)) return leaveStored(code);
  auto s = take(nullptr);
  if (!s) return {false, teams::kNotConnectedToTeam, "", ""};
  end(*s, Ending::Leave);
  p_.resume.Clear();
  p_.event.SwitchBack(teams::kReasonLeftTeam);
  p_.markDirty();
  return {true, "You have left the team.", "", ""};
}

teams::TeamsActionResult TeamSessions::leaveStored(const std::string& code) {
  auto known = p_.tokens.Store()->list();
  auto it = std::find_if(known.begin(), known.end(), [&](const teams::TeamsKnownTeam& k) { return k.code == code; });
  if (it == known.end()) return {false, "You are not a member of that team on this logger.", "", ""};
  const std::string display = it->name.empty() ? code : it->name;
  std::vector<std::string> calls = p_.tokens.Store()->tokenCalls(code);
  // A team can hold tokens for several calls, each of which is left in turn. With none stored, the
  // operator's own call is tried.
  if (calls.empty()) calls.push_back(teamsOperatorCall(*p_.settings.LoadConfig()));
  auto outcome = teams::SideLeave::Left;
  for (const auto& call : calls) {
    TeamIdentity::Found ident = p_.identity.Of(call);
    if (!ident.error.empty()) return {false, ident.error, "", ""};
    // The lowest enumerator over all calls picks the message; Left remains only if no call gave a
    // lower one. The calls run one after another, so with the default wait of ten seconds three
    // calls to a silent relay can take about thirty.
    outcome = std::min(outcome, sideLeave(code, ident.id));
  }
  // Forgotten whatever the outcome, so an unreachable relay does not keep the team in the list.
  p_.tokens.Store()->forget(code);
  if (p_.settings.LoadConfig()->teamsResumeCode == code) p_.resume.Clear();
  p_.markDirty();
  return {true, teams::teamsLeaveStoredMessage(outcome, display), "", ""};
}

// Joins with a session of its own, because a team can be left only over a connection the relay has
// welcomed. That session is never stored in sess_, so the inbox and the current team stay as they
// are.
teams::SideLeave TeamSessions::sideLeave(const std::string& code, const teams::Identity& identity) {
  teams::Config cfg = configFor(identity);
  // These hooks serve the current session's calendar, records and display. They are removed before
  // signalFrom wraps the config; OnClosed was never set, so the end of this session does not reach
  // onClosed.
  cfg.EventCalendar = nullptr;
  cfg.ResyncQSOs = nullptr;
  cfg.OnUpdate = nullptr;
  auto signal = signalFrom(cfg);
  auto built = teams::NewSession(std::move(cfg));
  if (!built) {
    Logf("teams: side leave of {} as {}: {}", code, identity.Call, built.error());
    return teams::SideLeave::Unconfirmed;
  }
  auto s = *built;
  if (auto r = s->StartJoin(code, ""); !r) {
    Logf("teams: side leave of {} as {}: {}", code, identity.Call, r.error());
    return teams::SideLeave::Unconfirmed;
  }
  Answer answer = awaitWelcome(*s, *signal);
  if (answer.end == Answer::End::kWelcome) {
    s->Leave();
    return teams::SideLeave::Left;
  }
  s->Stop();
  if (answer.end == Answer::End::kError) return teams::teamsSideLeaveOutcome(answer.err);
  if (answer.end == Answer::End::kTimedOut) {
    Logf("teams: side leave of {} as {} got no welcome within {}", code, identity.Call,
         FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(welcomeWait).count()));
  }
  return teams::SideLeave::Unconfirmed;
}

void TeamSessions::onClosed(const std::shared_ptr<teams::Session>& s, const std::optional<teams::Error>& err) {
  // Without an error the end came from Stop or Leave, whose callers do their own cleaning up.
  if (!err) return;
  auto [code, token] = s->Membership();
  const std::string call = s->Identity().Call;
  const std::string fatal = FatalCode(err);
  // An eviction costs this call its token, an expired or unknown code removes the whole team, and
  // a bad token is rejected by its value. This applies even if the session is no longer current.
  if (fatal == "evicted") {
    p_.tokens.Store()->DeleteToken(code, call);
  } else if (fatal == "expired" || fatal == "bad-code") {
    p_.tokens.Store()->forget(code);
  } else if (fatal == "bad-token") {
    p_.tokens.Store()->rejectToken(code, call, token);
  }
  bool current = false;
  {
    util::MutexLock lk(mu_);
    // Tested and recorded under one lock, so that the error of a replaced session does not show up
    // against its successor.
    current = sess_ == s;
    if (current) lastErr_ = teams::teamsFriendlyError(err);
  }
  // Has to be read before dropIfCurrent, which clears the joined event.
  const bool eventJoined = current && p_.event.Participating();
  dropIfCurrent(s);
  if (eventJoined) {
    std::string reason = fatal == "evicted" ? teams::kReasonRemoved : teams::kReasonSessionEnded;
    p_.resume.Clear();
    if (!p_.event.SwitchBack(reason)) {
      p_.web.wsHub.Broadcast("teams-notice", {{"message", reason + "."}, {"level", "info"}});
    }
  }
  Logf("teams: session ended (team {}, call {}): {}", code, call, err->Message);
}

// The refusals with an empty message mean there is nothing to resume and nothing to tell the
// operator. A failure with a message leaves the record in place here, so that it can be tried
// again.
teams::TeamsActionResult TeamSessions::Resume(bool discard) {
  auto cfg = p_.settings.LoadConfig();
  const std::string code = cfg->teamsResumeCode;
  const std::string label = cfg->teamsResumeEvent;
  const std::optional<std::string> resumeLog = cfg->teamsResumeLog;
  if (code.empty() || label.empty()) return {false, "", "", ""};
  const bool vaunt = teams::IsVauntLabel(label);
  auto now = p_.clock.now();
  auto window = vaunt ? teams::teamsVauntWindowAt(now) : teams::teamsEventWindowAt(now);
  // The window running now must carry the remembered label; a record from an earlier event is
  // erased.
  if (!window || window->Label != label) {
    p_.resume.Clear();
    return {false, "", "", ""};
  }
  // Checked before any connection is made: without a token for the operator's present call the
  // record is of no use and goes.
  if (p_.tokens.Store()->Token(code, teamsOperatorCall(*cfg)).empty()) {
    p_.resume.Clear();
    return {false, "", "", ""};
  }
  if (p_.event.Participating()) return {false, "", "", ""};
  auto joined = Join(code);
  if (!joined.Success) return {false, "Could not resume with your team: " + joined.Message, "", ""};
  auto r = vaunt ? p_.event.JoinVaunt(discard) : p_.event.JoinEvent(discard);
  if (r.Success) {
    // Passes on the log remembered from before the restart, since the one open now may already be
    // the team log.
    if (resumeLog) p_.event.RecordPathsIfNone(p_.logs.OpenLogPath(), *resumeLog);
    r.Message = "Rejoined \"" + joined.Team + "\"";
  } else if (!r.Message.empty()) {
    r.Message = "Could not resume with your team: " + r.Message;
  }
  return r;
}

void TeamSessions::Shutdown() {
  // Comes first so that a start waiting for its welcome returns at once instead of using up its
  // deadline. A stop request cannot be withdrawn, so later waits end as well.
  closing_.request_stop();
  auto s = Current();
  if (!s) return;
  // The session stays in sess_ after this; StopOnExit takes it out.
  p_.replicator.Flush(exit_budget::kTeams);
  s->Stop();
}

void TeamSessions::StopOnExit() {
  closing_.request_stop();
  std::shared_ptr<teams::Session> s;
  {
    util::MutexLock lk(mu_);
    // Moved out under the lock and stopped after it, since Stop must not run while mu_ is held.
    // Nothing is flushed here.
    s = std::move(sess_);
  }
  if (s) s->Stop();
}

}  // namespace velt::app
