/*
 * Checks how a sprint's score is worked out from a list of QSOs, and how the operator's own number
 * is found. The tests share one small roster, which the scoring reads through a level lookup and
 * an SPC lookup, and most of them compare the result as the single line that Summary makes.
 * computeSprintScore is handed its QSOs directly; the bucket and bonus-station paths drop those
 * outside the sprint's window, and the live path relies on a selection made before it. Except for
 * MIV, the total is QSOs times multipliers, plus level, bonus-station, birthday and theme points.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/config.h"
#include "membership/member_db.h"
#include "sprints/roster_services.h"
#include "sprints/scoring.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using testing::Q;
using testing::T;
using Strings = std::vector<std::string>;
using QSOs = std::vector<model::QSO>;

// VELT|Call|Name|QTH|SPC|Other|Nr|DX|Join|Kest|Ospr|Tx8|Fal|Entity|Status|Last
std::string Line(std::string velt, std::string call, std::string spc, std::string nr, std::string kest = "",
                 std::string ospr = "", std::string fal = "") {
  // The runs of bars stand for the columns left empty, so that each row has all 16: Name and QTH
  // before the SPC, Other before the number, DX and Join before Kest, Tx8 before Fal, and the last
  // three at the end. A bar too few would shift every later value into the wrong column.
  return velt + "|" + call + "|||" + spc + "||" + nr + "|||" + kest + "|" + ospr + "||" + fal + "|||\n";
}

// ZAV-2026-03 starts on 14 March 2026 at 12:00; a level counts from its own day.
const membership::MemberDB& Roster() {
  // Parsed once, on first use, and alive until the program ends, so the tests can pass its address
  // to lookups and contexts freely. The parse result is dereferenced unchecked: the rows must stay
  // parseable.
  static const membership::MemberDB db = *membership::ParseRoster(
      Line("1234T", "QA1AA", "NH", "1234", "2015-01-01", "2020-01-01") +
      Line("2000C", "QB2BB", "ON", "2000", "2020-01-01", "2026-03-15") +  // Osprey the day after the start
      Line("2001T", "QB3BB", "ON", "2001", "2020-01-01", "2026-03-14") +  // Osprey on the start's day
      Line("3000S", "QC3CC", "QC", "3000", "2010-01-01", "2011-01-01", "2012-01-01") +
      Line("4000T", "QD4DD", "TX", "4000", "", "2019-01-01") + Line("5000T", "QE5EE", "TX", "5000", "", "2019-01-01") +
      Line("6000T", "QF6FF", "TX", "6000", "", "2019-01-01") + Line("7000", "QG7GG", "", "7000"));
  return db;
}

// The window is 36 hours long and half-open: a QSO at the start counts, one at the end does not.
const Instant kZAVStart = T("2026-03-14 12:00");
const Instant kZAVEnd = T("2026-03-16 00:00");

// The arithmetic fields of a score in one line.
std::string Summary(const ScoreboardResult& r) {
  // Each group reads count/points, and the lists stand in brackets in the order the result holds
  // them. Theme points have no group of their own and show only within the total.
  return fmt::format("q{} m[{}] c{}/{} t{}/{} s{}/{} bs[{}]:{} bd[{}]:{} total{}", r.QSOCount,
                     fmt::join(r.Multipliers, ","), r.CCount, r.CPoints, r.TCount, r.TPoints, r.SCount, r.SPoints,
                     fmt::join(r.BonusBands, ","), r.BonusStationPoints, fmt::join(r.BDBonusCalls, ","),
                     r.BDBonusPoints, r.Total);
}

// In the case on levels, the roster's dates decide and the logged suffix does not: QA1AA is logged
// as 1234C but counts as T, and QB2BB, logged as T, is still C on the start's day. QG7GG and QZ9ZZ
// bring neither level nor multiplier, yet count as QSOs. That gives 6 QSOs times 3 multipliers,
// plus 5 + 20 + 15, which is 58.
TEST(SprintScore, Cases) {
  const struct {
    const char* name;
    std::string_view type;
    // A call counts once per band after trimming and upper-casing, and a QSO without a call or a
    // band is dropped. A member's level points are given once, whatever the number of bands: QA1AA
    // on 20 and 40 m makes 2 x 1 + 10 = 12.
    QSOs qsos;
    // In the order C, T, S, bonus station. An empty value means the defaults 5, 10, 15 and 25; a 0
    // is a real setting, so three T members then earn nothing and the total is 3 x 1 + 30 - 30 = 3
    // rather than 33 would be wrong to expect only if the setting were ignored.
    SprintPoints points;
    // Compared trimmed and upper-cased; empty means no bonus station. It pays once per band, so
    // three QSOs on 40, 20 and 40 m give 2 x 1 + 2 x 25 = 52.
    const char* bonusCall;
    // In the birthday case QH8HH is paid once for two bands, "/BDAY" is no mark, and the mark on
    // 30 m is lost with its QSO. QK1KK's first QSO has no mark, but the duplicate's mark still
    // counts. So 4 QSOs times 1 multiplier plus 2 x 30 gives 64.
    const char* want;
  } cases[] = {
      {"one member on two bands", kZAV,
       {Q{.call = "QA1AA", .velt = "1234T"}, Q{.call = "QA1AA", .band = "40m", .velt = "1234T"}}, {}, "",
       "q2 m[NH] c0/0 t1/10 s0/0 bs[]:0 bd[]:0 total12"},
      {"bands compare trimmed and upper-cased", kZAV,
       {Q{.call = "QA1AA", .band = "20m"}, Q{.call = " qa1aa", .band = " 20M "}}, {}, "",
       "q1 m[NH] c0/0 t0/0 s0/0 bs[]:0 bd[]:0 total1"},
      {"60, 30, 17 and 12 m never count", kZAV,
       {Q{.call = "QA1AA", .band = "60m"}, Q{.call = "QA1AA", .band = "30M"}, Q{.call = "QA1AA", .band = "17m"},
        Q{.call = "QA1AA", .band = "12m"}, Q{.call = "", .band = "20m"}, Q{.call = "QA1AA", .band = ""}},
       {}, "", "q0 m[] c0/0 t0/0 s0/0 bs[]:0 bd[]:0 total0"},
      {"levels valid at the sprint start", kZAV,
       {Q{.call = "QA1AA", .velt = "1234C"}, Q{.call = "QB2BB", .velt = "2000T"}, Q{.call = "QB3BB", .velt = "2001"},
        Q{.call = "QC3CC", .velt = "3000Sx2"}, Q{.call = "QG7GG", .velt = "7000"}, Q{.call = "QZ9ZZ", .velt = "9999"}},
       {}, "", "q6 m[NH,ON,QC] c1/5 t2/20 s1/15 bs[]:0 bd[]:0 total58"},
      {"three Osprey members, setting 0", kZAV,
       {Q{.call = "QD4DD", .velt = "4000"}, Q{.call = "QE5EE", .velt = "5000T"}, Q{.call = "QF6FF", .velt = "6000T"}},
       {5, 0, 15, 25}, "", "q3 m[TX] c0/0 t3/30 s0/0 bs[]:0 bd[]:0 total33"},
      {"three Osprey members, setting 7", kZAV,
       {Q{.call = "QD4DD", .velt = "4000"}, Q{.call = "QE5EE", .velt = "5000T"}, Q{.call = "QF6FF", .velt = "6000T"}},
       {5, 7, 15, 25}, "", "q3 m[TX] c0/0 t3/21 s0/0 bs[]:0 bd[]:0 total24"},
      {"bonus station per band", kZAV,
       {Q{.call = "QX0VLT", .band = "40m", .spc = "MA"}, Q{.call = "QX0VLT", .band = "20m", .spc = "MA"},
        Q{.call = "QX0VLT", .band = "40m", .spc = "MA"}},
       {}, "QX0VLT", "q2 m[MA] c0/0 t0/0 s0/0 bs[20M,40M]:50 bd[]:0 total52"},
      {"bonus station points set", kZAV, {Q{.call = "qx0vlt", .spc = "MA"}}, {5, 10, 15, 10}, " qx0vlt ",
       "q1 m[MA] c0/0 t0/0 s0/0 bs[20M]:10 bd[]:0 total11"},
      {"birthday mark, once per call", kJORA,
       {Q{.call = "QH8HH", .spc = "MA", .comment = "/BD"}, Q{.call = "QH8HH", .band = "40m", .comment = "/bd"},
        Q{.call = "QI9II", .comment = "/BDAY"}, Q{.call = "QJ1JJ", .band = "30m", .comment = "/BD"},
        Q{.call = "QK1KK", .comment = "599"}, Q{.call = "QK1KK", .comment = "name / Bd."}},  // a duplicate earns it
       {}, "", "q4 m[MA] c0/0 t0/0 s0/0 bs[]:0 bd[QH8HH,QK1KK]:60 total64"},
      {"birthday marks count in JOR-A only", kZAV, {Q{.call = "QH8HH", .spc = "MA", .comment = "/BD"}}, {}, "",
       "q1 m[MA] c0/0 t0/0 s0/0 bs[]:0 bd[]:0 total1"},
      {"multiplier SPCs", kZAV,
       {Q{.call = "QA1AA", .spc = "MA"}, Q{.call = "QB2BB", .spc = "DL"}, Q{.call = "QY1YY", .spc = "NONE"},
        Q{.call = "QY2YY", .spc = ""}, Q{.call = "QY3YY", .spc = "none"}},
       {}, "", "q5 m[MA,ON] c0/0 t0/0 s0/0 bs[]:0 bd[]:0 total10"},
  };
  // The SPC lookup steps in where the log has no SPC or a DX code: QB2BB logged as DL becomes ON.
  // A logged MA stands, even though the roster has NH for QA1AA.
  const LevelLookup level = levelLookupFor(&Roster());
  const SpcLookup spc = spcLookupFor(&Roster());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = computeSprintScore(c.qsos, c.type, c.bonusCall, kZAVStart, level, spc, c.points, {});
    // Comparing the whole line also catches a change in a field that the case is not about.
    EXPECT_EQ(Summary(r), c.want);
  }
}

// MIV skips the duplicate and band rules: ten calls, one repeat and one 30 m QSO make 12. Nothing
// else is scored, not even a level for QA1AA, which the roster lists as T.
TEST(SprintScore, MIVCountsItsQSOsOnly) {
  QSOs qsos;
  for (int i = 0; i < 10; ++i) qsos.push_back(Q{.call = fmt::format("QA{}AA", i), .spc = "MA", .velt = "1234"});
  qsos.push_back(qsos[0]);                                  // a duplicate
  qsos.push_back(Q{.call = "QB1BB", .band = "30m"});        // a band never scored
  const auto r = computeSprintScore(qsos, kMIV, "", kZAVStart, levelLookupFor(&Roster()), spcLookupFor(&Roster()),
                                    {}, {});
  EXPECT_EQ(Summary(r), "q12 m[] c0/0 t0/0 s0/0 bs[]:0 bd[]:0 total0");
  // The map is absent, not empty, and so appears as null in the JSON.
  EXPECT_EQ(ToJSON(r)["bandsByCall"], nullptr);
}

// The lookups can be made from a null roster. The logged suffixes C and T then earn nothing, and
// DL stays as the multiplier because there is no roster SPC to replace it.
TEST(SprintScore, WithoutRoster) {
  const QSOs qsos = {Q{.call = "QB2BB", .spc = "DL", .velt = "2000C"}, Q{.call = "QA1AA", .spc = "", .velt = "1234T"}};
  const auto r = computeSprintScore(qsos, kZAV, "", kZAVStart, levelLookupFor(nullptr), spcLookupFor(nullptr), {}, {});
  EXPECT_EQ(Summary(r), "q2 m[DL] c0/0 t0/0 s0/0 bs[]:0 bd[]:0 total2");
}

TEST(SprintScore, BandsByCallAndJSON) {
  const QSOs qsos = {Q{.call = "QX0VLT", .band = "40m", .spc = "MA"}, Q{.call = "QX0VLT", .band = "160m", .spc = "MA"},
                     Q{.call = "QA1AA", .band = "30m"}, Q{.call = "QC3CC", .velt = "3000"}};
  const auto r = computeSprintScore(qsos, kZAV, "QX0VLT", kZAVStart, levelLookupFor(&Roster()),
                                    spcLookupFor(&Roster()), {}, {});
  // Stops the test here if the map is absent, since the next check dereferences it.
  ASSERT_TRUE(r.BandsByCall);
  // The 30 m QSO leaves no entry for QA1AA. Bands are sorted as text, so 160M comes before 40M.
  EXPECT_EQ(*r.BandsByCall, (std::map<std::string, Strings>{{"QC3CC", {"20M"}}, {"QX0VLT", {"160M", "40M"}}}));
  // The text pins the order of the keys and the omission of empty groups: there is no cCount or
  // tCount. bonusPoints is 50 for the station plus 15 for the S member, and the total is 3 x 2 +
  // 65 = 71.
  EXPECT_EQ(ToJSON(r).dump(),
            R"({"sprintType":"ZAV","qsoCount":3,"multiplierCount":2,"multipliers":["MA","QC"],"bonusPoints":65,)"
            R"("total":71,"bandsByCall":{"QC3CC":["20M"],"QX0VLT":["160M","40M"]},"timeRemainingSec":0,)"
            R"("sCount":1,"sPoints":15,"bonusCall":"QX0VLT","bonusBands":["160M","40M"],"bonusStationPoints":50})");
}

TEST(SprintScore, FromBucketFiltersSortsAndAddsTheTheme) {
  // Without a registry there is no theme, so only the window and the time order affect this score.
  const ScoringContext ctx{nullptr, &Roster(), {}};
  // Log order is not time order: the earlier QSO of the pair decides its multiplier.
  const QSOs qsos = {Q{.call = "QY1YY", .when = "2026-03-14 13:00", .spc = "MA"},
                     Q{.call = "QY1YY", .when = "2026-03-14 12:00", .spc = "NY"},
                     Q{.call = "QY2YY", .when = "2026-03-16 00:00", .spc = "CT"},  // the end is outside
                     Q{.call = "QY3YY", .when = "2026-03-14 11:59:59", .spc = "VT"},
                     Q{.call = "QY4YY", .when = "", .spc = "RI"}};
  // Sorting by time puts the 12:00 QSO first, so NY is the multiplier and the 13:00 one is its
  // duplicate. The QSO at the end, the one a second early and the undated one are all left out.
  const auto r = scoreSprintFromBucket(kZAV, kZAVStart, kZAVEnd, qsos, ctx, "");
  EXPECT_EQ(Summary(r), "q1 m[NY] c0/0 t0/0 s0/0 bs[]:0 bd[]:0 total1");

  const auto registry = *themes::Parse(themes::BuiltinRegistryText());
  // Holds the registry's address, so the registry has to outlive each use of this context.
  const ScoringContext themed{&registry, &Roster(), {}};
  // ZAV-2026-01 runs from 10 January 12:00; its theme is Winter Bands.
  const auto winter = scoreSprintFromBucket(kZAV, T("2026-01-10 12:00"), T("2026-01-12 00:00"),
                                            QSOs{Q{.call = "QA1AA", .band = "160m", .when = "2026-01-10 15:00"}},
                                            themed, "QX0VLT");
  EXPECT_EQ(winter.ThemeName, "Winter Bands");
  EXPECT_EQ(winter.ThemeBonusPoints, 5);
  // One QSO times one multiplier, NH from the roster as none was logged, plus 5 for the 160 m
  // band.
  EXPECT_EQ(winter.Total, 1 * 1 + 5);
  EXPECT_EQ(winter.ThemeHint, registry.Lookup("VELT-ZAV", "2026-01")->Hint);

  // JOR has no theme here, so the hint falls back to the fixed tip for the sprint type, even with
  // no QSOs.
  const auto jor = scoreSprintFromBucket(kJOR, T("2026-03-25 00:00"), T("2026-03-25 02:00"), {}, themed, "");
  EXPECT_EQ(jor.ThemeHint, bonusScoringTip(kJOR));
  EXPECT_EQ(jor.ThemeName, "");
}

TEST(SprintScore, LiveScore) {
  const auto registry = *themes::Parse(themes::BuiltinRegistryText());
  const ScoringContext ctx{&registry, &Roster(), {}};
  using Ms = std::chrono::sys_time<std::chrono::milliseconds>;

  // With no sprint under way the result is blank, and multipliers is null rather than an empty
  // list.
  const auto none = scoreLiveSprint(std::nullopt, {}, ctx, Ms{kZAVStart});
  EXPECT_EQ(ToJSON(none).dump(),
            R"({"sprintType":"","qsoCount":0,"multiplierCount":0,"multipliers":null,"bonusPoints":0,"total":0,)"
            R"("bandsByCall":null,"timeRemainingSec":0})");

  const SprintParticipation zav{"ZAV", "VELT-ZAV", kZAVStart, kZAVEnd};
  const QSOs log = {Q{.call = "QY1YY", .when = "2026-03-14 13:00", .spc = "MA", .event = "VELT-ZAV"},
                    Q{.call = "QY1YY", .when = "2026-03-14 12:00", .spc = "NY", .event = "VELT-ZAV"},
                    Q{.call = "QX0VLT", .when = "2026-03-14 12:10", .spc = "MA", .event = "VELT-ZAV"},
                    Q{.call = "QY2YY", .when = "2026-03-14 12:10", .spc = "CT", .event = "VELT-JORA"},
                    Q{.call = "QY3YY", .when = "2026-03-16 00:00", .spc = "VT", .event = "VELT-ZAV"}};
  // Keeps log order. The JOR-A QSO fails on its event and the last one on its time, as it falls on
  // the end.
  const auto selected = selectLiveSprintQSOs(log, zav);
  ASSERT_EQ(selected.size(), 3u);
  const Ms end{kZAVEnd};
  // The 90.9 seconds left are cut down to 90, not rounded. No bonus station is passed in, yet
  // ZAV's own, QX0VLT, earns 25, so the total is 2 x 1 + 25 = 27.
  const auto live = scoreLiveSprint(zav, selected, ctx, end - std::chrono::milliseconds(90900));
  // The log's own order: the first QSO of the pair (MA) decides, unlike the bucket score.
  EXPECT_EQ(Summary(live), "q2 m[MA] c0/0 t0/0 s0/0 bs[20M]:25 bd[]:0 total27");
  EXPECT_EQ(live.TimeRemainingSec, 90);
  EXPECT_EQ(live.ThemeName, "Bug/Cootie");
  // At the end and after it the remaining time stays at 0 and never turns negative.
  EXPECT_EQ(scoreLiveSprint(zav, selected, ctx, end).TimeRemainingSec, 0);
  EXPECT_EQ(scoreLiveSprint(zav, selected, ctx, end + std::chrono::seconds(5)).TimeRemainingSec, 0);
  EXPECT_TRUE(selectLiveSprintQSOs(log, std::nullopt).empty());
}

TEST(SprintScore, BonusStationRescoring) {
  const ScoringContext ctx{nullptr, &Roster(), {}};
  const QSOs log = {Q{.call = "QB2BB", .when = "2026-03-25 00:30", .event = "VELT-JOR"},
                    Q{.call = "QB2BB", .band = "40m", .when = "2026-03-25 01:00", .event = "VELT-JOR"},
                    Q{.call = "QB2BB", .band = "80m", .when = "2026-03-25 01:00", .event = "VELT-ZAV"},
                    Q{.call = "QB2BB", .band = "15m", .when = "2026-02-25 01:00", .event = "VELT-JOR"}};
  const SprintOccurrence jor{"JOR", T("2026-03-25 00:00"), T("2026-03-25 02:00")};
  // Selects by event alone, so February's JOR QSO is among the three.
  const auto events = selectEventQSOs(log, ContestIDFor(jor.type));
  EXPECT_EQ(events.size(), 3u);
  // The window then removes February's QSO, and the 80 m one was already dropped for its event.
  // Two bands remain, worth 25 each.
  const auto named = scoreSprintBonusStation(jor, " qb2bb ", events, ctx);
  EXPECT_EQ(named.BonusCall, "QB2BB");
  EXPECT_EQ(named.BonusBands, (Strings{"20M", "40M"}));
  EXPECT_EQ(named.BonusStationPoints, 50);
  EXPECT_EQ(scoreSprintBonusStation(jor, "", events, ctx).BonusCall, "");  // JOR has no default station

  const SprintOccurrence zav{"ZAV", kZAVStart, kZAVEnd};
  // A blank name falls back to the default station of the sprint type, where there is one.
  EXPECT_EQ(scoreSprintBonusStation(zav, " ", {}, ctx).BonusCall, "QX0VLT");
  EXPECT_TRUE(selectEventQSOs(log, "").empty());
}

TEST(SprintScore, SmallHelpers) {
  // A missing date gives the zero instant, and a time without a date is added to that day: 3600
  // seconds make 01:00.
  EXPECT_EQ(FormatRFC3339(qsoDateTimeUTC(Q{.call = "A", .when = ""})), "0001-01-01T00:00:00Z");
  model::QSO undated = Q{.call = "A", .when = ""};
  undated.TimeOn = model::TimeOfDay{3600};
  EXPECT_EQ(FormatRFC3339(qsoDateTimeUTC(undated)), "0001-01-01T01:00:00Z");
  const Instant times[] = {kZAVStart, kZAVEnd, kZAVStart - std::chrono::seconds(1), T("2026-03-15 00:00")};
  // The start and midnight on the 15th count; the end and the second before the start do not.
  EXPECT_EQ(countTimesInWindow(times, kZAVStart, kZAVEnd), 2);
  config::Config cfg;
  cfg.sprintOsprPtsPerBand = 0;
  // A configured 0 is kept and not replaced by the default; only a null config gives the defaults.
  EXPECT_EQ(sprintPointValues(&cfg).Ospr, 0);
  EXPECT_EQ(sprintPointValues(nullptr).BonusStation, 25);
}

TEST(RosterServices, OperatorNumber) {
  const model::Date on{2026, 3, 14};
  EXPECT_EQ(operatorVELTNr(" 999C ", "QA1AA", &Roster(), on), "999C");  // the settings win
  // The letter is worked out from the roster's dates for the given day, which is why QB2BB changes
  // from C to T overnight. A call without a level gets the bare number, and an unknown call or a
  // null roster gives empty text.
  EXPECT_EQ(operatorVELTNr("", "qa1aa", &Roster(), on), "1234T");
  EXPECT_EQ(operatorVELTNr("", "QB2BB", &Roster(), on), "2000C");      // Osprey only from the next day
  EXPECT_EQ(operatorVELTNr("", "QB2BB", &Roster(), {2026, 3, 15}), "2000T");
  EXPECT_EQ(operatorVELTNr("", "QG7GG", &Roster(), on), "7000");
  EXPECT_EQ(operatorVELTNr("", "QZ9ZZ", &Roster(), on), "");
  EXPECT_EQ(operatorVELTNr("", "QA1AA", nullptr, on), "");
}

}  // namespace
}  // namespace velt::sprints
