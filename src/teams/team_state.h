// The one record the Teams window shows (TeamsStateResult) and the pieces it is built from:
// the direct messages, seen marks and unread item of the current session, the operator's own
// status for the relay, the members' counts from the team log, the tally of the shared log with
// its flagged records, and the steps of the once-a-second teams coalescer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"
#include "teams/event_windows.h"
#include "teams/replication.h"
#include "teams/scoreboard.h"
#include "teams/session.h"
#include "teams/timers.h"
#include "teams/token_file.h"

namespace velt::teams {

inline constexpr std::size_t kKeptDMs = 50;

struct TeamsUnreadItem {
  std::string Kind;  // "chat", "system" or "dm"
  std::string Call;
  std::string Text;
  std::string Ts;
  bool operator==(const TeamsUnreadItem&) const = default;
};
struct TeamsUnread {
  std::int64_t Count = 0;
  std::optional<TeamsUnreadItem> Latest;
  bool operator==(const TeamsUnread&) const = default;
};

struct TeamsDMPayload {
  std::int64_t ID = 0;
  bool Own = false;
  bool Failed = false;
  bool Live = false;
  bool Seen = false;
  std::string From;
  std::int64_t FromNr = 0;
  std::string To;
  std::string Text;
  std::string Ts;
  bool operator==(const TeamsDMPayload&) const = default;
};
nlohmann::ordered_json ToJSON(const TeamsDMPayload& p);
// The other side of a message: the upper-case "to" of an own or failed one, else the sender.
std::string teamsDMPeer(const TeamsDMPayload& p);

// The unread item of a chat line; none for the operator's own lines.
std::optional<TeamsUnreadItem> teamsChatItem(const ChatLine& line, std::string_view ownCall);

// Direct messages, seen marks and the unread item of the current session. No lock of its own:
// its owner guards it with the teams lock and checks that callbacks come from the current session.
class TeamsInbox {
 public:
  // Keeps a message (the last 50 stay) and returns it with its running id.
  TeamsDMPayload AddDM(const DM& m, std::string_view ownCall);
  TeamsDMPayload AddFailed(std::string_view call, std::string_view message, TimePoint now);
  // countIt is false while the Teams window is in front and connected.
  void NoteUnread(TeamsUnreadItem item, bool countIt);
  void Focus(bool front);
  bool Front() const { return front_; }
  // Raises the peer's seen mark; an empty call or an id of 0 or less changes nothing.
  void Seen(std::string_view call, std::int64_t id);
  // The kept messages, each marked seen when its peer's mark reaches its id.
  std::vector<TeamsDMPayload> DMs() const;
  const TeamsUnread& Unread() const { return unread_; }
  // A session ended or was replaced: messages, marks and unread go; ids keep rising.
  void ClearSession();

 private:
  TeamsDMPayload Keep(TeamsDMPayload p);
  std::deque<TeamsDMPayload> dms_;
  std::int64_t seq_ = 0;
  std::map<std::string, std::int64_t> seen_;
  TeamsUnread unread_;
  bool front_ = false;
};

// The operator's status for the relay: the radio's band ("20M") and kHz when it is connected
// on a frequency, and the QSOs at the team station by this operator inside the window.
Status teamsOwnStatus(model::QSORange log, std::string_view station, std::string_view identityCall,
                      const EventWindow& window, TimePoint now, std::optional<double> radioFreqHz,
                      const std::optional<std::string>& opMode);
// "sp" or "run" exactly; anything else clears the mode.
std::optional<std::string> teamsOpModeOf(std::string_view op);

// Per-operator counts of the team log's QSOs of the window.
struct OperatorCounts {
  std::int64_t Qsos = 0;
  std::int64_t Rate30 = 0;
  std::optional<TimePoint> Last;
};
// Counts the QSOs at or after start and before end, by their upper-case operator; nothing is
// copied, so the open log can be counted under its shared lock.
std::map<std::string, OperatorCounts> teamsOperatorCounts(model::QSORange qsos, TimePoint start, TimePoint end,
                                                          TimePoint now);
struct WindowCounts {
  std::map<std::string, OperatorCounts> ByOperator;
  bool FromFile = false;  // counted from the team log's file, not the open log
};

// The shared log's live records: own ones count, others count when they pass the record checks
// and are flagged otherwise. Parsed results are kept by (id, record number).
class SharedLogTally {
 public:
  struct Result {
    std::int64_t TeamQsos = 0;
    std::vector<FlaggedRecord> Flagged;
  };
  Result Count(std::span<const ReplicatedQSO> all, std::string_view ownCall, std::string_view teamStation);
  // The same over a walk of the shared log (Session::ForEachReplicated): only entries not yet
  // checked at their record number are copied out of it.
  Result Count(const ReplicatedWalk& walk, std::string_view ownCall, std::string_view teamStation);
  // The same, walked only when the shared log's version, the call or the station moved.
  Result Count(std::uint64_t version, const ReplicatedWalk& walk, std::string_view ownCall,
               std::string_view teamStation);

