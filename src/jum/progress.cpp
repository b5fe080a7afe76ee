/*
 * Turns a log into the JSON progress report for the two yearly events. ScanLog passes each QSO to
 * ScanQSO, which files it in a ProgressScan under year, then area or section, then band, or drops
 * it. ProgressJSON then has seasonPick choose a year for each event separately, and the two build
 * functions turn that year's slots into counts, grids and sweeps. Both collect the worked names in
 * a set, against which sweepSegment checks every sweep.
 */
#include "jum/progress.h"

#include <algorithm>
#include <unordered_set>

#include "jum/areas.h"
#include "model/fields.h"
#include "model/member_numbers.h"
#include "model/text.h"

namespace velt::jum {
namespace {

using ojson = nlohmann::ordered_json;
using namespace std::chrono;

std::string DateText(Time t) {
  // Flooring to days drops the time of day, which CJUM times carry.
  const year_month_day ymd{floor<days>(t)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

ojson BandList() {
  ojson out = ojson::array();
  for (auto b : kStandardBands) out.push_back(b);
  return out;
}

ojson YearsJSON(const std::vector<int>& years) {
  ojson out = ojson::array();
  for (int y : years) out.push_back(y);
  return out;
}

// Each area becomes a group whose only member is itself, so sweepSegment can treat plain areas and
// grouped sections alike.
std::vector<SweepGroupRef> Singles(std::span<const std::string_view> areas) {
  std::vector<SweepGroupRef> out;
  for (auto a : areas) out.push_back({std::string(a), {std::string(a)}});
  return out;
}

std::vector<SweepGroupRef> Groups(std::span<const SweepGroup> groups) {
  std::vector<SweepGroupRef> out;
  for (const auto& g : groups) {
    SweepGroupRef r{std::string(g.label), {}};
    for (auto s : g.sections)
      if (!s.empty()) r.members.emplace_back(s);
    out.push_back(std::move(r));
  }
  return out;
}

template <class T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// A VELT field of NONE, in any case, keeps the QSO out of CJUM even when its call names a section.
// The state and country matter only when the call itself gives no section.
std::string cjumSectionForQSO(const model::QSO& q) {
  if (model::AsciiEqualFold(model::Trim(q.VELT), "NONE")) return {};
  return CJUMSection(q.Call, model::ComputeSPC(q.State, q.Country));
}

void ScanQSO(ProgressScan& scan, const model::QSO& q, int idx) {
  if (!q.Date) return;
  // Only January and September dates can lie in a month's window.
  if (q.Date->month != 1 && q.Date->month != 9) return;
  const Time midnight = model::ToSysDays(*q.Date);
  const SeasonYear q7x = Q7XSeasonYear(midnight);
  // The Q7X season is asked first and CJUM only when it declines, so a QSO counts for at most one
  // event.
  const SeasonYear cjum = q7x.ok ? SeasonYear{} : CJUMSeasonYear(midnight);
  if (!q7x.ok && !cjum.ok) return;
  const std::string band = model::NormalizeBand(q.Band);
  if (band.empty()) return;
  if (q7x.ok) {
    // The call goes first because FindArea returns the leftmost match, so an area in the call
    // beats one in the comment. The space stops the end of the call and the start of the comment
    // from reading as one area.
    std::string text = q.Call.str();
    text += ' ';
    text += q.Comment;
    auto m = FindArea(text);
    if (!m) return;
    std::string label = model::ToUpper(model::Trim(q.Call));
    // A bare event call does not show which area was worked, so the area is added: call "JUM" with
    // comment "JUM-4" is shown as "Q7X/4".
    if (label == "Q7X" || label == "JUM") label = "Q7X/" + m->area;
    // One label is kept per slot, so a later QSO in the same year, area and band replaces the
    // earlier one.
    scan.q7x[q7x.year][m->area][band] = std::move(label);
    return;
  }
  std::string section = cjumSectionForQSO(q);
  if (section.empty()) return;
  // A QSO without a start time counts as midnight and so ranks behind later ones of that day in
  // cjumSlotCalls.
  const Time at = midnight + seconds{q.TimeOn ? q.TimeOn->seconds : 0};
  scan.cjum[cjum.year][section][band].push_back({model::ToUpper(model::Trim(q.Call)), at, idx});
}

ProgressScan ScanLog(model::QSORange qsos) {
  ProgressScan scan;
  for (size_t i = 0; i < qsos.size(); ++i) ScanQSO(scan, qsos[i], static_cast<int>(i));
  return scan;
}

YearChoice seasonPick(const std::set<int>& yearsInLog, int asked, Time now, SeasonYear (*season)(Time)) {
  const SeasonYear s = season(now);
  const int current = static_cast<int>(year_month_day{floor<days>(now)}.year());
  std::set<int> years = yearsInLog;
  // The running season's year is offered even before anything is logged in it, which is why the
  // build functions must cope with a year that has no data.
  if (s.ok) years.insert(s.year);
  YearChoice c;
  // Reverse iteration lists the newest year first. With 2022 and 2024 in the log, no season
  // running and 2023 asked for, the list is 2024, 2022 and 2024 is shown.
  c.years.assign(years.rbegin(), years.rend());
  // Keeps the list from being empty, so front() below has a year to return.
  if (c.years.empty()) c.years.push_back(current);
  if (std::find(c.years.begin(), c.years.end(), asked) != c.years.end()) {
    c.shown = asked;
  } else if (s.ok) {
    c.shown = s.year;
  } else {
    c.shown = c.years.front();
  }
  return c;
}

// Lists each call once with its latest date, newest first: A on the 10th, B on the 12th and A on
// the 14th give A (14th), then B (12th).
std::vector<CJUMWorked> cjumSlotCalls(std::vector<CJUMQSO> qsos) {
  std::sort(qsos.begin(), qsos.end(), [](const CJUMQSO& a, const CJUMQSO& b) {
    if (a.at != b.at) return a.at > b.at;
    // Log position breaks ties between equal times, so the result does not depend on how std::sort
    // orders equals.
    return a.idx > b.idx;
  });
  std::vector<CJUMWorked> out;
  std::unordered_set<std::string> seen;
  for (const auto& q : qsos) {
    if (!seen.insert(q.call).second) continue;
    out.push_back({q.call, DateText(q.at)});
  }
  return out;
}

ojson sweepSegment(std::string_view label, const std::vector<SweepGroupRef>& groups,
                   const std::set<std::string>& worked) {
  int done = 0;
  ojson need = ojson::array();
  for (const auto& g : groups) {
    const bool any = std::any_of(g.members.begin(), g.members.end(), [&](const std::string& m) {
      return worked.contains(m);
    });
    if (any) {
      ++done;
    } else {
      std::string text;
      // The text is built from the members, not the label, so a missing pair reads "VO1/VO2".
      for (const auto& m : g.members) text += (text.empty() ? "" : "/") + m;
      need.push_back(text);
    }
  }
  return ojson{{"label", label}, {"worked", done}, {"total", static_cast<int>(groups.size())}, {"need", need}};
}

ojson buildQ7XProgress(const std::map<int, Q7XYear>& byYear, const YearChoice& choice) {
  // Static, so the reference below stays valid when the shown year has no entry.
  static const Q7XYear kNone;
  auto it = byYear.find(choice.shown);
  const Q7XYear& areas = it == byYear.end() ? kNone : it->second;
  int areasWorked = 0, slotsWorked = 0;
  std::set<std::string> worked;
  ojson bySuffix = ojson::object();
  for (const auto& [area, bands] : areas) {
    if (bands.empty()) continue;
    worked.insert(area);
    // Continents add slots but not areas: area 4 on 20m and 40m plus EU on 20m gives 1 area and 3
    // slots.
    if (IsQ7XArea(area)) ++areasWorked;
    slotsWorked += static_cast<int>(bands.size());
    ojson b = ojson::object();
    for (const auto& [band, label] : bands) b[band] = label;
    bySuffix[area] = std::move(b);
  }
  const auto us = Singles(kQ7XCallAreas);
  const auto poss = Singles(kQ7XPossessions);
  const auto dx = Singles(kDXContinents);
  ojson sweeps = ojson::array();
  sweeps.push_back(sweepSegment("US Sweep", us, worked));
  sweeps.push_back(sweepSegment("US Possessions Sweep", poss, worked));
  sweeps.push_back(sweepSegment("DX Sweep", dx, worked));
  sweeps.push_back(sweepSegment("US and Possessions Sweep", Concat(us, poss), worked));
  sweeps.push_back(sweepSegment("Grand Q7X Sweep", Concat(Concat(us, poss), dx), worked));
  ojson j;
  j["year"] = choice.shown;
  j["years"] = YearsJSON(choice.years);
  j["areasWorked"] = areasWorked;
  j["slotsWorked"] = slotsWorked;
  j["sweeps"] = std::move(sweeps);
  j["bands"] = BandList();
  j["bySuffix"] = std::move(bySuffix);
  return j;
}

ojson buildCJUMProgress(const std::map<int, CJUMYear>& byYear, const YearChoice& choice) {
  static const CJUMYear kNone;
  auto it = byYear.find(choice.shown);
  const CJUMYear& sections = it == byYear.end() ? kNone : it->second;
  int sectionsWorked = 0, slotsWorked = 0;
  std::set<std::string> worked;
  ojson bySection = ojson::object(), workedBy = ojson::object();
  for (const auto& [section, bands] : sections) {
    if (bands.empty()) continue;
    ++sectionsWorked;
    worked.insert(section);
    ojson first = ojson::object(), all = ojson::object();
    for (const auto& [band, qsos] : bands) {
      auto calls = cjumSlotCalls(qsos);
      if (calls.empty()) continue;
      // The grid cell shows the most recently worked call; the full list goes to workedBySection.
      first[band] = calls.front().call;
      ojson list = ojson::array();
      for (const auto& c : calls) list.push_back(ojson{{"call", c.call}, {"date", c.date}});
      all[band] = std::move(list);
      ++slotsWorked;
    }
    bySection[section] = std::move(first);
    workedBy[section] = std::move(all);
  }
  const auto prov = Groups(kCJUMProvinceGroups);
  const auto terr = Groups(kCJUMTerritoryGroups);
  ojson provSweep = sweepSegment("Province Sweep", prov, worked);
  ojson sweeps = ojson::array();
  // Any six province groups earn this, so the count is capped and no missing ones are named. With
  // VE1 to VE7, VO1 and VO2 worked, eight groups are done (VO1 and VO2 share one) and 6 is
  // reported. It must read provSweep before the move below.
  sweeps.push_back(ojson{{"label", "6-Provinces Award"},
                         {"worked", std::min(provSweep["worked"].get<int>(), 6)},
                         {"total", 6},
                         {"need", ojson::array()}});
  sweeps.push_back(std::move(provSweep));
  sweeps.push_back(sweepSegment("Territory Sweep", terr, worked));
  sweeps.push_back(sweepSegment("All-Canadian Grand Sweep", Concat(prov, terr), worked));
  sweeps.push_back(sweepSegment("Bonus Sections", Groups(kCJUMBonusGroups), worked));
  ojson j;
  j["year"] = choice.shown;
  j["years"] = YearsJSON(choice.years);
  j["slotsWorked"] = slotsWorked;
  j["sectionsWorked"] = sectionsWorked;
  j["sweeps"] = std::move(sweeps);
  j["bands"] = BandList();
  j["bySection"] = std::move(bySection);
  j["workedBySection"] = std::move(workedBy);
  return j;
}

ojson ProgressJSON(const ProgressScan& scan, int q7xYear, int cjumYear, Time now) {
  // ScanQSO creates a year only when it stores a slot, so the years taken from its scan all have
  // something to show.
  std::set<int> qy, cy;
  for (const auto& [y, _] : scan.q7x) qy.insert(y);
  for (const auto& [y, _] : scan.cjum) cy.insert(y);
  ojson j;
  j["q7x"] = buildQ7XProgress(scan.q7x, seasonPick(qy, q7xYear, now, &Q7XSeasonYear));
  j["cjum"] = buildCJUMProgress(scan.cjum, seasonPick(cy, cjumYear, now, &CJUMSeasonYear));
  return j;
}

}  // namespace velt::jum
