#include "app/teams/team_control.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "app/clock/clock.h"
#include "app/log.h"
#include "app/logbook/log_book.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/stats/stats_component.h"
#include "app/teams/team_diag.h"
#include "app/version.h"
#include "app/web/web_frontier.h"
#include "httpclient/http_client.h"
#include "sprints/scoring.h"
#include "teams/control.h"
#include "teams/event_windows.h"
#include "teams/relay_url.h"
#include "teams/team_log.h"
#include "teams/timers.h"
#include "util/quote.h"

namespace velt::app {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

std::string TrimText(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string AbsPath(const std::string& p) {
  if (p.empty()) return {};
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return p;
  return a.lexically_normal().string();
}

std::string FatalCode(const std::optional<teams::Error>& err) {
  return err && err->Fatal ? err->Fatal->Code : std::string();
}

constexpr auto kFlushLimit = std::chrono::seconds(2);
constexpr auto kPollStep = std::chrono::milliseconds(100);

}  // namespace

TeamControl::TeamControl(Clock& clock, Settings& settings, LogBook& logBook, Roster& roster, WebFrontier& web,
                         Stats& stats, Env env)
    : clock_(clock),
      settings_(settings),
      logBook_(logBook),
      roster_(roster),
      web_(web),
      stats_(stats),
      env_(std::move(env)),
      event_(teams::EventControlEnv{
          .session = [this] { return teamsSession(); },
          .now = [this] { return clock_.now(); },
          .teamsDir = [this] { return teamsDir(); },
          .activeLogPathAbs = [this] { return openLogPathAbs(); },
          .openLogModified = [this] { return env_.openLogModified(); },
          .save = [this] { return env_.saveOpenLog(); },
          .load = [this](const std::string& path) { return env_.loadOpenLog(path); },
          .resetToEmptyLog =
              [this] {
                env_.resetToEmptyLog();
                return logBook_.LogGen();
              },
          .joinSprint = [this](std::string_view type) { return env_.joinSprint(std::string(type)); },
          .persistResume = [this](const std::string& label) { teamsPersistResume(label); },
          .clearResume = [this] { teamsClearResume(); },
          .publishStatus = [this] { teamsPublishStatus(); },
          .markDirty = [this] { markDirty(); },
          .broadcast = [this](const std::string& type, const ordered_json& data) { broadcast(type, data); },
      }) {
  replicator_ = std::make_unique<teams::Replicator>(teams::ReplicatorEnv{
      .session = [this] { return teamsSession(); },
      .teamLogOpen = [this] { return teamsOneLogActive(); },
      .teamLogPath =
          [this] {
            auto s = teamsSession();
            return s ? relayTeamLogPath(s->Snapshot()) : std::string();
          },
      .editOpenLog =
          [this](const std::string& path, const std::function<void(teams::OpenLogEdit&)>& fn) {
            bool open = false;
            // The replicator saves the team log itself and reports how that went.
            logBook_.Edit(
                [&](LogEdit& e) {
                  if (AbsPath(e.log().FilePath) != AbsPath(path)) return;
                  open = true;
                  teams::OpenLogEdit te{e.whole(), e.tracker(), e.orderField(), e.orderDirection()};
                  fn(te);
                  e.Rewrote();
                },
                EditOptions{.journal = false, .saveWanted = false});
            return open;
          },
      .save = [this] { return env_.saveOpenLog(); },
      .broadcast = [this](const std::string& type, const ordered_json& data) { broadcast(type, data); },
      .logGen = [this] { return logBook_.LogGen(); },
      .ensureJournal = [this] { env_.ensureJournal(); },
      .afterMaterialize =
          [this] {
            stats_.statsPoke.Offer();
            env_.refreshSpots();
          },
      .publishStatus = [this] { teamsPublishStatus(); },
      .now = [this] { return clock_.now(); },
      .writer = {},
  });
}

TeamControl::~TeamControl() {
  std::shared_ptr<teams::Session> s;
  {
    util::MutexLock lk(mu_);
    s = std::move(sess_);
  }
  if (s) s->Stop();
  replicator_.reset();  // its outbox thread ends before the rest goes
}

std::shared_ptr<teams::FileTokenStore> TeamControl::tokenStore() const {
  std::string path = (fs::path(teamsDir()) / teams::kTokenFileName).string();
  util::MutexLock lk(storeMu_);
  if (!store_ || store_->Path() != path) {
    store_ = std::make_shared<teams::FileTokenStore>(teams::FileTokenStore::Options{
        .path = path,
        .now = [this] { return clock_.now(); },
        .machineIdFiles = {},
    });
  }
  return store_;
}

void TeamControl::broadcast(const std::string& type, const ordered_json& data) { web_.wsHub.Broadcast(type, data); }

std::string TeamControl::relayOverride() const { return env_.relayURL ? env_.relayURL() : std::string(); }

std::string TeamControl::teamsDir() const {
  return (fs::path(settings_.dataDirectory()) / teams::kTeamsFolderName).string();
}

std::string TeamControl::openLogPathAbs() const { return AbsPath(logBook_.GetFilePath()); }

std::string TeamControl::relayTeamLogPath(const teams::SessionSnapshot& snap) const {
  if (!snap.Session) return {};
  const auto& w = snap.Session->Event;
  return AbsPath(teams::teamsTeamLogPath(teamsDir(), w.Label, snap.Station, w.Start));
}

// ---------------------------------------------------------------- log book hooks

std::shared_ptr<teams::Session> TeamControl::teamsSession() const {
  util::MutexLock lk(mu_);
  return sess_;
}

std::string TeamControl::teamsSessionCall() const {
  auto s = teamsSession();
  return s ? s->Identity().Call : std::string();
}

bool TeamControl::teamsOneLogActive() const {
  std::string path = teamsTeamLogPath();
  return !path.empty() && path == openLogPathAbs();
}

std::string TeamControl::teamsTeamLogPath() const {
  auto s = teamsSession();
  return s ? relayTeamLogPath(s->Snapshot()) : std::string();
}

std::optional<teams::EventWindow> TeamControl::teamsLiveWindow() const {
  auto s = teamsSession();
  if (!s) return std::nullopt;
  auto snap = s->Snapshot();
  if (!snap.Session || !(clock_.now() < snap.Session->Event.End)) return std::nullopt;
  return snap.Session->Event;
}

void TeamControl::teamsPrepareQSOAs(model::QSO& q, const std::string& call) { replicator_->PrepareAs(q, call); }

void TeamControl::teamsReplicate(const std::string& op, const model::QSO& q) { replicator_->Replicate(op, q); }

void TeamControl::TeamsWindowFocus(bool front) {
  {
    util::MutexLock lk(mu_);
    inbox_.Focus(front);
  }
  markDirty();
}

void TeamControl::TeamsDMSeen(const std::string& call, std::int64_t id) {
  util::MutexLock lk(mu_);
  inbox_.Seen(Upper(TrimText(call)), id);
}

void TeamControl::teamsShutdown() {
  std::shared_ptr<teams::Session> s = teamsSession();
  if (!s) return;
  replicator_->Flush(kFlushLimit);
  s->Stop();
}

// ---------------------------------------------------------------- identity

TeamControl::Identity TeamControl::teamsIdentity() const {
  std::string call = teamsOperatorCall(*settings_.LoadConfig());
  if (call.empty()) return {{}, "no callsign configured; set Station Call in Settings"};
  return teamsIdentityFor(call);
}

TeamControl::Identity TeamControl::teamsIdentityFor(const std::string& call) const {
  auto cfg = settings_.LoadConfig();
  Identity out;
  out.id.Call = call;
  if (auto db = roster_.GetMemberDB()) {
    if (const auto* m = db->LookupCall(call)) {
      out.id.Nr = teams::leadingMemberNumber(TrimText(m->VELT));
      out.id.Name = TrimText(m->Name);
    }
  }
  if (out.id.Nr <= 0) out.id.Nr = teams::leadingMemberNumber(TrimText(cfg->apMyVELT));
  if (out.id.Name.empty()) out.id.Name = TrimText(cfg->apMyFirstName);
  if (out.id.Nr <= 0) {
    out.error =
        "your callsign was not found in the membership database; run Tools > Update Membership Data and check "
        "Station Call in Settings";
  }
  return out;
}

teams::Config TeamControl::teamsSessionConfig(const teams::Identity& identity) const {
  teams::Config c;
  if (std::string relay = relayOverride(); !relay.empty()) c.RelayURL = teams::normalizeRelayURL(relay);
  c.App = kNameAndVersion;
  c.Identity = identity;
  c.Now = [this] { return clock_.now(); };
  c.Tokens = tokenStore();
  c.EventCalendar = [this](teams::TimePoint t) { return event_.Calendar(t); };
  c.ResyncQSOs = [this](const teams::EventWindow& w) { return replicator_->Resync(w); };
  c.OnUpdate = [this] { markDirty(); };
  return c;
}

// ---------------------------------------------------------------- session control

TeamControl::StartOutcome TeamControl::teamsStartSession(const StartFn& start) {
  Identity ident = teamsIdentity();
  if (!ident.error.empty()) return {{false, ident.error, "", ""}, nullptr};

  // The callbacks learn their session once it is built.
  auto self = std::make_shared<std::weak_ptr<teams::Session>>();
  teams::Config cfg = teamsSessionConfig(ident.id);
  cfg.OnDM = [this, self](const teams::DM& m) {
    if (auto s = self->lock()) teamsOnDM(s, m);
  };
  cfg.OnChat = [this, self](const teams::ChatLine& l) {
    if (auto s = self->lock()) teamsOnChat(s, l);
  };
  cfg.OnDMFailed = [this, self](const std::string& call, const std::string& msg) {
    if (auto s = self->lock()) teamsOnDMFailed(s, call, msg);
  };
  cfg.OnClosed = [this, self](const std::optional<teams::Error>& err) {
    if (auto s = self->lock()) teamsOnClosed(s, err);
  };
  auto built = teams::NewSession(std::move(cfg));
  if (!built) return {{false, built.error(), "", ""}, nullptr};
  std::shared_ptr<teams::Session> s = *built;
  *self = s;

  std::shared_ptr<teams::Session> prev;
  std::string prevErr;
  teams::TeamsInbox prevInbox;
  const bool prevEventOn = event_.Participating();
  {
    util::MutexLock lk(mu_);
    prev = std::exchange(sess_, s);
    prevErr = std::exchange(lastErr_, {});
    prevInbox = inbox_;
    inbox_.ClearSession();
  }
  if (auto r = start(*s); !r) {
    {
      util::MutexLock lk(mu_);
      if (sess_ == s) {
        sess_ = prev;
        lastErr_ = prevErr;
        inbox_ = prevInbox;
      }
    }
    return {{false, r.error(), "", ""}, s};
  }
  if (prev) {
    replicator_->Flush(kFlushLimit);
    prev->Stop();
    replicator_->ClearPending();
    if (prevEventOn) {
      event_.ClearJoined();
      teamsClearResume();
      if (!event_.SwitchBack(teams::kReasonOtherTeam)) {
        broadcast("teams-notice", {{"message", "Connected to a different team; your previous team event ended."},
                                   {"level", "info"}});
      }
    }
  }
  markDirty();

  const auto deadline = std::chrono::steady_clock::now() + welcomeWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto err = s->Err()) {
      teamsClear(s);
      return {{false, teams::teamsFriendlyError(err), "", ""}, s};
    }
    auto snap = s->Snapshot();
    if (!snap.Team.empty()) {
      if (!snap.Code.empty()) tokenStore()->setMeta(snap.Code, snap.Team, snap.Station);
      markDirty();
      return {{true, "", snap.Code, snap.Team}, s};
    }
    std::this_thread::sleep_for(kPollStep);
  }
  auto snap = s->Snapshot();
  teamsClear(s);
  s->Stop();
  Logf("teams: no welcome within {} (connected={}, unavailable={}, reject={})",
       FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(welcomeWait).count()), snap.Connected,
       snap.Unavailable, snap.LastReject.has_value());
  return {{false, teams::teamsNoWelcomeMessage(snap.Connected, snap.LastReject), "", ""}, s};
}

