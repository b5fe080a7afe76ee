/*
 * Checks the replies built for the sprints: their state at an instant, the choice of QSO rows, the
 * checks on an export request and the JSON sent back. The clock is passed in as an argument and
 * the scoring as a callback, so the state cases need neither real time nor a log. The path checks
 * work on a scratch directory with real files and links, because their outcome depends on what is
 * on disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/config.h"
#include "sprints/api.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using testing::Q;
using testing::T;
using Ids = std::vector<std::string>;
namespace fs = std::filesystem;

// A list in prefs switches on just the sprints it names; nullopt leaves them on.
config::Config ApiCfg(std::optional<Ids> prefs, std::string current = "") {
  config::Config c;
  c.eventPreferences = std::move(prefs);
  c.currentSprintKey = std::move(current);
  return c;
}

const themes::Registry& ApiReg() {
  // Built once and kept for the whole run, so the pointer that State passes on stays valid. JOR
  // has a name here as well, which the state must leave out.
  static const themes::Registry reg = *themes::Parse(
      R"({"schemaVersion": 1,
          "VELT-ZAV": {"2026-03": {"name": "Straight Keys", "hint": "Log the key", "points": []}},
          "VELT-JOR": {"2026-03": {"name": "Not For JOR", "hint": "JOR hint", "points": []}}})");
  return reg;
}

std::string State(const config::Config& cfg, const char* at) {
  int scored = 0;
  // The scorer's fixed count of 7 shows in the reply when its result was used, as in the case that
  // is both joined and open.
  auto s = buildSprintState(&cfg, &ApiReg(), Now{T(at)}, [&](const SprintParticipation& p) {
    ++scored;
    ScoreboardResult r;
    r.SprintType = p.SprintType;
    r.QSOCount = 7;
    return r;
  });
  auto j = ToJSON(s);
  if (j.contains("scoreboard")) j["scoreboard"] = j["scoreboard"]["qsoCount"];  // keep the cases short
  // The nested records shrink to their sprintType. A null active stays null, and a missing key
  // stays missing.
  for (const char* k : {"active", "preWindow", "joinablePreWindow"})
    if (j.contains(k) && !j[k].is_null()) j[k] = j[k]["sprintType"];
  return j.dump();
}

TEST(SprintState, AssemblyOnTheClock) {
  // active needs a joined sprint, so an open window alone gives windowOpen and the joinable type.
  // 11:46 is 14 minutes before the ZAV start and already offers the sprint. The text is compared
  // whole, so the order of the keys counts too.
  const struct {
    const char* name;
    config::Config cfg;
    const char* at;
    const char* want;
  } cases[] = {
      {"nothing", ApiCfg(std::nullopt), "2026-03-20 10:00", R"({"active":null})"},
      {"open ZAV, not joined", ApiCfg(std::nullopt), "2026-03-14 13:00",
       R"({"active":null,"windowOpen":"ZAV","joinableSprintType":"ZAV","themeHint":"Log the key","themeName":"Straight Keys"})"},
      {"joined and open", ApiCfg(std::nullopt, "ZAV-2026-03"), "2026-03-14 13:00",
       R"({"active":"ZAV","scoreboard":7,"windowOpen":"ZAV","joinableSprintType":"ZAV","themeHint":"Log the key","themeName":"Straight Keys"})"},
      {"JOR has a hint, never a name", ApiCfg(std::nullopt), "2026-03-25 00:30",
       R"({"active":null,"windowOpen":"JOR","joinableSprintType":"JOR","themeHint":"JOR hint"})"},
      {"joined ahead", ApiCfg(std::nullopt, "ZAV-2026-03"), "2026-03-14 11:50",
       R"({"active":null,"preWindow":"ZAV","joinableSprintType":"ZAV","joinablePreWindow":"ZAV","themeHint":"Log the key","themeName":"Straight Keys"})"},
      {"MIV day", ApiCfg(std::nullopt), "2026-04-01 00:00", R"({"active":null,"mivActive":true})"},
      {"MIV off", ApiCfg(Ids{"ZAV"}), "2026-04-01 00:00", R"({"active":null})"},
      // JOR-A's window holds 23:00 on 13 March, switched off: the ZAV start 13 hours later is no offer.
      {"open window switched off", ApiCfg(Ids{"ZAV"}), "2026-03-13 23:00", R"({"active":null})"},
      {"switched off, next one ahead", ApiCfg(Ids{"ZAV"}), "2026-03-14 11:46",
       R"({"active":null,"joinableSprintType":"ZAV","joinablePreWindow":"ZAV","themeHint":"Log the key","themeName":"Straight Keys"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(State(c.cfg, c.at), c.want);
  }
}

TEST(SprintQSOList, FilterChoiceAndRows) {
  const SprintParticipation zav{"ZAV", "VELT-ZAV", T("2026-03-14 12:00"), T("2026-03-16 00:00")};
  std::vector<model::QSO> log = {Q{.call = "QA1", .when = "2026-03-14 12:30", .event = "VELT-ZAV"},
                                 Q{.call = "QA2", .when = "2026-03-14 12:40"},
                                 Q{.call = "QA3", .when = "2026-03-16 00:00", .event = "VELT-ZAV"}};
  log[1].Operator = " qx9op ";
  log[2].Operator = "QX1OTHER";
  const SprintWindow team{T("2026-03-14 12:35"), T("2026-03-17 00:00")};
  // The operator filter goes first, then the joined sprint, then the team window. The sprint takes
  // row 0 only, since row 1 has no event and row 2 lies on the end, which is excluded. The team
  // window needs no event: 12:30 is before its start at 12:35, while rows 1 and 2 are inside.
  const struct {
    const char* name;
    const char* param;
    const char* opCall;
    std::optional<SprintParticipation> active;
    std::optional<SprintWindow> team;
    SprintQSOFilter::Kind kind;
    std::vector<size_t> rows;
  } cases[] = {
      {"operator me", "me", "qx9op", zav, team, SprintQSOFilter::Kind::Operator, {0, 1}},
      {"no operator call falls through", "me", " ", zav, team, SprintQSOFilter::Kind::Sprint, {0}},
      {"only lower-case me", "ME", "qx9op", zav, std::nullopt, SprintQSOFilter::Kind::Sprint, {0}},
      {"team window", "", "", std::nullopt, team, SprintQSOFilter::Kind::TeamWindow, {1, 2}},
      {"nothing applies", "", "", std::nullopt, std::nullopt, SprintQSOFilter::Kind::None, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SprintQSOFilter f = chooseSprintQSOFilter(c.param, c.opCall, c.active, c.team);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(filterSprintQSOs(log, f), c.rows);
  }
}

struct ApiScratch {
  fs::path dir;
  ApiScratch() {
    std::string t = (fs::temp_directory_path() / "sprint-api-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable buffer. canonical resolves links
    // in the temp path, so that the paths expected below match resolved ones.
    dir = fs::canonical(::mkdtemp(t.data()));
    fs::create_directories(dir / "logs" / "Sprints");
  }
  // remove_all deletes links without following them, which matters for a link that points back at
  // this directory.
  ~ApiScratch() { fs::remove_all(dir); }
};

TEST(SprintExportRequest, KeyAndPathChecks) {
  EXPECT_EQ(resolveExportKey("  ", T("2026-03-20 00:00")).error(), (Refusal{400, "sprintKey is required"}));
  EXPECT_EQ(resolveExportKey("ZAV-2019-03", T("2026-03-20 00:00")).error(), (Refusal{400, "unknown sprint key"}));
  auto target = resolveExportKey(" ZAV-2026-03 ", T("2026-03-20 00:00"));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->contestID, "VELT-ZAV");

  ApiScratch s;
  const std::string sprints = (s.dir / "logs" / "Sprints").string();
  const std::string suggested = sprints + "/ZAV-2026-03.adi";
  { std::ofstream(s.dir / "notes.txt") << "keep me"; }
  { std::ofstream(s.dir / "logs" / "Sprints" / "old.adi") << "ADIF Export\r\n<EOH>\r\n"; }
  { std::ofstream(s.dir / "logs" / "Sprints" / "fake.adi") << "not a log"; }
  // Both links sit inside Sprints but lead out of it: link.adi to a text file, out to the scratch
  // directory. A check of the path text alone would accept them.
  fs::create_symlink(s.dir / "notes.txt", s.dir / "logs" / "Sprints" / "link.adi");
  fs::create_symlink(s.dir, s.dir / "logs" / "Sprints" / "out");
  // The path chosen in the dialog may lie outside Sprints; home.adi in the same directory, which
  // was not chosen, is refused.
  const std::string dialog = (s.dir / "chosen.adif").string();
  // A blank request takes the suggested path. An existing file is accepted if it holds a log, as
  // old.adi does, while fake.adi is refused for its content. The case of the extension does not
  // matter, and sub/.. is folded away although sub does not exist.
  const struct {
    std::string requested;
    std::string want;  // empty: refused with 400
  } cases[] = {
      {"   ", suggested},
      {sprints + "/mine.ADI", sprints + "/mine.ADI"},
      {sprints + "/old.adi", sprints + "/old.adi"},
      {sprints + "/sub/../other.adif", sprints + "/other.adif"},
      {dialog, dialog},
      {sprints + "/../x.adi", ""},
      {sprints + "/x.txt", ""},
      {(s.dir / ".bashrc").string(), ""},
      {(s.dir / "home.adi").string(), ""},
      {sprints + "/fake.adi", ""},
      {sprints + "/link.adi", ""},
      {sprints + "/out/escape.adi", ""},
      {"relative.adi", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    auto r = checkSprintExportPath(c.requested, suggested, sprints, dialog);
    if (c.want.empty()) {
      ASSERT_FALSE(r) << *r;
      EXPECT_EQ(r.error().status, 400);
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(SprintReplies, KeysLeftOutWhenEmpty) {
  // tagged is written even at 0, while removed and migrated are left out then.
  EXPECT_EQ(ToJSON(BackfillCounts{0, 0, 0, 12}).dump(), R"({"tagged":0,"total":12})");
  EXPECT_EQ(ToJSON(BackfillCounts{1, 2, 3, 12}).dump(), R"({"tagged":1,"removed":2,"migrated":3,"total":12})");
  EXPECT_EQ(historyResponseJSON(std::vector<SprintHistoryEntry>{}).dump(), R"({"entries":null})");
  EXPECT_EQ(exportResponseJSON("/s/ZAV-2026-03.adi", 4).dump(), R"({"path":"/s/ZAV-2026-03.adi","qsoCount":4})");
  EXPECT_EQ(backfillSaveFailedText("log changed on disk"),
            "Updated the log in memory, but the log save failed: log changed on disk. Use File > Save Log to retry.");
  EXPECT_EQ(checkJoinType("sprint"), (Refusal{400, "unknown sprint type"}));
  // No refusal means that the type is accepted, here in spite of the spaces and lower case.
  EXPECT_FALSE(checkJoinType(" jora "));
}

}  // namespace
}  // namespace velt::sprints
