// The team scoreboard: sprint scoring of the team log, the VAUNT month per operator, and the
// reply's shape.
#include <gtest/gtest.h>

#include "teams/api.h"
#include "teams/fake_clock.h"
#include "teams/scoreboard.h"

namespace velt::testing {
namespace {

// Makes a March 2026 QSO, with secs counted from midnight. The operator is stored as typed, so
// tests can vary case and blanks, and an empty velt stands for a non-member.
model::QSO Q(const char* call, int day, int secs, const char* op, const char* velt) {
  model::QSO q;
  q.Call = call;
  q.Date = model::Date{2026, 3, day};
  q.TimeOn = model::TimeOfDay{secs};
  q.Band = "20m";
  q.Mode = "CW";
  q.Operator = op;
  q.VELT = velt;
  q.StationCallsign = "QX7TM";
  q.State = "MA";
  return q;
}

TEST(TeamsVauntTest, OperatorsShareOfTheMonth) {
  // W1AW appears in three spellings, and member 100 also as "100S"; both must be folded together,
  // or the operator would split into several rows and the member count twice.
  std::vector<model::QSO> qsos = {
      // W1AW works member 100 three times outside the sprints and once inside ZAV.
      Q("K1M", 2, 3600, "w1aw", "100"), Q("K1M", 3, 3600, "W1AW", "100S"), Q("K1M", 20, 3600, "W1AW ", "100"),
      Q("K1M", 14, 13 * 3600, "W1AW", "100"),
      // K1ABC: one member inside JOR-E only, and a non-member.
      Q("K2M", 5, 20 * 3600, "K1ABC", "200"), Q("N0NM", 6, 3600, "K1ABC", ""),
      // N2OP and an empty operator tie on VAUNT count and QSOs: ordered by callsign.
      Q("K3M", 7, 3600, "N2OP", "300"), Q("K4M", 7, 7200, "", "400"),
      // Another month does not count.
      {},
  };
  // Q has a fixed month, so the QSO for April is put into the empty last slot and its month
  // changed afterwards.
  qsos.back() = Q("K5M", 7, 3600, "W1AW", "500");
  qsos.back().Date->month = 4;

  auto p = teams::teamsVauntProgress(qsos, 2026, 3);
  EXPECT_EQ(p.YearMonth, "2026-03");
  // Nine QSOs less the one in April. Those made inside a sprint stay in this total, though they
  // earn nothing towards VauntCount: member 200 was worked only there and is missing from the 3.
  EXPECT_EQ(p.TotalQsos, 8);
  EXPECT_EQ(p.NonMemberQsos, 1);
  EXPECT_EQ(p.VauntCount, 3);  // 100, 300, 400
  ASSERT_EQ(p.Operators.size(), 4u);
  // Four QSOs, all with members, but one member to count. The rows sort by that count first: K1ABC
  // comes last with 0 despite two QSOs, and the empty operator sorts before N2OP.
  EXPECT_EQ(p.Operators[0], (teams::TeamsVauntOperator{"W1AW", 4, 4, 0, 1}));
  EXPECT_EQ(p.Operators[1].Operator, "");
  EXPECT_EQ(p.Operators[2].Operator, "N2OP");
  EXPECT_EQ(p.Operators[3], (teams::TeamsVauntOperator{"K1ABC", 2, 1, 1, 0}));
}

TEST(TeamsScoreboardTest, WindowsOfEachKind) {
  const teams::TimePoint start = At("2026-03-14T12:00:00Z"), end = At("2026-03-16T00:00:00Z");
  std::vector<model::QSO> team = {Q("K1M", 14, 13 * 3600, "W1AW", "100S"), Q("K2M", 14, 14 * 3600, "K1ABC", "200"),
                                  Q("QX0VLT", 14, 15 * 3600, "K1ABC", ""), Q("K9OUT", 13, 3600, "W1AW", "900")};
  bool fromFile = false;
  // Captures fromFile by reference, so setting it further down changes what this same reader
  // reports. It returns only the QSOs inside the window it is asked for.
  teams::SessionQSOReader read = [&](teams::TimePoint s, teams::TimePoint e) {
    return std::optional<teams::SessionQSOs>(teams::SessionQSOs{teams::teamsWindowQSOs(team, s, e), fromFile});
  };
  auto session = [](const char* label, teams::TimePoint s, teams::TimePoint e) {
    return std::optional<teams::SessionInfo>(teams::SessionInfo{{label, s, e}, "e", 0, ""});
  };
  sprints::ScoringContext ctx;

  // The label picks the kind of scoreboard. The three QSOs on the 14th count; K9OUT, made on the
  // 13th, does not reach the scoring.
  auto zav = teams::teamsScoreboard(session("VELT-ZAV 2026-03", start, end), "QX7TM", read, true, ctx);
  ASSERT_TRUE(zav.Available);
  EXPECT_EQ(zav.SprintType, "ZAV");
  ASSERT_TRUE(zav.Scoreboard);
  EXPECT_EQ(zav.Scoreboard->BonusCall, "QX0VLT");
  EXPECT_EQ(zav.Scoreboard->QSOCount, 3) << "the QSO before the window is left out";
  auto j = teams::ToJSON(zav);
  EXPECT_FALSE(j.contains("stale"));
  EXPECT_FALSE(j.contains("vaunt"));
  EXPECT_EQ(j["label"], "VELT-ZAV 2026-03");

  auto jor = teams::teamsScoreboard(session("VELT-JOR 2026-03", start, end), "QX7TM", read, true, ctx);
  ASSERT_TRUE(jor.Scoreboard);
  EXPECT_EQ(jor.Scoreboard->BonusCall, "");

  fromFile = true;
  EXPECT_TRUE(teams::teamsScoreboard(session("VELT-ZAV 2026-03", start, end), "QX7TM", read, true, ctx).Stale);
  // Stale needs both conditions: QSOs read from the file and the fourth argument true. Either one
  // alone leaves it unset, as the first scoreboard and this one show.
  EXPECT_FALSE(teams::teamsScoreboard(session("VELT-ZAV 2026-03", start, end), "QX7TM", read, false, ctx).Stale);

  // The month comes from the session's window, but the QSOs are still limited to that week. Those
  // of the 13th and 14th lie in March and yet count for no operator.
  auto vaunt = teams::teamsScoreboard(session("VAUNT 2026-03", At("2026-03-01T00:00:00Z"), At("2026-03-08T00:00:00Z")),
                                      "QX7TM", read, false, ctx);
  ASSERT_TRUE(vaunt.Vaunt);
  EXPECT_EQ(vaunt.Vaunt->YearMonth, "2026-03");
  EXPECT_EQ(teams::ToJSON(vaunt)["vaunt"]["operators"].size(), 0u) << "none of the QSOs lies in that week";

  // An unknown label, no session and a reader without a result all give the same reply, with no
  // other key that a client might take for a score.
  for (auto unavailable : {teams::teamsScoreboard(session("FIELD DAY 2026", start, end), "QX7TM", read, true, ctx),
                           teams::teamsScoreboard(std::nullopt, "QX7TM", read, true, ctx),
                           teams::teamsScoreboard(session("VELT-ZAV 2026-03", start, end), "QX7TM",
                                                  [](auto, auto) { return std::optional<teams::SessionQSOs>(); }, true, ctx)})
    EXPECT_EQ(teams::ToJSON(unavailable), (nlohmann::ordered_json{{"available", false}}));
}

TEST(TeamsRoutesTest, RequestsAndReplies) {
  // Decoding checks shape, not content: blank text passes unchanged and a missing text becomes
  // empty. A value of the wrong type or a body that is no object fails, while a null body for
  // joining an event means no discard.
  EXPECT_EQ(teams::DecodeTeamsChat(nlohmann::json{{"text", "   "}})->Text, "   ");
  EXPECT_EQ(teams::DecodeTeamsDM(nlohmann::json{{"to", "K1ABC"}})->Text, "");
  EXPECT_FALSE(teams::DecodeTeamsChime(nlohmann::json{{"muted", "yes"}}));
  EXPECT_FALSE(teams::DecodeTeamsJoin(nlohmann::json::array()));
  EXPECT_FALSE(teams::DecodeTeamsJoinEvent(nullptr)->Discard);
  EXPECT_TRUE(teams::DecodeTeamsJoinEvent(nlohmann::json{{"discard", true}})->Discard);

  // The first argument comes before the result: without a session the reply is a failure even
  // though the result passed in holds no error.
  EXPECT_EQ(teams::ToJSON(teams::teamsSessionReply(false, {})),
            (nlohmann::ordered_json{{"success", false}, {"message", "Not connected to a team."}}));
  EXPECT_EQ(teams::ToJSON(teams::teamsSessionReply(true, std::unexpected(std::string("teams: not connected")))),
            (nlohmann::ordered_json{{"success", false}, {"message", "teams: not connected"}}));
  EXPECT_EQ(teams::ToJSON(teams::teamsSessionReply(true, {})), (nlohmann::ordered_json{{"success", true}}));
  // Code and team appear only when set, as the plain success above shows. Comparing ordered_json
  // also checks the order of the keys.
  EXPECT_EQ(teams::ToJSON(teams::TeamsActionResult{true, "Joined", "K7QX2M", "Owls"}),
            (nlohmann::ordered_json{{"success", true}, {"message", "Joined"}, {"code", "K7QX2M"}, {"team", "Owls"}}));
}

}  // namespace
}  // namespace velt::testing
