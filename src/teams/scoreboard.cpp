/*
 * Works out how the team stands in its event from QSOs that a reader supplies. teamsScoreboard
 * first looks at the event's label, then asks the reader for the window's QSOs and takes one of
 * two paths: the member count of a month for a VAUNT label, the sprint scorer otherwise.
 * teamsReadTeamLogFile takes such a window from a file on disk, cut by teamsWindowQSOs. A result
 * stays unavailable when there is no event, no known sprint type or no readable log.
 */
#include "teams/scoreboard.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "adif/parse.h"
#include "logger/logger.h"
#include "model/member_numbers.h"
#include "model/text.h"
#include "teams/event_windows.h"
#include "util/files.h"

namespace velt::teams {

namespace {

TimePoint InstantOf(const model::QSO& q) { return TimePoint(sprints::qsoDateTimeUTC(q).time_since_epoch()); }

}  // namespace

model::QSOList teamsWindowQSOs(model::QSOList qsos, TimePoint start, TimePoint end) {
  qsos.KeepIf([&](const model::QSO& q) {
    TimePoint t = InstantOf(q);
    // The end is excluded, so a QSO made exactly where one window ends and the next begins belongs
    // to the later one and is not counted twice.
    return start <= t && t < end;
  });
  return qsos;
}

std::expected<model::QSOList, std::string> teamsReadTeamLogFile(const std::string& path, TimePoint start,
                                                                TimePoint end) {
  if (path.empty()) return std::unexpected(std::string("teams: no team log"));
  auto text = util::ReadRegularFile(path, util::kMaxLogFileBytes);
  if (!text) {
    logger::Printf("teams: team log unreadable: {}", text.error().message);
    return std::unexpected(text.error().message);
  }
  auto parsed = adif::parseReaderInternal(*text, false);
  return teamsWindowQSOs(std::move(parsed.Log.QSOs), start, end);
}

TeamsVauntProgress teamsVauntProgress(model::QSORange qsos, int year, int month) {
  TeamsVauntProgress p;
  p.YearMonth = fmt::format("{:04}-{:02}", year, month);
  std::vector<sprints::SprintWindow> windows;
  // A sprint type without a window in this month adds nothing to the list.
  for (auto type : {sprints::kJORE, sprints::kJORA, sprints::kZAV, sprints::kJOR})
    if (auto w = sprints::sprintWindowFor(type, month, year)) windows.push_back(*w);
  auto insideSprint = [&](const model::QSO& q) {
    auto t = sprints::qsoDateTimeUTC(q);
    return std::any_of(windows.begin(), windows.end(), [&](const sprints::SprintWindow& w) { return w.contains(t); });
  };
  std::set<std::string> teamMembers;
  std::map<std::string, TeamsVauntOperator> ops;
  std::map<std::string, std::set<std::string>> opMembers;
  for (const auto& q : qsos) {
    if (!q.Date || q.Date->year != year || q.Date->month != month) continue;
    ++p.TotalQsos;
    // The normalized callsign is the key, so different spellings of case in the Operator field end
    // up in one row. An empty operator gets a row of its own.
    std::string key = model::AsciiNormalize(q.Operator);
    auto& op = ops[key];
    op.Operator = key;
    ++op.TotalQsos;
    std::string nr = model::ParseVELTNumber(q.VELT);
    if (nr.empty()) {
      ++p.NonMemberQsos;
      ++op.NonMemberQsos;
      continue;
    }
    ++op.MemberQsos;
    if (insideSprint(q)) continue;
    // Sets count each member number once. If two operators both work member 12, each of them gets
    // 1 and the team gets 1 as well, so the operators' counts can add up to more than the team's.
    teamMembers.insert(nr);
    opMembers[key].insert(nr);
  }
  p.VauntCount = static_cast<int>(teamMembers.size());
  for (auto& [key, op] : ops) {
    // An operator without a counted member has no set yet; the lookup creates an empty one, which
    // gives 0.
    op.VauntCount = static_cast<int>(opMembers[key].size());
    p.Operators.push_back(op);
  }
  std::sort(p.Operators.begin(), p.Operators.end(), [](const TeamsVauntOperator& a, const TeamsVauntOperator& b) {
    if (a.VauntCount != b.VauntCount) return a.VauntCount > b.VauntCount;
    if (a.TotalQsos != b.TotalQsos) return a.TotalQsos > b.TotalQsos;
    return a.Operator < b.Operator;
  });
  return p;
}

TeamsScoreboardResult teamsScoreboard(const std::optional<SessionInfo>& eventSession, const std::string& station,
                                      const SessionQSOReader& read, bool participating,
                                      const sprints::ScoringContext& scoring) {
  TeamsScoreboardResult r;
  if (!eventSession) return r;
  const EventWindow& w = eventSession->Event;
  std::string sprintType;
  if (!IsVauntLabel(w.Label)) {
    std::string_view label = w.Label;
    // The sprint type comes from the label's first word; a label without a space is used whole.
    sprintType = std::string(sprints::SprintTypeFor(label.substr(0, label.find(' '))));
    if (sprintType.empty()) return r;
  }
  auto got = read ? read(w.Start, w.End) : std::nullopt;
  if (!got) return r;
  r.Available = true;
  r.Stale = got->FromFile && participating;
  r.Station = station;
  r.Label = w.Label;
  if (sprintType.empty()) {
    // The month is that of the window's start in UTC. The window's end would be wrong here, since
    // an excluded end at midnight already lies in the next month.
    auto start = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(w.Start)};
    r.Vaunt = teamsVauntProgress(got->QSOs, static_cast<int>(start.year()), static_cast<int>(static_cast<unsigned>(start.month())));
    return r;
  }
  r.SprintType = sprintType;
  auto start = std::chrono::floor<std::chrono::seconds>(w.Start);
  auto end = std::chrono::floor<std::chrono::seconds>(w.End);
  r.Scoreboard = sprints::scoreSprintFromBucket(sprintType, sprints::Instant(start.time_since_epoch()),
                                                sprints::Instant(end.time_since_epoch()), got->QSOs, scoring,
                                                sprints::defaultBonusCallFor(sprintType));
  return r;
}

nlohmann::ordered_json ToJSON(const TeamsVauntProgress& p) {
  // Made an array explicitly, so a month without QSOs gives [] and not null.
  nlohmann::ordered_json ops = nlohmann::ordered_json::array();
  for (const auto& o : p.Operators)
    ops.push_back({{"operator", o.Operator},
                   {"totalQsos", o.TotalQsos},
                   {"memberQsos", o.MemberQsos},
                   {"nonMemberQsos", o.NonMemberQsos},
                   {"vauntCount", o.VauntCount}});
  return {{"yearMonth", p.YearMonth},
          {"totalQsos", p.TotalQsos},
          {"nonMemberQsos", p.NonMemberQsos},
          {"vauntCount", p.VauntCount},
          {"operators", ops}};
}

// "available" is written in every case; the other keys appear when they have something to say, so
// a reader must treat a missing "stale" as false.
nlohmann::ordered_json ToJSON(const TeamsScoreboardResult& r) {
  nlohmann::ordered_json j;
  j["available"] = r.Available;
  if (r.Stale) j["stale"] = true;
  if (!r.Station.empty()) j["station"] = r.Station;
  if (!r.Label.empty()) j["label"] = r.Label;
  if (!r.SprintType.empty()) j["sprintType"] = r.SprintType;
  if (r.Scoreboard) j["scoreboard"] = sprints::ToJSON(*r.Scoreboard);
  if (r.Vaunt) j["vaunt"] = ToJSON(*r.Vaunt);
  return j;
}

}  // namespace velt::teams
