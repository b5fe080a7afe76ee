// The club's operating calendar: the UTC windows of the six sprint types by nth weekday, the
// occurrence keys and contest ids that name them, the calendar periods of a month, the event
// preferences and the multiplier SPC of a QSO.
//
// Everything is computed from integers on civil dates and whole seconds; nothing reads the wall
// clock: functions that depend on "now" take it as an argument.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/qso.h"

namespace velt::config {
struct Config;
}

namespace velt::sprints {

// A UTC instant in whole seconds; it reaches year 1, which a QSO without a date lies in.
using Instant = std::chrono::sys_seconds;

// The zero time, 1 January of year 1, 00:00 UTC: "no time" where a time may be missing.
inline constexpr Instant kZeroTime{std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

inline constexpr std::string_view kZAV = "ZAV";
inline constexpr std::string_view kJOR = "JOR";
inline constexpr std::string_view kJORA = "JOR-A";
inline constexpr std::string_view kJORE = "JOR-E";
inline constexpr std::string_view kMIV = "MIV";
inline constexpr std::string_view kVQP = "VQP";

// The active-sprint check and the scheduler's boundaries.
inline constexpr std::array<std::string_view, 6> calendarSprintTypes = {kJORE, kJORA, kZAV, kJOR, kMIV, kVQP};
// Sprints that can be joined ahead of time and that openSprintContaining answers; MIV is not one.
inline constexpr std::array<std::string_view, 5> joinableSprintTypes = {kZAV, kJOR, kJORA, kJORE, kVQP};
// The key search and the submission list.
inline constexpr std::array<std::string_view, 6> allSprintTypes = {kZAV, kJOR, kJORA, kJORE, kMIV, kVQP};

// A half-open UTC interval [start, end).
struct SprintWindow {
  Instant start{};
  Instant end{};
  bool contains(Instant t) const { return start <= t && t < end; }
  bool operator==(const SprintWindow&) const = default;
};

// One occurrence of a sprint type: its type code and its sprint window.
struct SprintOccurrence {
  std::string type;
  Instant start{};
  Instant end{};
  bool operator==(const SprintOccurrence&) const = default;
};

// A calendar month counted on year and month alone.
struct YearMonth {
  int year = 0;
  int month = 0;  // 1..12
  bool operator==(const YearMonth&) const = default;
};
YearMonth yearMonthOf(Instant t);
// n months later (earlier for negative n), stepping the year at the ends of the year.
YearMonth addMonths(YearMonth ym, int n);

// The sprint window of a type's occurrence in a month: what joining, tagging, scoring and the
// banner use. Errors: "unknown sprint type: \"...\"", or a month outside 1..12 or a year outside
// 1..9999. For VQP the month plays no part.
std::expected<SprintWindow, std::string> sprintWindowFor(std::string_view type, int month, int year);
// The VQP window of a year: third Saturday of June 12:00 to the Monday 00:00.
SprintWindow vqpWindow(int year);

// The type code of a text typed by a user ("jore" -> JOR-E, "qso party" -> VQP), or empty.
std::string normalizeSprintType(std::string_view text);

// "ZAV-2026-03": the type, the year and the month of the window's start.
std::string sprintOccurrenceKey(std::string_view type, Instant start);

// The joinable sprint whose window holds t, searched in t's month and the month before; never
// MIV. Event preferences and the joined sprint play no part.
std::optional<SprintOccurrence> openSprintContaining(Instant t);

// The occurrence whose key equals key exactly, among every type's windows from two months after
// now's month back to 23 months before it.
std::optional<SprintOccurrence> findSprintWindowByKey(std::string_view key, Instant now);

// The first Sunday strictly after the end's date, at 23:59:00 UTC.
Instant submissionDeadlineFor(Instant end);

// "VELT-ZAV" for "ZAV" and so on; empty for any other text. SprintTypeFor maps back exactly.
std::string_view ContestIDFor(std::string_view type);
std::string_view SprintTypeFor(std::string_view contestID);

// Whether the operator tracks an event: an absent preference list enables every id, otherwise
// the id must equal one element exactly (an empty list enables nothing). No settings snapshot
// (null) enables every id.
bool IsEventEnabled(const std::optional<std::vector<std::string>>& preferences, std::string_view id);
bool IsEventEnabled(const config::Config* cfg, std::string_view id);

// The SPC under which a QSO counts as a sprint multiplier: its own SPC when that is a US or
// Canadian code, else the roster's SPC for the call, else its own SPC (both trimmed and
// upper-cased).
std::string canonicalMultiplierSPC(std::string_view rosterSPC, std::string_view qsoSPC);

// One calendar period (the unwidened times) as texts: "YYYY-MM-DD" and "HH:MM".
struct EventPeriod {
  std::string StartDate;
  std::string StartTime;
  std::string EndDate;
  std::string EndTime;
  bool operator==(const EventPeriod&) const = default;
};
nlohmann::ordered_json ToJSON(const EventPeriod& p);
// Each side read by parseEventDateTime; none where a side does not read.
std::pair<std::optional<Instant>, std::optional<Instant>> Range(const EventPeriod& p);

// The calendar periods of one month for the monthly VAUNT count and the event reminders.
struct VauntReportDatesResult {
  bool Success = true;
  EventPeriod JORE;
  EventPeriod JORA;
  EventPeriod ZAV;
  EventPeriod JOR;
  bool operator==(const VauntReportDatesResult&) const = default;
};
nlohmann::ordered_json ToJSON(const VauntReportDatesResult& r);
// The periods of (month, year) when the month is 1..12 and the year 1..9999, else of the month
// before now's month.
VauntReportDatesResult GetVauntReportDates(int month, int year, Instant now);

// "YYYY-MM-DD" and "HH:MM" read as a UTC instant; none when either text is empty or does not fit
// that layout exactly (so "20:00:00" gives none).
std::optional<Instant> parseEventDateTime(std::string_view date, std::string_view time);

// The first day on or after t that is the weekday (Sunday 0 .. Saturday 6), moved on by n-1
// weeks, at the clock time of t.
Instant findNthWeekday(Instant t, int weekday, int n);

// The date with the clock of the time of day; the zero time without a date. A QSO's instant.
Instant combineDateTime(const std::optional<model::Date>& date, const std::optional<model::TimeOfDay>& timeOfDay);

// RFC 3339 in UTC with seconds: 2026-03-14T12:00:00Z.
std::string FormatRFC3339(Instant t);

}  // namespace velt::sprints
