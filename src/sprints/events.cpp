/*
 * Builds the list of coming events from a fixed catalog, the sprint calendar and the user's
 * settings. Occurrences are generated month by month and year by year, sorted by start, then
 * filtered by time, preference and dismissal; what remains is joined with its catalog text. Each
 * occurrence has a key made of its id and start date, which dismissals store and
 * resolveEventReminderKey turns back into times by generating the same occurrences again. Settings
 * are changed only in the config object passed in.
 */
#include "sprints/events.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.h"

namespace velt::sprints {

using namespace std::chrono;

namespace {

// The ids tie the catalog to the rest: preferences are checked against them, and occurrences find
// their name and description through them. The order here is the order of the catalog JSON and of
// the default preferences.
constexpr std::array<VELTEvent, 9> kCatalog = {{
    {"Q7X", "Q7X Jumbrel Month", "Annual (January)",
     "Starting January 2nd each year, VELT members worldwide operate special-event CW stations (Q7X/0 through Q7X/9, "
     "plus Q7X DX) using only straight keys, bugs, and cootie keys. Members chase regional 'sweep' goals by "
     "contacting Q7X stations across the month."},
    {"CJUM", "Canadian Jumbrel Month", "Annual",
     "Annual straight-key operating month coordinated by the Canadian VELT chapter. Members operate special-event "
     "stations using straight keys, bugs, and sideswipers."},
    {"UPO", "Upper Propagation Outing", "Periodic",
     "Not a contest, but a scheduled time to look for VELT contacts on the 15, 12, 10, and 6 meter bands. Runs "
     "during summer months when sporadic-E propagation is most likely."},
    {"JOR", "Midweek Dash", "Monthly",
     "Two-hour Midweek Dash on the fourth Wednesday of each month starting at 0000 UTC. Work as many stations as "
     "possible using VELT-approved mechanical keys."},
    {"JOR-E", "Midweek Dash Europe", "Monthly",
     "Two-hour Midweek Dash on the first Thursday of every month, designed to be more accessible for European "
     "members. Includes a 15-minute QRS extension at each end for slower operators."},
    {"JOR-A", "Midweek Dash Asia", "Monthly",
     "Two-hour contest promoting manual-key CW contacts in Asia. Runs monthly on the second Friday UTC from 2200 "
     "through 2359 UTC, welcoming worldwide contacts with operators in ITU Region 3."},
    {"VQP", "VELT QSO Party", "Annual (June)",
     "Informal 36-hour operating event from 1200 UTC on the third Saturday of June through 2359 UTC the following "
     "Sunday. Participants use straight keys, sideswipers, or bugs across multiple bands."},
    {"MIV", "Slow Speed Ramble", "Monthly",
     "Informal 24-hour operating event held on the first day of every month, bringing together operators at a "
     "slower CW pace. Encourages participation at 12 WPM or less."},
    {"ZAV", "Weekend Zavrun", "Monthly",
     "Informal 36-hour operating event for operators of all skill levels. Runs monthly from 1200 UTC on the second "
     "Saturday through 2359 UTC on the following Sunday."},
}};

// Each id here must also be in kCatalog, because the code that builds events and resolves keys
// dereferences the catalog entry without a null check. UPO is in the catalog but not here, and no
// occurrences are generated for it.
constexpr std::array<std::string_view, 8> kReminderIDs = {"JOR", "JOR-E", "JOR-A", "ZAV", "MIV", "Q7X", "VQP", "CJUM"};

sys_days civil(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}}; }

// Used both to write keys and to compare them in resolveEventReminderKey, so the two sides must
// keep the same layout.
std::string dateDigits(Instant t) {
  const year_month_day ymd{floor<days>(t)};
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace

std::span<const VELTEvent> eventCatalog() { return kCatalog; }

// The pointer leads into the constant catalog and stays valid; null means an unknown id.
const VELTEvent* catalogEvent(std::string_view id) {
  for (const auto& e : kCatalog)
    if (e.ID == id) return &e;
  return nullptr;
}

nlohmann::ordered_json ToJSON(const VELTEvent& e) {
  return {{"id", e.ID}, {"name", e.Name}, {"cadence", e.Cadence}, {"description", e.Description}};
}

nlohmann::ordered_json catalogJSON() {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& e : kCatalog) a.push_back(ToJSON(e));
  return a;
}

std::span<const std::string_view> reminderEventIDs() { return kReminderIDs; }

bool isReminderEvent(std::string_view id) {
  return std::find(kReminderIDs.begin(), kReminderIDs.end(), id) != kReminderIDs.end();
}

