// Team QSOs on the application side: the id that marks a QSO as a team QSO, the test for one,
// the wire record (one ADIF record of at most 3500 bytes), the checks a teammate's record must
// pass before it reaches the team log, the lockout on teammates' QSOs, the plan of what one
// coalescer tick applies to the open team log and the list of own QSOs sent again after the
// relay adopted an event session.
//
// Nothing here holds a lock of the running program: functions ending in Locked expect their
// caller to hold the log lock for writing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/change_tracker.h"
#include "model/qso.h"
#include "teams/session.h"

namespace velt::teams {

inline constexpr const char* kTeamQSOIDField = "APP_VELTLOGGER_TEAMQSOID";
inline constexpr std::size_t kMaxWireRecordBytes = 3500;

// "<CALL>-" and 32 lower-case hex digits of 16 bytes from the system's cryptographic source.
std::string mintTeamQSOID(std::string_view callsign);
// The QSO's team QSO id, "" when it has none.
std::string TeamQSOID(const model::QSO& q);
void SetTeamQSOID(model::QSO& q, std::string_view id);
// The id's part before its first "-".
std::string_view TeamQSOOwner(std::string_view id);
// The id begins with the upper-cased callsign and "-" (never for an empty callsign).
bool IsOwnTeamQSOID(std::string_view id, std::string_view callsign);
// The id has the form mintTeamQSOID gives the sender: its callsign (letters, digits and "/") in
// upper case, "-" and 32 lower-case hex digits, at most 64 bytes.
bool IsTeamQSOIDOf(std::string_view id, std::string_view senderCall);

// What makes a QSO a team QSO: the relay's event session and the team station.
struct TeamTarget {
  std::string Station;
  EventWindow Window;
};
// None without an event session.
std::optional<TeamTarget> TeamTargetOf(const SessionSnapshot& snap);

// At the team station (trimmed, ignoring case) and inside the window.
bool IsTeamQSO(const model::QSO& q, const TeamTarget& target);

// Gives a team QSO without an id an id of this callsign; whether it gave one.
bool teamsPrepareQSOAs(model::QSO& q, std::string_view callsign, const std::optional<TeamTarget>& target);

// The QSO as one ADIF record in UTF-8, as a JSON text must carry it: a text kept in another
// encoding (a Latin-1 file) goes as its characters, its length counting the bytes sent. Over the
// limit, Comment, QTH and Name are shortened in that order, each cut at a character boundary,
// until it fits. The result may still be too long.
std::string teamsRenderADIF(const model::QSO& q);

// Exactly one QSO with a call; the reason otherwise.
std::expected<model::QSO, std::string> teamsParseWireRecord(std::string_view adif);

// Reasons a teammate's record is flagged instead of applied.
inline constexpr const char* kFlagUnreadable = "record could not be read; not added to the team log";
inline constexpr const char* kFlagForged = "record not sent by its owner; not added to the team log";
inline constexpr const char* kFlagBadID = "record id is not a team QSO id; not added to the team log";
inline constexpr const char* kFlagTooLong = "record is over 3500 bytes; not added to the team log";
inline constexpr const char* kFlagIncomplete =
    "record lacks the call, date, band or team station; not added to the team log";

// Why a shared-log entry (a tombstone too) is refused for its id: not sent by the id's owner,
// or an id of another form than its sender's (IsTeamQSOIDOf); nullptr when the id is fine.
const char* teamsRecordIDProblem(const ReplicatedQSO& e);
// The checks on one shared-log entry that is not a tombstone: its id (above), at most 3500
// bytes, one QSO with call, date, band and the team station. The QSO carries the id.
std::expected<model::QSO, std::string> teamsAcceptRecord(const ReplicatedQSO& e, std::string_view teamStation);

// "" when the change is allowed; else "<owner>'s QSO: only they can change it while the team
// event is running.".
std::string teamsLockoutViolation(const model::QSO& q, bool teamLogOpen, std::string_view callsign);

// A shared-log entry that was not applied.
struct FlaggedRecord {
  std::string ID;
  std::string From;
  std::string Reason;
  bool operator==(const FlaggedRecord&) const = default;
};

// What one tick applies to the open team log.
struct MaterializePlan {
  std::set<std::string> Deletes;
  std::map<std::string, model::QSO> Upserts;  // teammates' records: replace or append
  std::map<std::string, model::QSO> Restores;  // own records: only when the log lacks the id
  std::vector<FlaggedRecord> Flagged;          // found this tick
  bool Empty() const { return Deletes.empty() && Upserts.empty() && Restores.empty(); }
};

// Keeps what has been applied to the open team log: id -> highest record number, and the
// version of the shared log it last read, so a tick with nothing new costs nothing.
class Materializer {
 public:
  // The team log was not open on the last tick: everything is applied afresh.
  void Reset();
  // New entries since the last call; none when version has not moved. The shared log is walked
  // only then, and only its new entries are copied. skipRestore names own ids whose local
  // deletion has not reached the relay yet.
  MaterializePlan Collect(std::uint64_t version, const ReplicatedWalk& walk, std::string_view ownCall,
                          std::string_view teamStation, const std::function<bool(const std::string&)>& skipRestore = {});
  std::size_t AppliedCount() const { return applied_.size(); }

 private:
  std::unordered_map<std::string, std::int64_t> applied_;
  std::optional<std::uint64_t> version_;
};

struct ApplyResult {
  int Removed = 0;
  int Replaced = 0;
  int Added = 0;
  bool Changed() const { return Removed + Replaced + Added > 0; }
};
// Applies a plan to the open log: removals from the highest row down (the change tracker's row
// sets follow), replacements keeping the row's original index, appends with index -1, then a
// re-sort by the log's order with the tracker carried through it; the log is marked modified
// when anything changed.
ApplyResult teamsApplyPlanLocked(const MaterializePlan& plan, model::LogFile& log, model::ChangeTracker& tracker,
                                 std::string_view orderField, int orderDirection);

// Own team QSOs of a window for the relay's resend: at the team station, inside the window, with
// no id or an id of the callsign. With mint, id-less ones get an id (the log is marked modified
// and the ids are listed as Minted); without, they are left out (Skipped lists their calls).
struct ResyncPick {
  std::vector<OutgoingQSO> List;  // in log order
  std::vector<std::string> Minted;
  std::vector<std::string> Skipped;
};
ResyncPick teamsResyncPickLocked(model::LogFile& log, const TeamTarget& target, const EventWindow& window,
                                 std::string_view callsign, bool mint);
// The autosave after minting failed: the fresh ids leave the list and the log again (the log
// stays marked modified) so that no id reaches the relay that the file might lose.
void teamsWithholdMintedLocked(model::LogFile& log, ResyncPick& pick);

// How a failed autosave of the team log is reported: once until a save succeeds.
class AutosaveReporter {
 public:
  enum class Report {
    None,         // saved, the open log was replaced while saving, or already reported
    Notice,       // "teams-notice" warning with NoticeText(message)
    FileChanged,  // the file changed on disk or vanished: "file-changed-on-disk"
  };
  // saved: the save succeeded; logChanged, staleFile: the save result's marks.
  Report After(bool saved, bool logChanged, bool staleFile);
  bool Failed() const { return failed_; }
  // "Team log autosave failed: <message> Save the log from the main window."
  static std::string NoticeText(std::string_view message);

 private:
  bool failed_ = false;
};

}  // namespace velt::teams