void TeamControl::teamsClear(const std::shared_ptr<teams::Session>& s) {
  bool cleared = false;
  {
    util::MutexLock lk(mu_);
    if (sess_ && sess_ == s) {
      sess_.reset();
      inbox_.ClearSession();
      cleared = true;
    }
  }
  if (cleared) event_.ClearJoined();
  markDirty();
}

teams::TeamsActionResult TeamControl::TeamsCreate(const std::string& nameIn, const std::string& stationIn) {
  std::string name = TrimText(nameIn);
  std::string station = Upper(TrimText(stationIn));
  if (name.empty() || station.empty()) return {false, "Team name and station callsign are both required.", "", ""};
  if (name.size() > 32) return {false, "Team name is limited to 32 characters.", "", ""};
  if (!std::all_of(station.begin(), station.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
      })) {
    return {false, "Station callsign may contain only letters, digits, and a slash.", "", ""};
  }
  return teamsStartSession([&](teams::Session& s) { return s.StartCreate(name, station); }).result;
}

teams::TeamsActionResult TeamControl::TeamsJoin(const std::string& codeIn) {
  std::string code = teams::normalizeTeamCode(codeIn);
  if (code.empty()) return {false, "Enter the team code.", "", ""};
  if (!teams::IsTeamCode(code)) return {false, "Invalid code.", "", ""};
  auto join = [&](teams::Session& s) { return s.StartJoin(code, ""); };
  StartOutcome first = teamsStartSession(join);
  if (first.result.Success || !first.session) return first.result;
  auto err = first.session->Err();
  if (FatalCode(err) != "bad-token") return first.result;
  auto [sessCode, token] = first.session->Membership();
  const std::string call = first.session->Identity().Call;
  tokenStore()->rejectToken(sessCode.empty() ? code : sessCode, call, token);
  Logf("teams: bad-token on join (team {}, call {}); retrying once without a token", code, call);
  return teamsStartSession(join).result;
}

