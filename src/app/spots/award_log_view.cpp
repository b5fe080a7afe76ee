#include "app/spots/award_log_view.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "awards/basis.h"
#include "model/fields.h"
#include "model/member_numbers.h"

namespace velt::app {

namespace {

bool IsCW(std::string_view mode) {
  return mode.size() == 2 && (mode[0] == 'C' || mode[0] == 'c') && (mode[1] == 'W' || mode[1] == 'w');
}

std::optional<std::chrono::sys_seconds> Moment(const model::QSO& q) {
  if (!q.Date) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{year{q.Date->year}, month{static_cast<unsigned>(q.Date->month)},
                           day{static_cast<unsigned>(q.Date->day)}};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd} + seconds{q.TimeOn ? q.TimeOn->seconds : 0};
}

bool Inside(const std::optional<jum::Window>& w, std::chrono::sys_seconds t) {
  return w && t >= w->start && t < w->end;
}

}  // namespace

AwardLogView CopyAwardLog(App& app, const AwardLogQuery& query) {
  AwardLogView v;
  const bool events = query.cjum || query.q7x;
  const bool sprint = query.sprint && !query.sprint->ContestID.empty();
  // Snapshots of the logs (their row pointers) under the locks; the rows are copied out with
  // the locks released, so an add never waits behind this pass.
  model::QSOSnapshot chosen, open;
  {
    std::shared_lock al(app.awardLogMu);
    std::shared_lock ll(app.logMu);
    const bool alternate =
        app.awardLogFile && !awards::samePath(app.awardLogFile->FilePath, app.logFile.FilePath);
    if (sprint || !alternate) open = app.logFile.QSOs.Snapshot();
    chosen = alternate ? app.awardLogFile->QSOs.Snapshot() : open;
  }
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
    if (!events) continue;
    const auto t = Moment(q);
    if (!t) continue;
    const bool cjum = Inside(query.cjum, *t), q7x = Inside(query.q7x, *t);
    if (cjum || q7x) {
      v.events.push_back(EventLogRow{q.Call, q.Band, q.VELT, q.State, q.Country, q.Comment, cjum, q7x});
    }
  }
  if (sprint) {
    const SprintParticipation& s = *query.sprint;
    for (const model::QSO& q : open) {
      if (q.VeltEvent != s.ContestID) continue;
      const auto t = Moment(q);
      if (!t || *t < s.StartUTC || *t >= s.EndUTC) continue;
      v.sprint.push_back(SprintLogRow{q.Call, q.Band, q.SPC, q.State});
    }
  }
  return v;
}

std::vector<skimmer::QSO> AwardQSOs(std::span<const AwardLogRow> rows) {
  auto power = [](bool has, double w) -> std::string {
    if (!has) return {};
    std::array<char, 64> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), w, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf.data(), end) : std::string();
  };
  auto time = [](const std::optional<model::TimeOfDay>& t) {
    return t ? fmt::format("{:02d}{:02d}{:02d}", t->hour(), t->minute(), t->second()) : std::string();
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::vector<skimmer::QSO> out;
  out.reserve(rows.size());
  for (const AwardLogRow& q : rows) {
    if (!IsCW(q.Mode)) continue;
    std::string_view field = model::TrimView(q.VELT);
    if (!field.empty() && model::ParseVELTNumber(field).empty()) continue;
    skimmer::QSO e;
    e.Call = q.Call;
    e.VELT = q.VELT;
    std::string digits = model::ExtractVELTNumber(q.VELT);
    if (std::all_of(digits.begin(), digits.end(), digit)) e.VELTPre = std::move(digits);
    if (q.Date) e.QSODate = model::ToSysDays(*q.Date);
    e.TimeOn = time(q.TimeOn);
    e.TimeOff = time(q.TimeOff);
    e.Band = q.Band;
    e.Mode = q.Mode;
    e.State = q.State;
    if (q.DXCC > 0) e.DXCC = fmt::format("{:03d}", q.DXCC);
    e.TxPwr = power(q.HasTXPower, q.TXPower);
    e.RxPwr = power(q.HasRXPower, q.RXPower);
    e.KeyType = q.KeyType;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace velt::app
