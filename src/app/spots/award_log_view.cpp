/*
 * Copies out of the logs the rows that the award state needs, in two stages: snapshots are taken
 * under the log's read lock, then filtered and copied after its release. One pass over the chosen
 * log fills the engine and event rows; a sprint adds a pass over the open log.
 */
#include "app/spots/award_log_view.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "app/logbook/log_book.h"
#include "app/logfiles/log_files_component.h"
#include "awardengine/engine_qsos.h"
#include "awards/basis.h"
#include "model/fields.h"

namespace velt::app {

namespace {

bool IsCW(std::string_view mode) {
  return mode.size() == 2 && (mode[0] == 'C' || mode[0] == 'c') && (mode[1] == 'W' || mode[1] == 'w');
}

// A missing or impossible date, such as 31 February, gives no moment, and such a QSO then matches
// no window. A missing time counts as midnight; a TimeOn of 5400 seconds means 01:30.
std::optional<std::chrono::sys_seconds> Moment(const model::QSO& q) {
  if (!q.Date) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{q.Date->year}, month{static_cast<unsigned>(q.Date->month)},
                           day{static_cast<unsigned>(q.Date->day)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + seconds{q.TimeOn ? q.TimeOn->seconds : 0};
}

// The end is exclusive, so a QSO at the very second a window closes is outside. An absent window
// contains nothing.
bool Inside(const std::optional<jum::Window>& w, std::chrono::sys_seconds t) {
  return w && t >= w->start && t < w->end;
}

}  // namespace

AwardLogView CopyAwardLog(LogBook& logBook, LogFiles& logFiles, const AwardLogQuery& query) {
  AwardLogView v;
  const bool events = query.cjum || query.q7x;
  const bool sprint = query.sprint && !query.sprint->ContestID.empty();
  // Snapshots of the logs (their row pointers) under the locks; the rows are copied out with
  // the locks released, so an add never waits behind this pass.
  model::QSOSnapshot chosen, open;
  const auto award = logFiles.AwardLog();  // never changed once in its slot
  logBook.Read([&](const OpenLogView& log) {
    const bool alternate = award && !awards::samePath(award->FilePath, log.path());
    // The open log's snapshot is skipped when a separate award log is chosen and no sprint needs
    // it.
    if (sprint || !alternate) open = log.rows().Snapshot();
    chosen = alternate ? award->QSOs.Snapshot() : open;
  });
  v.engine.reserve(chosen.size());
  for (const model::QSO& q : chosen) {
    if (IsCW(q.Mode)) {
      AwardLogRow& r = v.engine.emplace_back();
      r.Call = q.Call;
      r.VELT = q.VELT;
      r.Band = q.Band;
      r.Mode = q.Mode;
      r.State = q.State;
      r.KeyType = q.KeyType;
      r.Date = q.Date;
      r.TimeOn = q.TimeOn;
      r.TimeOff = q.TimeOff;
      r.DXCC = q.DXCC;
      r.TXPower = q.TXPower;
      r.RXPower = q.RXPower;
      r.HasTXPower = q.HasTXPower;
      r.HasRXPower = q.HasRXPower;
    }
    // Reached for every mode: the CW test above limits the engine rows only.
    if (!events) continue;
    const auto t = Moment(q);
    if (!t) continue;
    const bool cjum = Inside(query.cjum, *t), q7x = Inside(query.q7x, *t);
    // A QSO inside both windows gives one row with both flags set.
    if (cjum || q7x) {
      v.events.push_back(EventLogRow{q.Call.str(), q.Band.str(), q.VELT.str(), q.State.str(), q.Country.str(),
                                     q.Comment.str(), cjum, q7x});
    }
  }
  if (sprint) {
    const SprintParticipation& s = *query.sprint;
    // The sprint reads the open log even when the rows above came from a separate award log.
    for (const model::QSO& q : open) {
      if (q.VeltEvent != s.ContestID) continue;
      const auto t = Moment(q);
      if (!t || *t < s.StartUTC || *t >= s.EndUTC) continue;
      v.sprint.push_back(SprintLogRow{q.Call.str(), q.Band.str(), q.SPC.str(), q.State.str()});
    }
  }
  return v;
}

std::vector<awardengine::QSO> AwardQSOs(std::span<const AwardLogRow> rows) { return awardengine::engineQSOs(rows); }

}  // namespace velt::app