void TeamControl::TeamsDisconnect() {
  std::shared_ptr<teams::Session> s;
  {
    util::MutexLock lk(mu_);
    s = std::move(sess_);
    sess_.reset();
    inbox_.ClearSession();
  }
  event_.ClearJoined();
  if (s) {
    replicator_->Flush(kFlushLimit);
    s->Stop();
    replicator_->ClearPending();
  }
  markDirty();
}

teams::TeamsActionResult TeamControl::TeamsLeaveTeam(const std::string& codeIn) {
  std::string code = Upper(TrimText(codeIn));
  auto current = teamsSession();
  if (!code.empty() && (!current || current->Membership().first != code)) return teamsLeaveStored(code);
  std::shared_ptr<teams::Session> s;
  {
    util::MutexLock lk(mu_);
    s = std::move(sess_);
    sess_.reset();
    inbox_.ClearSession();
  }
  event_.ClearJoined();
  if (!s) return {false, teams::kNotConnectedToTeam, "", ""};
  replicator_->Flush(kFlushLimit);
  s->Leave();
  replicator_->ClearPending();
  teamsClearResume();
  event_.SwitchBack(teams::kReasonLeftTeam);
  markDirty();
  return {true, "You have left the team.", "", ""};
}

teams::TeamsActionResult TeamControl::teamsLeaveStored(const std::string& code) {
  auto known = tokenStore()->list();
  auto it = std::find_if(known.begin(), known.end(), [&](const teams::TeamsKnownTeam& k) { return k.code == code; });
  if (it == known.end()) return {false, "You are not a member of that team on this logger.", "", ""};
  const std::string display = it->name.empty() ? code : it->name;
  std::vector<std::string> calls = tokenStore()->tokenCalls(code);
  if (calls.empty()) calls.push_back(teamsOperatorCall(*settings_.LoadConfig()));
  auto outcome = teams::SideLeave::Left;
  for (const auto& call : calls) {
    Identity ident = teamsIdentityFor(call);
    if (!ident.error.empty()) return {false, ident.error, "", ""};
    outcome = std::min(outcome, teamsSideLeave(code, ident.id));
  }
  tokenStore()->forget(code);
  if (settings_.LoadConfig()->teamsResumeCode == code) teamsClearResume();
  markDirty();
  return {true, teams::teamsLeaveStoredMessage(outcome, display), "", ""};
}

