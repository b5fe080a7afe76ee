/*
 * Checks how an instant and the settings decide a QSO's tag, and how the joined and left keys
 * decide whether a sprint is active, still ahead or merely on offer. The functions take the time
 * as an argument, so no clock is involved. The active sprint they find is then passed on to build
 * the window payload and to judge single QSOs.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "sprints/participation.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using testing::Q;
using testing::T;

config::Config Prefs(std::optional<std::vector<std::string>> prefs, std::string current = "",
                     std::string left = "") {
  config::Config c;
  c.eventPreferences = std::move(prefs);
  c.currentSprintKey = std::move(current);
  c.leftSprintKey = std::move(left);
  return c;
}

using Ids = std::vector<std::string>;

// Where windows overlap, JOR-E wins over MIV, and MIV gets the tag only once JOR-E is switched
// off. Ends are excluded: 1 March 23:59:59 is still MIV, one second later nothing is.
TEST(EventTags, RuleByInstantAndPreferences) {
  const struct {
    const char* at;
    std::optional<Ids> prefs;
    const char* tag;
  } cases[] = {
      // 1 January 2026 is a Thursday: JOR-E and MIV both hold 20:30.
      {"2026-01-01 20:30", std::nullopt, "VELT-JORE"},
      {"2026-01-01 20:30", Ids{"MIV"}, "VELT-MIV"},
      {"2026-01-01 20:30", Ids{"ZAV"}, ""},
      {"2026-01-01 20:30", Ids{}, ""},
      {"2026-03-14 12:00", std::nullopt, "VELT-ZAV"},
      {"2026-03-16 00:00", std::nullopt, ""},
      {"2026-03-01 23:59:59", std::nullopt, "VELT-MIV"},
      {"2026-03-02 00:00", std::nullopt, ""},
      {"2026-03-05 19:45", std::nullopt, "VELT-JORE"},  // the widened window tags
      {"2026-03-05 19:44:59", std::nullopt, ""},
      {"2026-03-13 22:00", Ids{"JOR-A"}, "VELT-JORA"},
      {"2026-06-20 12:00", Ids{"VQP"}, "VELT-VQP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    const config::Config cfg = Prefs(c.prefs);
    EXPECT_EQ(eventTagAt(T(c.at), &cfg), c.tag);
  }
  EXPECT_EQ(eventTagAt(T("2026-01-01 20:30"), nullptr), "VELT-JORE");  // no settings: all enabled
}

// The result is true only when a tag was written. The first QSO lies in a JOR-E window but keeps
// VELT-ZAV, so an existing tag outranks the calendar.
TEST(EventTags, ApplyKeepsTagsAndNeedsADate) {
  const config::Config cfg = Prefs(std::nullopt);
  model::QSO tagged = Q{.call = "QA1AA", .when = "2026-03-05 20:00", .event = "VELT-ZAV"};
  EXPECT_FALSE(applyEventTag(tagged, &cfg));
  EXPECT_EQ(tagged.VeltEvent, "VELT-ZAV");

  model::QSO fresh = Q{.call = "QA1AA", .when = "2026-03-05 20:00"};
  EXPECT_TRUE(applyEventTag(fresh, &cfg));
  EXPECT_EQ(fresh.VeltEvent, "VELT-JORE");

  // Without a date the instant would be 1 January of year 1, a 1st of the month.
  model::QSO undated = Q{.call = "QA1AA", .when = ""};
  EXPECT_FALSE(applyEventTag(undated, &cfg));
  EXPECT_EQ(undated.VeltEvent, "");
}

// A sprint is active from its start up to, but not including, its end, and future before the
// start. Both need a current key that is not also the left key and a type that is enabled. Joining
// JOR-A does not make ZAV active while ZAV is on the air, and MIV yields neither result even
// inside its window.
TEST(SprintParticipation, ActiveAndFutureByKeysAndClock) {
  const struct {
    const char* name;
    std::optional<Ids> prefs;
    const char* current;
    const char* left;
    const char* now;
    const char* active;  // type or ""
    const char* future;
  } cases[] = {
      {"joined, inside", std::nullopt, "ZAV-2026-03", "", "2026-03-14 13:00", "ZAV", ""},
      {"joined, before", std::nullopt, "ZAV-2026-03", "", "2026-03-14 11:00", "", "ZAV"},
      {"joined, at start", std::nullopt, "ZAV-2026-03", "", "2026-03-14 12:00", "ZAV", ""},
      {"joined, at end", std::nullopt, "ZAV-2026-03", "", "2026-03-16 00:00", "", ""},
      {"left", std::nullopt, "ZAV-2026-03", "ZAV-2026-03", "2026-03-14 13:00", "", ""},
      {"left, before", std::nullopt, "ZAV-2026-03", "ZAV-2026-03", "2026-03-14 11:00", "", ""},
      {"left an older one", std::nullopt, "ZAV-2026-03", "JOR-2026-02", "2026-03-14 13:00", "ZAV", ""},
      {"type disabled", Ids{"JOR"}, "ZAV-2026-03", "", "2026-03-14 13:00", "", ""},
      {"type disabled, before", Ids{"JOR"}, "ZAV-2026-03", "", "2026-03-14 11:00", "", ""},
      {"another occurrence on the air", std::nullopt, "JOR-A-2026-03", "", "2026-03-14 13:00", "", ""},
      {"MIV joined", std::nullopt, "MIV-2026-03", "", "2026-03-01 10:00", "", ""},
      {"not joined", std::nullopt, "", "", "2026-03-14 13:00", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const config::Config cfg = Prefs(c.prefs, c.current, c.left);
    const auto active = activeSprintInfo(&cfg, T(c.now));
    const auto future = joinedFutureSprintInfo(&cfg, T(c.now));
    EXPECT_EQ(active ? active->SprintType : "", c.active);
    EXPECT_EQ(future ? future->SprintType : "", c.future);
    // Follows the active sprint alone: a joined sprint still ahead reports not participating.
    EXPECT_EQ(buildSprintParticipationPayload(active)["participating"], *c.active != 0);
  }
  EXPECT_FALSE(activeSprintInfo(nullptr, T("2026-03-14 13:00")));
}

// The offer covers the 15 minutes before the start and ends at the start itself, so 11:45:00 and
// 11:59:59 are offered and 12:00:00 is not. For JOR-E, 19:35 is 10 minutes before the widened
// start and 25 before the published one, so only the widened start explains the offer.
TEST(SprintParticipation, JoinOfferWindow) {
  const struct {
    const char* now;
    std::optional<Ids> prefs;
    const char* offered;
  } cases[] = {
      {"2026-03-14 11:44:59", std::nullopt, ""},
      {"2026-03-14 11:45:00", std::nullopt, "ZAV-2026-03"},  // exactly 15 minutes ahead
      {"2026-03-14 11:59:59", std::nullopt, "ZAV-2026-03"},
      {"2026-03-14 12:00:00", std::nullopt, ""},
      {"2026-03-14 11:50", Ids{"JOR"}, ""},
      {"2026-03-05 19:35", std::nullopt, "JOR-E-2026-03"},  // the widened start counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    const config::Config cfg = Prefs(c.prefs);
    const auto p = availablePreWindowJoinInfo(&cfg, T(c.now));
    // Compares the occurrence key, which checks the type and the month of the start together.
    EXPECT_EQ(p ? sprintOccurrenceKey(p->SprintType, p->StartUTC) : "", c.offered);
  }
}

TEST(SprintParticipation, QSOInActiveSprint) {
  const config::Config cfg = Prefs(std::nullopt, "ZAV-2026-03");
  const auto p = activeSprintInfo(&cfg, T("2026-03-14 13:00"));
  // Fatal, because the checks below dereference the result.
  ASSERT_TRUE(p);
  EXPECT_EQ(ToJSON(*p).dump(),
            R"({"sprintType":"ZAV","contestId":"VELT-ZAV","startUtc":"2026-03-14T12:00:00Z",)"
            R"("endUtc":"2026-03-16T00:00:00Z"})");
  EXPECT_EQ(buildSprintParticipationPayload(p).dump(),
            R"({"participating":true,"sprintType":"ZAV","contestId":"VELT-ZAV"})");
  EXPECT_EQ(buildSprintParticipationPayload(std::nullopt).dump(), R"({"participating":false})");

  // Time and tag must both match: a ZAV tag at the excluded end fails, and so does a QSO at 13:00
  // with another tag or none. Without an active sprint the answer is false whatever the QSO holds.
  EXPECT_TRUE(qsoInActiveSprint(Q{.call = "A", .when = "2026-03-14 12:00", .event = "VELT-ZAV"}, p));
  EXPECT_FALSE(qsoInActiveSprint(Q{.call = "A", .when = "2026-03-16 00:00", .event = "VELT-ZAV"}, p));
  EXPECT_FALSE(qsoInActiveSprint(Q{.call = "A", .when = "2026-03-14 13:00", .event = "VELT-JORA"}, p));
  EXPECT_FALSE(qsoInActiveSprint(Q{.call = "A", .when = "2026-03-14 13:00", .event = ""}, p));
  EXPECT_FALSE(qsoInActiveSprint(Q{.call = "A", .when = "2026-03-14 13:00", .event = "VELT-ZAV"}, std::nullopt));
}

}  // namespace
}  // namespace velt::sprints
