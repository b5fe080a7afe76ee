/*
 * Checks which sprint notices are due at a given moment, which of them the settings suppress, and
 * how dismissed ones are listed, restored and forgotten. Most tests call the functions directly
 * with a settings object and a time. The task tests join the pieces: a tick reads the current
 * snapshot and clock, clears a stale key through the lifecycle, then sends notices or reveals the
 * joined pane. Lifecycle and task share one settings pointer, so a write by the first is seen by
 * the second.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "sprints/lifecycle.h"
#include "sprints/notices.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using namespace std::chrono_literals;
using testing::T;
using Ids = std::vector<std::string>;

// The extra milliseconds reach instants between whole seconds, where rounding of the countdown
// shows.
Now NoticesAt(const std::string& s, std::chrono::milliseconds extra = 0ms) { return Now{T(s)} + extra; }

// Defaults describe a user who has joined, left and dismissed nothing; prefs without a value
// enables all types.
config::Config NoticesCfg(std::optional<Ids> prefs, std::string current = "", std::string left = "",
                   std::optional<Ids> dismissed = std::nullopt) {
  config::Config c;
  c.eventPreferences = std::move(prefs);
  c.currentSprintKey = std::move(current);
  c.leftSprintKey = std::move(left);
  c.dismissedSprintNotices = std::move(dismissed);
  return c;
}

// Parsed once and kept for the whole run, so tests can pass its address on. Themes are found by
// tag, then by year and month.
const themes::Registry& NoticesReg() {
  static const themes::Registry reg = *themes::Parse(
      R"({"schemaVersion": 1,
          "VELT-ZAV": {"2026-03": {"name": "Straight Keys", "hint": "Log the key", "points": []}},
          "VELT-VQP": {"2026-06": {"name": "Party Theme", "hint": "Party hint", "points": []}}})");
  return reg;
}

// Flattens a list to "key phase seconds;" per notice, so one string comparison covers number,
// order and content, and an empty string means no notice.
std::string Shape(const std::vector<SprintNotice>& list) {
  std::string out;
  for (const auto& n : list) out += n.Key + " " + n.Phase + " " + std::to_string(n.SecondsToStart) + ";";
  return out;
}

// A notice is "pre" from 15 minutes before the start and "live" for the first 5 minutes, with
// 12:05:00 already out. Seconds are cut toward zero: half a second before the start gives 0 while
// the phase is still pre, and 299.9 seconds after it gives -299, not -300.
TEST(SprintNotices, PreAndLiveSpansOnTheClock) {
  const config::Config zav = NoticesCfg(Ids{"ZAV"});
  const struct {
    Now now;
    const char* want;
  } cases[] = {
      {NoticesAt("2026-03-14 11:44:59"), ""},
      {NoticesAt("2026-03-14 11:45:00"), "ZAV-2026-03 pre 900;"},
      {NoticesAt("2026-03-14 11:59:59", 500ms), "ZAV-2026-03 pre 0;"},
      {NoticesAt("2026-03-14 12:00:00"), "ZAV-2026-03 live 0;"},
      {NoticesAt("2026-03-14 12:04:59"), "ZAV-2026-03 live -299;"},
      {NoticesAt("2026-03-14 12:04:59", 900ms), "ZAV-2026-03 live -299;"},
      {NoticesAt("2026-03-14 12:05:00"), ""},
  };
  for (const auto& c : cases) {
    // Cut to whole seconds, so two cases that differ by milliseconds share the same trace text.
    SCOPED_TRACE(FormatRFC3339(std::chrono::floor<std::chrono::seconds>(c.now)));
    EXPECT_EQ(Shape(pendingNotices(&zav, c.now, &NoticesReg(), "/s")), c.want);
  }
  // JOR-E's window opens 15 minutes before its published 20:00 start.
  const config::Config jore = NoticesCfg(Ids{"JOR-E"});
  EXPECT_EQ(Shape(pendingNotices(&jore, NoticesAt("2026-03-05 19:30"), nullptr, "/s")), "JOR-E-2026-03 pre 900;");
  // Counted from the widened 19:45 start: 4 minutes 59 seconds in, it is live although the
  // published start is still ten minutes away.
  EXPECT_EQ(Shape(pendingNotices(&jore, NoticesAt("2026-03-05 19:49:59"), nullptr, "/s")), "JOR-E-2026-03 live -299;");
  EXPECT_EQ(Shape(pendingNotices(&jore, NoticesAt("2026-03-05 19:50"), nullptr, "/s")), "");
  EXPECT_EQ(Shape(pendingNotices(&jore, NoticesAt("2026-03-05 19:29:59"), nullptr, "/s")), "");
  // Switched off: no notice.
  const config::Config off = NoticesCfg(Ids{"JOR"});
  EXPECT_EQ(Shape(pendingNotices(&off, NoticesAt("2026-03-14 11:50"), &NoticesReg(), "/s")), "");
}

// The fields that depend on the type are the theme ones: ZAV shows name and hint, VQP only the
// hint, and JOR a hint that does not come from the test registry.
TEST(SprintNotices, ThemeAndFileOfEachType) {
  const config::Config all = NoticesCfg(std::nullopt);
  // Expects exactly one notice, and returns an empty one when there is none so that a failure does
  // not index an empty list.
  auto one = [&](const char* at) {
    auto list = pendingNotices(&all, NoticesAt(at), &NoticesReg(), "/logs/Sprints");
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? SprintNotice{} : list[0];
  };
  const SprintNotice zav = one("2026-03-14 11:50");
  EXPECT_EQ(ToJSON(zav).dump(),
            R"({"key":"ZAV-2026-03","sprintType":"ZAV","startUtc":"2026-03-14T12:00:00Z",)"
            R"("endUtc":"2026-03-16T00:00:00Z","suggestedFile":"/logs/Sprints/ZAV-2026-03.adi","phase":"pre",)"
            R"("secondsToStart":600,"themeHint":"Log the key","themeName":"Straight Keys"})");
  const SprintNotice jor = one("2026-03-25 00:01");
  EXPECT_EQ(jor.ThemeName, "");
  EXPECT_TRUE(jor.ThemeHint.starts_with("JOR designates a different VELT member")) << jor.ThemeHint;
  const SprintNotice vqp = one("2026-06-20 11:59");
  EXPECT_EQ(vqp.ThemeHint, "Party hint");
  // The registry does hold a name for this month; it is withheld, and the JSON then omits the
  // field instead of sending an empty string.
  EXPECT_EQ(vqp.ThemeName, "");
  EXPECT_FALSE(ToJSON(vqp).contains("themeName"));
}

// A joined sprint is dropped unless the left key names the same occurrence, and a dismissed key is
// dropped by itself. A current key for another occurrence has no effect.
TEST(SprintNotices, JoinedAndDeclinedAreDropped) {
  const Now at = NoticesAt("2026-03-14 11:50");
  const struct {
    const char* name;
    config::Config cfg;
    size_t kept;
    const char* line;
  } cases[] = {
      {"joined", NoticesCfg(Ids{"ZAV"}, "ZAV-2026-03"), 0, "sprint-notice: skip ZAV-2026-03 (already joined, not left)"},
      {"joined then left", NoticesCfg(Ids{"ZAV"}, "ZAV-2026-03", "ZAV-2026-03"), 1, ""},
      {"declined", NoticesCfg(Ids{"ZAV"}, "", "", Ids{"ZAV-2026-03"}), 0,
       "sprint-notice: skip ZAV-2026-03 (dismissed in this config; clear via Sprint > Manage Events to re-prompt)"},
      {"another joined", NoticesCfg(Ids{"ZAV"}, "JOR-2026-02"), 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    EXPECT_EQ(filterNotices(pendingNotices(&c.cfg, at, nullptr, "/s"), &c.cfg, lines).size(), c.kept);
    if (*c.line) {
      // One line gives the reason for the skipped notice, the second says that nothing remained.
      // When a notice is kept, neither is written.
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], c.line);
      EXPECT_EQ(lines[1], "sprint-notice: 1 candidate(s) all filtered out; pre-window menu refresh will not fire");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// The notice task with its program: a settings snapshot, the clock and the sends.
struct NoticeProgram {
  // Null until a test sets it, and the settings writer dereferences it, so assign it before the
  // first tick.
  std::shared_ptr<const config::Config> cfg;
  Now clock;
  std::vector<std::string> sends;
  std::vector<std::string> lines;
  // Has to stay above task, which is constructed with it. The six empty callbacks are those for
  // the log, sends, active sprint, refresh and teams, so tests here set the keys in cfg instead of
  // joining or leaving through the lifecycle.
  SprintLifecycle lifecycle{{[this] { return cfg; },
                             [this](const ConfigChange& change) -> std::expected<void, std::string> {
                               auto copy = std::make_shared<config::Config>(*cfg);
                               if (auto r = change(*copy); !r) return r;
                               cfg = copy;
                               return {};
                             },
                             [this] { return clock; },
                             {},
                             {},
                             {},
                             {},
                             {},
                             {},
                             [this](std::string_view l) { lines.emplace_back(l); }}};
  SprintNoticeTask task{{[this] { return cfg; }, [] { return true; }, [this] { return clock; }, [] { return nullptr; },
                         [] { return std::string("/s"); },
                         [this](std::string_view type, const nlohmann::ordered_json& d) {
                           sends.push_back(std::string(type) + " " + d.dump());
                         },
                         [this](std::string_view l) { lines.emplace_back(l); }},
                        lifecycle};
};

TEST(SprintNoticeTask, PushesNoticesThenRevealsTheJoinedPaneOnce) {
  NoticeProgram p;
  p.cfg = std::make_shared<config::Config>(NoticesCfg(Ids{"ZAV"}));
  p.clock = NoticesAt("2026-03-14 11:50");
  // Not joined and ten minutes ahead of the start: the tick sends the notice first, then a state
  // that says not participating.
  p.task.checkSprintNotices();
  ASSERT_EQ(p.sends.size(), 2u);
  EXPECT_TRUE(p.sends[0].starts_with(R"(sprint-notice {"key":"ZAV-2026-03")"));
  EXPECT_EQ(p.sends[1], R"(sprint-state-changed {"participating":false})");
  EXPECT_EQ(p.lines[0], R"(sprint-notice tick: app.now=2026-03-14T11:50:00Z pushable=1 joined="" dismissed=[])");
  EXPECT_EQ(p.lines[1], "sprint-notice: push ZAV-2026-03 phase=pre secondsToStart=600 -> main window");

  // Joined: no notice; the opening window reveals the pane once, then again after a new opening.
  p.cfg = std::make_shared<config::Config>(NoticesCfg(Ids{"ZAV"}, "ZAV-2026-03"));
  p.sends.clear();
  // Joined but still before the start, so there is neither a notice nor a pane to reveal.
  p.task.checkSprintNotices();
  EXPECT_TRUE(p.sends.empty());
  p.clock = NoticesAt("2026-03-14 12:00:03");
  p.task.checkSprintNotices();
  // The second tick inside the window adds no send, because the reveal is remembered until
  // clearRevealed.
  p.task.checkSprintNotices();
  EXPECT_EQ(p.sends, std::vector<std::string>{
                         R"(sprint-state-changed {"participating":true,"sprintType":"ZAV","contestId":"VELT-ZAV"})"});
  p.lifecycle.clearRevealed();  // as joining and leaving do
  p.task.checkSprintNotices();
  EXPECT_EQ(p.sends.size(), 2u);

  // After the deadline the tick clears the stale key first.
  p.clock = NoticesAt("2026-03-23 00:00");
  p.task.checkSprintNotices();
  EXPECT_EQ(p.cfg->currentSprintKey, "");
}

// Eight dismissed keys split into 3 restorable, 2 past and 3 unresolved. Notices are keyed by
// month and reminders by start date, and they expire differently: at 12:03 the ZAV notice can
// still be restored, while the reminder for the same start is past.
TEST(DismissedNotices, RestorablePastAndUnresolved) {
  config::Config cfg;
  EXPECT_EQ(ToJSON(buildDismissedNoticesResponse(&cfg, T("2026-03-14 12:03"))).dump(),
            R"({"restorable":[],"past":[],"unresolvedCount":0})");
  cfg.dismissedSprintNotices = Ids{"ZAV-2026-03", "JOR-A-2026-03", "JOR-2026-03", "MADE-UP-1", "ZAV-2020-01"};
  cfg.dismissedEventReminders = Ids{"MIV-20260314", "ZAV-20260314", "JOR-20260325"};
  // 3 minutes after the ZAV start: restorable; JOR-A started 14 hours before: past.
  auto r = buildDismissedNoticesResponse(&cfg, T("2026-03-14 12:03"));
  auto keys = [](const std::vector<DismissedNoticeView>& v) {
    std::vector<std::string> out;
    for (const auto& d : v) out.push_back(d.Key + "/" + d.Source);
    return out;
  };
  EXPECT_EQ(keys(r.Restorable), (Ids{"ZAV-2026-03/sprint-notice", "JOR-2026-03/sprint-notice",
                                     "JOR-20260325/event-reminder"}));
  // The later start comes first, although the two keys come from different lists.
  EXPECT_EQ(keys(r.Past), (Ids{"ZAV-20260314/event-reminder", "JOR-A-2026-03/sprint-notice"}));
  EXPECT_EQ(r.UnresolvedCount, 3);  // the made-up key, one too old for the search, a MIV key that is no start
  EXPECT_EQ(r.Restorable[0].ContestID, "VELT-ZAV");
  EXPECT_EQ(r.Restorable[0].StartUTC, "2026-03-14T12:00:00Z");
  // Six minutes after the start the ZAV notice is past.
  EXPECT_EQ(keys(buildDismissedNoticesResponse(&cfg, T("2026-03-14 12:06")).Past)[0], "ZAV-2026-03/sprint-notice");

  // Run at the same instant as the listing above: past and unresolved keys go and the restorable
  // ones remain, so 5 notices shrink to 2 and 3 reminders to 1.
  forgetExpiredChange(cfg, T("2026-03-14 12:03"));
  EXPECT_EQ(cfg.dismissedSprintNotices, (Ids{"ZAV-2026-03", "JOR-2026-03"}));
  EXPECT_EQ(cfg.dismissedEventReminders, (Ids{"JOR-20260325"}));
  EXPECT_EQ(buildDismissedNoticesResponse(&cfg, T("2026-03-14 12:03")).Past.size(), 0u);
  // Null settings count as nothing dismissed.
  EXPECT_EQ(buildDismissedNoticesResponse(nullptr, T("2026-03-14 12:03")).UnresolvedCount, 0);
}

TEST(DismissedNotices, DismissRestoreAndKeys) {
  EXPECT_EQ(noticeKeyFrom("   ").error(), "key required");
  EXPECT_EQ(*noticeKeyFrom(" ZAV-2026-03 "), "ZAV-2026-03");
  config::Config cfg;
  dismissNoticeChange(cfg, "ZAV-2026-03");
  // Dismissing the same key again must not store it twice.
  dismissNoticeChange(cfg, "ZAV-2026-03");
  EXPECT_EQ(cfg.dismissedSprintNotices, Ids{"ZAV-2026-03"});
  cfg.dismissedEventReminders = Ids{"ZAV-2026-03", "JOR-20260325"};
  // Removes the key from both lists, since the caller gives no source. The emptied list stays
  // present as an empty list, not as a missing value.
  restoreNoticeChange(cfg, "ZAV-2026-03");
  EXPECT_EQ(cfg.dismissedSprintNotices, Ids{});
  EXPECT_EQ(cfg.dismissedEventReminders, Ids{"JOR-20260325"});
  restoreNoticeChange(cfg, "NOT-THERE");
  EXPECT_EQ(cfg.dismissedEventReminders, Ids{"JOR-20260325"});
}

}  // namespace
}  // namespace velt::sprints
