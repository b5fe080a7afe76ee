/*
 * Keeps one operator's connection to the team relay and the state received over it. Session is a
 * thin handle; Core's run task dials, greets, serves and reconnects until a fatal error or
 * Shutdown ends it. While connected, a reader thread passes decoded frames through a bounded inbox
 * to the run task, which applies them to the state under mu. A further thread sends the operator's
 * own QSOs again after an event session was adopted. Application calls write to the current
 * connection from their own threads. The callbacks of Config that report events run without mu
 * held, so they may call back into the session.
 */
#include "teams/session.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "logger/logger.h"
#include "model/text.h"
#include "teams/relay_url.h"
#include "util/background.h"
#include "util/quote.h"
#include "util/thread_annotations.h"

namespace velt::teams {

namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr std::size_t kMaxChat = 500;
constexpr std::size_t kTeamNameMax = 32;
constexpr std::size_t kStationMax = 12;
constexpr std::size_t kTextMax = 512;
constexpr std::size_t kQSOIDMax = 64;
constexpr std::size_t kAdifMax = 3500;
constexpr auto kMaxReconnectDelay = 60s;  // the delay doubles while below this
constexpr auto kActivateSpacing = 10s;
constexpr std::size_t kResendBurst = 150;
constexpr auto kResendPause = 400ms;
constexpr std::size_t kInboxLimit = 64;

// A member entry that says nothing about being online counts as online.
bool Online(const MemberInfo& m) { return m.Online.value_or(true); }

// Zero and negative settings both select the default, so a Config left unfilled works.
template <class T>
milliseconds OrDefault(milliseconds v, T def) {
  return v > milliseconds::zero() ? v : std::chrono::duration_cast<milliseconds>(def);
}

// The kind of Error decides what follows. A ConnError lets RunLoop try again after a pause, a
// Fatal one ends the loop for good, and a ClosedError marks an end the program asked for, which
// OnClosed receives as an empty report.
Error ConnError(std::string message) { return Error{std::move(message), std::nullopt, false}; }

Error ClosedError() { return Error{kErrSessionClosed, std::nullopt, true}; }

Error Fatal(std::string code, std::string msg) {
  FatalError f{std::move(code), std::move(msg)};
  return Error{f.Text(), f, false};
}

}  // namespace

