/*
 * Gathers what the Teams window shows into one record and turns it into JSON, and runs the
 * one-second loop that decides when to send it. TeamsInbox keeps the session's messages, the
 * counting functions and SharedLogTally derive numbers from the logs, and teamsBuildState joins
 * these with a session snapshot before ToJSON writes the result. RunTeamsCoalescer asks
 * CoalescerClock what each tick must do and calls the matching functions of its environment.
 * Nothing here takes a lock, so callers must guard the inbox, the tally and the logs they pass in.
 */
#include "teams/team_state.h"

#include <algorithm>

#include "model/fields.h"
#include "model/text.h"
#include "sprints/scoring.h"

namespace velt::teams {

namespace {

using namespace std::chrono_literals;

// Carries over the count since the epoch, so a QSO's time can be compared directly with window
// bounds and the current time.
TimePoint StateInstantOf(const model::QSO& q) { return TimePoint(sprints::qsoDateTimeUTC(q).time_since_epoch()); }

template <class T>
nlohmann::ordered_json OrNull(const std::optional<T>& v) {
  // An absent value is written as null rather than dropped, so the key is still there for the
  // reader.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json ToJSON(const TeamsDMPayload& p) {
  nlohmann::ordered_json j;
  j["id"] = p.ID;
  j["own"] = p.Own;
  // "failed" and "seen" are written only when true; a reader must take a missing key as false.
  if (p.Failed) j["failed"] = true;
  j["live"] = p.Live;
  if (p.Seen) j["seen"] = true;
  j["from"] = p.From;
  j["fromNr"] = p.FromNr;
  j["to"] = p.To;
  j["text"] = p.Text;
  j["ts"] = p.Ts;
  return j;
}

// DMs uses this result to look up seen marks, so it must have the same form as the keys that Seen
// stores. A failed message has no sender, which is why its peer is taken from To.
std::string teamsDMPeer(const TeamsDMPayload& p) { return model::AsciiUpper(p.Own || p.Failed ? p.To : p.From); }

std::optional<TeamsUnreadItem> teamsChatItem(const ChatLine& line, std::string_view ownCall) {
  // This test comes before the one for system lines, so system lines about the operator's own call
  // give no item either.
  if (model::AsciiEqualFold(line.Call, ownCall)) return std::nullopt;
  if (line.System) return TeamsUnreadItem{"system", line.Call, line.Call + " " + line.Text, line.Ts};
  return TeamsUnreadItem{"chat", line.Call, line.Text, line.Ts};
}

TeamsDMPayload TeamsInbox::Keep(TeamsDMPayload p) {
  // The id is set before the message is stored, so the kept copy and the returned one carry the
  // same number. When a 51st message arrives, the oldest is dropped from the front.
  p.ID = ++seq_;
  dms_.push_back(p);
  while (dms_.size() > kKeptDMs) dms_.pop_front();
  return p;
}

TeamsDMPayload TeamsInbox::AddDM(const DM& m, std::string_view ownCall) {
  TeamsDMPayload p;
  p.Own = model::AsciiEqualFold(m.From.Call, ownCall);
  p.Live = m.Live;
  p.From = m.From.Call;
  p.FromNr = m.From.Nr;
  p.To = m.To;
  p.Text = m.Text;
  p.Ts = m.Ts;
  return Keep(std::move(p));
}

// The error text takes the place of the message text, and From stays empty. The time is cut to
// whole seconds before it is formatted.
TeamsDMPayload TeamsInbox::AddFailed(std::string_view call, std::string_view message, TimePoint now) {
  TeamsDMPayload p;
  p.Failed = true;
  p.Live = true;
  p.To = std::string(call);
  p.Text = std::string(message);
  p.Ts = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(now));
  return Keep(std::move(p));
}

void TeamsInbox::NoteUnread(TeamsUnreadItem item, bool countIt) {
  // The latest item is replaced even when it is not counted, so Latest can be set while Count is
  // 0.
  unread_.Latest = std::move(item);
  if (countIt) ++unread_.Count;
}

void TeamsInbox::Focus(bool front) {
  front_ = front;
  // Only the count is cleared; the latest item stays, and losing the front changes neither.
  if (front) unread_.Count = 0;
}

void TeamsInbox::Seen(std::string_view call, std::int64_t id) {
  std::string key = model::AsciiNormalize(call);
  if (key.empty() || id <= 0) return;
  auto& mark = seen_[key];
  // A mark never moves back: 7 followed by a late 5 stays at 7. A new key starts at 0, below the
  // first id given out.
  mark = std::max(mark, id);
}

std::vector<TeamsDMPayload> TeamsInbox::DMs() const {
  std::vector<TeamsDMPayload> out(dms_.begin(), dms_.end());
  for (auto& p : out) {
    auto it = seen_.find(teamsDMPeer(p));
    // The flag is worked out on the copies and not stored. A mark of 7 covers all kept messages
    // with that peer up to id 7, own and failed ones included.
    p.Seen = it != seen_.end() && it->second >= p.ID;
  }
  return out;
}

// seq_ is left alone on purpose: if ids restarted at 1, a late Seen call with an old id of 40
// would mark the next session's first 40 messages from that peer. front_ also stays, as it
// describes the window and not the session.
void TeamsInbox::ClearSession() {
  dms_.clear();
  seen_.clear();
  unread_ = {};
}

std::optional<std::string> teamsOpModeOf(std::string_view op) {
  if (op == kOpSP || op == kOpRun) return std::string(op);
  return std::nullopt;
}

Status teamsOwnStatus(model::QSORange log, std::string_view station, std::string_view identityCall,
                      const EventWindow& window, TimePoint now, std::optional<double> radioFreqHz,
                      const std::optional<std::string>& opMode) {
  Status s;
  // Band and frequency are set together or not at all, so a frequency outside the known bands
  // leaves both empty. A radio at 14,050,000 Hz is looked up as 14.05 MHz and reported as 14050
  // kHz.
  if (radioFreqHz && *radioFreqHz > 0) {
    auto band = model::BandForMHz(*radioFreqHz / 1e6);
    if (!band.empty()) {
      s.Band = model::AsciiUpper(band);
      s.Freq = *radioFreqHz / 1000.0;
    }
  }
  s.Op = opMode;
  const TimePoint rateFrom = now - 30min;
  for (const auto& q : log) {
    if (!model::AsciiEqualFold(model::AsciiTrim(q.StationCallsign), station) || !model::AsciiEqualFold(model::AsciiTrim(q.Operator), identityCall)) continue;
    TimePoint t = StateInstantOf(q);
    // The window includes its start and excludes its end: for 18:00 to 19:00, a QSO at 18:00
    // counts and one at 19:00 does not. As this comes before the rate test, ten minutes into an
    // event Rate30 covers only those ten minutes.
    if (t < window.Start || !(t < window.End)) continue;
    ++s.Qsos;
    if (t >= rateFrom) ++s.Rate30;
  }
  return s;
}

std::map<std::string, OperatorCounts> teamsOperatorCounts(model::QSORange qsos, TimePoint start, TimePoint end,
                                                          TimePoint now) {
  std::map<std::string, OperatorCounts> out;
  const TimePoint rateFrom = now - 30min;
  std::string op;
  for (const auto& q : qsos) {
    TimePoint t = StateInstantOf(q);
    if (t < start || !(t < end)) continue;
    op = model::AsciiNormalize(q.Operator);
    // QSOs without an operator belong to no member and are left out, so the counts may add up to
    // less than the window's total.
    if (op.empty()) continue;
    auto& c = out[op];
    ++c.Qsos;
    if (t >= rateFrom) ++c.Rate30;
    // The latest time is kept by comparison, so the log need not be in time order.
    if (!c.Last || t > *c.Last) c.Last = t;
  }
  return out;
}

SharedLogTally::Result SharedLogTally::Count(std::span<const ReplicatedQSO> all, std::string_view ownCall,
                                              std::string_view teamStation) {
  // Wraps the list as a walk, so both forms share the same cache and rules.
  return Count([&](const std::function<void(const ReplicatedQSO&)>& f) {
    for (const auto& e : all) f(e);
  }, ownCall, teamStation);
}

SharedLogTally::Result SharedLogTally::Count(const ReplicatedWalk& walk, std::string_view ownCall,
                                              std::string_view teamStation) {
  // The stored results came from checks against one station, so a change of station makes them all
  // invalid. The operator's call needs no such reset, because entries counted by that shortcut
  // never enter the cache.
  if (model::AsciiUpper(teamStation) != station_) {
    cache_.clear();
    station_ = model::AsciiUpper(teamStation);
  }
  Result r;
  // Entries already checked at their record number are counted from the cache during the walk;
  // only the others are copied, and checked after it.
  std::vector<ReplicatedQSO> fresh;
  std::vector<std::pair<std::int64_t, FlaggedRecord>> flagged;
  auto tally = [&](const ReplicatedQSO& e, const std::string& reason) {
    // An empty reason stands for acceptance, both here and in the cache.
    if (reason.empty()) {
      ++r.TeamQsos;
    } else {
      flagged.push_back({e.Seq, {e.ID, e.From.Call, reason}});
    }
  };
  walk([&](const ReplicatedQSO& e) {
    // Deleted entries are neither counted nor flagged.
    if (e.Deleted) return;
    // The operator's own entries count unchecked only if the id also fits the call; one with
    // another form of id goes through the record checks like everyone else's.
    if (model::AsciiEqualFold(e.From.Call, ownCall) && IsTeamQSOIDOf(e.ID, e.From.Call)) {
      ++r.TeamQsos;
      return;
    }
    // The id alone is not enough: an entry that comes back under a new record number is checked
    // again, and the new result replaces the old one.
    if (auto it = cache_.find(e.ID); it != cache_.end() && it->second.Seq == e.Seq) {
      tally(e, it->second.Reason);
      return;
    }
    fresh.push_back(e);
  });
  for (const auto& e : fresh) {
    auto q = teamsAcceptRecord(e, teamStation);
    auto& seen = cache_[e.ID] = Seen{e.Seq, q ? std::string() : q.error()};
    tally(e, seen.Reason);
  }
  // Fresh entries are added after the cached ones, so without sorting the order would depend on
  // what was cached. A cached record 9 and a fresh record 5 come out as 5, 9; equal numbers are
  // ordered by id.
  std::sort(flagged.begin(), flagged.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.ID < b.second.ID;
  });
  for (auto& [seq, f] : flagged) r.Flagged.push_back(std::move(f));
  return r;
}

