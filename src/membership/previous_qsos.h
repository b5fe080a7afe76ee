// The previous-QSO panel of the entry form: every earlier QSO in the open log with the call being
// typed and with its related calls, the dupes on the band, the bands worked with the station in
// the running sprint and for life, the level a QSO now would credit, and whether the station is
// a new sprint multiplier.
//
// The log book keeps a PreviousQSOIndex beside its QSO list, changed with the list under the
// log's write lock, so a look-up reads only the rows of the calls asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "membership/member_db.h"
#include "model/qso.h"

namespace velt::membership {

// What the panel needs of the running sprint: its type, the contest id its QSOs carry as their
// event tag, and its window [StartUTC, EndUTC). The sprint rules decide whether one is running.
struct SprintWindow {
  std::string SprintType;
  std::string ContestID;
  std::chrono::system_clock::time_point StartUTC{}, EndUTC{};
};

struct PreviousQSO {
  int Index = 0;      // the row in the open log
  std::uint32_t RowID = 0;  // that row's id (left out of the reply when 0)
  std::string Date;   // YYYY-MM-DD, empty when unset
  std::string Time;   // HH:MM:SS
  std::string Call;
  std::string VELT;
  std::string Band;   // as stored
  std::string KeyType;
  std::string Event;
  bool IsDupe = false;

  bool operator==(const PreviousQSO&) const = default;
};

struct LifetimeBand {
  std::string Band;                       // normalised
  std::optional<model::Date> LatestDate;  // unset when the band's latest QSO has no date

  bool operator==(const LifetimeBand&) const = default;
};

struct PreviousQSOsResult {
  bool Success = true;
  std::string Message;
  std::optional<std::vector<PreviousQSO>> QSOs;  // none when a search found nothing (JSON null)
  int Count = 0;
  bool SprintActive = false;
  std::string SprintType;
  std::string SprintLabel;
  std::vector<std::string> SprintWorkedBands;
  std::vector<LifetimeBand> LifetimeBands;
  bool SprintNewMultiplier = false;
  std::string MemberLevel;
  std::string NewLevelCredit;
};

struct PreviousQSOsQuery {
  std::string Call{};
  std::string Band{};
  bool Partial = false;     // the typed call is a prefix
  int Exclude = -1;         // the row being edited, left out of everything
  bool SprintOnly = false;  // list only the running sprint's QSOs while one runs
  std::uint32_t ExcludeRowID = 0;  // the row being edited by its id: when set, it decides, not Exclude
};

// The log's rows by call, kept in step with the QSO list. Rows are positions in the list; each
// change of the list is reported with the operation below that matches it, under the log's write
// lock. Look-ups only read, so any number may run at once under the read lock.
//
//   load, merge, recovery, new, close        Load(all QSOs)
//   a QSO inserted at row pos (add, restore)  Inserted(pos, qso)
//   the QSO at row pos removed (delete)       Removed(pos)
//   the QSO at row pos changed (edit, revert, member numbers, grid fill)  Changed(pos, qso)
//   the list re-sorted                        Reordered(oldToNew)
//
// A report that does not fit the index (a row out of range, a map that is no permutation) puts
// the index out of step: look-ups then read the whole list until the next Load, and the
// operation returns false so the caller can log it.
class PreviousQSOIndex {
 public:
  PreviousQSOIndex() = default;
  PreviousQSOIndex(PreviousQSOIndex&&) = default;
  PreviousQSOIndex& operator=(PreviousQSOIndex&&) = default;
  PreviousQSOIndex(const PreviousQSOIndex&) = delete;  // its rows point into its own tables
  PreviousQSOIndex& operator=(const PreviousQSOIndex&) = delete;

  void Load(model::QSORange qsos);
  bool Inserted(int pos, const model::QSO& q);
  bool Removed(int pos);
  bool Changed(int pos, const model::QSO& q);
  // oldToNew[i] is the new row of the QSO that was at row i.
  bool Reordered(std::span<const int> oldToNew);

