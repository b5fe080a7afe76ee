/*
 * Pins the event list built on the calendar: the fixed catalogue, the seven-day reminder list, the
 * one-year view, the lookup of reminder keys and the edits of a user's preferences. EventsCfg
 * builds the config, now is passed in, and Keys reduces a result to short strings that can be
 * compared as a list. A reminder key joins the event id and the date of its calendar start;
 * dismissing stores that key, and the seven-day list leaves it out.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "sprints/events.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using testing::T;
using Ids = std::vector<std::string>;

// Leaving an argument out keeps that list unset, which is not the same as passing an empty one:
// unset preferences track every event, empty ones track none.
config::Config EventsCfg(std::optional<Ids> prefs = std::nullopt, std::optional<Ids> dismissed = std::nullopt) {
  config::Config c;
  c.eventPreferences = std::move(prefs);
  c.dismissedEventReminders = std::move(dismissed);
  return c;
}

// An empty id keeps all events. The order of the list is preserved, so callers can check what
// comes first.
std::vector<std::string> Keys(const std::vector<UpcomingEvent>& list, std::string_view id = "") {
  std::vector<std::string> out;
  for (const auto& e : list)
    if (id.empty() || e.ID == id) out.push_back(e.OccurrenceKey + " " + e.StartUTC);
  return out;
}

// The order is part of the contract. UPO is in the catalogue but has no reminders, which leaves
// eight of the nine.
TEST(EventCatalogue, NineEventsEightReminders) {
  std::vector<std::string> ids;
  for (const auto& e : eventCatalog()) ids.emplace_back(e.ID);
  EXPECT_EQ(ids, (Ids{"Q7X", "CJUM", "UPO", "JOR", "JOR-E", "JOR-A", "VQP", "MIV", "ZAV"}));
  EXPECT_EQ(catalogEvent("CJUM")->Description,
            "Annual straight-key operating month coordinated by the Canadian VELT chapter. Members operate "
            "special-event stations using straight keys, bugs, and sideswipers.");
  EXPECT_FALSE(isReminderEvent("UPO"));
  EXPECT_EQ(reminderEventIDs().size(), 8u);
}

// The horizon is exclusive: seven days after 2026-03-07 12:00 is exactly ZAV's start, so it is
// left out, and one second later it is in. The Q7X row needs the search to run on into the next
// year.
TEST(UpcomingEvents, SevenDaysAheadWithoutRunningOrDismissed) {
  const struct {
    const char* name;
    config::Config cfg;
    const char* now;
    const char* id;
    Ids keys;
  } cases[] = {
      {"Q7X of next year", EventsCfg(), "2026-12-28 00:00", "Q7X", {"Q7X-20270102 2027-01-02T00:00:00Z"}},
      {"Q7X not tracked", EventsCfg(Ids{"ZAV"}), "2026-12-28 00:00", "Q7X", {}},
      {"exactly at the horizon", EventsCfg(), "2026-03-07 12:00", "ZAV", {}},
      {"a second inside", EventsCfg(), "2026-03-07 12:00:01", "ZAV", {"ZAV-20260314 2026-03-14T12:00:00Z"}},
      {"running MIV is left out", EventsCfg(), "2026-04-01 12:00", "MIV", {}},
      // The calendar period, not the widened sprint window.
      {"JOR-E calendar start", EventsCfg(), "2026-03-01 00:00", "JOR-E", {"JOR-E-20260305 2026-03-05T20:00:00Z"}},
      {"dismissed", EventsCfg(std::nullopt, Ids{"JOR-20260325"}), "2026-03-20 00:00", "JOR", {}},
      {"tracking nothing", EventsCfg(Ids{}), "2026-03-20 00:00", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Keys(GetUpcomingEvents(&c.cfg, T(c.now)), c.id), c.keys);
  }
  // Without a config nothing is listed, although IsEventEnabled answers true for a null config.
  EXPECT_TRUE(GetUpcomingEvents(nullptr, T("2026-03-20 00:00")).empty());
  const config::Config every = EventsCfg();
  const auto all = GetUpcomingEvents(&every, T("2026-02-26 00:00"));
  // Comparing the strings is enough, because UTC timestamps in one fixed-width layout sort in time
  // order.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].StartUTC, all[i].StartUTC);
}

TEST(UpcomingEvents, YearViewIncludesRunningAndDismissed) {
  const config::Config cfg = EventsCfg(std::nullopt, Ids{"JOR-20260325"});
  // The dismissed JOR must still show up in this view, and so must the MIV that began twelve hours
  // before now.
  const auto all = GetAllUpcomingEvents(&cfg, T("2026-03-01 12:00"));
  EXPECT_EQ(Keys(all, "MIV").front(), "MIV-20260301 2026-03-01T00:00:00Z");
  EXPECT_EQ(Keys(all, "MIV").size(), 13u);  // the running one to 1 March 2027 00:00, before the 12:00 horizon
  EXPECT_EQ(Keys(all, "JOR").front(), "JOR-20260325 2026-03-25T00:00:00Z");
  EXPECT_EQ(Keys(all, "JOR")[1], "JOR-20260422 2026-04-22T00:00:00Z");
  // Only one VQP fits, as the view ends on 1 March 2027, before the next June.
  EXPECT_EQ(Keys(all, "VQP"), Ids{"VQP-20260620 2026-06-20T12:00:00Z"});
  EXPECT_EQ(Keys(all, "UPO"), Ids{});
}

TEST(UpcomingEvents, OneCalendarYearOnCivilDates) {
  // 29 February 2029 does not exist, so the date rolls over to 1 March. The last case spans a leap
  // day: adding 365 days would give 30 December 2028 instead of the 31st.
  EXPECT_EQ(oneCalendarYearAfter(T("2028-02-29 10:30")), T("2029-03-01 10:30"));
  EXPECT_EQ(oneCalendarYearAfter(T("2026-03-01 00:00")), T("2027-03-01 00:00"));
  EXPECT_EQ(oneCalendarYearAfter(T("2027-12-31 23:59:59")), T("2028-12-31 23:59:59"));
}

// The id may itself contain a hyphen, as in JOR-E-20260305, so the date is what follows the last
// one. It must be a real date on which the event starts: JOR-20260324 is one day early and does
// not resolve.
TEST(ReminderKeys, ResolveOnlyTrueOccurrenceStarts) {
  const struct {
    const char* key;
    const char* want;  // "id name start end", or empty: not resolved
  } cases[] = {
      {"JOR-E-20260305", "JOR-E Midweek Dash Europe 2026-03-05T20:00:00Z 2026-03-05T22:00:00Z"},
      {"Q7X-20270102", "Q7X Q7X Jumbrel Month 2027-01-02T00:00:00Z 2027-02-01T00:00:00Z"},
      {"VQP-20260620", "VQP VELT QSO Party 2026-06-20T12:00:00Z 2026-06-22T00:00:00Z"},
      {"MIV-20260901", "MIV Slow Speed Ramble 2026-09-01T00:00:00Z 2026-09-02T00:00:00Z"},
      {"CJUM-20260901", "CJUM Canadian Jumbrel Month 2026-09-01T00:00:00Z 2026-10-01T00:00:00Z"},
      {"JOR-E-2026035", ""},
      {"UPO-20260701", ""},
      {"JOR-20260324", ""},
      {"JOR-20261332", ""},
      {"ZAV", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = resolveEventReminderKey(c.key);
    const std::string got =
        r ? r->id + " " + r->name + " " + FormatRFC3339(r->start) + " " + FormatRFC3339(r->end) : "";
    EXPECT_EQ(got, c.want);
  }
}

TEST(EventPreferences, DismissAndSave) {
  config::Config cfg = EventsCfg(Ids{"JOR"});
  auto empty = dismissReminderChange(cfg, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ("failed to dismiss reminder: " + empty.error(), "failed to dismiss reminder: occurrence key required");
  ASSERT_TRUE(dismissReminderChange(cfg, "JOR-20260325"));
  // Dismissing the same key twice succeeds both times and stores it once.
  ASSERT_TRUE(dismissReminderChange(cfg, "JOR-20260325"));
  EXPECT_EQ(cfg.dismissedEventReminders, Ids{"JOR-20260325"});

  const Ids sent = {"ZAV", "XYZ", "ZAV", "abc"};
  const SplitIDs split = splitCatalogIDs(sent);
  // Kept ids stay in the order sent, duplicates included; filtering only removes ids that the
  // catalogue does not have.
  EXPECT_EQ(split.kept, (Ids{"ZAV", "ZAV"}));
  EXPECT_EQ(droppedIDsLogLine(split.dropped), "event preferences: dropping unknown IDs [XYZ abc] (catalog has 9 events)");
  // A nullopt argument leaves its setting as it was, so the list and the switch can be saved
  // separately.
  applyEventPreferences(cfg, Ids{"ZAV", "XYZ"}, std::nullopt);
  EXPECT_EQ(cfg.eventPreferences, Ids{"ZAV"});
  EXPECT_TRUE(cfg.eventRemindersEnabled);
  // {"remindersEnabled": false} alone keeps the tracked list.
  applyEventPreferences(cfg, std::nullopt, false);
  EXPECT_EQ(cfg.eventPreferences, Ids{"ZAV"});
  EXPECT_FALSE(cfg.eventRemindersEnabled);
  // A list with nothing but unknown ids is saved as an empty list, not as unset, so afterwards no
  // event is tracked.
  applyEventPreferences(cfg, Ids{"XYZ"}, std::nullopt);
  EXPECT_EQ(cfg.eventPreferences, Ids{});

  const config::Config fresh;
  const auto j = eventPreferencesJSON(&fresh);
  // An unset list is reported as all nine ids, while a saved empty list stays an empty array.
  EXPECT_EQ(j["preferences"].size(), 9u);
  EXPECT_EQ(j["events"][0]["id"], "Q7X");
  EXPECT_EQ(j["remindersEnabled"], true);
  EXPECT_EQ(eventPreferencesJSON(&cfg)["preferences"].dump(), "[]");
}

}  // namespace
}  // namespace velt::sprints