SharedLogTally::Result SharedLogTally::Count(std::uint64_t version, const ReplicatedWalk& walk,
                                              std::string_view ownCall, std::string_view teamStation) {
  // version_ is empty until the first walk, so the first call cannot return the blank last_.
  // station_ is not stored below because the inner Count has already set it.
  if (version_ && *version_ == version && call_ == model::AsciiUpper(ownCall) && station_ == model::AsciiUpper(teamStation)) return last_;
  last_ = Count(walk, ownCall, teamStation);
  version_ = version;
  call_ = model::AsciiUpper(ownCall);
  return last_;
}

std::string teamsExchangeOf(std::string_view spc, std::string_view name, std::string_view numberWithLevel) {
  // An empty part keeps its place: "CA ", "" and "123" give "CA, , 123".
  return model::AsciiTrim(spc) + ", " + model::AsciiTrim(name) + ", " + model::AsciiTrim(numberWithLevel);
}

TeamsStateResult teamsBuildState(const TeamsStateInputs& in, const TeamsInbox& inbox) {
  TeamsStateResult r;
  r.Operator = in.Operator;
  r.Participating = in.Participating;
  r.OpMode = in.OpMode.value_or("");
  r.EventAtHand = in.EventAtHand;
  r.VauntAtHand = in.VauntAtHand;
  r.Now = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(in.Now));
  r.NextEvent = teamsNextEvent(in.Now);
  r.NotifySound = in.NotifySound;
  r.ChimeMuted = in.ChimeMuted;
  r.Unread = inbox.Unread();
  r.DMs = inbox.DMs();
  r.Known = in.Known;
  r.LastError = in.LastError;
  r.TeamsDir = in.TeamsDir;
  r.TeamLogPath = in.TeamLogPath;
  // Without a session snapshot, the fields below keep their defaults: not connected, no members
  // and no chat.
  if (!in.Snapshot) return r;
  const SessionSnapshot& snap = *in.Snapshot;
  r.Connected = snap.Connected;
  r.Unavailable = snap.Unavailable;
  r.Team = snap.Team;
  r.Station = snap.Station;
  r.Code = snap.Code;
  r.Exchange = in.Exchange;
  r.TeamLogOpen = in.TeamLogOpen;
  std::map<std::string, OperatorCounts> counts;
  if (snap.Session && in.Counts) {
    // The numbers are called current only when they come from the open log and the session has
    // caught up; counts read from the file are still shown, but not as current.
    r.QsoDataCurrent = !in.Counts->FromFile && snap.Synced;
    counts = in.Counts->ByOperator;
  }
  for (const auto& m : snap.Members) {
    TeamsMemberState ms;
    ms.Call = m.Call;
    ms.Nr = m.Nr;
    ms.Name = m.Name;
    ms.HasStatus = m.HasStatus;
    ms.Band = m.Band;
    ms.Freq = m.Freq;
    ms.Op = m.Op;
    ms.Online = m.Online;
    ms.Self = model::AsciiEqualFold(m.Call, r.Operator);
    // The counts are keyed by upper-case operator, so the member's call is raised to match. A
    // member with no QSOs in the window keeps zeros and an empty LastQso.
    if (auto it = counts.find(model::AsciiUpper(m.Call)); it != counts.end()) {
      ms.Qsos = it->second.Qsos;
      ms.Rate30 = it->second.Rate30;
      if (it->second.Last) ms.LastQso = FormatRFC3339(*it->second.Last);
    }
    r.Members.push_back(std::move(ms));
  }
  r.Chat = snap.Chat;
  // A snapshot may exist without a running session; members and chat are then shown, but the tally
  // and flagged records are not.
  if (snap.Session) {
    const EventWindow& w = snap.Session->Event;
    r.SessionLive = in.Now < w.End;
    r.Session = TeamsSessionState{w.Label, FormatRFC3339(w.Start), FormatRFC3339(w.End), snap.Synced};
    r.TeamQsos = in.Tally.TeamQsos;
    r.Flagged = in.Tally.Flagged;
  }
  return r;
}