teams::SideLeave TeamControl::teamsSideLeave(const std::string& code, const teams::Identity& identity) {
  teams::Config cfg = teamsSessionConfig(identity);
  cfg.EventCalendar = nullptr;
  cfg.ResyncQSOs = nullptr;
  cfg.OnUpdate = nullptr;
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
  const auto deadline = std::chrono::steady_clock::now() + welcomeWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!s->Snapshot().Team.empty()) {
      s->Leave();
      return teams::SideLeave::Left;
    }
    if (auto err = s->Err()) {
      s->Stop();
      return teams::teamsSideLeaveOutcome(err);
    }
    std::this_thread::sleep_for(kPollStep);
  }
  s->Stop();
  Logf("teams: side leave of {} as {} got no welcome within {}", code, identity.Call,
       FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(welcomeWait).count()));
  return teams::SideLeave::Unconfirmed;
}

void TeamControl::teamsOnClosed(const std::shared_ptr<teams::Session>& s, const std::optional<teams::Error>& err) {
  if (!err) return;
  auto [code, token] = s->Membership();
  const std::string call = s->Identity().Call;
  const std::string fatal = FatalCode(err);
  if (fatal == "evicted") {
    tokenStore()->DeleteToken(code, call);
  } else if (fatal == "expired" || fatal == "bad-code") {
    tokenStore()->forget(code);
  } else if (fatal == "bad-token") {
    tokenStore()->rejectToken(code, call, token);
  }
  bool current = false;
  {
    util::MutexLock lk(mu_);
    current = sess_ == s;
    if (current) lastErr_ = teams::teamsFriendlyError(err);
  }
  const bool eventJoined = current && event_.Participating();
  teamsClear(s);
  if (eventJoined) {
    std::string reason = fatal == "evicted" ? teams::kReasonRemoved : teams::kReasonSessionEnded;
    teamsClearResume();
    if (!event_.SwitchBack(reason)) broadcast("teams-notice", {{"message", reason + "."}, {"level", "info"}});
  }
  Logf("teams: session ended (team {}, call {}): {}", code, call, err->Message);
}

