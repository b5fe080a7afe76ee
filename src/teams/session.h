// The client of one team on the relay: it connects, introduces the operator, creates or joins
// the team, keeps the line alive, reconnects after failures, follows the team's event session
// (its epoch and numbered shared log), keeps the roster, statuses, chat and replicated team
// QSOs, and reports every change through callbacks. It knows nothing of logs or windows.
//
// Threads: one run task (connections, frame handling, callbacks), one reader per connection
// and one resend task per adopted event session; all are joined before the session ends. The
// session lock is never held while a callback, the token store, the event calendar, a dial or
// a write runs. Callbacks must not call Stop or Leave (ending waits for the run task).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "teams/frames.h"
#include "teams/timers.h"
#include "teams/token_store.h"
#include "teams/websocket.h"

namespace velt::teams {

struct Identity {
  std::string Call;
  std::int64_t Nr = 0;
  std::string Name;
};

// One of the application's own team QSOs, resent after an event session is adopted.
struct OutgoingQSO {
  std::string ID;
  std::string Adif;
};

struct ChatLine {
  std::string Call;
  std::int64_t Nr = 0;
  std::string Text;
  std::string Ts;          // as received; the local time (RFC 3339, UTC) for presence lines
  std::int64_t Seq = 0;    // 0 for live and presence lines
  bool System = false;     // joined, left and presence lines
  bool operator==(const ChatLine&) const = default;
};

struct DM {
  MemberRef From;
  std::string To;
  std::string Text;
  std::string Ts;
  std::int64_t Seq = 0;  // 0 for a live message
  bool Live = false;     // live, or a record that arrived after the replay was complete
};

struct ReplicatedQSO {
  std::string ID;
  MemberRef From;
  std::int64_t Seq = 0;
  std::string Adif;
  bool Deleted = false;
};
// Walks a shared log: calls its argument with every entry (Session::ForEachReplicated).
using ReplicatedWalk = std::function<void(const std::function<void(const ReplicatedQSO&)>&)>;

struct TeamMember {
  std::string Call;
  std::int64_t Nr = 0;
  std::string Name;
  bool HasStatus = false;
  std::optional<std::string> Band;
  std::optional<double> Freq;
  std::optional<std::string> Op;
  std::int64_t Qsos = 0;
  std::int64_t Rate30 = 0;
  std::int64_t Score = 0;
  bool Online = true;
};

struct SessionSnapshot {
  bool Connected = false;
  bool Unavailable = false;
  std::string Team;
  std::string Station;
  std::string Code;
  std::vector<TeamMember> Members;  // by callsign
  std::optional<SessionInfo> Session;
  bool Synced = false;
  std::int64_t Score = 0;  // of every member with a status
  std::vector<ChatLine> Chat;
  std::optional<Reject> LastReject;
  std::uint64_t DroppedFrames = 0;  // relay messages over the size limit, dropped unread
};

inline constexpr const char* kErrSessionClosed = "teams: session closed";

// Why a session or one of its connections ended.
struct Error {
  std::string Message;
  std::optional<FatalError> Fatal;  // the relay ended the session (or the URL was unusable)
  bool Closed = false;              // Leave or Stop
};

struct Config {
  std::string RelayURL;  // empty: the built-in production relay
  std::string App;       // program name and version, sent in hello
  teams::Identity Identity;
  std::function<TimePoint()> Now;  // required
  std::shared_ptr<teams::Timers> Timers;  // empty: real time on Now's clock
  std::shared_ptr<teams::Dialer> Dialer;  // empty: WebSocketDialer
  std::shared_ptr<TokenStore> Tokens;     // empty: a MemoryTokenStore
  // The window the team should operate in at a time, if any.
  std::function<std::optional<EventWindow>(TimePoint)> EventCalendar;
  // The application's own team QSOs of a window.
  std::function<std::vector<OutgoingQSO>(const EventWindow&)> ResyncQSOs;

  std::function<void()> OnUpdate;
  std::function<void(const DM&)> OnDM;
  // Once, last, with none when the session ended through Leave or Stop.
  std::function<void(const std::optional<Error>&)> OnClosed;
  std::function<void(const ChatLine&)> OnChat;
  std::function<void(const std::string& call, const std::string& msg)> OnDMFailed;

  // Zero or less takes the default.
  std::chrono::milliseconds ActivateEvery{0};   // 60 s
  std::chrono::milliseconds PingIdle{0};        // 30 s
  std::chrono::milliseconds PongWait{0};        // 10 s
  std::chrono::milliseconds ReconnectDelay{0};  // 2 s, doubled after each failed wait up to 64 s
  std::chrono::milliseconds DialTimeout{0};     // 15 s
  std::chrono::milliseconds SendTimeout{0};     // 5 s
  std::chrono::milliseconds LeaveTimeout{0};    // 3 s
};

class Session {
 public:
  struct Core;

  // Error "teams: Config.Now is required" without a clock.
  static std::expected<std::shared_ptr<Session>, std::string> New(Config cfg);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Both start the run task and return at once; a session starts once.
  std::expected<void, std::string> StartCreate(std::string_view teamName, std::string_view station);
  // An empty token takes the stored token of the operator's call.
  std::expected<void, std::string> StartJoin(std::string_view code, std::string_view token);

  // Sends leave when connected, deletes this call's token and ends the session.
  void Leave();
  // Ends the session; the token stays.
  void Stop();

  void SetStatus(const Status& status);
  std::expected<void, std::string> SendChat(std::string_view text);
  std::expected<void, std::string> SendDM(std::string_view call, std::string_view text);
  std::expected<void, std::string> Evict(std::string_view call);
  std::expected<void, std::string> Activate(const EventWindow& window);
  std::expected<void, std::string> QSOAdd(std::string_view id, std::string_view adif);
  std::expected<void, std::string> QSOEdit(std::string_view id, std::string_view adif);
  std::expected<void, std::string> QSODelete(std::string_view id);

  // (code, token)
  std::pair<std::string, std::string> Membership() const;
  const teams::Identity& Identity() const;
  // The error that ended the session; none while it runs or after Leave or Stop.
  std::optional<Error> Err() const;
  SessionSnapshot Snapshot() const;
  // Every shared-log entry by record number, ties by id.
  std::vector<ReplicatedQSO> ReplicatedAll() const;
  // Calls f with every shared-log entry, in no order, while the session's lock is held: f must
  // be quick and must not call the session. Readers that keep what they learnt copy only what
  // changed, where ReplicatedAll copies the whole shared log.
  void ForEachReplicated(const std::function<void(const ReplicatedQSO&)>& f) const;
  // Moves on whenever the shared log changes; equal values mean ReplicatedAll is unchanged.
  std::uint64_t ReplicatedVersion() const;

 private:
  explicit Session(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

inline std::expected<std::shared_ptr<Session>, std::string> NewSession(Config cfg) {
  return Session::New(std::move(cfg));
}

// A team station callsign: 3 to 12 characters of A-Z, 0-9 and "/".
bool IsTeamStation(std::string_view call);

// Whether a new own status is worth sending: band, mode or frequency (to 0.1 kHz) changed.
bool positionChanged(const Status& sent, const Status& next);

}  // namespace velt::teams