nlohmann::ordered_json ToJSON(const TeamsStateResult& r) {
  using json = nlohmann::ordered_json;
  json j;
  j["connected"] = r.Connected;
  j["unavailable"] = r.Unavailable;
  j["team"] = r.Team;
  j["station"] = r.Station;
  j["exchange"] = r.Exchange;
  j["code"] = r.Code;
  j["operator"] = r.Operator;
  j["participating"] = r.Participating;
  j["opMode"] = r.OpMode;
  j["eventAtHand"] = r.EventAtHand;
  j["vauntAtHand"] = r.VauntAtHand;
  j["teamLogOpen"] = r.TeamLogOpen;
  j["qsoDataCurrent"] = r.QsoDataCurrent;
  j["now"] = r.Now;
  if (r.Session) {
    j["session"] = {{"label", r.Session->Label},
                    {"start", r.Session->Start},
                    {"end", r.Session->End},
                    {"synced", r.Session->Synced}};
  } else {
    j["session"] = nullptr;
  }
  j["sessionLive"] = r.SessionLive;
  if (r.NextEvent) {
    j["nextEvent"] = {{"label", r.NextEvent->Label}, {"startUtc", r.NextEvent->StartUtc}};
  } else {
    j["nextEvent"] = nullptr;
  }
  j["notifySound"] = r.NotifySound;
  j["chimeMuted"] = r.ChimeMuted;
  // "latest" starts as null and is replaced only when there is an item, so the key is present
  // either way.
  json unread = {{"count", r.Unread.Count}, {"latest", nullptr}};
  if (r.Unread.Latest) {
    const auto& l = *r.Unread.Latest;
    unread["latest"] = {{"kind", l.Kind}, {"call", l.Call}, {"text", l.Text}, {"ts", l.Ts}};
  }
  j["unread"] = unread;
  // Starting from an explicit array makes an empty list go out as [] and not as null; the lists
  // below do the same.
  json members = json::array();
  for (const auto& m : r.Members) {
    json mj = {{"call", m.Call},         {"nr", m.Nr},         {"name", m.Name},    {"hasStatus", m.HasStatus},
               {"band", OrNull(m.Band)}, {"freq", OrNull(m.Freq)}, {"op", OrNull(m.Op)}, {"qsos", m.Qsos},
               {"rate30", m.Rate30},     {"online", m.Online}, {"self", m.Self}};
    if (!m.LastQso.empty()) mj["lastQso"] = m.LastQso;
    members.push_back(std::move(mj));
  }
  j["members"] = members;
  json chat = json::array();
  for (const auto& c : r.Chat)
    chat.push_back({{"call", c.Call}, {"nr", c.Nr}, {"text", c.Text}, {"ts", c.Ts}, {"system", c.System}});
  j["chat"] = chat;
  json dms = json::array();
  for (const auto& d : r.DMs) dms.push_back(ToJSON(d));
  j["dms"] = dms;
  j["teamQsos"] = r.TeamQsos;
  j["teamLogPath"] = r.TeamLogPath;
  j["teamsDir"] = r.TeamsDir;
  json flagged = json::array();
  for (const auto& f : r.Flagged) flagged.push_back({{"id", f.ID}, {"from", f.From}, {"reason", f.Reason}});
  j["flagged"] = flagged;
  json known = json::array();
  for (const auto& k : r.Known) known.push_back({{"code", k.code}, {"name", k.name}, {"station", k.station}});
  j["known"] = known;
  j["lastError"] = r.LastError;
  return j;
}