void TeamControl::teamsPersistResume(const std::string& label) {
  auto s = teamsSession();
  if (!s) return;
  std::string code = s->Membership().first;
  if (code.empty()) return;
  teams::JoinedEvent j = event_.Joined();
  auto r = settings_.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
    c.teamsResumeCode = code;
    c.teamsResumeEvent = label;
    if (!j.TeamLogPath.empty()) {
      c.teamsResumeLog = j.PrevLogPath;
    } else {
      c.teamsResumeLog.reset();
    }
    return {};
  });
  if (!r) Logf("teams: persist resume: {}", r.error());
}

void TeamControl::teamsClearResume() {
  auto cfg = settings_.LoadConfig();
  if (cfg->teamsResumeCode.empty() && cfg->teamsResumeEvent.empty() && !cfg->teamsResumeLog) return;
  auto r = settings_.UpdateConfig([](Config& c) -> std::expected<void, std::string> {
    c.teamsResumeCode.clear();
    c.teamsResumeEvent.clear();
    c.teamsResumeLog.reset();
    return {};
  });
  if (!r) Logf("teams: clear resume: {}", r.error());
}

teams::TeamsActionResult TeamControl::TeamsResume(bool discard) {
  auto cfg = settings_.LoadConfig();
  const std::string code = cfg->teamsResumeCode;
  const std::string label = cfg->teamsResumeEvent;
  const std::optional<std::string> resumeLog = cfg->teamsResumeLog;
  if (code.empty() || label.empty()) return {false, "", "", ""};
  const bool vaunt = teams::IsVauntLabel(label);
  auto now = clock_.now();
  auto window = vaunt ? teams::teamsVauntWindowAt(now) : teams::teamsEventWindowAt(now);
  if (!window || window->Label != label) {
    teamsClearResume();
    return {false, "", "", ""};
  }
  if (tokenStore()->Token(code, teamsOperatorCall(*cfg)).empty()) {
    teamsClearResume();
    return {false, "", "", ""};
  }
  if (event_.Participating()) return {false, "", "", ""};
  auto joined = TeamsJoin(code);
  if (!joined.Success) return {false, "Could not resume with your team: " + joined.Message, "", ""};
  auto r = vaunt ? TeamsJoinVaunt(discard) : TeamsJoinEvent(discard);
  if (r.Success) {
    if (resumeLog) event_.RecordPathsIfNone(openLogPathAbs(), *resumeLog);
    r.Message = "Rejoined \"" + joined.Team + "\"";
  } else if (!r.Message.empty()) {
    r.Message = "Could not resume with your team: " + r.Message;
  }
  return r;
}