// Covers only the month t lies in. The times are the unwidened periods, so JOR-E starts at 19:00
// or 20:00 here, 15 minutes later than its sprint window. The result follows the order of the
// table below, not the start times.
std::vector<occurrencePeriod> monthlyOccurrencesFor(Instant t) {
  const YearMonth ym = yearMonthOf(t);
  std::vector<occurrencePeriod> out;
  const VauntReportDatesResult dates = GetVauntReportDates(ym.month, ym.year, t);
  const std::pair<std::string_view, const EventPeriod*> periods[] = {
      {kJORE, &dates.JORE}, {kJORA, &dates.JORA}, {kZAV, &dates.ZAV}, {kJOR, &dates.JOR}};
  for (const auto& [id, p] : periods) {
    // The periods arrive as texts and are read back into instants; one with an unreadable side is
    // left out.
    auto [start, end] = Range(*p);
    if (start && end) out.push_back({std::string(id), *start, *end});
  }
  const sys_days first = civil(ym.year, static_cast<unsigned>(ym.month), 1);
  out.push_back({std::string(kMIV), first, first + days{1}});
  return out;
}

std::vector<occurrencePeriod> annualOccurrencesFor(int y) {
  const SprintWindow vqp = vqpWindow(y);
  // Ends are exclusive: 1 February 00:00 makes 31 January the last full day of Q7X, and 1 October
  // does the same for September.
  return {{"Q7X", civil(y, 1, 2), civil(y, 2, 1)},
          {std::string(kVQP), vqp.start, vqp.end},
          {"CJUM", civil(y, 9, 1), civil(y, 10, 1)}};
}

// Includes the day, unlike sprintOccurrenceKey: "ZAV-20260314" here against "ZAV-2026-03" there,
// so the two kinds of key can't be swapped.
std::string eventOccurrenceKey(std::string_view id, Instant start) {
  return fmt::format("{}-{}", id, dateDigits(start));
}

nlohmann::ordered_json ToJSON(const UpcomingEvent& e) {
  return {{"id", e.ID},
          {"name", e.Name},
          {"cadence", e.Cadence},
          {"description", e.Description},
          {"startUtc", e.StartUTC},
          {"endUtc", e.EndUTC},
          {"occurrenceKey", e.OccurrenceKey}};
}

nlohmann::ordered_json ToJSON(const std::vector<UpcomingEvent>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& e : list) a.push_back(ToJSON(e));
  return a;
}

Instant oneCalendarYearAfter(Instant t) {
  const sys_days d = floor<days>(t);
  const year_month_day ymd{d};
  // Only the year changes, so the result can be a date that doesn't exist; 29 February 2028
  // becomes 29 February 2029, which ok() catches below.
  const year_month_day next{ymd.year() + years{1}, ymd.month(), ymd.day()};
  // 29 February of a year without one: sys_days counts on into 1 March.
  const sys_days nd = next.ok() ? sys_days{next} : sys_days{next.year() / next.month() / 1} + days{28};
  return nd + (t - d);
}

std::vector<UpcomingEvent> collectUpcomingEvents(const config::Config* cfg, Instant now, Instant horizon,
                                                 bool excludeDismissed, bool includeUnderway) {
  std::vector<UpcomingEvent> out;
  if (!cfg) return out;
  std::set<std::string, std::less<>> dismissed;
  if (excludeDismissed && cfg->dismissedEventReminders)
    dismissed.insert(cfg->dismissedEventReminders->begin(), cfg->dismissedEventReminders->end());

  const YearMonth first = yearMonthOf(now);
  // One month past the horizon is generated as well; whatever starts too late is removed by the
  // horizon test further down.
  const YearMonth last = addMonths(yearMonthOf(horizon), 1);
  std::vector<occurrencePeriod> all;
  for (YearMonth ym = first;; ym = addMonths(ym, 1)) {
    auto m = monthlyOccurrencesFor(civil(ym.year, static_cast<unsigned>(ym.month), 1));
    all.insert(all.end(), m.begin(), m.end());
    // The loop ends only on equality, so the horizon must not lie before now; otherwise the month
    // could step past last without meeting it.
    if (ym == last) break;
  }
  // The years follow the generated months: from December 2026 with last in January 2027, both
  // years are added, so Q7X of 2 January 2027 is found across the turn of the year.
  for (int y = first.year; y <= last.year; ++y) {
    auto a = annualOccurrencesFor(y);
    all.insert(all.end(), a.begin(), a.end());
  }
  // Events with the same start keep the order in which they were gathered, monthly ones before
  // annual ones, so the list doesn't change between calls.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.start < b.start; });

  for (const auto& o : all) {
    if (!isReminderEvent(o.id) || !IsEventEnabled(cfg, o.id)) continue;
    if (!(o.start < horizon)) continue;
    const bool ahead = o.start > now;
    // An event that starts exactly now counts as underway, not ahead, and one that ends exactly
    // now is over.
    const bool underway = o.start <= now && o.end > now;
    if (!ahead && !(includeUnderway && underway)) continue;
    std::string key = eventOccurrenceKey(o.id, o.start);
    if (excludeDismissed && dismissed.contains(key)) continue;
    // Can't be null here: isReminderEvent has passed the id, and the reminder ids are all in the
    // catalog.
    const VELTEvent* e = catalogEvent(o.id);
    out.push_back({o.id, std::string(e->Name), std::string(e->Cadence), std::string(e->Description),
                   FormatRFC3339(o.start), FormatRFC3339(o.end), std::move(key)});
  }
  return out;
}

