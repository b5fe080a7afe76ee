// The club's event catalogue and the reminders of coming occurrences: the nine built-in events,
// the eight that have computed occurrences, their windows (the monthly sprints' calendar
// periods, the MIV day and the three annual events), the reminder keys such as
// "JOR-E-20260305", and the settings changes of the event preferences and of a dismissal.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sprints/calendar.h"

namespace velt::config {
struct Config;
}

namespace velt::sprints {

struct VELTEvent {
  std::string_view ID;
  std::string_view Name;
  std::string_view Cadence;
  std::string_view Description;
};
// The nine entries in catalogue order.
std::span<const VELTEvent> eventCatalog();
const VELTEvent* catalogEvent(std::string_view id);
nlohmann::ordered_json ToJSON(const VELTEvent& e);
nlohmann::ordered_json catalogJSON();

// The ids that can be reminded of, in order: JOR, JOR-E, JOR-A, ZAV, MIV, Q7X, VQP, CJUM.
std::span<const std::string_view> reminderEventIDs();
bool isReminderEvent(std::string_view id);

struct occurrencePeriod {
  std::string id;
  Instant start{};
  Instant end{};  // excluded
  bool operator==(const occurrencePeriod&) const = default;
};

// JOR-E, JOR-A, ZAV, JOR (their calendar periods, JOR-E not widened) and the MIV day of the
// month of t.
std::vector<occurrencePeriod> monthlyOccurrencesFor(Instant t);
// Q7X (2 January to 1 February), VQP and CJUM (September) of a year.
std::vector<occurrencePeriod> annualOccurrencesFor(int year);

// The id, "-" and the start's UTC date as YYYYMMDD.
std::string eventOccurrenceKey(std::string_view id, Instant start);

struct UpcomingEvent {
  std::string ID;
  std::string Name;
  std::string Cadence;
  std::string Description;
  std::string StartUTC;
  std::string EndUTC;
  std::string OccurrenceKey;
  bool operator==(const UpcomingEvent&) const = default;
};
nlohmann::ordered_json ToJSON(const UpcomingEvent& e);
nlohmann::ordered_json ToJSON(const std::vector<UpcomingEvent>& list);  // [] when empty

// Tracked reminder events whose occurrence starts before the horizon and after now (or, with
// underway, holds now), earliest first; dismissed keys left out when excludeDismissed.
std::vector<UpcomingEvent> collectUpcomingEvents(const config::Config* cfg, Instant now, Instant horizon,
                                                 bool excludeDismissed, bool includeUnderway);
// The next 7 days, without dismissed or running occurrences.
std::vector<UpcomingEvent> GetUpcomingEvents(const config::Config* cfg, Instant now);
// One calendar year, dismissed and running ones included.
std::vector<UpcomingEvent> GetAllUpcomingEvents(const config::Config* cfg, Instant now);
// The same instant one calendar year later on the UTC civil calendar; 29 February becomes
// 1 March of the next year.
Instant oneCalendarYearAfter(Instant t);

struct ResolvedReminder {
  std::string id;
  std::string name;
  Instant start{};
  Instant end{};
};
// The occurrence a reminder key names, or none.
std::optional<ResolvedReminder> resolveEventReminderKey(std::string_view key);

// Appends the key to "dismissedEventReminders" unless there already; "occurrence key required"
// for an empty key. The key is stored as sent.
std::expected<void, std::string> dismissReminderChange(config::Config& cfg, std::string_view key);

// The preferences reply: the catalogue, the stored list (all nine ids when absent) and the
// reminder flag.
nlohmann::ordered_json eventPreferencesJSON(const config::Config* cfg);
// The ids of a request split into catalogue ids (request order, repeats kept) and the others.
struct SplitIDs {
  std::vector<std::string> kept;
  std::vector<std::string> dropped;
};
SplitIDs splitCatalogIDs(std::span<const std::string> ids);
// "event preferences: dropping unknown IDs [XYZ ABC] (catalog has 9 events)".
std::string droppedIDsLogLine(std::span<const std::string> dropped);
// The save: a list given (even empty) replaces the stored one with its catalogue ids; a list not
// given leaves the stored one as it is; the reminder flag changes only when given.
void applyEventPreferences(config::Config& cfg, const std::optional<std::vector<std::string>>& preferences,
                           std::optional<bool> remindersEnabled);

}  // namespace velt::sprints