// Lower-case letters are refused, so a callsign has to be normalized before it is tested here.
bool IsTeamStation(std::string_view call) {
  if (call.size() < 3 || call.size() > kStationMax) return false;
  return std::all_of(call.begin(), call.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'; });
}

// Decides whether a status is worth a frame of its own. Frequencies are compared after rounding to
// tenths: 14074.01 and 14074.04 both give 140740 and count as equal, while 14074.06 gives 140741
// and counts as a move. Changes of the QSO count, rate or score alone are not looked at.
bool positionChanged(const Status& sent, const Status& next) {
  if (sent.Band != next.Band || sent.Op != next.Op) return true;
  if (sent.Freq.has_value() != next.Freq.has_value()) return true;
  if (sent.Freq && std::round(*sent.Freq * 10) != std::round(*next.Freq * 10)) return true;
  return false;
}

// State and threads behind a Session. The run task holds its own reference, so this object
// outlives a Session that is let go from within a callback. mu guards the fields marked with it
// and is released before a frame is written, so a slow connection does not hold up Snapshot.
struct Session::Core : std::enable_shared_from_this<Core> {
  // Frames and the read error handed from a connection's reader to the run task.
  struct Inbox {
    util::Mutex mu;
    std::condition_variable_any cv;
    std::deque<std::variant<ServerFrame, Error>> items GUARDED_BY(mu);
  };

  explicit Core(Config c) : cfg(std::move(c)) {}

  ~Core() {
    if (run.joinable()) {
      if (run.get_id() == std::this_thread::get_id()) {
        // The run task dropped the last reference (a callback let go of the session): it
        // cannot join itself, so it is handed over to be joined once it has ended.
        util::ReleaseFromOwnThread(std::move(run));
      } else {
        run.join();
      }
    }
  }

  // After Shutdown: waits for the run task's last step, which lets go of its reference, so the
  // session ends on the thread that ended it.
  void JoinRun() EXCLUDES(mu) {
    std::jthread t;
    {
      util::MutexLock lock(mu);
      // The run task cannot join itself; in that case the thread stays in run and the destructor
      // deals with it.
      if (!run.joinable() || run.get_id() == std::this_thread::get_id()) return;
      // Moving the thread out under the lock leaves nothing for a second caller to join, and the
      // join itself then runs without mu.
      t = std::move(run);
    }
    t.join();
  }

  const Config cfg;
  // RunLoop gets this source's token and not the jthread's own, so Shutdown can ask for the stop
  // without touching run, which JoinRun may have moved away.
  std::stop_source cancel;  // ends the run task and everything it waits on

  mutable util::Mutex mu;
  std::string mode GUARDED_BY(mu);  // "create" or "join"
  std::string teamName GUARDED_BY(mu);
  std::string stationArg GUARDED_BY(mu);
  std::string code GUARDED_BY(mu);
  std::string token GUARDED_BY(mu);
  std::string team GUARDED_BY(mu);
  std::string station GUARDED_BY(mu);
  std::map<std::string, MemberInfo> roster GUARDED_BY(mu);
  std::optional<SessionInfo> session GUARDED_BY(mu);
  std::map<std::string, Status> statuses GUARDED_BY(mu);
  std::deque<ChatLine> chat GUARDED_BY(mu);
  std::unordered_map<std::string, ReplicatedQSO> qsos GUARDED_BY(mu);
  std::uint64_t qsosVersion GUARDED_BY(mu) = 0;  // moves on every change of qsos
  // The highest record number applied in this session. After a reconnect it goes out in the
  // SyncFrame as the point to continue from.
  std::int64_t lastSeq GUARDED_BY(mu) = 0;
  // Record numbers already applied, so a record that arrives twice, live and while catching up,
  // takes effect once.
  std::unordered_set<std::int64_t> seen GUARDED_BY(mu);
  bool connected GUARDED_BY(mu) = false;
  bool unavailable GUARDED_BY(mu) = false;
  std::optional<Reject> lastReject GUARDED_BY(mu);
  bool synced GUARDED_BY(mu) = false;
  // The newest status the application gave, kept even while offline; sentPos is the one last
  // handed to a connection and the base for positionChanged.
  std::optional<Status> pending GUARDED_BY(mu);
  std::optional<Status> sentPos GUARDED_BY(mu);
  TimePoint lastSentAt GUARDED_BY(mu){};
  std::optional<TimePoint> lastActivateAt GUARDED_BY(mu);
  std::shared_ptr<FrameConn> conn GUARDED_BY(mu);
  bool started GUARDED_BY(mu) = false;
  bool closed GUARDED_BY(mu) = false;
  bool ending GUARDED_BY(mu) = false;  // shutdown has run
  std::optional<Error> endErr GUARDED_BY(mu);
  bool done GUARDED_BY(mu) = false;
  // Kept apart from run because Shutdown still needs the id after JoinRun has emptied run.
  std::thread::id runId GUARDED_BY(mu);
  std::condition_variable_any doneCv;
  std::jthread run;  // set once in Start, under mu

  std::atomic<std::uint64_t> dropped{0};
  std::jthread resend;  // run task only
  std::mt19937_64 rng{std::random_device{}()};  // run task only

  // Also called with mu held, so the clock function in Config must not call into the session.
  TimePoint Now() const { return cfg.Now(); }
  const std::string& Call() const { return cfg.Identity.Call; }

  void Update() {
    if (cfg.OnUpdate) cfg.OnUpdate();
  }

  // The one way a frame is written; notes the time when the connection is still current.
  std::expected<void, std::string> WriteFrame(const std::shared_ptr<FrameConn>& c, const ClientFrame& frame,
                                              milliseconds timeout) EXCLUDES(mu) {
    auto bytes = EncodeFrame(frame);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto w = c->WriteFrame(*bytes, timeout); !w) return w;
    util::MutexLock lock(mu);
    // The write ran without mu, and the run task may have taken up another connection meanwhile. A
    // write on the old one must not make the new one look busy and put off its ping.
    if (conn == c) lastSentAt = Now();
    return {};
  }

  std::expected<void, std::string> Start(std::string m, std::string name, std::string stationCall,
                                         std::string teamCode, std::string tok) EXCLUDES(mu) {
    util::MutexLock lock(mu);
    if (started) return std::unexpected(std::string("teams: session already started"));
    if (closed) return std::unexpected(std::string(kErrSessionClosed));
    started = true;
    mode = std::move(m);
    teamName = std::move(name);
    stationArg = std::move(stationCall);
    code = std::move(teamCode);
    token = std::move(tok);
    // The captured reference keeps this object alive until RunLoop returns. The new task needs mu
    // before it can dial, so runId below is set before any callback can run on it.
    run = std::jthread([self = shared_from_this()] { self->RunLoop(self->cancel.get_token()); });
    runId = run.get_id();
    return {};
  }

  // May be called repeatedly and from several threads. The first call sets the reason and closes
  // the connection; later ones just wait for the run task to finish.
  void Shutdown(Error why) EXCLUDES(mu) {
    std::shared_ptr<FrameConn> c;
    bool wait = false;
    {
      util::MutexLock lock(mu);
      if (!ending) {
        ending = true;
        // Set in the same locked step that reads conn. A dial that completes afterwards finds
        // closed set in ConnectAndServe and closes its connection itself, so none slips through.
        closed = true;
        if (!endErr) endErr = std::move(why);
        c = conn;
      }
      // A callback on the run task may end the session; waiting there would be waiting for itself.
      wait = started && runId != std::this_thread::get_id();
    }
    cancel.request_stop();
    if (c) (void)c->Close();
    if (wait) {
      util::MutexLock lock(mu);
      doneCv.wait(lock, [&]() REQUIRES(mu) { return done; });
    }
  }

  void RunLoop(std::stop_token st) EXCLUDES(mu) {
    milliseconds delay = cfg.ReconnectDelay;
    Error last;
    for (;;) {
      last = ConnectAndServe(st);
      bool stopNow = false;
      {
        util::MutexLock lock(mu);
        // connected is set by a welcome, so a connection that got that far starts again from the
        // shortest pause. One that was dialed but never welcomed keeps the grown pause.
        if (connected) delay = cfg.ReconnectDelay;
        connected = false;
        synced = false;
        conn.reset();
        unavailable = !(last.Fatal || closed);
        stopNow = last.Fatal || closed || st.stop_requested();
      }
      Update();
      if (stopNow) break;
      // Up to half the pause is added at random, so that members cut off together do not all
      // return together. A pause of 2000 ms gets 0 to 999 ms more. With the default start the
      // pauses are 2, 4, 8, 16, 32 and 64 seconds: the last doubling happens because 32 is still
      // below the 60-second limit.
      auto jitterSpan = delay.count() / 2;
      milliseconds jitter{jitterSpan > 0 ? std::uniform_int_distribution<std::int64_t>(0, jitterSpan - 1)(rng) : 0};
      if (!cfg.Timers->SleepUntil(Now() + delay + jitter, st)) break;
      if (delay < kMaxReconnectDelay) delay *= 2;
    }
    // The resend thread uses this object through a plain pointer, so it has to end before the run
    // task gives up its reference.
    if (resend.joinable()) {
      resend.request_stop();
      resend.join();
    }
    std::optional<Error> report;
    {
      util::MutexLock lock(mu);
      if (!endErr) endErr = last;
      closed = true;
      if (!endErr->Closed) report = endErr;
    }
    // Runs before done is set, so a thread waiting in Shutdown returns after OnClosed has finished
    // and gets no late callback from it.
    if (cfg.OnClosed) cfg.OnClosed(report);
    {
      util::MutexLock lock(mu);
      done = true;
    }
    doneCv.notify_all();
  }

  Error ConnectAndServe(std::stop_token st) EXCLUDES(mu) {
    std::string m, teamCode, tok, name, stationCall;
    {
      util::MutexLock lock(mu);
      m = mode;
      teamCode = code;
      tok = token;
      name = teamName;
      stationCall = stationArg;
      lastReject.reset();
    }
    std::string relay = cfg.RelayURL.empty() ? ProductionRelayURL() : cfg.RelayURL;
    auto url = RelayWSURL(relay, m == "join" ? teamCode : "");
    // The same settings would give the same bad address on each try, so this ends the session
    // instead of leading to a reconnect.
    if (!url) return Fatal("bad-payload", url.error());
    auto dialed = cfg.Dialer->Dial(*url, cfg.DialTimeout, st);
    if (!dialed) return ConnError(dialed.error());
    std::shared_ptr<FrameConn> c = std::move(*dialed);
    {
      util::MutexLock lock(mu);
      if (closed) {
        lock.unlock();
        (void)c->Close();
        return ClosedError();
      }
      conn = c;
      lastSentAt = Now();
    }
    Error result = Greet(c, m, teamCode, tok, name, stationCall, st);
    (void)c->Close();
    return result;
  }

  Error Greet(const std::shared_ptr<FrameConn>& c, const std::string& m, const std::string& teamCode,
              const std::string& tok, const std::string& name, const std::string& stationCall, std::stop_token st) {
    const auto& id = cfg.Identity;
    if (auto w = WriteFrame(c, HelloFrame{cfg.App, id.Call, id.Nr, id.Name}, cfg.SendTimeout); !w) return ConnError(w.error());
    ClientFrame second = m == "create" ? ClientFrame(CreateFrame{name, stationCall}) : ClientFrame(JoinFrame{teamCode, tok});
    if (auto w = WriteFrame(c, second, cfg.SendTimeout); !w) return ConnError(w.error());
    return Serve(c, st);
  }

  // Serves one connection until it fails, the relay ends it or a stop is requested. The returned
  // Error tells RunLoop why. The reader is declared after the inbox it refers to and is therefore
  // joined before the inbox is destroyed.
  Error Serve(const std::shared_ptr<FrameConn>& c, std::stop_token st) EXCLUDES(mu) {
    Inbox inbox;
    std::jthread reader([this, &c, &inbox](std::stop_token rst) {
      for (;;) {
        auto msg = c->ReadFrame(rst);
        std::variant<ServerFrame, Error> item;
        if (msg) {
          auto frame = DecodeFrame(*msg);
          if (!frame) continue;  // not a frame: skipped
          item = std::move(*frame);
        } else if (msg.error().kind == ReadError::Kind::TooLarge) {
          dropped.fetch_add(1, std::memory_order_relaxed);
          continue;
        } else {
          item = ConnError(msg.error().message);
        }
        bool last = std::holds_alternative<Error>(item);
        util::MutexLock lock(inbox.mu);
        // A full inbox holds the reader back until the run task has taken a batch, so a fast relay
        // cannot make memory grow without limit.
        inbox.cv.wait(lock, rst, [&]() REQUIRES(inbox.mu) { return inbox.items.size() < kInboxLimit; });
        if (rst.stop_requested()) return;
        inbox.items.push_back(std::move(item));
        inbox.cv.notify_all();
        if (last) return;
      }
    });

    // Idle time is checked three times per PingIdle: with the default of 30 s, every 10 s.
    const milliseconds pingEvery = std::max<milliseconds>(cfg.PingIdle / 3, 1ms);
    TimePoint start = Now();
    TimePoint nextPing = start + pingEvery;
    TimePoint nextActivate = start + cfg.ActivateEvery;
    TimePoint lastReceived = start;
    bool pingOutstanding = false;
    TimePoint pingSentAt{};
    Error result;
    for (;;) {
      std::deque<std::variant<ServerFrame, Error>> batch;
      {
        util::MutexLock lock(inbox.mu);
        cfg.Timers->WaitUntil(inbox.cv, lock, std::min(nextPing, nextActivate), st,
                              [&]() NO_THREAD_SAFETY_ANALYSIS { return !inbox.items.empty(); });
        // Takes all waiting frames in one step and wakes a reader that waits for room. The frames
        // are then applied in order and without the inbox lock.
        batch.swap(inbox.items);
        inbox.cv.notify_all();
      }
      if (st.stop_requested()) {
        result = ClosedError();
        break;
      }
      bool ended = false;
      for (auto& item : batch) {
        if (auto* e = std::get_if<Error>(&item)) {
          result = std::move(*e);
          ended = true;
          break;
        }
        // Whatever frame arrives proves that the connection lives, so it answers an open ping just
        // as a pong does.
        pingOutstanding = false;
        if (auto e = ApplyFrame(std::get<ServerFrame>(item), c)) {
          result = std::move(*e);
          ended = true;
          break;
        }
        lastReceived = Now();
      }
      if (ended) break;

      TimePoint now = Now();
      // The due time moves on in whole steps until it lies ahead of now. After a long stall, such
      // as a suspended computer, there is one check and not a burst of missed ones.
      if (now >= nextPing) {
        while (nextPing <= now) nextPing += pingEvery;
        if (pingOutstanding) {
          // Tested at the ping checks, not at an exact time. With the defaults a missing answer is
          // noticed at the first or second check after the ping, about 10 to 20 seconds later.
          if (now - pingSentAt > cfg.PongWait) {
            result = ConnError("teams: ping timeout");
            break;
          }
        } else {
          TimePoint sentAt;
          {
            util::MutexLock lock(mu);
            sentAt = lastSentAt;
          }
          // Silence in either direction is enough for a ping: a member who only receives still has
          // to show the relay a sign of life.
          if (now - lastReceived > cfg.PingIdle || now - sentAt > cfg.PingIdle) {
            if (auto w = WriteFrame(c, PingFrame{}, cfg.SendTimeout); !w) {
              result = ConnError(w.error());
              break;
            }
            pingOutstanding = true;
            pingSentAt = now;
          }
        }
      }
      if (now >= nextActivate) {
        while (nextActivate <= now) nextActivate += cfg.ActivateEvery;
        MaybeActivate(c);
      }
    }
    (void)c->Close();  // ends the reader's read
    // Closing ends a read in progress; the stop request frees a reader that is waiting for room in
    // the inbox. Without it the join on leaving this function could hang.
    reader.request_stop();
    return result;
  }

  // Offers the calendar's current event to the relay when no event is running. It is reached from
  // the timer and after each welcome or session frame, so the time of the last offer is noted
  // under mu before the calendar is asked, which keeps offers at least 10 seconds apart. A session
  // whose window has ended counts as not running.
  void MaybeActivate(const std::shared_ptr<FrameConn>& c) EXCLUDES(mu) {
    if (!cfg.EventCalendar) return;
    TimePoint now = Now();
    {
      util::MutexLock lock(mu);
      bool running = session && now < session->Event.End;
      bool spaced = !lastActivateAt || now - *lastActivateAt >= kActivateSpacing;
      if (!connected || running || !spaced) return;
      lastActivateAt = now;
    }
    if (auto w = cfg.EventCalendar(now)) (void)WriteFrame(c, ActivateFrame{*w}, cfg.SendTimeout);
  }

  // Sends the newest status again after a welcome or session frame, whether or not the position
  // changed, because counts and scores that SetStatus held back go out with it.
  void SendPending(const std::shared_ptr<FrameConn>& c) EXCLUDES(mu) {
    Status s;
    {
      util::MutexLock lock(mu);
      if (!session || !pending) return;
      sentPos = pending;
      s = *pending;
    }
    (void)WriteFrame(c, StatusFrame{s}, cfg.SendTimeout);
  }

  void ResetSessionStateLocked() REQUIRES(mu) {
    statuses.clear();
    qsos.clear();
    ++qsosVersion;
    seen.clear();
    // Lines with a record number belong to the session being dropped, and their numbers mean
    // nothing in the next one. Live messages and presence lines carry number 0 and stay.
    std::erase_if(chat, [](const ChatLine& l) { return l.Seq != 0; });
    lastSeq = 0;
    synced = false;
  }

  void AppendChatLocked(ChatLine line) REQUIRES(mu) {
    chat.push_back(std::move(line));
    while (chat.size() > kMaxChat) chat.pop_front();
  }

  // Takes over the event session a welcome or session frame names. The same epoch keeps the state
  // and asks for records after the last one held: with lastSeq 40, the SyncFrame says 40. Another
  // epoch clears the state first and asks from 0. No session clears it and sends nothing.
  std::optional<Error> AdoptSession(const std::optional<SessionInfo>& next, const std::shared_ptr<FrameConn>& c)
      EXCLUDES(mu) {
    std::int64_t after = 0;
    bool same = false;
    {
      util::MutexLock lock(mu);
      same = session && next && session->Epoch == next->Epoch;
      if (!next) {
        session.reset();
        ResetSessionStateLocked();
        return std::nullopt;
      }
      session = *next;
      if (!same) ResetSessionStateLocked();
      after = lastSeq;
    }
    if (auto w = WriteFrame(c, SyncFrame{after, next->Epoch}, cfg.SendTimeout); !w) return ConnError(w.error());
    if (cfg.ResyncQSOs) StartResend(next->Event, next->Epoch, same);
    return std::nullopt;
  }

  void StartResend(const EventWindow& window, const std::string& epoch, bool sameEpoch) {
    // The earlier resend must be over before its thread object is reused. The run task waits here
    // until that thread notices the stop, so a ResyncQSOs in progress delays the frames behind
    // this one.
    if (resend.joinable()) {
      resend.request_stop();
      resend.join();
    }
    resend = std::jthread(
        [this, window, epoch, sameEpoch](std::stop_token st) { ResendOwnQSOs(window, epoch, sameEpoch, st); });
  }

  void ResendOwnQSOs(const EventWindow& window, const std::string& epoch, bool sameEpoch, std::stop_token st)
      EXCLUDES(mu) {
    // Called without mu, since the application may take locks of its own to read its log.
    std::vector<OutgoingQSO> list = cfg.ResyncQSOs(window);
    if (sameEpoch) {
      util::MutexLock lock(mu);
      // Within one epoch, ids the shared log already knows are left out. Deleted ones are among
      // them, so a resend does not bring back a QSO the team has removed.
      std::erase_if(list, [this](const OutgoingQSO& q) NO_THREAD_SAFETY_ANALYSIS { return qsos.contains(q.ID); });
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (st.stop_requested()) return;
      // The first 150 QSOs go out at once, each later one after 400 ms: a list of 200 needs about
      // 50 times 0.4, or 20 seconds.
      if (i >= kResendBurst && !cfg.Timers->SleepUntil(Now() + kResendPause, st)) return;
      std::shared_ptr<FrameConn> c;
      {
        util::MutexLock lock(mu);
        // Checked anew for each QSO, so the resend ends by itself when the connection is gone or
        // another event has taken over.
        if (!conn || !session || session->Epoch != epoch) return;
        c = conn;
      }
      if (!WriteFrame(c, QSOFrame{QSOAction::Add, list[i].ID, list[i].Adif}, cfg.SendTimeout)) return;
    }
  }

  // Applies one relay frame; an error ends the connection.
  std::optional<Error> ApplyFrame(const ServerFrame& f, const std::shared_ptr<FrameConn>& c) EXCLUDES(mu) {
    const std::string& t = f.T;
    // Numbered messages go through ApplyRecord, which drops repeats; the branches below handle the
    // live ones, which have no number and are not part of the session's history.
    if ((t == "dm" || t == "chat") && f.IsRecord()) {
      ApplyRecord(f);
    } else if (t == "chat") {
      if (!f.From) return std::nullopt;
      ChatLine line{f.From->Call, f.From->Nr, f.Text, f.Ts, 0, false};
      {
        util::MutexLock lock(mu);
        AppendChatLocked(line);
      }
      if (cfg.OnChat) cfg.OnChat(line);
      Update();
    } else if (t == "dm") {
      if (!f.From) return std::nullopt;
      if (cfg.OnDM) cfg.OnDM(DM{*f.From, f.To, f.Text, f.Ts, 0, true});
    } else if (t == "pong") {
    } else if (t == "error") {
      return ApplyError(f);
    } else if (t == "roster") {
      std::map<std::string, MemberInfo> next;
      for (const auto& m : f.Members)
        if (!m.Call.empty()) next[m.Call] = m;
      {
        util::MutexLock lock(mu);
        // Compares the new list with the held one, so it has to run before the roster is replaced.
        PresenceLinesLocked(next);
        roster = std::move(next);
        TakeStationLocked(f.Station);
      }
      Update();
    } else if (t == "synced") {
      {
        util::MutexLock lock(mu);
        // A frame for an earlier session must not mark the present one as caught up.
        if (session && f.Epoch == session->Epoch) {
          synced = true;
          lastSeq = std::max(lastSeq, f.Seq);
        }
      }
      Update();
    } else if (t == "session") {
      // Adopting comes first: SendPending needs a session to send a status, and MaybeActivate has
      // to see whether an event is running.
      if (auto e = AdoptSession(f.Session, c)) return e;
      SendPending(c);
      MaybeActivate(c);
      Update();
    } else if (t == "welcome") {
      // The token is stored before the team shows in snapshots: whoever sees the team name may
      // then store it beside the token (a name stored first would have no record to go to).
      std::string teamCode, tok;
      {
        util::MutexLock lock(mu);
        teamCode = f.Code.empty() ? code : f.Code;
        tok = f.Token.empty() ? token : f.Token;
      }
      if (!tok.empty() && !teamCode.empty()) cfg.Tokens->SetToken(teamCode, Call(), tok);
      {
        util::MutexLock lock(mu);
        // From now on a reconnect joins the team by its code. Staying with "create" would ask the
        // relay for a second team after each lost connection.
        mode = "join";
        team = f.Team;
        TakeStationLocked(f.Station);
        if (!f.Code.empty()) code = f.Code;
        if (!f.Token.empty()) token = f.Token;
        roster.clear();
        for (const auto& m : f.Members)
          if (!m.Call.empty()) roster[m.Call] = m;
        connected = true;
        unavailable = false;
        lastReject.reset();
      }
      if (auto e = AdoptSession(f.Session, c)) return e;
      SendPending(c);
      MaybeActivate(c);
      Update();
    } else if (f.IsRecord()) {
      ApplyRecord(f);
    }
    return std::nullopt;
  }

  // Sorts relay errors by their reach. An ending code stops the session without a reconnect, an
  // error naming a recipient concerns one direct message, and the rest is kept as a reject while
  // the connection goes on.
  std::optional<Error> ApplyError(const ServerFrame& f) EXCLUDES(mu) {
    if (IsEndingCode(f.Code)) {
      if (f.Code == "evicted") {
        std::string teamCode;
        {
          util::MutexLock lock(mu);
          // An evicted member's token is dropped here and in the store, so a later StartJoin does
          // not present it again.
          token.clear();
          teamCode = code;
        }
        if (!teamCode.empty()) cfg.Tokens->DeleteToken(teamCode, Call());
      }
      return Fatal(f.Code, f.Msg);
    }
    if (!f.To.empty()) {
      if (cfg.OnDMFailed) cfg.OnDMFailed(f.To, f.Msg);
      return std::nullopt;
    }
    // The relay already has an event running, so an offer from MaybeActivate came too late; the
    // operator needs no notice of that.
    if (f.Code == "session-active") return std::nullopt;
    {
      util::MutexLock lock(mu);
      // The first reject stays visible until the next connection attempt or welcome; later ones do
      // not replace it.
      if (!lastReject) lastReject = Reject{f.Code, f.Msg};
    }
    Update();
    return std::nullopt;
  }

  // The team station a welcome or roster names. A team signs one station for good: the first
  // callsign named stays, and a frame naming another one (which would point the team log at
  // another file) or something that is no callsign is not followed.
  void TakeStationLocked(std::string_view named) REQUIRES(mu) {
    std::string s = model::AsciiNormalize(named);
    if (s.empty() || s == station) return;
    if (station.empty() && IsTeamStation(s)) {
      station = std::move(s);
      return;
    }
    logger::Printf("teams: relay named team station {}; the team's station stays {}",
                   util::Quote(s.substr(0, kStationMax + 1)), util::Quote(station));
  }

  // Lines for teammates who came online or went offline (the operator's own call excepted).
  void PresenceLinesLocked(const std::map<std::string, MemberInfo>& next) REQUIRES(mu) {
    std::string own = model::AsciiUpper(Call());
    for (const auto& [call, m] : next) {
      auto old = roster.find(call);
      // A call that was not in the roster before gets no line here, since its arrival comes as a
      // "joined" record.
      if (old == roster.end() || model::AsciiUpper(call) == own || Online(old->second) == Online(m)) continue;
      auto now = std::chrono::floor<std::chrono::seconds>(Now());
      AppendChatLocked(ChatLine{call, m.Nr, Online(m) ? "is back online" : "went offline", FormatRFC3339(now), 0, true});
    }
  }

  // Applies one numbered record once. Callback data is gathered under mu and delivered after it is
  // released. While the session is still catching up, chat lines are added to the list without
  // OnChat, whereas direct messages do reach OnDM, with synced passed along so the receiver can
  // tell old from new.
  void ApplyRecord(const ServerFrame& f) EXCLUDES(mu) {
    std::optional<DM> dm;
    std::optional<ChatLine> line;
    {
      util::MutexLock lock(mu);
      if (!session || f.Epoch != session->Epoch || seen.contains(f.Seq)) return;
      seen.insert(f.Seq);
      lastSeq = std::max(lastSeq, f.Seq);
      session->Seq = std::max(session->Seq, f.Seq);
      const MemberRef& from = *f.From;
      if (f.T == "dm") {
        dm = DM{from, f.To, f.Text, f.Ts, f.Seq, synced};
      } else if (f.T == "chat" || f.T == "joined" || f.T == "left") {
        bool system = f.T != "chat";
        std::string text = f.T == "chat" ? f.Text : f.T == "joined" ? "joined the team" : "left the team";
        ChatLine l{from.Call, from.Nr, std::move(text), f.Ts, f.Seq, system};
        AppendChatLocked(l);
        if (synced) line = std::move(l);
      } else if (f.T == "status") {
        statuses[from.Call] = Status{f.Band, f.Freq, f.Op, f.Qsos, f.Rate30, f.Score};
      } else if (f.T == "qso-add" || f.T == "qso-edit" || f.T == "qso-delete") {
        ApplyQSORecordLocked(f);
      }
    }
    if (dm && cfg.OnDM) cfg.OnDM(*dm);
    if (line && cfg.OnChat) cfg.OnChat(*line);
    Update();
  }

  // One version of a team QSO: only a higher record number replaces what is held.
  void ApplyQSORecordLocked(const ServerFrame& f) REQUIRES(mu) {
    if (f.ID.empty()) return;
    auto it = qsos.find(f.ID);
    // With number 12 held, a late record 9 for the same id changes nothing, so the order of
    // arrival does not matter.
    if (it != qsos.end() && f.Seq <= it->second.Seq) return;
    ++qsosVersion;
    if (f.T == "qso-delete") {
      if (it == qsos.end()) {
        // A deletion is remembered even for an unknown id. Without this entry, an add with a lower
        // number arriving later would bring the deleted QSO back.
        qsos[f.ID] = ReplicatedQSO{f.ID, *f.From, f.Seq, "", true};
      } else {
        it->second.Deleted = true;
        it->second.Adif.clear();
        it->second.Seq = f.Seq;
      }
      return;
    }
    qsos[f.ID] = ReplicatedQSO{f.ID, *f.From, f.Seq, f.Adif, false};
  }

  // The connection for an application send, or "teams: not connected".
  std::expected<std::shared_ptr<FrameConn>, std::string> Current(bool needSession) EXCLUDES(mu) {
    util::MutexLock lock(mu);
    if (!conn) return std::unexpected(std::string("teams: not connected"));
    if (needSession && !session) return std::unexpected(std::string("teams: no active event session"));
    // The caller gets a shared reference, so the connection object lasts through the write even if
    // the run task drops it meanwhile.
    return conn;
  }

  std::expected<void, std::string> Send(const ClientFrame& frame, bool needSession = false) EXCLUDES(mu) {
    auto c = Current(needSession);
    if (!c) return std::unexpected(c.error());
    return WriteFrame(*c, frame, cfg.SendTimeout);
  }

  // Refuses what is not this operator's own: for the call AB1C an id must begin with "AB1C-" and
  // go on after it, so "AB1C-" alone fails. A delete needs no record text, and the frame is sent
  // only while an event session exists.
  std::expected<void, std::string> SendQSO(QSOAction action, std::string_view id, std::string_view adif) {
    std::string prefix = model::AsciiUpper(Call()) + "-";
    if (id.substr(0, prefix.size()) != prefix || id.size() <= prefix.size() || id.size() > kQSOIDMax)
      return std::unexpected(
          fmt::format("teams: qso id must be \"{}\" plus a unique suffix, at most {} characters", prefix, kQSOIDMax));
    if (action != QSOAction::Delete && (adif.empty() || adif.size() > kAdifMax))
      return std::unexpected(
          fmt::format("teams: adif record required, at most {} bytes (truncate free-text fields first)", kAdifMax));
    return Send(QSOFrame{action, std::string(id), action == QSOAction::Delete ? "" : std::string(adif)}, true);
  }
};

