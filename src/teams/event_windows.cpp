/*
 * Turns an instant into the event window a team can join, and a window into its label and log file
 * name. Sprint windows come from the sprints calendar, which works in whole seconds, and are
 * converted to TimePoint here; VAUNT windows are computed here to fit around those sprints.
 * teamsSprintAt is asked first, because a sprint at hand rules out a VAUNT window. Nothing is
 * stored between calls.
 */
#include "teams/event_windows.h"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "sprints/calendar.h"

namespace velt::teams {

namespace {

using namespace std::chrono_literals;
using sprints::Instant;

constexpr auto kAtHandEarly = 15min;
constexpr auto kVauntStretch = 167h + 55min;

// Rounds down, before 1970 too, so a moment just before an opening does not count as inside:
// 18:59:59.7 becomes 18:59:59.
Instant ToInstant(TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t); }
TimePoint FromInstant(Instant t) { return TimePoint(t.time_since_epoch()); }

std::chrono::year_month_day DateOf(TimePoint t) {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)};
}

std::string YearMonthText(TimePoint t) {
  auto d = DateOf(t);
  return fmt::format("{:04}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
}

std::optional<SprintAtHand> FromOccurrence(const std::optional<sprints::SprintOccurrence>& o) {
  if (!o) return std::nullopt;
  return SprintAtHand{o->type, FromInstant(o->start), FromInstant(o->end)};
}

}  // namespace

std::optional<SprintAtHand> teamsSprintAt(TimePoint t) {
  // An open sprint wins over one about to open. For a sprint from 19:00 to 20:00, a call at 18:50
  // misses here and hits below, which asks for 19:05.
  if (auto hit = FromOccurrence(sprints::openSprintContaining(ToInstant(t)))) return hit;
  return FromOccurrence(sprints::openSprintContaining(ToInstant(t + kAtHandEarly)));
}

std::string teamsSprintLabel(std::string_view sprintType, TimePoint start) {
  auto id = sprints::ContestIDFor(sprintType);
  if (id.empty()) return {};
  return fmt::format("{} {}", id, YearMonthText(start));
}

std::string teamsVauntLabel(TimePoint monthStart) { return std::string(kVauntLabelPrefix) + YearMonthText(monthStart); }

bool IsVauntLabel(std::string_view label) { return label.starts_with(kVauntLabelPrefix); }

std::optional<EventWindow> teamsEventWindowAt(TimePoint t) {
  auto s = teamsSprintAt(t);
  if (!s) return std::nullopt;
  return EventWindow{teamsSprintLabel(s->Type, s->Start), s->Start, s->End};
}

std::optional<SprintAtHand> nextSprintAfter(TimePoint t) {
  auto ym = sprints::yearMonthOf(ToInstant(t));
  std::optional<SprintAtHand> best;
  // The second month is needed late in a month, when this month's sprints have all started.
  for (auto month : {ym, sprints::addMonths(ym, 1)}) {
    for (auto type : sprints::joinableSprintTypes) {
      auto w = sprints::sprintWindowFor(type, month.month, month.year);
      if (!w) continue;
      TimePoint start = FromInstant(w->start);
      if (start <= t) continue;
      if (!best || start < best->Start) best = SprintAtHand{std::string(type), start, FromInstant(w->end)};
    }
  }
  return best;
}

std::optional<EventWindow> teamsVauntWindowAt(TimePoint t) {
  if (teamsSprintAt(t)) return std::nullopt;
  auto d = DateOf(t);
  // The window starts on the 1st at 00:00, not at t, so joins on different days of a month share
  // the same label and start.
  auto first = std::chrono::year_month_day{d.year(), d.month(), std::chrono::day{1}};
  TimePoint start{std::chrono::sys_days{first}.time_since_epoch()};
  // Adding a month to day 1 always gives a valid date, and December rolls over into January.
  TimePoint end{std::chrono::sys_days{first + std::chrono::months{1}}.time_since_epoch()};
  // Each cap can only bring the end forward. From 10 March 12:00 the stretch reaches 17 March
  // 11:55; a sprint on 15 March at 19:00 cuts it to 18:45 that day.
  if (t + kVauntStretch < end) end = t + kVauntStretch;
  if (auto next = nextSprintAfter(t); next && next->Start - kAtHandEarly < end) end = next->Start - kAtHandEarly;
  end = std::chrono::floor<std::chrono::minutes>(end);
  if (!(t < end)) return std::nullopt;
  return EventWindow{teamsVauntLabel(start), start, end};
}

std::pair<bool, bool> teamsAtHandAt(TimePoint now, bool haveSession, bool connected, bool eventJoined) {
  bool event = teamsEventWindowAt(now).has_value();
  bool vaunt = haveSession && !eventJoined && connected && teamsVauntWindowAt(now).has_value();
  return {event, vaunt};
}

std::optional<TeamsNextEvent> teamsNextEvent(TimePoint now) {
  auto s = nextSprintAfter(now);
  if (!s) return std::nullopt;
  return TeamsNextEvent{teamsSprintLabel(s->Type, s->Start), FormatRFC3339(s->Start)};
}

std::optional<EventWindow> teamsEventCalendar(bool eventOn, const std::optional<EventWindow>& vauntWindow, TimePoint t) {
  if (!eventOn) return std::nullopt;
  if (vauntWindow) {
    // The end itself is outside. Past it the answer is none; a VAUNT join does not fall through to
    // the sprint calendar.
    if (t < vauntWindow->End) return vauntWindow;
    return std::nullopt;
  }
  return teamsEventWindowAt(t);
}

namespace {
// Explicit ranges instead of std::isalnum, which depends on the locale and is undefined for
// negative char values.
bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

// Other characters are dropped: "VAUNT 2026-03" becomes "VAUNT_2026-03".
std::string teamsFileSlug(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == ' ') {
      out += '_';
    } else if (IsAsciiAlnum(c) || c == '-' || c == '_') {
      out += c;
    }
  }
  return out;
}

// Keeps the slash from acting as a directory separator in the file name: "N0CALL/P" becomes
// "N0CALL-P".
std::string teamsCallSlug(std::string_view station) {
  std::string out;
  for (char c : station) {
    if (c == '/') {
      out += '-';
    } else if (IsAsciiAlnum(c)) {
      out += c;
    }
  }
  return out;
}

// For example "VAUNT_2026-03-N0CALL-P-20260301.adi".
std::string teamsTeamLogFileName(std::string_view label, std::string_view station, TimePoint start) {
  auto d = DateOf(start);
  return fmt::format("{}-{}-{:04}{:02}{:02}.adi", teamsFileSlug(label), teamsCallSlug(station),
                     static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

}  // namespace velt::teams