  // Brings an index in step with before into step with after, two views of the log where a row
  // whose record has the same address is the same, unchanged QSO (before is a snapshot that kept
  // its records alive, so a changed record is a new one). A run of at most maxChanged rows that
  // differ is followed row by row; anything larger (a sort, a new log) reloads the index.
  // Returns whether it followed without reloading.
  bool Follow(model::QSORange before, model::QSORange after, std::size_t maxChanged = 64);

  int Rows() const { return static_cast<int>(idOfRow_.size()); }
  bool InStep(model::QSORange qsos) const { return inStep_ && qsos.size() == idOfRow_.size(); }

  // Each appends rows in no particular order.
  // Rows whose upper-cased call is call, or, when call has no "/", starts with call and "/" (the
  // rows whose base call is call).
  void ExactRows(std::string_view call, std::vector<int>& out) const;
  // Rows whose upper-cased call starts with prefix.
  void PrefixRows(std::string_view prefix, std::vector<int>& out) const;
  // Rows whose event tag is event and whose date and time on lie in [from, to).
  void EventRows(std::string_view event, std::chrono::system_clock::time_point from,
                 std::chrono::system_clock::time_point to, std::vector<int>& out) const;

 private:
  using Ids = std::vector<uint32_t>;
  using CallMap = std::map<std::string, Ids, std::less<>>;
  // Per event tag, its rows' (date and time on in seconds since the epoch, id), in order.
  using Timed = std::vector<std::pair<int64_t, uint32_t>>;
  using EventMap = std::map<std::string, Timed, std::less<>>;
  struct Facts {
    CallMap::iterator call;
    EventMap::iterator event;
    bool hasEvent = false;
    int64_t when = 0;
  };
  uint32_t newId();
  void attach(uint32_t id, const model::QSO& q);
  void detach(uint32_t id);
  void appendRows(const Ids& ids, std::vector<int>& out) const;
  void outOfStep();

  CallMap byCall_;
  EventMap byEvent_;
  std::vector<Facts> facts_;      // by id
  std::vector<int> rowOfId_;      // -1 for a free id
  std::vector<uint32_t> idOfRow_;
  std::vector<uint32_t> freeIds_;
  bool inStep_ = true;
};

// The call before its first "/" when that part is not empty, else the call (QA1AA/P -> QA1AA,
// QB/QA1AA -> QB, /P -> /P).
std::string_view extractBaseCall(std::string_view call);
// "ZAV Mar 2026": the type, the start's month and year; the type alone without a start.
std::string formatSprintLabel(std::string_view sprintType, std::chrono::system_clock::time_point start);
// The level a QSO now would be new credit for: the member's level when every band's latest QSO
// lies before the date that level was reached (or no band was worked); else empty.
std::string newLevelCreditFor(const Member* m, const std::vector<LifetimeBand>& bands);
// Whether a QSO lies in the sprint: its event tag is the contest id and its date and time on
// lie in the window.
bool QSOInSprint(const model::QSO& q, const std::optional<SprintWindow>& sprint);
// The result when there is nothing to search.
PreviousQSOsResult emptyPreviousQSOsResult(const std::optional<SprintWindow>& sprint);

// The search over given calls (each with its base call), without the member facts.
PreviousQSOsResult FindPreviousQSOs(model::QSORange qsos, const PreviousQSOIndex& index,
                                    const std::vector<std::string>& calls, const PreviousQSOsQuery& q,
                                    const std::optional<SprintWindow>& sprint);
// The panel for one typed call. qsos is the open log and index its index; db may be null.
PreviousQSOsResult GetPreviousQSOsForCall(model::QSORange qsos, const PreviousQSOIndex& index,
                                          const MemberDB* db, const PreviousQSOsQuery& q,
                                          const std::optional<SprintWindow>& sprint);

void to_json(nlohmann::ordered_json& j, const PreviousQSO& p);
void to_json(nlohmann::ordered_json& j, const LifetimeBand& b);
void to_json(nlohmann::ordered_json& j, const PreviousQSOsResult& r);

}  // namespace velt::membership
