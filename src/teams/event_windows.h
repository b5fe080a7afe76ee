// Which club event a team can operate in at an instant: a sprint (at hand from 15 minutes
// before its window opens until it ends) or, between sprints, a VAUNT stretch of the month
// that stops short of the next sprint. Also the labels that name those windows on the relay
// and the team log file names built from them. Every time is UTC; nothing reads a clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "teams/frames.h"

namespace velt::teams {

inline constexpr std::string_view kVauntLabelPrefix = "VAUNT ";

// A joinable sprint type with its calendar window.
struct SprintAtHand {
  std::string Type;
  TimePoint Start{};
  TimePoint End{};
  bool operator==(const SprintAtHand&) const = default;
};

// The sprint whose window holds t, or else holds t + 15 minutes.
std::optional<SprintAtHand> teamsSprintAt(TimePoint t);
// That sprint's window, labelled "VELT-ZAV 2026-03" (contest id and the start's month).
std::optional<EventWindow> teamsEventWindowAt(TimePoint t);
// The earliest joinable sprint starting strictly after t, in t's month or the next one.
std::optional<SprintAtHand> nextSprintAfter(TimePoint t);
// From the 1st of t's month to the earliest of the month's end, t + 167 h 55 min and 15 minutes
// before the next sprint, cut to the minute; none while a sprint is at hand or once it ended.
std::optional<EventWindow> teamsVauntWindowAt(TimePoint t);

// "VELT-ZAV 2026-03"; "" for a type that is not a sprint type.
std::string teamsSprintLabel(std::string_view sprintType, TimePoint start);
// "VAUNT 2026-03".
std::string teamsVauntLabel(TimePoint monthStart);
bool IsVauntLabel(std::string_view label);

// (event at hand, VAUNT at hand): a sprint window at now; a VAUNT window at now only with a
// connected session and no joined event.
std::pair<bool, bool> teamsAtHandAt(TimePoint now, bool haveSession, bool connected, bool eventJoined);

// The next sprint as the Teams window shows it.
struct TeamsNextEvent {
  std::string Label;
  std::string StartUtc;  // RFC 3339
  bool operator==(const TeamsNextEvent&) const = default;
};
std::optional<TeamsNextEvent> teamsNextEvent(TimePoint now);

// The joined state the session's calendar reads: nothing joined, a VAUNT window (kept until its
// end) or a sprint (the calendar's window at t).
std::optional<EventWindow> teamsEventCalendar(bool eventOn, const std::optional<EventWindow>& vauntWindow, TimePoint t);

// Label part of a team log name: blanks become "_", ASCII letters, digits, "-" and "_" stay.
std::string teamsFileSlug(std::string_view label);
// Station part: "/" becomes "-", ASCII letters and digits stay.
std::string teamsCallSlug(std::string_view station);
// "<label slug>-<station slug>-YYYYMMDD.adi" with the start's UTC date.
std::string teamsTeamLogFileName(std::string_view label, std::string_view station, TimePoint start);

}  // namespace velt::teams
