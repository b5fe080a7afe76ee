// The sprint banner: which enabled sprint is on the air now and how long it still runs, or how
// long until a joined sprint starts; the edges the banner's scheduler wakes at; and the sprint
// point settings as the settings dialog shows and saves them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sprints/calendar.h"
#include "themes/registry.h"

namespace velt::config {
struct Config;
}

namespace velt::sprints {

// The clock of the banner and the notices: finer than a second, since counts round or truncate.
using Now = std::chrono::sys_time<std::chrono::milliseconds>;

// Three shapes: inactive (all zero), active (type, end, seconds remaining, ZAV theme) and
// pre-window (preWindow, type, start, seconds to start, ZAV theme).
struct ActiveSprintResult {
  bool Active = false;
  std::string SprintType;
  std::string Message;  // always empty; the key is always written
  std::string EndTime;
  int64_t SecondsRemaining = 0;
  bool PreWindow = false;
  std::string StartTime;
  int64_t SecondsToStart = 0;
  std::string ThemeName;
  bool operator==(const ActiveSprintResult&) const = default;
};
// "active", "sprintType", "message", "endTime" and "secondsRemaining" always; "preWindow",
// "startTime", "secondsToStart" and "themeName" only when set.
nlohmann::ordered_json ToJSON(const ActiveSprintResult& r);

// The sprint-test type from the command line: trimmed and upper-cased; empty turns the mode off.
std::string sprintTestType(std::string_view option);

// The banner at now. sprintTest non-empty: that type ("JORA" and "JORE" spelled with their dash)
// active for one more hour, on every call. Otherwise the enabled sprint whose window holds now
// (this month's windows, then last month's, types in calendar order), else the countdown to a
// joined, enabled sprint that starts later (rounded to the second; 0 gives the inactive shape).
ActiveSprintResult GetActiveSprint(const config::Config* cfg, const themes::Registry* reg, std::string_view sprintTest,
                                   Now now);
// The active shape for an enabled window of (month, year) holding now, else inactive.
ActiveSprintResult checkSprintPeriod(const config::Config* cfg, const themes::Registry* reg, Now now, int month,
                                     int year);

// Every start and end of every type's windows (enabled or not) in now's month and the next,
// ascending.
std::vector<Instant> sprintBoundaries(Instant now);
// The first of those strictly after now; now + 1 hour when there is none.
Instant nextSprintTransition(Instant now);
// Where the banner's scheduler wakes next: the earlier of the next sprint edge and the next
// special-event season edge.
Instant nextSchedulerEdge(Instant now);

// The sprint point settings of the settings dialog: the open log's bonus station and additional
// points, and the four point values of the settings.
struct SprintSettings {
  std::string BonusStationCallsign;
  int AdditionalBonusPoints = 0;
  int KestrelPtsPerBand = 0;
  int OspreyPtsPerBand = 0;
  int FalconPtsPerBand = 0;
  int BonusStationPtsPerBand = 0;
  bool operator==(const SprintSettings&) const = default;
};
nlohmann::ordered_json ToJSON(const SprintSettings& s);
// What the dialog shows: the log's two fields and the four stored values, a stored 0 shown as its
// default (5, 10, 15, 25); no settings snapshot shows the defaults.
SprintSettings sprintSettingsForDisplay(const config::Config* cfg, std::string_view bonusStation, int addlPoints);
// Stores the four point values; a negative value becomes its default, 0 stays 0.
void applySprintPointSettings(config::Config& cfg, const SprintSettings& s);

}  // namespace velt::sprints