// ---------------------------------------------------------------- joined event

teams::TeamsActionResult TeamControl::TeamsJoinEvent(bool discard) { return event_.JoinEvent(discard); }
teams::TeamsActionResult TeamControl::TeamsJoinVaunt(bool discard) { return event_.JoinVaunt(discard); }
teams::TeamsActionResult TeamControl::TeamsLeaveEvent() {
  return event_.LeaveEvent([this] { TeamsDisconnect(); });
}

std::expected<void, std::string> TeamControl::teamsLeaveEventIfJoined() {
  if (!event_.Participating()) return {};
  auto left = TeamsLeaveEvent();
  if (!left.Success) return std::unexpected(left.Message.empty() ? left.Code : left.Message);
  return {};
}

// ---------------------------------------------------------------- diagnostics

std::optional<diagnostics::DiagCheck> TeamControl::diagTeams() {
  TeamsDiagInfo info;
  const std::string relay = relayOverride();
  info.override = !relay.empty();
  info.relayURL = info.override ? teams::normalizeRelayURL(relay) : teams::ProductionRelayURL();
  info.known = tokenStore()->list();
  info.sessionLine = "Session: not connected";
  if (auto s = teamsSession()) {
    auto snap = s->Snapshot();
    if (snap.Connected) {
      info.sessionLine = "Session: connected to \"" + snap.Team + "\"";
      if (snap.Session) {
        info.sessionLine += "; event " + snap.Session->Event.Label + " active as " + snap.Station;
        if (event_.Participating()) info.sessionLine += " (participating)";
      }
    } else if (snap.Unavailable) {
      info.sessionLine = "Session: relay unreachable, retrying with backoff";
    } else {
      info.sessionLine = "Session: connecting";
    }
  }
  return teamsDiagCheck(info, [](const std::string& url) -> std::expected<int, std::string> {
    httpclient::Options opts;
    opts.userAgent = kUserAgent;
    opts.timeout = std::chrono::seconds(4);
    opts.connectTimeout = std::chrono::seconds(4);
    opts.followRedirects = false;
    httpclient::Client client(opts);
    httpclient::Request req;
    req.url = url;
    auto r = client.Do(req);
    if (!r) return std::unexpected(r.error().message);
    return r->status;
  });
}

// ---------------------------------------------------------------- chat, messages, unread

void TeamControl::teamsNoteUnread(const std::shared_ptr<teams::Session>& s, teams::TeamsUnreadItem item) {
  const bool teamsWindow = web_.wsHub.HasWindowType("teams");
  {
    util::MutexLock lk(mu_);
    if (sess_ != s) return;
    inbox_.NoteUnread(std::move(item), !(inbox_.Front() && teamsWindow));
  }
  markDirty();
}

void TeamControl::teamsOnChat(const std::shared_ptr<teams::Session>& s, const teams::ChatLine& line) {
  if (auto item = teams::teamsChatItem(line, s->Identity().Call)) teamsNoteUnread(s, std::move(*item));
  markDirty();
}