 private:
  struct Seen {
    std::int64_t Seq = 0;
    std::string Reason;  // empty: accepted
  };
  std::unordered_map<std::string, Seen> cache_;
  std::string station_;
  std::optional<std::uint64_t> version_;
  std::string call_;
  Result last_;
};

struct TeamsSessionState {
  std::string Label;
  std::string Start;
  std::string End;
  bool Synced = false;
};

struct TeamsMemberState {
  std::string Call;
  std::int64_t Nr = 0;
  std::string Name;
  bool HasStatus = false;
  std::optional<std::string> Band;
  std::optional<double> Freq;
  std::optional<std::string> Op;
  std::int64_t Qsos = 0;
  std::int64_t Rate30 = 0;
  bool Online = false;
  bool Self = false;
  std::string LastQso;  // left out when empty
};

struct TeamsStateResult {
  bool Connected = false;
  bool Unavailable = false;
  std::string Team;
  std::string Station;
  std::string Exchange;
  std::string Code;
  std::string Operator;
  bool Participating = false;
  std::string OpMode;
  bool EventAtHand = false;
  bool VauntAtHand = false;
  bool TeamLogOpen = false;
  bool QsoDataCurrent = false;
  std::string Now;
  std::optional<TeamsSessionState> Session;
  bool SessionLive = false;
  std::optional<TeamsNextEvent> NextEvent;
  std::string NotifySound;
  bool ChimeMuted = false;
  TeamsUnread Unread;
  std::vector<TeamsMemberState> Members;
  std::vector<ChatLine> Chat;
  std::vector<TeamsDMPayload> DMs;
  std::int64_t TeamQsos = 0;
  std::string TeamLogPath;
  std::string TeamsDir;
  std::vector<FlaggedRecord> Flagged;
  std::vector<TeamsKnownTeam> Known;
  std::string LastError;
};
nlohmann::ordered_json ToJSON(const TeamsStateResult& r);

// What the state is built from besides the inbox (copied under the teams lock by the caller).
struct TeamsStateInputs {
  TimePoint Now{};
  std::string Operator;  // the session's identity call, else the configured operator's
  bool Participating = false;
  std::optional<std::string> OpMode;
  std::string LastError;
  bool EventAtHand = false;
  bool VauntAtHand = false;
  std::string NotifySound;
  bool ChimeMuted = false;
  std::vector<TeamsKnownTeam> Known;
  std::string TeamsDir;
  std::string TeamLogPath;
  // With a session:
  std::optional<SessionSnapshot> Snapshot;
  std::string Exchange;
  bool TeamLogOpen = false;
  std::optional<WindowCounts> Counts;  // the team log's QSOs of the event window
  SharedLogTally::Result Tally;
};

TeamsStateResult teamsBuildState(const TeamsStateInputs& in, const TeamsInbox& inbox);

// The exchange of the team station: SPC, name and member number with its level, joined by ", ".
std::string teamsExchangeOf(std::string_view spc, std::string_view name, std::string_view numberWithLevel);

// The coalescer's memory between its 1 s ticks, and what one tick must do in order.
class CoalescerClock {
 public:
  struct Tick {
    bool MarkDirty = false;        // the at-hand pair changed
    bool ResetApplied = false;     // the team log has just become the open log
    bool Materialize = false;      // the team log is the open log
    bool PublishStatus = false;    // every 15th tick with a session (marks the state dirty too)
  };
  Tick Step(bool eventAtHand, bool vauntAtHand, bool teamLogOpen, bool haveSession);

 private:
  std::uint64_t n_ = 0;
  bool eventAtHand_ = false;
  bool vauntAtHand_ = false;
  bool open_ = false;
};

// What the coalescer task calls on each tick; empty functions are skipped.
struct CoalescerEnv {
  std::function<std::pair<bool, bool>()> atHand;  // (event at hand, VAUNT at hand)
  std::function<bool()> teamLogOpen;
  std::function<void(bool resetApplied)> materialize;
  std::function<void()> tickEventEnd;
  std::function<bool()> takeDirty;        // reads and clears the dirty flag
  std::function<void()> broadcastState;   // "teams-state", then the team's name and station kept
  std::function<bool()> haveSession;
  std::function<void()> publishStatus;
  std::function<void()> markDirty;
  std::function<void()> replayPending;    // pending changes once the session caught up
};

// The body of the "teams-coalescer" task: a tick every second on now's clock until stop.
void RunTeamsCoalescer(const CoalescerEnv& env, Timers& timers, const std::function<TimePoint()>& now,
                       std::stop_token stop);

}  // namespace velt::teams