std::expected<std::shared_ptr<Session>, std::string> Session::New(Config cfg) {
  if (!cfg.Now) return std::unexpected(std::string("teams: Config.Now is required"));
  if (!cfg.Dialer) cfg.Dialer = std::make_shared<WebSocketDialer>();
  if (!cfg.Tokens) cfg.Tokens = std::make_shared<MemoryTokenStore>();
  // The timers run on the same clock as the session, which is why Now is checked before the
  // defaults are filled in.
  if (!cfg.Timers) cfg.Timers = RealTimers(cfg.Now);
  cfg.ActivateEvery = OrDefault(cfg.ActivateEvery, 60s);
  cfg.PingIdle = OrDefault(cfg.PingIdle, 30s);
  cfg.PongWait = OrDefault(cfg.PongWait, 10s);
  cfg.ReconnectDelay = OrDefault(cfg.ReconnectDelay, 2s);
  cfg.DialTimeout = OrDefault(cfg.DialTimeout, 15s);
  cfg.SendTimeout = OrDefault(cfg.SendTimeout, 5s);
  cfg.LeaveTimeout = OrDefault(cfg.LeaveTimeout, 3s);
  return std::shared_ptr<Session>(new Session(std::make_shared<Core>(std::move(cfg))));
}

// Shutdown waits until the run task is done, JoinRun until its thread has ended. When the last
// reference is dropped on the run task itself, neither waits.
Session::~Session() {
  core_->Shutdown(ClosedError());
  core_->JoinRun();
}