// The reminder view: starts within seven days, without dismissed events or those already running.
std::vector<UpcomingEvent> GetUpcomingEvents(const config::Config* cfg, Instant now) {
  return collectUpcomingEvents(cfg, now, now + days{7}, true, false);
}

// The full list: a calendar year ahead, with running events included and dismissals ignored.
std::vector<UpcomingEvent> GetAllUpcomingEvents(const config::Config* cfg, Instant now) {
  return collectUpcomingEvents(cfg, now, oneCalendarYearAfter(now), false, true);
}

std::optional<ResolvedReminder> resolveEventReminderKey(std::string_view key) {
  // Searches from the right because ids can contain a dash: "JOR-E-20260305" splits into "JOR-E"
  // and "20260305".
  const size_t dash = key.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view id = key.substr(0, dash), digits = key.substr(dash + 1);
  if (digits.size() != 8 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (!isReminderEvent(id)) return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (char c : digits.substr(at, n)) v = v * 10 + (c - '0');
    return v;
  };
  const year_month_day ymd{year{num(0, 4)}, month{static_cast<unsigned>(num(4, 2))},
                           day{static_cast<unsigned>(num(6, 2))}};
  // A date such as 20260230 is refused before it is converted, and so is year 0.
  if (!ymd.ok() || static_cast<int>(ymd.year()) < 1) return std::nullopt;
  const Instant date = sys_days{ymd};
  auto search = [&](const std::vector<occurrencePeriod>& list) -> std::optional<ResolvedReminder> {
    for (const auto& o : list)
      if (o.id == id && dateDigits(o.start) == digits)
        return ResolvedReminder{o.id, std::string(catalogEvent(o.id)->Name), o.start, o.end};
    return std::nullopt;
  };
  // The generators need only the key's own month and year, so a key resolves however far it lies
  // from today.
  if (auto r = search(monthlyOccurrencesFor(date))) return r;
  return search(annualOccurrencesFor(static_cast<int>(ymd.year())));
}

// Changes only the object passed in. Dismissing the same key twice leaves one entry, and the key
// isn't checked against the calendar.
std::expected<void, std::string> dismissReminderChange(config::Config& cfg, std::string_view key) {
  if (key.empty()) return std::unexpected("occurrence key required");
  auto& list = cfg.dismissedEventReminders;
  if (!list) list.emplace();
  if (std::find(list->begin(), list->end(), key) == list->end()) list->emplace_back(key);
  return {};
}

nlohmann::ordered_json eventPreferencesJSON(const config::Config* cfg) {
  nlohmann::ordered_json prefs = nlohmann::ordered_json::array();
  if (cfg && cfg->eventPreferences) {
    for (const auto& id : *cfg->eventPreferences) prefs.push_back(id);
  } else {
    // An absent list is reported as all catalog ids, in line with IsEventEnabled, which treats it
    // as everything enabled. A list that is present but empty stays empty.
    for (const auto& e : kCatalog) prefs.push_back(e.ID);
  }
  return {{"events", catalogJSON()}, {"preferences", prefs}, {"remindersEnabled", cfg ? cfg->eventRemindersEnabled : true}};
}

// Order and duplicates are kept in both halves.
SplitIDs splitCatalogIDs(std::span<const std::string> ids) {
  SplitIDs s;
  for (const auto& id : ids) (catalogEvent(id) ? s.kept : s.dropped).push_back(id);
  return s;
}

// With "A1" and "B2" dropped, the brackets hold [A1 B2]; the count is the catalog's size, not the
// number dropped.
std::string droppedIDsLogLine(std::span<const std::string> dropped) {
  return fmt::format("event preferences: dropping unknown IDs [{}] (catalog has {} events)",
                     fmt::join(dropped, " "), kCatalog.size());
}

// An absent argument leaves its setting as it was. An empty list, or one with only unknown ids, is
// stored as an empty list and so disables every event.
void applyEventPreferences(config::Config& cfg, const std::optional<std::vector<std::string>>& preferences,
                           std::optional<bool> remindersEnabled) {
  if (preferences) cfg.eventPreferences = splitCatalogIDs(*preferences).kept;
  if (remindersEnabled) cfg.eventRemindersEnabled = *remindersEnabled;
}

}  // namespace velt::sprints