void TeamControl::teamsOnDM(const std::shared_ptr<teams::Session>& s, const teams::DM& m) {
  teams::TeamsDMPayload p;
  {
    util::MutexLock lk(mu_);
    if (sess_ != s) return;
    p = inbox_.AddDM(m, s->Identity().Call);
  }
  broadcast("teams-dm", teams::ToJSON(p));
  if (!p.Own && m.Live) teamsNoteUnread(s, {"dm", m.From.Call, m.Text, m.Ts});
  markDirty();
}

void TeamControl::teamsOnDMFailed(const std::shared_ptr<teams::Session>& s, const std::string& call,
                                  const std::string& msg) {
  teams::TeamsDMPayload p;
  {
    util::MutexLock lk(mu_);
    if (sess_ != s) return;
    p = inbox_.AddFailed(call, msg, clock_.now());
  }
  broadcast("teams-dm-failed", teams::ToJSON(p));
  if (!web_.wsHub.HasWindowType("teams")) {
    broadcast("teams-notice", {{"message", "Message not delivered"}, {"level", "warning"}});
  }
  markDirty();
}

// ---------------------------------------------------------------- state

std::string TeamControl::teamsExchange(const std::string& callsign) const {
  std::string call = Upper(TrimText(callsign));
  auto db = roster_.GetMemberDB();
  if (!db || call.empty()) return {};
  const auto* m = db->LookupCall(call);
  if (!m) return {};
  return teams::teamsExchangeOf(TrimText(m->SPC), TrimText(m->Name), TrimText(m->VELT));
}