std::expected<void, std::string> Session::StartCreate(std::string_view teamName, std::string_view station) {
  std::string name = model::AsciiTrim(teamName);
  if (name.empty() || name.size() > kTeamNameMax)
    return std::unexpected(fmt::format("teams: team name must be 1 to {} characters", kTeamNameMax));
  std::string st = model::AsciiNormalize(station);
  if (st.size() < 3 || st.size() > kStationMax)
    return std::unexpected(std::string("teams: station callsign must be 3 to 12 characters"));
  return core_->Start("create", std::move(name), std::move(st), "", "");
}

std::expected<void, std::string> Session::StartJoin(std::string_view code, std::string_view token) {
  std::string c = model::AsciiNormalize(code);
  if (c.empty()) return std::unexpected(std::string("teams: join code required"));
  std::string tok(token);
  // Without a token from the caller, the one stored for this team and call is used; if there is
  // none, the join goes out with an empty token.
  if (tok.empty()) tok = core_->cfg.Tokens->Token(c, core_->Call());
  return core_->Start("join", "", "", std::move(c), std::move(tok));
}

void Session::Leave() {
  std::shared_ptr<FrameConn> c;
  std::string teamCode;
  {
    util::MutexLock lock(core_->mu);
    c = core_->conn;
    teamCode = core_->code;
  }
  // The leave frame must go out before Shutdown closes the connection. Its result is ignored and
  // the token is deleted regardless, so leaving also works offline. Stop, in contrast, keeps the
  // token for a later join.
  if (c) (void)core_->WriteFrame(c, LeaveFrame{}, core_->cfg.LeaveTimeout);
  if (!teamCode.empty()) core_->cfg.Tokens->DeleteToken(teamCode, core_->Call());
  core_->Shutdown(ClosedError());
}

