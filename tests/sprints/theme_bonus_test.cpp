/*
 * Checks the points that a monthly theme adds to a sprint, from the comment patterns and member
 * rules up to whole themes of the built-in registry. Most tests look up a theme by contest ID and
 * month, score a few QSOs against it, and compare the points and the tokens of the contributions.
 * The QSOs go in directly, with no check of their dates. The last tests cover the lookup by start
 * time with its fallback tips, and very large or malformed comments.
 */
#include <gtest/gtest.h>

#include "sprints/sprint_fixture.h"
#include "sprints/theme_bonus.h"

namespace velt::sprints {
namespace {

using testing::Q;
using testing::T;

// Parsed on first use and kept, so the tests share one registry and can pass its address on.
const themes::Registry& Builtin() {
  static const themes::Registry reg = *themes::Parse(themes::BuiltinRegistryText());
  return reg;
}

// Returns a copy, which a test may change without touching the shared registry. An unknown pair is
// reported as a failure and yields an empty occurrence, so the caller never dereferences an empty
// optional.
themes::Occurrence Theme(const char* event, const char* month) {
  auto occ = Builtin().Lookup(event, month);
  EXPECT_TRUE(occ) << event << " " << month;
  return occ.value_or(themes::Occurrence{});
}

// The default lookup is empty, meaning no roster: the SPC then comes from the QSO alone.
themeBonusResult Score(const themes::Occurrence& occ, const std::vector<model::QSO>& qsos,
                       const SpcLookup& spc = {}) {
  return computeThemeBonus(occ, qsos, spc);
}

// A contribution without a token is shown by its value, so each one leaves an entry in the list.
std::vector<std::string> Tokens(const themeBonusResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.Contribs) out.push_back(c.Token.empty() ? std::to_string(c.Value) : c.Token);
  return out;
}

using Strings = std::vector<std::string>;

TEST(ThemePatterns, NumericToken) {
  // The keywords come from the built-in theme's first rule, so a change to that rule can alter the
  // results below.
  const auto keywords = buildKeywordRe(Theme("VELT-ZAV", "2026-02").Points[0].Keywords);
  ASSERT_TRUE(keywords);
  // A number counts after a slash or beside a keyword, and the slash wins: "tubes 7 /9" gives 9. A
  // slash that follows a digit is not a marker, so "5/12" gives nothing. At most four digits are
  // taken: the first four after a slash, but the last four before a keyword.
  const std::pair<std::string, int> cases[] = {
      {"/12", 12},       {"12 tubes", 12},     {"TUBES 7", 7},      {"ant/ 3", 3},       {"5/12", -1},
      {"12tubes", -1},   {"tubes: 7", -1},     {"tubes 7 /9", 9},   {"/12345", 1234},    {"12345 tubes", 2345},
      {"", -1},          {"\xff/12", 12},      {"caf\xc3\xa9/8", 8}, {"/\n4", 4},         {"tube", -1},
  };
  for (const auto& [comment, want] : cases) {
    auto n = extractNumericToken(comment, &*keywords);
    // Here -1 stands for no number, which works because none of the cases yields a negative one.
    EXPECT_EQ(n.value_or(-1), want) << comment;
  }
  // Without a keyword pattern, a number that has no slash is not recognised.
  EXPECT_FALSE(extractNumericToken("12 tubes", nullptr));
  // Blank keywords are left out; when none remain there is no pattern, rather than one that
  // matches everything.
  EXPECT_FALSE(buildKeywordRe(Strings{" ", ""}));
}

TEST(ThemePatterns, Markers) {
  const themes::Occurrence bug = Theme("VELT-ZAV", "2026-03");
  // The token is the text as written, without its slash, so "/Bug" gives "Bug". A lone "b" needs
  // the slash, while longer words such as "BUG" count without it, though not inside another word,
  // as in "debug".
  const std::pair<std::string, std::string> cases[] = {
      {"/b", "b"},       {"/ b", "b"},   {"b", ""},        {"BUG", "BUG"},   {"sideswiper", "sideswiper"},
      {"/Bug", "Bug"},   {"debug", ""},  {"/bx", ""},      {"x/B.", "B"},    {"\xff/b\xff", "b"},
      {"/cootie!", "cootie"},
      {"sideswiper then /b", "b"},  // the first marker of the list decides, not the leftmost text
  };
  for (const auto& [comment, token] : cases) {
    const auto r = Score(bug, {Q{.call = "QA1AA", .comment = comment}});
    // Empty text stands for no contribution, which also keeps the index from being used on an
    // empty list.
    EXPECT_EQ(r.Contribs.empty() ? "" : r.Contribs[0].Token, token) << comment;
  }
  // Nothing is left after the slash and blanks are removed, so there is no matcher.
  EXPECT_FALSE(tokenMatcher(" / "));
  EXPECT_TRUE(tokenMatcher("a.b"));  // escaped: the dot matches only a dot
  EXPECT_FALSE(tokenMatcher("a.b")->Matches("axb"));
}

TEST(ThemePatterns, FirstYearMembers) {
  // The limit is 2545, inclusive. A level suffix, blanks around the number and leading zeros are
  // accepted.
  for (const char* nr : {"2545", "2545C", "1234Tx8", "12", " 0042 "}) EXPECT_TRUE(memberAttrMatches("firstYear", nr)) << nr;
  // Zero, a number too long to fit and a "x8" without its level letter are all refused.
  for (const char* nr : {"2546", "0", "", "NONE", "1234x8", "99999999999999999999"})
    EXPECT_FALSE(memberAttrMatches("firstYear", nr)) << nr;
  EXPECT_FALSE(memberAttrMatches("other", "12"));
}

// Shows which repeats each rule ignores. In the tube case "/20" repeats QA1AA on 20 m, and "/0"
// uses up QB2BB's turn there, so "/5" is lost: 12 + 0 + 12 = 24. Grid squares are cut to four
// characters and count once across calls and bands, while "EN8" is too short to count.
TEST(ThemeBonus, BuiltinThemes) {
  const struct {
    const char* name;
    const char* event;
    const char* month;
    std::vector<model::QSO> qsos;
    int64_t points;
    // Contributions are grouped by rule, then follow the QSOs: the old-timer case lists 50 and 40
    // before 10M, though 10 m belongs to the first QSO. Its points are 50 + 40 + 5 = 95.
    Strings tokens;
  } cases[] = {
      {"winter bands once per band", "VELT-ZAV", "2026-01",
       {Q{.call = "QA1AA", .band = "160m"}, Q{.call = "qa1aa", .band = "160M"}, Q{.call = "QA1AA", .band = "80m"},
        Q{.call = "QB2BB", .band = "40m"}},
       10, {"160M", "80M"}},
      {"tube counts summed", "VELT-ZAV", "2026-02",
       {Q{.call = "QA1AA", .comment = "/12"}, Q{.call = "QA1AA", .comment = "/20"},  // same call and band
        Q{.call = "QB2BB", .comment = "/0"}, Q{.call = "QB2BB", .comment = "/5"},   // 0 uses up the pair
        Q{.call = "QB2BB", .band = "40m", .comment = "12 tubes"}, Q{.call = "QC3CC", .comment = "5/12"}},
       24, {"12", "0", "12"}},
      {"first-year members", "VELT-ZAV", "2026-05",
       {Q{.call = "QA1AA", .velt = "2545"}, Q{.call = "QB2BB", .velt = "2546"}, Q{.call = "QC3CC", .velt = "1234Tx8"},
        Q{.call = "QC3CC", .velt = "1234T"}},
       10, {"2545", "1234"}},
      {"old timers and summer bands", "VELT-ZAV", "2026-06",
       {Q{.call = "QA1AA", .band = "10m", .comment = "50 yrs"}, Q{.call = "QB2BB", .band = "40m", .comment = "/40"}},
       95, {"50", "40", "10M"}},
      {"grid squares once whatever the band", "VELT-VQP", "2026-06",
       {Q{.call = "QA1AA", .grid = "EN82ab"}, Q{.call = "QB2BB", .band = "40m", .grid = "en82"},
        Q{.call = "QC3CC", .grid = "EN8"}, Q{.call = "QD4DD", .grid = "FN20"}},
       10, {"EN82", "FN20"}},
      {"egg and rabbit on separate rules", "VELT-ZAV", "2026-04",
       {Q{.call = "QA1AA", .comment = "/egg /rabbit"}}, 10, {"egg", "rabbit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Score(Theme(c.event, c.month), c.qsos);
    EXPECT_EQ(r.Points, c.points);
    EXPECT_EQ(Tokens(r), c.tokens);
    // Ensures that the points come from automatic scoring and not from a theme left to the
    // operator.
    EXPECT_FALSE(r.ManualOnly);
  }
}

TEST(ThemeBonus, ContributionsAndMetrics) {
  const auto r = Score(Theme("VELT-ZAV", "2026-01"), {Q{.call = " qa1aa ", .band = "160M"}});
  ASSERT_EQ(r.Contribs.size(), 1u);
  // The call is trimmed and upper-cased and the band lower-cased, while the token has the band in
  // capitals. The value is 0 for a band rule; the 5 points appear in the metric.
  EXPECT_EQ(r.Contribs[0], (ThemeContribution{"QA1AA", "160m", 0, "160M"}));
  EXPECT_EQ(r.Metrics, (std::vector<ThemeMetric>{{"Winter bands", 1, 5}}));
  EXPECT_EQ(r.Name, "Winter Bands");
  EXPECT_FALSE(r.Hint.empty());

  const auto grid = Score(Theme("VELT-VQP", "2026-06"), {Q{.call = "QA1AA", .grid = "EN82"}});
  // For a grid square the value does hold the points.
  EXPECT_EQ(grid.Contribs[0].Value, 5);
  EXPECT_EQ(ToJSON(grid.Contribs[0]).dump(), R"({"call":"QA1AA","band":"20m","value":5,"token":"EN82"})");
}

// A character earns credit once per band, whoever sends it: Dasher on 20 and 40 m, Comet and Santa
// make 4 credits, or 20 points. Santa is found in the name field. The elf belongs to a separate
// rule and adds 5, for 25 in all.
TEST(ThemeBonus, ReindeerChecklist) {
  const auto r = Score(Theme("VELT-ZAV", "2026-12"),
                       {Q{.call = "QA1AA", .name = "Santa"},
                        Q{.call = "QB2BB", .comment = "/dasher /comet"},
                        Q{.call = "QC3CC", .comment = "/DASHER"},  // Dasher again on 20m: worked, no credit
                        Q{.call = "QC3CC", .band = "40m", .comment = "dasher"},
                        Q{.call = "QD4DD", .comment = "/elf"}});
  ASSERT_EQ(r.Checklists.size(), 1u);
  const ThemeChecklist& c = r.Checklists[0];
  EXPECT_EQ(c.Label, "Characters");
  EXPECT_EQ(c.Credits, 4);
  EXPECT_EQ(c.Points, 20);
  ASSERT_EQ(c.Targets.size(), 12u);
  Strings worked;
  for (const auto& t : c.Targets)
    if (t.Worked) worked.push_back(t.Name);
  // Targets keep the checklist's order, so Santa comes last here, although the tokens below start
  // with him because they follow the QSOs.
  EXPECT_EQ(worked, (Strings{"Dasher", "Comet", "Santa"}));
  EXPECT_EQ(r.Metrics, (std::vector<ThemeMetric>{{"Elves", 1, 5}}));
  EXPECT_EQ(r.Points, 25);
  EXPECT_EQ(Tokens(r), (Strings{"Santa", "Dasher", "Comet", "Dasher", "elf"}));
}

TEST(ThemeBonus, ChecklistTargetWithoutPatterns) {
  themes::Rule rule;
  rule.Type = "checklist";
  rule.Points = 5;
  // The middle target has no usable pattern but must keep its place; if it were dropped, Comet's
  // match would be marked on the wrong target.
  rule.Targets = {{"Dasher", {"/dasher"}}, {"", {""}}, {"Comet", {"/comet"}}};
  const auto s = scoreChecklist(rule, std::vector<model::QSO>{Q{.call = "QA1AA", .comment = "/comet"}});
  ASSERT_EQ(s.Checklist.Targets.size(), 3u);
  EXPECT_FALSE(s.Checklist.Targets[0].Worked);
  EXPECT_FALSE(s.Checklist.Targets[1].Worked);
  EXPECT_TRUE(s.Checklist.Targets[2].Worked);
  // A rule without a label gets this one.
  EXPECT_EQ(s.Checklist.Label, "Checklist");
  EXPECT_EQ(s.Points, 5);
}

TEST(ThemeBonus, ColoniesSet) {
  const themes::Occurrence colonies = Theme("VELT-ZAV", "2026-07");
  // ME counts as MA; the second MA adds nothing.
  auto r = Score(colonies, {Q{.call = "QA1AA", .spc = "GA"}, Q{.call = "QB2BB", .spc = "me"},
                            Q{.call = "QC3CC", .spc = "MA"}});
  // GA and MA at 5 points each; lower-case "me" is accepted too.
  EXPECT_EQ(r.Points, 10);
  ASSERT_EQ(r.Checklists.size(), 1u);
  EXPECT_EQ(r.Checklists[0].Points, 10);
  EXPECT_EQ(r.Checklists[0].SweepPoints, 0);
  EXPECT_EQ(Tokens(r), (Strings{"GA", "MA"}));

  std::vector<model::QSO> all;
  for (const char* spc : {"GA", "SC", "NC", "WV", "DC", "PA", "DE", "NJ", "NY", "CT", "RI", "MA", "NH", "ENG", "FRA"})
    all.push_back(Q{.call = std::string("Q") + spc, .spc = spc});
  r = Score(colonies, all);
  // All 15 entries earn 5 each, 75 in total, and completing the set adds the sweep of 100.
  EXPECT_EQ(r.Points, 175);
  EXPECT_EQ(r.Checklists[0].SweepPoints, 100);
  EXPECT_EQ(ToJSON(r.Checklists[0])["sweepPoints"], 100);

  // The roster's SPC stands in for a DX code; without a roster the QSO's own field counts.
  const SpcLookup roster = [](std::string_view call) { return call == "QX9XX" ? "NY" : ""; };
  EXPECT_EQ(Score(colonies, {Q{.call = "QX9XX", .spc = "DL"}}, roster).Points, 5);
  EXPECT_EQ(Score(colonies, {Q{.call = "QX9XX", .spc = "DL"}}).Points, 0);
}

TEST(ThemeBonus, ManualAndSelfScoredThemes) {
  themes::Occurrence occ = Theme("VELT-ZAV", "2026-01");
  themes::Rule text;
  text.Type = "commentToken";
  text.Shape = "text";
  // One rule that cannot be scored automatically turns the whole theme manual, so the 160 m QSO
  // below loses the 5 points it would otherwise earn. Only the name is checked to remain.
  occ.Points.push_back(text);
  const auto manual = Score(occ, {Q{.call = "QA1AA", .band = "160m"}});
  EXPECT_TRUE(manual.ManualOnly);
  EXPECT_EQ(manual.Points, 0);
  EXPECT_TRUE(manual.Contribs.empty() && manual.Metrics.empty() && manual.Checklists.empty());
  EXPECT_EQ(manual.Name, "Winter Bands");

  const auto homeBrew = Score(Theme("VELT-ZAV", "2026-08"), {Q{.call = "QA1AA"}});
  EXPECT_FALSE(homeBrew.ManualOnly);
  EXPECT_EQ(homeBrew.Points, 0);
  // The program cannot count these QSOs itself, so the theme offers a label, the points for each
  // and the kind of entry. The pointer-like value is read only after this check.
  ASSERT_TRUE(homeBrew.SelfScore);
  EXPECT_EQ(*homeBrew.SelfScore, (ThemeSelfScore{"QSOs made with a home-brew key", 5, "count"}));
}

TEST(ThemeBonus, LookupByContestIDAndStart) {
  const std::vector<model::QSO> qsos = {Q{.call = "QA1AA", .spc = "GA"}};
  EXPECT_EQ(themeBonusFor(&Builtin(), "VELT-ZAV", T("2027-07-10 12:00"), qsos, {}).Points, 5);  // 2026's July
  // No theme is found for JOR, and a null registry behaves the same way: the result has an empty
  // name.
  EXPECT_EQ(themeBonusFor(&Builtin(), "VELT-JOR", T("2026-07-22 00:00"), qsos, {}).Name, "");
  EXPECT_EQ(themeBonusFor(nullptr, "VELT-ZAV", T("2026-07-11 12:00"), qsos, {}).Name, "");

  // These helpers take the sprint type "ZAV", while themeBonusFor takes the contest ID "VELT-ZAV".
  EXPECT_EQ(themeNameFor(&Builtin(), "ZAV", T("2026-12-12 12:00")), "Reindeer Games");
  EXPECT_EQ(themeNameFor(nullptr, "ZAV", T("2026-12-12 12:00")), "");
  // A theme's hint comes first, then the fixed tip for the sprint type; JOR-E and MIV have neither
  // and give empty text.
  EXPECT_EQ(scoringTipFor(&Builtin(), "ZAV", T("2026-01-10 12:00")), themeHintFor(&Builtin(), "ZAV", T("2026-01-10 12:00")));
  EXPECT_TRUE(scoringTipFor(&Builtin(), "JOR", T("2026-01-28 00:00")).starts_with("JOR designates"));
  EXPECT_TRUE(scoringTipFor(nullptr, "JOR-A", T("2026-01-09 22:00")).starts_with("JOR-A birthday bonus: when a station sends \"/BD\""));
  EXPECT_EQ(scoringTipFor(&Builtin(), "JOR-E", T("2026-01-01 19:45")), "");
  EXPECT_EQ(scoringTipFor(&Builtin(), "MIV", T("2026-01-01 00:00")), "");
}

TEST(ThemeBonus, HostileCommentsScoreWithoutHarm) {
  // Just over a mebibyte with the only useful number at its very end, so a pattern has to get
  // through all of it.
  std::string big(1 << 20, 'x');
  big += " 42 years";
  const std::string slashes(100000, '/');
  std::string mixed;
  // Broken UTF-8 around 50,000 slashes, none of them directly followed by the "b" that would make
  // a marker.
  for (int i = 0; i < 50000; ++i) mixed += "\xff/\xc3(b";
  mixed += "/b";
  const std::vector<model::QSO> qsos = {Q{.call = "QA1AA", .comment = big}, Q{.call = "QB2BB", .comment = slashes},
                                        Q{.call = "QC3CC", .comment = mixed}};
  // The scores are discarded here: the loop only requires that each call returns normally.
  for (const char* month : {"2026-02", "2026-03", "2026-06", "2026-11", "2026-12"}) {
    SCOPED_TRACE(month);
    (void)Score(Theme("VELT-ZAV", month), qsos);
  }
  // Only "42 years" counts, so neither the slashes nor the broken bytes add a number.
  EXPECT_EQ(Score(Theme("VELT-ZAV", "2026-11"), qsos).Points, 42);
  EXPECT_EQ(Score(Theme("VELT-ZAV", "2026-03"), qsos).Points, 5);  // only the final "/b" is a marker
}

}  // namespace
}  // namespace velt::sprints