std::optional<model::QSOList> TeamControl::teamLogFileQSOs(teams::TimePoint start, teams::TimePoint end) {
  auto s = teamsSession();
  if (!s) return std::nullopt;
  std::string path = relayTeamLogPath(s->Snapshot());
  if (path.empty()) return std::nullopt;
  auto read = teams::teamsReadTeamLogFile(path, start, end);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<teams::SessionQSOs> TeamControl::teamsSessionQSOs(teams::TimePoint start, teams::TimePoint end) {
  if (teamsOneLogActive()) {
    return logBook_.Read([&](const OpenLogView& v) {
      return teams::SessionQSOs{teams::teamsWindowQSOs(v.rows(), start, end), false};
    });
  }
  auto read = teamLogFileQSOs(start, end);
  if (!read) return std::nullopt;
  return teams::SessionQSOs{std::move(*read), true};
}

std::optional<teams::WindowCounts> TeamControl::teamsSessionCounts(teams::TimePoint start, teams::TimePoint end,
                                                                   teams::TimePoint now) {
  // The open team log is counted where it lies: the Teams window reads the state every second
  // while a burst of records grows the log, and a copy per read would grow with it.
  if (teamsOneLogActive()) {
    return logBook_.Read([&](const OpenLogView& v) {
      return teams::WindowCounts{teams::teamsOperatorCounts(v.rows(), start, end, now), false};
    });
  }
  auto read = teamLogFileQSOs(start, end);
  if (!read) return std::nullopt;
  return teams::WindowCounts{teams::teamsOperatorCounts(*read, start, end, now), true};
}

teams::TeamsStateResult TeamControl::TeamsState() {
  std::shared_ptr<teams::Session> s;
  teams::TeamsInbox inbox;
  teams::TeamsStateInputs in;
  {
    util::MutexLock lk(mu_);
    s = sess_;
    inbox = inbox_;
    in.OpMode = opMode_;
    in.LastError = lastErr_;
  }
  auto cfg = settings_.LoadConfig();
  in.Now = clock_.now();
  in.Participating = event_.Participating();
  std::tie(in.EventAtHand, in.VauntAtHand) = event_.AtHand();
  in.NotifySound = cfg->skimmerConfig.notification.sound;
  in.ChimeMuted = cfg->teamsChimeMuted;
  in.Known = tokenStore()->list();
  in.TeamsDir = teamsDir();
  if (s) {
    in.Operator = s->Identity().Call;
  } else {
    Identity ident = teamsIdentity();
    in.Operator = ident.error.empty() ? ident.id.Call : std::string();
  }
  in.TeamLogPath = event_.Joined().TeamLogPath;
  if (s) {
    auto snap = s->Snapshot();
    if (std::string p = relayTeamLogPath(snap); !p.empty()) in.TeamLogPath = p;
    in.Exchange = teamsExchange(snap.Station);
    in.TeamLogOpen = teamsOneLogActive();
    if (snap.Session) {
      in.Counts = teamsSessionCounts(snap.Session->Event.Start, snap.Session->Event.End, in.Now);
      util::MutexLock tl(tallyMu_);
      in.Tally = tally_.Count(
          s->ReplicatedVersion(), [&](const auto& f) { s->ForEachReplicated(f); }, in.Operator, snap.Station);
    }
    in.Snapshot = std::move(snap);
  }
  return teams::teamsBuildState(in, inbox);
}

teams::TeamsScoreboardResult TeamControl::TeamsScoreboard() {
  auto s = teamsSession();
  auto cfg = settings_.LoadConfig();
  auto db = roster_.GetMemberDB();
  sprints::ScoringContext ctx{env_.sprintThemes ? env_.sprintThemes() : nullptr, db.get(), sprints::sprintPointValues(cfg.get())};
  std::optional<teams::SessionInfo> info;
  std::string station;
  if (s) {
    auto snap = s->Snapshot();
    info = snap.Session;
    station = snap.Station;
  }
  return teams::teamsScoreboard(
      info, station, [this](teams::TimePoint a, teams::TimePoint b) { return teamsSessionQSOs(a, b); },
      event_.Participating(), ctx);
}

void TeamControl::TeamsSetOpMode(const std::string& op) {
  {
    util::MutexLock lk(mu_);
    opMode_ = teams::teamsOpModeOf(op);
  }
  teamsPublishStatus();
  markDirty();
}

std::expected<void, std::string> TeamControl::TeamsSetChimeMuted(bool muted) {
  auto r = settings_.UpdateConfig([muted](Config& c) -> std::expected<void, std::string> {
    c.teamsChimeMuted = muted;
    return {};
  });
  if (r) markDirty();
  return r;
}

void TeamControl::teamsPublishStatus() {
  std::shared_ptr<teams::Session> s;
  std::optional<std::string> op;
  {
    util::MutexLock lk(mu_);
    s = sess_;
    op = opMode_;
  }
  if (!s || !event_.Participating()) return;
  auto snap = s->Snapshot();
  if (!snap.Session) return;
  // The radio's frequency while it is connected and has reported one.
  std::optional<double> freqHz;
  if (env_.radioStatus) {
    radio::RadioStatus rs = env_.radioStatus();
    if (rs.Connected && rs.FreqHz > 0) freqHz = static_cast<double>(rs.FreqHz);
  }
  const std::string call = s->Identity().Call;
  const auto now = clock_.now();
  teams::Status st = logBook_.Read([&](const OpenLogView& v) {
    return teams::teamsOwnStatus(v.rows(), snap.Station, call, snap.Session->Event, now, freqHz, op);
  });
  s->SetStatus(st);
}

// ---------------------------------------------------------------- coalescer

void TeamControl::RunCoalescer(std::stop_token stop) {
  teams::CoalescerEnv env{
      .atHand = [this] { return event_.AtHand(); },
      .teamLogOpen = [this] { return teamsOneLogActive(); },
      .materialize =
          [this](bool reset) {
            if (!replicator_->Materialize(reset)) replicator_->RetryAutosave();
          },
      .tickEventEnd = [this] { event_.TickEventEnd(); },
      .takeDirty = [this] { return dirty_.exchange(false); },
      .broadcastState =
          [this] {
            auto st = TeamsState();
            broadcast("teams-state", teams::ToJSON(st));
            if (!st.Code.empty() && !st.Team.empty()) tokenStore()->setMeta(st.Code, st.Team, st.Station);
          },
      .haveSession = [this] { return teamsSession() != nullptr; },
      .publishStatus = [this] { teamsPublishStatus(); },
      .markDirty = [this] { markDirty(); },
      .replayPending = [this] { replicator_->ReplayPendingIfSynced(); },
  };
  auto timers = teams::RealTimers([this] { return clock_.now(); });
  teams::RunTeamsCoalescer(env, *timers, [this] { return clock_.now(); }, stop);
}

}  // namespace velt::app