void Session::Stop() { core_->Shutdown(ClosedError()); }

void Session::SetStatus(const Status& status) {
  std::shared_ptr<FrameConn> c;
  {
    util::MutexLock lock(core_->mu);
    // Stored before the checks, so a status given while offline or without an event is sent by
    // SendPending later on. With an unchanged position nothing is written now, even if the score
    // moved.
    core_->pending = status;
    if (!core_->conn || !core_->session) return;
    if (core_->sentPos && !positionChanged(*core_->sentPos, status)) return;
    core_->sentPos = status;
    c = core_->conn;
  }
  (void)core_->WriteFrame(c, StatusFrame{status}, core_->cfg.SendTimeout);
}

std::expected<void, std::string> Session::SendChat(std::string_view text) {
  std::string t = model::AsciiTrim(text);
  // Counts characters and not bytes, so accented letters do not shorten the permitted text.
  auto n = model::utf8::Count(t);
  if (n < 1 || n > kTextMax) return std::unexpected(fmt::format("teams: chat must be 1 to {} characters", kTextMax));
  return core_->Send(ChatFrame{std::move(t)});
}

std::expected<void, std::string> Session::SendDM(std::string_view call, std::string_view text) {
  std::string to = model::AsciiNormalize(call);
  std::string t = model::AsciiTrim(text);
  auto n = model::utf8::Count(t);
  if (to.empty() || n < 1 || n > kTextMax)
    return std::unexpected(fmt::format("teams: dm needs a callsign and text of 1 to {} characters", kTextMax));
  return core_->Send(DMFrame{std::move(to), std::move(t)});
}

