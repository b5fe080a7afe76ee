// The sprint component on a real App: event tags on the QSO road, joining
// (tags reach the journal), backfill with its save, export, the live score.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/sprints/sprint_component.h"
#include "open_log_helpers.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

class SprintComponentTest : public QSOAppTest {
 protected:
  SprintComponent& sprints() { return static_cast<SprintComponent&>(*app->sprints); }
  void At(std::string_view rfc3339) { app->clock.SetTimeAnchor(*ParseRFC3339(rfc3339)); }
  // A QSO put straight into the log, as a loaded file would hold it (no tagging).
  void Put(const std::string& call, int y, int m, int d, int hh, int mm, std::string tag = "",
           std::string contestID = "") {
    model::QSO q;
    q.Call = call;
    q.Band = "20M";
    q.Date = model::Date{y, m, d};
    q.TimeOn = model::TimeOfDay{hh * 3600 + mm * 60};
    q.VeltEvent = std::move(tag);
    q.ContestID = std::move(contestID);
    AppendRow(app->logBook, std::move(q));
  }
  std::string TagOf(size_t i) {
    return app->logBook.Read([i](const OpenLogView& v) { return v.rows().at(i).VeltEvent.str(); });
  }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The tag a new QSO gets, by the event preferences.
TEST_F(SprintComponentTest, AddQSOTagsByEnabledEvent) {
  struct Case {
    std::optional<std::vector<std::string>> prefs;
    std::string date, time, want;
  } cases[] = {
      {std::nullopt, "2026-01-01", "20:30", "VELT-JORE"},  // a Thursday: JOR-E holds 20:30
      {std::vector<std::string>{"MIV"}, "2026-01-01", "20:30", "VELT-MIV"},
      {std::vector<std::string>{}, "2026-01-01", "20:30", ""},
      {std::nullopt, "2026-03-14", "13:00", "VELT-ZAV"},
      {std::nullopt, "2026-03-14", "11:59", ""},  // the window opens at 12:00
  };
  for (const auto& c : cases) {
    Settings([&](Config& cfg) { cfg.eventPreferences = c.prefs; });
    auto r = app->logBook.AddQSO(Input("QX1AB", c.date, c.time));
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(TagOf(static_cast<size_t>(r.index)), c.want) << c.date << " " << c.time;
  }
}

TEST_F(SprintComponentTest, JoinTagsInWindowQSOsThroughTheJournalAndScoresThem) {
  std::vector<std::pair<std::string, std::string>> journal;  // op, tag
  app->logBook.journalSink = [&](const model::QSO& q, const std::string& op, std::uint64_t) {
    journal.emplace_back(op, q.VeltEvent);
  };
  Put("QX1AA", 2026, 3, 14, 12, 10);             // in the window, untagged
  Put("QX1BB", 2026, 3, 14, 11, 0);              // before it
  Put("QX1CC", 2026, 3, 14, 12, 20, "VELT-JOR");  // tagged otherwise: kept
  At("2026-03-14T12:30:00Z");
  journal.clear();  // the rows' own records

  EXPECT_FALSE(sprints().State().Active);
  ASSERT_TRUE(sprints().lifecycle().JoinSprint("zav"));
  EXPECT_EQ(TagOf(0), "VELT-ZAV");
  EXPECT_EQ(TagOf(1), "");
  EXPECT_EQ(TagOf(2), "VELT-JOR");
  EXPECT_EQ(journal, (std::vector<std::pair<std::string, std::string>>{{"update", "VELT-ZAV"}}));
  EXPECT_EQ(app->settings.LoadConfig()->currentSprintKey, "ZAV-2026-03");

  auto state = sprints().State();
  ASSERT_TRUE(state.Active);
  EXPECT_EQ(state.Active->ContestID, "VELT-ZAV");
  ASSERT_TRUE(state.Scoreboard);
  EXPECT_EQ(state.Scoreboard->QSOCount, 1);
  EXPECT_EQ(sprints().SprintQSOs("")["qsos"].size(), 1u);

  ASSERT_TRUE(sprints().lifecycle().LeaveSprint());
  EXPECT_FALSE(app->sprints->activeSprintInfo());
  EXPECT_TRUE(sprints().SprintQSOs("")["qsos"].is_null());
}

TEST_F(SprintComponentTest, BackfillSavesOnlyWhenItChangedSomething) {
  const fs::path log = dir_ / "log.adi";
  Put("QX1AA", 2026, 3, 14, 13, 0, "", "velt-zav");
  Put("QX1BB", 1999, 3, 13, 13, 0);
  RewriteLog(app->logBook, [&](model::LogFile& l, model::ChangeTracker&) { l.FilePath = log.string(); });
  auto first = sprints().Backfill("sync");
  EXPECT_EQ(first.saveError, "");
  EXPECT_EQ(first.counts.migrated, 1);
  EXPECT_EQ(TagOf(0), "VELT-ZAV");
  EXPECT_EQ(TagOf(1), "");
  EXPECT_NE(Slurp(log).find("VELT-ZAV"), std::string::npos);

  fs::remove(log);
  auto second = sprints().Backfill("SYNC");  // runs as "add": nothing left to do, nothing saved
  EXPECT_EQ(second.counts, (sprints::BackfillCounts{0, 0, 0, 2}));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(SprintComponentTest, BackfillKeepsTagsWhenTheSaveFails) {
  Put("QX1AA", 2026, 3, 14, 13, 0);  // a log never saved: no path to save to
  auto out = sprints().Backfill("add");
  EXPECT_EQ(out.counts.tagged, 1);
  EXPECT_EQ(TagOf(0), "VELT-ZAV");
  EXPECT_TRUE(out.saveError.starts_with("Updated the log in memory, but the log save failed: ")) << out.saveError;
}

TEST_F(SprintComponentTest, ExportWritesOneOccurrenceIntoTheSprintFolder) {
  Put("QX1AA", 2026, 3, 14, 13, 0, "VELT-ZAV");
  Put("QX1BB", 2026, 3, 14, 14, 0, "VELT-JORA");  // another tag
  Put("QX1CC", 2026, 3, 16, 0, 0, "VELT-ZAV");    // the end instant is outside
  At("2026-03-20T10:00:00Z");

  auto done = sprints().Export("ZAV-2026-03", "  ");
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(fs::path(done->first), fs::path(sprints().sprintDir()) / "ZAV-2026-03.adi");
  EXPECT_EQ(done->second, 1);
  EXPECT_NE(Slurp(done->first).find("QX1AA"), std::string::npos);

  struct Refused {
    std::string key, path, text;
  } refused[] = {
      {"", "", "sprintKey is required"},
      {"ZAV-2019-03", "", "unknown sprint key"},
      {"ZAV-2026-03", (dir_ / "x.adi").string(), ""},  // outside the sprint folder
      {"ZAV-2026-03", sprints().sprintDir() + "/../x.adi", ""},
      {"ZAV-2026-03", sprints().sprintDir() + "/x.txt", ""},
  };
  for (const auto& r : refused) {
    auto out = sprints().Export(r.key, r.path);
    ASSERT_FALSE(out) << r.key << " " << r.path;
    EXPECT_EQ(out.error().status, 400) << r.path;
    if (!r.text.empty()) {
      EXPECT_EQ(out.error().text, r.text);
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "x.adi"));
}

// The submission pages live on the club site the settings name; the built-in address otherwise.
TEST_F(SprintComponentTest, SubmissionPagesFollowTheClubSiteSetting) {
  Put("QX1AA", 2026, 3, 14, 13, 0, "VELT-ZAV");
  At("2026-03-20T10:00:00Z");
  auto zavURL = [&] {
    for (const auto& e : sprints().SubmitList().Events)
      if (e.SprintKey == "ZAV-2026-03") return e.SubmitURL;
    return std::string("(not offered)");
  };
  EXPECT_EQ(zavURL(), "https://velt.example.org/events/weekend_zavrun/submit");
  Settings([](Config& c) { c.clubSiteURL = "http://127.0.0.1:9/club/"; });
  EXPECT_EQ(zavURL(), "http://127.0.0.1:9/club/events/weekend_zavrun/submit");
  Settings([](Config& c) { c.clubSiteURL.clear(); });
  EXPECT_EQ(zavURL(), "https://velt.example.org/events/weekend_zavrun/submit");
}

// On a replaced wall clock the join offer's edge is exact: the offer opens 15 minutes ahead to the
// nanosecond, and the time anchor moves the program's clock on top of that wall clock.
TEST_F(SprintComponentTest, JoinOfferEdgeOnAReplacedWallClock) {
  auto wallNs = std::make_shared<std::atomic<std::int64_t>>(0);
  app->clock.SetWallClock(std::make_shared<const Clock::WallClock>(
      [wallNs] { return Instant(std::chrono::nanoseconds(wallNs->load())); }));
  auto setWall = [&](std::string_view t, std::chrono::nanoseconds d) {
    wallNs->store((*ParseRFC3339(t) + d).time_since_epoch().count());
  };
  setWall("2026-03-14T11:45:00Z", -std::chrono::nanoseconds(1));
  auto early = sprints().lifecycle().JoinSprint("ZAV");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "sprint \"ZAV\" is not currently open");
  setWall("2026-03-14T11:45:00Z", {});
  ASSERT_TRUE(sprints().lifecycle().JoinSprint("ZAV"));
  EXPECT_EQ(app->settings.LoadConfig()->currentSprintKey, "ZAV-2026-03");

  At("2026-04-01T00:00:00Z");  // the anchor stands on the replaced clock and follows it
  EXPECT_EQ(FormatRFC3339(app->clock.now()), "2026-04-01T00:00:00Z");
  wallNs->fetch_add(std::int64_t{90} * 1'000'000'000);
  EXPECT_EQ(FormatRFC3339(app->clock.now()), "2026-04-01T00:01:30Z");
  app->clock.SetWallClock(nullptr);
}


// Built from its parts alone, without the program: a backfill's edits reach the journal through
// the log book with their sequence numbers and logGen as one change of the log, the save and the
// spot refresh go through their callbacks, and a refused save is reported with the tags kept in
// memory.
TEST(SprintComponentAlone, BackfillGoesThroughTheCallbacksItIsGiven) {
  Settings settings;
  LogBook book;
  Clock clock;
  WebFrontier web("boot");
  Roster roster;
  const std::string sprintTest;
  std::vector<std::pair<std::string, std::uint64_t>> journaled;
  std::uint64_t journaledGen = 0;
  int saves = 0, refreshes = 0;
  book.Wire(LogBookDeps{
      .config = {},
      .sprints = {},
      .teams = {},
      .appendJournal = [&](const model::QSO& q, const std::string& op, std::uint64_t seq,
                           std::uint64_t gen) -> std::expected<void, std::string> {
        journaled.emplace_back(op + " " + q.Call + " " + q.VeltEvent, seq);
        journaledGen = gen;
        return {};
      },
      .appendJournalAll = [&](const std::vector<JournalRecord>& records,
                              std::uint64_t gen) -> std::expected<void, std::string> {
        for (const auto& r : records) journaled.emplace_back(r.op + " " + r.qso.Call + " " + r.qso.VeltEvent, r.seq);
        journaledGen = gen;
        return {};
      },
      .startJournalSession = {},
      .saveNowIfImmediate = {},
      .ensureSession = {},
      .changesUnrecorded = {},
      .creditVELT = {},
  });
  SprintComponent component({
      .settings = settings,
      .logBook = book,
      .clock = clock,
      .web = web,
      .roster = roster,
      .sprintTest = sprintTest,
      .saveLog = [&]() -> std::expected<void, std::string> {
        ++saves;
        return std::unexpected("disk full");
      },
      .refreshSpots = [&] { ++refreshes; },
      .teamsLiveWindow = [] { return std::optional<teams::EventWindow>{}; },
      .teamsLeaveEventIfJoined = []() -> std::expected<void, std::string> { return {}; },
      .ensureJUMLiveFeed = [] {},
  });
  for (auto [call, day] : {std::pair{"QX1AA", 14}, std::pair{"QX1BB", 10}, std::pair{"QX1CC", 15}}) {
    model::QSO q;
    q.Call = call;
    q.Band = "20M";
    q.Date = model::Date{2026, 3, day};
    q.TimeOn = model::TimeOfDay{13 * 3600};
    AppendRow(book, std::move(q));
  }
  const std::uint64_t gen = book.LogGen();
  std::vector<LogChange> published;
  book.logChanges.Subscribe([&](const LogChange& c) { published.push_back(c); });
  ASSERT_EQ(journaled.size(), 3u);  // the rows put in, one by one
  journaled.clear();

  auto out = component.Backfill("add");
  EXPECT_EQ(out.counts.tagged, 2);
  EXPECT_EQ(journaled, (std::vector<std::pair<std::string, std::uint64_t>>{{"update QX1AA VELT-ZAV", 4},
                                                                             {"update QX1CC VELT-ZAV", 5}}));
  EXPECT_EQ(journaledGen, gen);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(out.saveError, sprints::backfillSaveFailedText("disk full"));
  // One change for the whole pass, naming the rows it tagged.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].kind, LogChange::Kind::kEdited);
  EXPECT_EQ(published[0].rows, (std::vector<int>{0, 2}));
  EXPECT_EQ(published[0].seq, 5u);
  EXPECT_TRUE(book.Changes().modified);
  EXPECT_EQ(OpenLogCopy(book).QSOs[2].VeltEvent, "VELT-ZAV");
}

}  // namespace
}  // namespace velt::app
