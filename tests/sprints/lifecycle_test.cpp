/*
 * Checks joining and leaving a sprint, clearing a key whose deadline has passed, and tagging
 * logged QSOs, all against a small in-memory program. A test sets the clock, the settings snapshot
 * and the log, calls the lifecycle, then reads back the settings keys, QSO tags and recorded
 * sends, lines and edits. The lifecycle reaches these through callbacks, so a clock or settings
 * pointer changed between calls is seen by the next one. The backfill tests bypass the lifecycle
 * and run the tagging pass directly on a vector.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "sprints/lifecycle.h"
#include "sprints/participation.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using namespace std::chrono_literals;
using testing::Q;
using testing::T;
using Ids = std::vector<std::string>;

// The program around the lifecycle: a settings snapshot with its writer, an open log, the sends
// to the main window, the log lines and the edits recorded for the journal.
struct Program {
  // The snapshot is replaced, never edited in place: a writer copies it, changes the copy and
  // swaps the pointer, so a holder of the old pointer keeps a consistent view.
  std::shared_ptr<const config::Config> cfg = std::make_shared<config::Config>();
  std::string failWith;  // the settings writer refuses with this when set
  model::LogFile log;
  Now clock{T("2026-03-14 12:00")};
  std::vector<std::string> sends;
  std::vector<std::string> lines;
  std::vector<size_t> edits;
  int refreshes = 0;
  bool teamsOn = false;
  int teamsLeft = 0;
  // Built from callbacks that capture this, so a Program must stay where it was constructed; a
  // copy's lifecycle would still act on the first object.
  SprintLifecycle lifecycle{env()};

  // The callbacks are matched to the fields of Env by position, so their order here must follow
  // its declaration.
  SprintLifecycle::Env env() {
    return {
        [this] { return cfg; },
        [this](const ConfigChange& change) -> std::expected<void, std::string> {
          if (!failWith.empty()) return std::unexpected(failWith);
          auto copy = std::make_shared<config::Config>(*cfg);
          // A change that reports an error returns before the swap, so a half-changed copy is
          // dropped and cfg stays as it was.
          if (auto r = change(*copy); !r) return r;
          cfg = copy;
          return {};
        },
        [this] { return clock; },
        [this](const auto& fn) {
          // Only the index of an edited QSO is kept; the tests read its new state from log.
          fn(log, [this](size_t i, const model::QSO&) { edits.push_back(i); });
          return edits.empty() ? model::Kept() : model::Kept(model::Kept::What::kRows, model::Kept::How::kJournal);
        },
        [this](std::string_view type, const nlohmann::ordered_json& data) {
          // The ordered JSON type dumps keys in insertion order, which lets the tests compare
          // whole payload strings.
          sends.push_back(std::string(type) + " " + data.dump());
        },
        [this] { return GetActiveSprint(cfg.get(), nullptr, "", clock); },
        [this] { ++refreshes; },
        [this] { return teamsOn; },
        [this]() -> std::expected<void, std::string> {
          // Counts the call before failing, so a test can tell an attempt that failed from one
          // that was not made.
          ++teamsLeft;
          return std::unexpected("relay: not connected");
        },
        [this](std::string_view l) { lines.emplace_back(l); },
    };
  }
  // No value leaves every sprint type enabled, while an empty list enables none, so the two must
  // not be swapped.
  void prefs(std::optional<Ids> p) {
    auto c = std::make_shared<config::Config>(*cfg);
    c->eventPreferences = std::move(p);
    cfg = c;
  }
};

// The ZAV window runs from 14 March 12:00 up to, but not including, 16 March 00:00, and joining
// opens 15 minutes earlier. So 11:45:00 joins and 11:44:59 is refused; 23:59:59 on the 15th joins
// and midnight is refused. The typed name is trimmed and matched without regard to case or hyphen,
// which is how " jora" gives a JOR-A key.
TEST(JoinSprint, OpensFifteenMinutesAheadAndRefusesOtherwise) {
  const struct {
    const char* text;
    const char* at;
    std::optional<Ids> prefs;
    const char* error;  // empty: joins
    const char* key;
  } cases[] = {
      {"ZAV", "2026-03-14 11:45", std::nullopt, "", "ZAV-2026-03"},
      {"ZAV", "2026-03-14 11:44:59", std::nullopt, R"(sprint "ZAV" is not currently open)", ""},
      {"ZAV", "2026-03-16 00:00", std::nullopt, R"(sprint "ZAV" is not currently open)", ""},
      {"ZAV", "2026-03-15 23:59:59", std::nullopt, "", "ZAV-2026-03"},
      {" jora", "2026-03-13 22:30", std::nullopt, "", "JOR-A-2026-03"},
      {"sprint", "2026-03-14 12:00", std::nullopt, R"(unknown sprint type: "sprint")", ""},
      // Switched off: refused before the window is looked at.
      {"zav", "2026-07-01 12:00", Ids{"JOR"},
       R"(sprint "ZAV" is disabled in event preferences; enable it in Sprint > Manage Events before joining)", ""},
      {"JOR-E", "2026-04-02 18:40", std::nullopt, "", "JOR-E-2026-04"},  // 5 minutes before the widened start
      {"MIV", "2026-04-01 08:00", std::nullopt, "", "MIV-2026-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + c.at);
    // A new Program for each case keeps a joined key or a recorded send from leaking into the
    // next.
    Program p;
    p.prefs(c.prefs);
    p.clock = Now{T(c.at)};
    auto r = p.lifecycle.JoinSprint(c.text);
    if (*c.error) {
      // A fatal check, because error() may only be read when the result holds no value.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(p.sends.empty());
      EXPECT_EQ(p.cfg->currentSprintKey, "");
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(p.cfg->currentSprintKey, c.key);
    }
  }
}

// The window is half-open, 18:45 to 21:15. QA1 sits exactly on the start and is tagged, QA2 is one
// second early, QA3 already has a tag and QA4 sits on the excluded end, so index 0 is the one
// recorded edit.
TEST(JoinSprint, TagsUntaggedInWindowQSOsAndSendsOnceOnly) {
  Program p;
  p.clock = Now{T("2026-04-02 19:00")};
  p.log.QSOs = {Q{.call = "QA1", .when = "2026-04-02 18:45"},                      // widened start
                Q{.call = "QA2", .when = "2026-04-02 18:44:59"},                   // before it
                Q{.call = "QA3", .when = "2026-04-02 19:10", .event = "VELT-ZAV"},  // keeps its tag
                Q{.call = "QA4", .when = "2026-04-02 21:15"}};                     // the end is out
  ASSERT_TRUE(p.lifecycle.JoinSprint("JOR-E"));
  EXPECT_EQ(p.log.QSOs[0].VeltEvent, "VELT-JORE");
  EXPECT_TRUE(p.log.QSOs[0].Modified);
  EXPECT_EQ(p.log.QSOs[1].VeltEvent, "");
  EXPECT_EQ(p.log.QSOs[2].VeltEvent, "VELT-ZAV");
  EXPECT_EQ(p.log.QSOs[3].VeltEvent, "");
  EXPECT_TRUE(p.log.Modified);
  EXPECT_EQ(p.edits, std::vector<size_t>{0});
  EXPECT_EQ(p.refreshes, 1);
  ASSERT_EQ(p.sends.size(), 2u);
  EXPECT_EQ(p.sends[0], R"(sprint-state-changed {"participating":true,"sprintType":"JOR-E","contestId":"VELT-JORE"})");
  // Compares only the beginning, so the rest of this payload is not pinned here.
  EXPECT_TRUE(p.sends[1].starts_with(R"(sprint-active-changed {"active":true,"sprintType":"JOR-E")"));
  EXPECT_EQ(p.lines, std::vector<std::string>{
                         "JoinSprint(JOR-E): backfilled APP_VELTLOGGER_EVENT=VELT-JORE on 1 existing in-window QSOs"});

  // Joined already: nothing tagged, nothing sent.
  p.log.QSOs.push_back(Q{.call = "QA5", .when = "2026-04-02 19:20"});
  // "jore" resolves to the key already joined, so the call succeeds without a backfill, and the
  // new QSO stays untagged although 19:20 is inside the window.
  ASSERT_TRUE(p.lifecycle.JoinSprint("jore"));
  EXPECT_EQ(p.sends.size(), 2u);
  EXPECT_EQ(p.log.QSOs[4].VeltEvent, "");

  // After leaving, joining again tags and sends again.
  ASSERT_TRUE(p.lifecycle.LeaveSprint());
  // Leaving is recorded by a second key beside currentSprintKey. Joining again has to empty it, or
  // the sprint would still count as left.
  EXPECT_EQ(p.cfg->leftSprintKey, "JOR-E-2026-04");
  ASSERT_TRUE(p.lifecycle.JoinSprint("JOR-E"));
  EXPECT_EQ(p.log.QSOs[4].VeltEvent, "VELT-JORE");
  EXPECT_EQ(p.cfg->leftSprintKey, "");
  // Two sends each for the first join, the leave and the second join, none for the repeated join:
  // 2 + 0 + 2 + 2 = 6.
  EXPECT_EQ(p.sends.size(), 6u);
}

// MIV can be joined and tags its QSOs, yet the state sent to the window says not participating and
// carries no sprint type.
TEST(JoinSprint, MIVTagsButIsNotParticipating) {
  Program p;
  p.clock = Now{T("2026-04-01 10:00")};
  p.log.QSOs = {Q{.call = "QA1", .when = "2026-04-01 09:00"}};
  ASSERT_TRUE(p.lifecycle.JoinSprint("MIV"));
  EXPECT_EQ(p.log.QSOs[0].VeltEvent, "VELT-MIV");
  ASSERT_FALSE(p.sends.empty());
  EXPECT_EQ(p.sends[0], R"(sprint-state-changed {"participating":false})");
}

// The default clock has ZAV open and the QSO lies in its window, so the missing tag is due to the
// refused write alone. Tagging and sending must therefore wait until the settings are stored.
TEST(JoinSprint, RefusedSettingsWriteChangesNothing) {
  Program p;
  p.failWith = "settings file is in a failed-load state (x); restore from a backup and restart before saving";
  p.log.QSOs = {Q{.call = "QA1", .when = "2026-03-14 12:30"}};
  auto r = p.lifecycle.JoinSprint("ZAV");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), p.failWith);
  EXPECT_EQ(p.log.QSOs[0].VeltEvent, "");
  EXPECT_TRUE(p.sends.empty());
}

TEST(LeaveSprint, NothingJoinedOrLeftTwiceSendsNothing) {
  Program p;
  ASSERT_TRUE(p.lifecycle.LeaveSprint());
  EXPECT_TRUE(p.sends.empty());
  ASSERT_TRUE(p.lifecycle.JoinSprint("ZAV"));
  // Drops the sends of the join, so the counts below cover leaving only.
  p.sends.clear();
  p.log.QSOs = {Q{.call = "QA1", .when = "2026-03-14 12:30", .event = "VELT-ZAV"}};
  ASSERT_TRUE(p.lifecycle.LeaveSprint());
  EXPECT_EQ(p.sends.size(), 2u);
  // The left key already equals the current key, so a second leave succeeds and adds no send.
  ASSERT_TRUE(p.lifecycle.LeaveSprint());
  EXPECT_EQ(p.sends.size(), 2u);
  EXPECT_EQ(p.cfg->currentSprintKey, "ZAV-2026-03");  // kept for history and export
  EXPECT_EQ(p.log.QSOs[0].VeltEvent, "VELT-ZAV");
}

// The sprint is left even when the team event can't be: the error goes to the log lines and
// LeaveSprint still succeeds.
TEST(LeaveSprint, LeavesTheTeamEventAndLogsItsFailure) {
  Program p;
  p.teamsOn = true;
  ASSERT_TRUE(p.lifecycle.JoinSprint("ZAV"));
  ASSERT_TRUE(p.lifecycle.LeaveSprint());
  EXPECT_EQ(p.teamsLeft, 1);
  EXPECT_EQ(p.lines.back(), "LeaveSprint: leaving the team event failed: relay: not connected");
}

// The ZAV deadline itself, 23:59:00, is still in time; one second later both keys are emptied. A
// key must resolve to a known occurrence to be cleared, so the lower-case key survives however
// late it gets.
TEST(MaybeClearStaleSprintKey, ClearsOnlyAfterTheDeadline) {
  const struct {
    const char* key;
    const char* at;
    bool cleared;
  } cases[] = {
      {"ZAV-2026-03", "2026-03-22 23:59:00", false},
      {"ZAV-2026-03", "2026-03-22 23:59:01", true},
      {"JOR-A-2026-03", "2026-03-16 00:00", true},
      {"ZAV-2024-03", "2026-03-22 23:59:01", false},  // 24 months back: never found, never cleared
      {"zav-2026-03", "2026-06-01 00:00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " at " + c.at);
    Program p;
    auto cfg = std::make_shared<config::Config>();
    cfg->currentSprintKey = c.key;
    cfg->leftSprintKey = c.key;
    p.cfg = cfg;
    p.clock = Now{T(c.at)};
    p.lifecycle.MaybeClearStaleSprintKey();
    EXPECT_EQ(p.cfg->currentSprintKey.empty(), c.cleared);
    EXPECT_EQ(p.cfg->leftSprintKey.empty(), c.cleared);
    if (c.cleared) {
      EXPECT_EQ(p.lines, std::vector<std::string>{"MaybeClearStaleSprintKey: cleared stale sprint key \"" +
                                                  std::string(c.key) + "\" (submission deadline passed)"});
    }
  }
  Program p;
  auto cfg = std::make_shared<config::Config>();
  cfg->currentSprintKey = "ZAV-2026-03";
  p.cfg = cfg;
  // Well past the deadline, so a write is attempted and refused: the key stays and no "cleared"
  // line appears.
  p.clock = Now{T("2026-04-01 00:00")};
  p.failWith = "disk full";
  p.lifecycle.MaybeClearStaleSprintKey();
  EXPECT_EQ(p.lines, std::vector<std::string>{"MaybeClearStaleSprintKey: UpdateConfig failed: disk full"});
  EXPECT_EQ(p.cfg->currentSprintKey, "ZAV-2026-03");
}

// The sync passes run in the order migrate, remove, tag. In the "migrated, removed and retagged"
// case velt-zav moves from ContestID into the tag, is removed because only JOR-A is enabled, and
// 13 March 22:30 then earns VELT-JORA, giving {1, 1, 1, 1}.
TEST(BackfillSprintTags, AddAndSyncPasses) {
  auto qso = [](const char* when, const char* event, const char* contest) {
    model::QSO q = Q{.call = "QA1", .when = when, .event = event};
    q.ContestID = contest;
    return q;
  };
  const struct {
    const char* name;
    const char* mode;
    std::optional<Ids> prefs;
    model::QSO in;
    const char* tag;
    const char* contest;
    // In order: tagged, removed, migrated, and the number of QSOs looked at.
    BackfillCounts counts;
  } cases[] = {
      {"add tags an untagged in-window QSO", "add", std::nullopt, qso("2026-03-14 13:00", "", ""), "VELT-ZAV", "",
       {1, 0, 0, 1}},
      {"a tagged QSO keeps its tag", "add", std::nullopt, qso("2026-03-14 13:00", "VELT-JOR", ""), "VELT-JOR", "",
       {0, 0, 0, 1}},
      {"1999 stays untagged", "add", std::nullopt, qso("1999-03-01 13:00", "", ""), "", "", {0, 0, 0, 1}},
      {"add does not migrate", "add", std::nullopt, qso("2025-01-10 13:00", "", "velt-zav"), "", "velt-zav",
       {0, 0, 0, 1}},
      {"sync upper-cases a migrated id", "sync", std::nullopt, qso("2025-01-10 13:00", "", "velt-zav"), "VELT-ZAV",
       "", {0, 0, 1, 1}},
      {"sync keeps a CONTEST_ID that is not the tag", "sync", std::nullopt,
       qso("2025-01-10 13:00", "VELT-JOR", "VELT-ZAV"), "VELT-JOR", "VELT-ZAV", {0, 0, 0, 1}},
      {"sync keeps other contest ids", "sync", std::nullopt, qso("2025-01-10 13:00", "", "CQ-WW-CW"), "", "CQ-WW-CW",
       {0, 0, 0, 1}},
      {"sync removes a switched-off tag", "sync", Ids{"JOR"}, qso("2025-01-10 13:00", "VELT-ZAV", ""), "", "",
       {0, 1, 0, 1}},
      {"migrated, removed and retagged", "sync", Ids{"JOR-A"}, qso("2026-03-13 22:30", "", "velt-zav"), "VELT-JORA",
       "", {1, 1, 1, 1}},
      {"sync leaves a tag of no sprint", "sync", Ids{}, qso("2025-01-10 13:00", "VELT-XYZ", ""), "VELT-XYZ", "",
       {0, 0, 0, 1}},
      {"mode SYNC acts as add", "SYNC", std::nullopt, qso("2025-01-10 13:00", "", "velt-zav"), "", "velt-zav",
       {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg;
    cfg.eventPreferences = c.prefs;
    std::vector<model::QSO> log{c.in};
    std::vector<size_t> edits;
    const BackfillCounts got = backfillSprintTags(log, backfillMode(c.mode), &cfg,
                                                  [&](size_t i, const model::QSO& before) {
                                                    // The callback gets the QSO as it was before the
                                                    // first pass, even when several passes changed it.
                                                    EXPECT_EQ(before, c.in);
                                                    edits.push_back(i);
                                                  });
    EXPECT_EQ(got, c.counts);
    EXPECT_EQ(log[0].VeltEvent, c.tag);
    EXPECT_EQ(log[0].ContestID, c.contest);
    const bool changed = got.tagged + got.removed + got.migrated > 0;
    EXPECT_EQ(log[0].Modified, changed);
    // One edit per changed QSO, however many of the counts it raised.
    EXPECT_EQ(edits.size(), changed ? 1u : 0u);
  }
}

TEST(BackfillSprintTags, FullyTaggedLogChangesNothing) {
  std::vector<model::QSO> log;
  for (int i = 0; i < 5; ++i) log.push_back(Q{.call = "QA1", .when = "2026-03-14 13:00", .event = "VELT-ZAV"});
  const config::Config cfg;
  // The empty callback suffices because no QSO is changed; the 5 counts the QSOs looked at.
  EXPECT_EQ(backfillSprintTags(log, "add", &cfg, {}), (BackfillCounts{0, 0, 0, 5}));
}

}  // namespace
}  // namespace velt::sprints