std::expected<void, std::string> Session::Evict(std::string_view call) {
  std::string c = model::AsciiNormalize(call);
  if (c.empty()) return std::unexpected(std::string("teams: callsign required"));
  if (c == model::AsciiUpper(core_->Call())) return std::unexpected(std::string("teams: use Leave to quit the team yourself"));
  return core_->Send(EvictFrame{std::move(c)});
}

std::expected<void, std::string> Session::Activate(const EventWindow& window) {
  return core_->Send(ActivateFrame{window});
}

std::expected<void, std::string> Session::QSOAdd(std::string_view id, std::string_view adif) {
  return core_->SendQSO(QSOAction::Add, id, adif);
}

std::expected<void, std::string> Session::QSOEdit(std::string_view id, std::string_view adif) {
  return core_->SendQSO(QSOAction::Edit, id, adif);
}

std::expected<void, std::string> Session::QSODelete(std::string_view id) {
  return core_->SendQSO(QSOAction::Delete, id, "");
}

std::pair<std::string, std::string> Session::Membership() const {
  util::MutexLock lock(core_->mu);
  return {core_->code, core_->token};
}

const teams::Identity& Session::Identity() const { return core_->cfg.Identity; }

std::optional<Error> Session::Err() const {
  util::MutexLock lock(core_->mu);
  // An end the program asked for is not reported as an error.
  if (!core_->endErr || core_->endErr->Closed) return std::nullopt;
  return core_->endErr;
}