CoalescerClock::Tick CoalescerClock::Step(bool eventAtHand, bool vauntAtHand, bool teamLogOpen, bool haveSession) {
  Tick t;
  // The pair is compared before it is stored. The memory starts as false, so an event already at
  // hand on the first tick marks the state dirty.
  if (eventAtHand != eventAtHand_ || vauntAtHand != vauntAtHand_) t.MarkDirty = true;
  eventAtHand_ = eventAtHand;
  vauntAtHand_ = vauntAtHand;
  if (teamLogOpen) {
    // True only on the first tick after the log opens; closing it and opening it again gives
    // another reset.
    t.ResetApplied = !open_;
    t.Materialize = true;
  }
  open_ = teamLogOpen;
  // n_ counts ticks with or without a session, so a session that begins at tick 10 publishes at
  // tick 15, then at 30 while it lasts.
  t.PublishStatus = haveSession && (n_ + 1) % 15 == 0;
  ++n_;
  return t;
}

void RunTeamsCoalescer(const CoalescerEnv& env, Timers& timers, const std::function<TimePoint()>& now,
                       std::stop_token stop) {
  CoalescerClock clock;
  TimePoint next = now() + 1s;
  while (timers.SleepUntil(next, stop)) {
    auto [eventAtHand, vauntAtHand] = env.atHand ? env.atHand() : std::pair{false, false};
    bool open = env.teamLogOpen && env.teamLogOpen();
    bool session = env.haveSession && env.haveSession();
    auto tick = clock.Step(eventAtHand, vauntAtHand, open, session);
    // Marking comes before takeDirty, so a change at hand is broadcast in the same tick.
    if (tick.MarkDirty && env.markDirty) env.markDirty();
    if (session && env.replayPending) env.replayPending();
    if (tick.Materialize && env.materialize) env.materialize(tick.ResetApplied);
    if (env.tickEventEnd) env.tickEventEnd();
    if (env.takeDirty && env.takeDirty() && env.broadcastState) env.broadcastState();
    if (tick.PublishStatus) {
      if (env.publishStatus) env.publishStatus();
      // The broadcast of this tick is already past, so the state marked here goes out on the next
      // one.
      if (env.markDirty) env.markDirty();
    }
    // A ticker drops the ticks it missed.
    next += 1s;
    // Adding a second to the planned time keeps the ticks from drifting. If the tick due at 10.0
    // runs until 12.4, the planned 11.0 has passed and the next tick is at 13.4, with no burst to
    // catch up.
    if (TimePoint t = now(); next <= t) next = t + 1s;
  }
}

}  // namespace velt::teams
