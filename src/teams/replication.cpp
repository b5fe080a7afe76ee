/*
 * Carries QSOs between the local log and the team's shared log. Going out, teamsPrepareQSOAs gives
 * a matching QSO its team id, teamsRenderADIF renders it, and teamsResyncPickLocked gathers the
 * operator's own records to send again. Coming in, Materializer::Collect checks the records it has
 * not yet seen and builds a plan, which teamsApplyPlanLocked writes into the log and its change
 * tracker. The team id in AppFields links both directions: its callsign part names the owner, so
 * own rows are only added back when missing, while other operators' rows are overwritten.
 */
#include "teams/replication.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "adif/parse.h"
#include "adif/record.h"
#include "logger/logger.h"
#include "model/sort_orders.h"
#include "model/text.h"
#include "sprints/scoring.h"
#include "util/quote.h"

namespace velt::teams {

namespace {

TimePoint ReplicationInstantOf(const model::QSO& q) { return TimePoint(sprints::qsoDateTimeUTC(q).time_since_epoch()); }

// The window is half-open: from 20:00 to 21:00, a QSO at 20:00:00 belongs to it and one at
// 21:00:00 does not.
bool InWindow(const model::QSO& q, const EventWindow& w) {
  TimePoint t = ReplicationInstantOf(q);
  return w.Start <= t && t < w.End;
}

// The longest prefix of at most n bytes that does not end inside a UTF-8 sequence.
std::size_t CharBoundary(std::string_view s, std::size_t n) {
  // Past this test s[n] is a valid index. Bytes of the form 10xxxxxx continue a character, so the
  // cut moves back to its first byte: a two-byte character cut at n = 1 gives 0.
  if (n >= s.size()) return s.size();
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string mintTeamQSOID(std::string_view callsign) {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop runs
    // until all 16 are filled.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("teams: no random source for a team QSO id");
    }
    got += static_cast<std::size_t>(n);
  }
  // The shape must match IsTeamQSOIDOf, which receivers apply: the callsign in upper case, a "-"
  // and 32 lower-case hex digits, two for each random byte.
  std::string id = model::AsciiUpper(callsign) + "-";
  static const char* hex = "0123456789abcdef";
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

std::string TeamQSOID(const model::QSO& q) {
  auto it = q.AppFields.find(kTeamQSOIDField);
  return it == q.AppFields.end() ? std::string() : it->second;
}

void SetTeamQSOID(model::QSO& q, std::string_view id) {
  if (id.empty()) {
    q.AppFields.erase(kTeamQSOIDField);
  } else {
    q.AppFields[kTeamQSOIDField] = std::string(id);
  }
}

// Without a "-" the whole id is returned, because substr takes npos as "to the end".
std::string_view TeamQSOOwner(std::string_view id) { return id.substr(0, id.find('-')); }

bool IsOwnTeamQSOID(std::string_view id, std::string_view callsign) {
  // The length test guards the index after it. Requiring "-" right after the callsign keeps W1A
  // from owning an id that begins with "W1AW-".
  if (callsign.empty() || id.size() <= callsign.size() || id[callsign.size()] != '-') return false;
  for (std::size_t i = 0; i < callsign.size(); ++i)
    if (id[i] != model::AsciiUpper(callsign[i])) return false;
  return true;
}

bool IsTeamQSOIDOf(std::string_view id, std::string_view senderCall) {
  constexpr std::size_t kHexDigits = 32, kMaxID = 64;
  const std::size_t callLen = senderCall.size();
  // The exact length is fixed before any indexing. With 33 bytes for the "-" and digits, the
  // 64-byte cap leaves at most 31 for the callsign.
  if (callLen == 0 || id.size() != callLen + 1 + kHexDigits || id.size() > kMaxID) return false;
  for (std::size_t i = 0; i < callLen; ++i) {
    const char c = model::AsciiUpper(senderCall[i]);
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/') || id[i] != c) return false;
  }
  if (id[callLen] != '-') return false;
  return std::all_of(id.begin() + static_cast<std::ptrdiff_t>(callLen) + 1, id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<TeamTarget> TeamTargetOf(const SessionSnapshot& snap) {
  // Without a running session there is no target, and teamsPrepareQSOAs then leaves every QSO
  // alone.
  if (!snap.Session) return std::nullopt;
  return TeamTarget{snap.Station, snap.Session->Event};
}

bool IsTeamQSO(const model::QSO& q, const TeamTarget& target) {
  return model::AsciiEqualFold(model::AsciiTrim(q.StationCallsign), target.Station) && InWindow(q, target.Window);
}

// Returns true only when an id was minted, which tells the caller that q changed. An existing id
// is kept, so a second call does nothing and returns false.
bool teamsPrepareQSOAs(model::QSO& q, std::string_view callsign, const std::optional<TeamTarget>& target) {
  if (callsign.empty() || !target || !IsTeamQSO(q, *target) || !TeamQSOID(q).empty()) return false;
  SetTeamQSOID(q, mintTeamQSOID(callsign));
  return true;
}

std::string teamsRenderADIF(const model::QSO& q) {
  std::string rec = adif::FormatQSORecordUTF8(q);
  if (rec.size() <= kMaxWireRecordBytes) return rec;
  // The shortening works on a copy, so the caller's QSO keeps its full text.
  model::QSO cut = q;
  // The comment is given up first, then the QTH, then the name, and a later field is touched only
  // when the earlier ones are empty and the record is still too long.
  for (model::FieldText* field : {&cut.Comment, &cut.QTH, &cut.Name}) {
    *field = adif::AsUTF8(*field);  // cut as it is sent, between its characters
    while (rec.size() > kMaxWireRecordBytes && !field->empty()) {
      std::size_t excess = rec.size() - kMaxWireRecordBytes;
      // With 10 bytes too many, a 25-byte field keeps 15. A field no longer than the excess is
      // emptied. Each pass removes at least one byte, so the loop ends.
      std::size_t keep = field->size() > excess ? field->size() - excess : 0;
      *field = field->view().substr(0, CharBoundary(*field, keep));
      rec = adif::FormatQSORecordUTF8(cut);
    }
    if (rec.size() <= kMaxWireRecordBytes) break;
  }
  return rec;
}

std::expected<model::QSO, std::string> teamsParseWireRecord(std::string_view adif) {
  auto out = adif::parseReaderInternal(adif, false);
  // One wire record must hold exactly one QSO with a callsign; none or several are refused alike.
  if (out.Log.QSOs.size() != 1 || model::AsciiTrim(out.Log.QSOs[0].Call).empty()) return std::unexpected(kFlagUnreadable);
  return std::move(out.Log.QSOs[0]);
}

const char* teamsRecordIDProblem(const ReplicatedQSO& e) {
  // The owner is compared before the form, so an id naming another operator is reported as forged
  // even when it is also malformed. A null result means the id is acceptable.
  if (!model::AsciiEqualFold(TeamQSOOwner(e.ID), e.From.Call)) return kFlagForged;
  if (!IsTeamQSOIDOf(e.ID, e.From.Call)) return kFlagBadID;
  return nullptr;
}

std::expected<model::QSO, std::string> teamsAcceptRecord(const ReplicatedQSO& e, std::string_view teamStation) {
  // The id and length are checked before the text is parsed, so a refused record costs no parsing.
  if (const char* why = teamsRecordIDProblem(e)) return std::unexpected(why);
  if (e.Adif.size() > kMaxWireRecordBytes) return std::unexpected(kFlagTooLong);
  auto q = teamsParseWireRecord(e.Adif);
  if (!q) return q;
  if (!q->Date || model::AsciiTrim(q->Band).empty() || !model::AsciiEqualFold(model::AsciiTrim(q->StationCallsign), model::AsciiTrim(teamStation)))
    return std::unexpected(kFlagIncomplete);
  // The id from the message replaces whatever id the record's own text carried, since only the
  // former was checked against the sender.
  SetTeamQSOID(*q, e.ID);
  return q;
}

// An empty result means the change is allowed. That covers a closed team log, a QSO without a team
// id and the operator's own QSOs.
std::string teamsLockoutViolation(const model::QSO& q, bool teamLogOpen, std::string_view callsign) {
  if (!teamLogOpen || callsign.empty()) return {};
  std::string id = TeamQSOID(q);
  if (id.empty() || IsOwnTeamQSOID(id, callsign)) return {};
  return std::string(TeamQSOOwner(id)) + "'s QSO: only they can change it while the team event is running.";
}

// Forgetting both makes the next Collect take in the whole shared log again, even at an unchanged
// version.
void Materializer::Reset() {
  applied_.clear();
  version_.reset();
}

MaterializePlan Materializer::Collect(std::uint64_t version, const ReplicatedWalk& walk, std::string_view ownCall,
                                      std::string_view teamStation,
                                      const std::function<bool(const std::string&)>& skipRestore) {
  MaterializePlan plan;
  // version_ is optional so that the first call goes through whatever number it brings.
  if (version_ && *version_ == version) return plan;
  version_ = version;
  // Only entries newer than what was applied are copied out of the shared log, then taken in
  // record-number order.
  std::vector<ReplicatedQSO> fresh;
  walk([&](const ReplicatedQSO& e) {
    auto it = applied_.find(e.ID);
    if (it == applied_.end() || it->second < e.Seq) fresh.push_back(e);
  });
  // Record-number order lets the later change of an id win; the id settles ties so that the order
  // is always the same.
  std::sort(fresh.begin(), fresh.end(),
            [](const ReplicatedQSO& a, const ReplicatedQSO& b) { return a.Seq != b.Seq ? a.Seq < b.Seq : a.ID < b.ID; });
  for (ReplicatedQSO& e : fresh) {
    // Recorded before the checks, so a refused record is logged and flagged once and not again on
    // each new version.
    applied_[e.ID] = e.Seq;
    // Runs before the delete branch too, so a delete is accepted only from the operator named in
    // the id.
    if (const char* why = teamsRecordIDProblem(e)) {
      logger::Printf("teams: dropping record {} sent by {}: {}", util::Quote(e.ID), util::Quote(e.From.Call), why);
      plan.Flagged.push_back({e.ID, e.From.Call, why});
      continue;
    }
    if (e.Deleted) {
      // An id is kept in either Deletes or the additions, never both, so the apply step does not
      // depend on how they are ordered.
      plan.Deletes.insert(e.ID);
      plan.Upserts.erase(e.ID);
      plan.Restores.erase(e.ID);
      continue;
    }
    auto q = teamsAcceptRecord(e, teamStation);
    if (!q) {
      logger::Printf("teams: dropping unparseable record {}", e.ID);
      plan.Flagged.push_back({e.ID, e.From.Call, q.error()});
      continue;
    }
    plan.Deletes.erase(e.ID);
    // Own records go to Restores because the local copy takes precedence over the shared one. A
    // restore that skipRestore turns down stays marked as applied and is not offered again until
    // Reset or a newer record of that id.
    if (IsOwnTeamQSOID(e.ID, ownCall)) {
      if (!skipRestore || !skipRestore(e.ID)) plan.Restores[e.ID] = std::move(*q);
    } else {
      plan.Upserts[e.ID] = std::move(*q);
    }
  }
  return plan;
}

namespace {
std::unordered_map<std::string, int> IndexByID(model::QSORange qsos) {
  std::unordered_map<std::string, int> index;
  index.reserve(qsos.size());
  for (int i = 0; i < static_cast<int>(qsos.size()); ++i) {
    auto it = qsos[i].AppFields.find(kTeamQSOIDField);
    // Rows without a team id are left out. emplace keeps the first row if an id occurs twice.
    if (it != qsos[i].AppFields.end() && !it->second.empty()) index.emplace(it->second, i);
  }
  return index;
}
}  // namespace

// Takes no lock itself. Deletes go first, then upserts, then restores, and sorting waits until the
// end because index holds row numbers that a sort would make stale.
ApplyResult teamsApplyPlanLocked(const MaterializePlan& plan, model::LogFile& log, model::ChangeTracker& tracker,
                                 std::string_view orderField, int orderDirection) {
  ApplyResult r;
  if (plan.Empty()) return r;
  auto index = IndexByID(log.QSOs);
  if (!plan.Deletes.empty()) {
    std::vector<int> rows;
    for (const auto& id : plan.Deletes)
      if (auto it = index.find(id); it != index.end()) rows.push_back(it->second);
    // Highest row first, because ShiftDownAbove renumbers the rows above: with rows 3 and 7,
    // removing 3 first would turn 7 into 6 before its turn.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows) {
      tracker.newIndices.erase(row);
      tracker.editedSet.erase(row);
      tracker.ShiftDownAbove(row);
    }
    if (!rows.empty()) {
      std::vector<bool> gone(log.QSOs.size(), false);
      for (int row : rows) gone[static_cast<std::size_t>(row)] = true;
      log.QSOs.EraseRows(gone);
      r.Removed = static_cast<int>(rows.size());
      // Erasing moved the rows behind the gaps, so the old row numbers no longer hold.
      index = IndexByID(log.QSOs);
    }
  }
  for (const auto& [id, q] : plan.Upserts) {
    if (auto it = index.find(id); it != index.end()) {
      model::QSO& row = log.QSOs.Mut(static_cast<std::size_t>(it->second));
      // Assigning q overwrites the whole row, so the local OriginalIndex and row identity are
      // saved here and put back.
      int original = row.OriginalIndex;
      const model::RowID id = row.Row;  // the same team QSO: the same row to the windows
      row = q;
      row.OriginalIndex = original;
      row.Row = id;
      ++r.Replaced;
    } else {
      model::QSO added = q;
      added.OriginalIndex = -1;
      // The size before push_back is the number the new row will get.
      index.emplace(id, static_cast<int>(log.QSOs.size()));
      log.QSOs.push_back(std::move(added));
      ++r.Added;
    }
  }
  for (const auto& [id, q] : plan.Restores) {
    // A row already in the log is left untouched, even if its content differs from the shared
    // record.
    if (index.contains(id)) continue;
    model::QSO added = q;
    added.OriginalIndex = -1;
    index.emplace(id, static_cast<int>(log.QSOs.size()));
    log.QSOs.push_back(std::move(added));
    ++r.Added;
  }
  if (r.Changed()) {
    // The tracker refers to rows by number, so it must be remapped with the map from this same
    // sort.
    auto map = model::SortQSOsWithIndexMap(log.QSOs, orderField, orderDirection);
    tracker.RemapAfterSort(map);
    log.Modified = true;
  }
  return r;
}

// Gathers the operator's own QSOs in the window, rendered for sending. Rows owned by others are
// passed over. Rows without an id get one if mint is set and a callsign is known; otherwise they
// are listed in Skipped. Minted lists the new ids so that teamsWithholdMintedLocked can take them
// back.
ResyncPick teamsResyncPickLocked(model::LogFile& log, const TeamTarget& target, const EventWindow& window,
                                 std::string_view callsign, bool mint) {
  ResyncPick pick;
  for (std::size_t i = 0; i < log.QSOs.size(); ++i) {
    const model::QSO& q = log.QSOs[i];
    if (!model::AsciiEqualFold(model::AsciiTrim(q.StationCallsign), target.Station) || !InWindow(q, window)) continue;
    std::string id = TeamQSOID(q);
    if (!id.empty() && !IsOwnTeamQSOID(id, callsign)) continue;
    if (id.empty()) {
      if (!mint || callsign.empty()) {
        logger::Printf("teams: resync: skipping id-less own record {} (team log not open)", q.Call);
        pick.Skipped.push_back(q.Call.str());
        continue;
      }
      id = mintTeamQSOID(callsign);
      SetTeamQSOID(log.QSOs.Mut(i), id);
      log.Modified = true;
      pick.Minted.push_back(id);
    }
    // Read the row again: the change may have given it a record of its own (one a snapshot
    // shared is cloned), and q still names the old one.
    pick.List.push_back({id, teamsRenderADIF(log.QSOs[i])});
  }
  return pick;
}

// Undoes the minting of a pick: the new ids leave both the send list and the log rows, so those
// QSOs are id-less again and a later pick can mint for them. Records that already had an id stay
// in the list.
void teamsWithholdMintedLocked(model::LogFile& log, ResyncPick& pick) {
  if (pick.Minted.empty()) return;
  std::set<std::string> minted(pick.Minted.begin(), pick.Minted.end());
  std::erase_if(pick.List, [&](const OutgoingQSO& o) { return minted.contains(o.ID); });
  // The lookup is read-only and Mut is called just for matching rows, because Mut may clone a
  // record shared with a snapshot.
  for (std::size_t i = 0; i < log.QSOs.size(); ++i)
    if (auto it = log.QSOs[i].AppFields.find(kTeamQSOIDField);
        it != log.QSOs[i].AppFields.end() && minted.contains(it->second))
      log.QSOs.Mut(i).AppFields.erase(std::string(kTeamQSOIDField));
  logger::Printf("teams: resync floor: {} minted ids withheld until the team log saves", minted.size());
}

AutosaveReporter::Report AutosaveReporter::After(bool saved, bool logChanged, bool staleFile) {
  if (saved) {
    failed_ = false;
    return Report::None;
  }
  // A failure is reported once per run of failures: fail, fail, save, fail gives a report,
  // nothing, nothing, a report. When the log changed meanwhile, failed_ stays as it was, so the
  // next failure can still be reported.
  if (logChanged || failed_) return Report::None;
  failed_ = true;
  return staleFile ? Report::FileChanged : Report::Notice;
}

std::string AutosaveReporter::NoticeText(std::string_view message) {
  return fmt::format("Team log autosave failed: {} Save the log from the main window.", message);
}

}  // namespace velt::teams