// Copies everything under one lock, so the parts fit together. Members come in callsign order from
// the map, and the team score adds up the statuses of those in the roster; a status from a call
// outside it is not counted.
SessionSnapshot Session::Snapshot() const {
  SessionSnapshot s;
  const Core& c = *core_;
  util::MutexLock lock(c.mu);
  s.Connected = c.connected;
  s.Unavailable = c.unavailable;
  s.Team = c.team;
  s.Station = c.station;
  s.Code = c.code;
  s.Members.reserve(c.roster.size());
  for (const auto& [call, m] : c.roster) {
    TeamMember tm;
    tm.Call = call;
    tm.Nr = m.Nr;
    tm.Name = m.Name;
    tm.Online = Online(m);
    if (auto st = c.statuses.find(call); st != c.statuses.end()) {
      tm.HasStatus = true;
      tm.Band = st->second.Band;
      tm.Freq = st->second.Freq;
      tm.Op = st->second.Op;
      tm.Qsos = st->second.Qsos;
      tm.Rate30 = st->second.Rate30;
      tm.Score = st->second.Score;
      s.Score += tm.Score;
    }
    s.Members.push_back(std::move(tm));
  }
  s.Session = c.session;
  s.Synced = c.synced;
  s.Chat.assign(c.chat.begin(), c.chat.end());
  s.LastReject = c.lastReject;
  s.DroppedFrames = c.dropped.load(std::memory_order_relaxed);
  return s;
}

// f runs with mu held, so it should be quick and must not call methods of this session that take
// mu.
void Session::ForEachReplicated(const std::function<void(const ReplicatedQSO&)>& f) const {
  util::MutexLock lock(core_->mu);
  for (const auto& [id, e] : core_->qsos) f(e);
}

std::uint64_t Session::ReplicatedVersion() const {
  util::MutexLock lock(core_->mu);
  return core_->qsosVersion;
}

std::vector<ReplicatedQSO> Session::ReplicatedAll() const {
  std::vector<ReplicatedQSO> out;
  {
    util::MutexLock lock(core_->mu);
    out.reserve(core_->qsos.size());
    for (const auto& [id, e] : core_->qsos) out.push_back(e);
  }
  // The held map has no order; sorting by record number, then id, gives the same list for the same
  // content. It is done after the lock is released, on the copy.
  std::sort(out.begin(), out.end(), [](const ReplicatedQSO& a, const ReplicatedQSO& b) {
    return a.Seq != b.Seq ? a.Seq < b.Seq : a.ID < b.ID;
  });
  return out;
}

}  // namespace velt::teams
