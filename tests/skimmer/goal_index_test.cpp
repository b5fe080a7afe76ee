/*
 * Checks how the skimmer decides and words what a contact with a member is worth to the operator
 * and to the member. The label formatters are called directly with counts and dates; the goal,
 * target, look-up and sprint tests go through a processor built from a small roster and award
 * results. Those tests change the roster, awards and settings first and build the processor
 * afterwards, so each answer rests on the finished data. Tables of cases hold the rules, with the
 * expected labels compared whole and in order.
 */
#include "skimmer/goal_index.h"

#include <functional>

#include <gtest/gtest.h>

#include "skimmer/fixtures.h"
#include "skimmer/spot_processor.h"

namespace velt::skimmer {
namespace {

using namespace testing;
using Labels = std::vector<std::string>;

TEST(Labels, Levels) {
  // Stands for an award the operator already holds; only its presence matters here. With the empty
  // date instead, 150 contacts at a base of 100 still give the bare "C", because the first level
  // has not been awarded yet.
  awardengine::Date set = D(2020, 1, 1);
  struct Kof {
    const char* code;
    long long count;
    awardengine::Date own;
    long long base;
    const char* want;
  } kof[] = {
      {"C", 150, {}, 100, "C"},     {"C", 99, set, 100, "C"},     {"C", 150, set, 100, "Cx2"},
      {"C", 1000, set, 100, "Cx15"}, {"C", 1499, set, 100, "Cx15"}, {"C", 1600, set, 100, "Cx20"},
      {"T", 50, set, 50, "Tx2"},     {"S", 100, set, 200, "S"},     {"S", 250, set, 200, "Sx2"},
      {"S", 2200, set, 200, "Sx12"},
  };
  // With the award held, the label names the next level after count / base. 150 / 100 gives 1, so
  // the next is Cx2; 1499 / 100 gives 14, so Cx15; 1600 / 100 gives 16, so Cx20, since C moves in
  // steps of five past ten. S goes on in single steps: 2200 / 200 gives 11, so Sx12. A count below
  // the base gives the bare letter even when the date is set.
  for (auto& c : kof)
    EXPECT_EQ(formatKOFAwardLevel(c.code, c.count, c.own, c.base), c.want) << c.code << c.count;

  struct Dx {
    long long count;
    const char* want;
  } dx[] = {{0, "DXCx10"}, {8, "DXCx10"}, {9, "DXCx25"}, {24, "DXCx50"}, {49, "DXCx75"}, {74, "DXCx100"}};
  // The label moves on one contact before each threshold: 8 still aims at x10, but 9 already aims
  // at x25, and likewise 24, 49 and 74 give the level after 25, 50 and 75.
  for (auto& c : dx) EXPECT_EQ(formatDXAwardLevel("DXC", c.count), c.want) << c.count;

  // The totals sit on both sides of the level edges: 4,999,999 is Px10 and 5,000,000 is already
  // Px15, while 7,500,000 stays Px15 and one point more makes Px20.
  struct Pfx {
    long long total;
    const char* want;
  } pfx[] = {{400'000, "Px1(new +1234)"},   {500'001, "Px2(new +1234)"},
             {4'999'999, "Px10(new +1234)"}, {5'000'000, "Px15(new +1234)"},
             {7'500'000, "Px15(new +1234)"}, {7'500'001, "Px20(new +1234)"}};
  for (auto& c : pfx) EXPECT_EQ(formatPrefixAwardLevel(c.total, "1234", nullptr), c.want) << c.total;
  // A prefix that already scores shows the gain instead of "new": a member number of 1234 against
  // the 900 points held adds 334.
  awardengine::ProcessedQSO had = Q("900");
  had.PfxPts = "900";
  EXPECT_EQ(formatPrefixAwardLevel(400'000, "1234", &had), "Px1(+334)");
}

// The points double as the member number, as a prefix scores by the number of the member worked. Q
// takes its copy of pts first; the move into PfxPts has to stay after it.
awardengine::ProcessedQSO Pfx(std::string pfx, std::string pts) {
  awardengine::ProcessedQSO q = Q(pts);
  q.Pfx = std::move(pfx);
  q.PfxPts = std::move(pts);
  return q;
}

// Carries just the entity and band and leaves the member number empty. Callers mix "20m" and "40M"
// on purpose, so band matching has to ignore case.
awardengine::ProcessedQSO Tmk(std::string entity, std::string band) {
  awardengine::ProcessedQSO q;
  q.TamarackEntity = std::move(entity);
  q.Band = std::move(band);
  return q;
}

// Every case runs with the same roster and empty award lists unless its setup changes them, so a
// case states only what differs.
TEST(Goals, Rules) {
  using Setup = std::function<void(awardengine::AwardResults&, awardengine::Members&)>;
  auto none = [](awardengine::AwardResults&, awardengine::Members&) {};
  // Returns a setup in which W1ABC and N2XYZ are worked on 20 m and MA is the only SPC worked. The
  // inner lambda captures by value because type and bonus are gone by the time the case runs.
  auto sprint = [](std::string type, std::string bonus) {
    return [=](awardengine::AwardResults& a, awardengine::Members&) {
      awardengine::SprintContext ctx{type, {{"W1ABC", {"20M"}}, {"N2XYZ", {"20M"}}}, {"MA"}, bonus};
      a["SPRINT"] = ctx;
    };
  };
  // Ten entities are worked on 20 m, which completes yellow, and Ontario also on 40 m. The
  // low-power list has Ontario on 40 m alone. For VE3ZZ that leaves orange open on 80 m, gold open
  // on 20 m and nothing on 40 m.
  auto tamarack = [](awardengine::AwardResults& a, awardengine::Members&) {
    std::vector<awardengine::ProcessedQSO> all, qrp;
    for (const char* e : {"NS", "QC", "ON", "MB", "SK", "AB", "BC", "NB", "PE", "NT"})
      all.push_back(Tmk(e, "20m"));
    all.push_back(Tmk("ON", "40M"));
    qrp.push_back(Tmk("ON", "40m"));
    a["TAMARACK"] = all;
    a["TAMARACK_QRP"] = qrp;
  };
  struct Case {
    const char* name;
    Labels goals;
    Setup setup;
    const char* call;
    // Empty when the spot's band is unknown. The sprint rule then falls back on call and SPC:
    // W1ABC with MA worked gives nothing, whereas N2XYZ, worked but from the new NY, still gives
    // "MIV". CJUM gives no label without a band.
    const char* band;
    // The order counts: labels follow the rules' own sequence, not that of the goals. The last
    // case asks for TAMARACK first but gets VAUNT, CJUM and C ahead of it.
    Labels want;
  } cases[] = {
      {"C, operator with Kestrel", {"C"}, none, "W1ABC", "20M", {"C"}},
      {"C, worked", {"C"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["C"] = std::vector{Q("1234")}; }, "W1ABC", "", {}},
      {"C level from count", {"C"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["C"] = std::vector<awardengine::ProcessedQSO>(150, Q("9")); }, "W1ABC", "", {"Cx2"}},
      {"C list of the wrong type", {"C"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["C"] = awardengine::StringSet{}; }, "W1ABC", "", {}},
      {"T needs the member's Kestrel", {"T"}, none, "W1ABC", "", {}},
      {"T", {"T"}, none, "N2XYZ", "", {"T"}},
      {"S needs the operator's Osprey", {"S"}, none, "N2XYZ", "", {}},
      {"states", {"WAS", "WAS-C", "WAS-T", "WAS-S"}, none, "N2XYZ", "", {"WAS", "WAS-C", "WAS-T"}},
      {"states, no levels", {"WAS", "WAS-C"}, none, "W1ABC", "", {"WAS"}},
      {"state worked", {"WAS"}, [](awardengine::AwardResults& a, awardengine::Members&) { awardengine::ProcessedQSO q; q.State = "MA"; a["WAS"] = std::vector{q}; }, "W1ABC", "", {}},
      {"not a state", {"WAS"}, none, "VE3ZZ", "", {}},
      {"prefix K1 of K1A...", {"P"}, [](awardengine::AwardResults& a, awardengine::Members& m) {
         m["K1ABC"] = M("5000", "K1ABC", "Kay", "ME");
         // K1ABC counts under K1, not K1A, so the gain is 5000 - 4000 = 1000. A match on K1A would
         // compare 5000 with 9999 and give no label at all.
         a["P"] = std::vector{Pfx("K1", "4000"), Pfx("K1A", "9999"), Pfx("KB1", "7000")};
       }, "K1ABC", "", {"Px1(+1000)"}},
      {"prefix KB1, already higher", {"P"}, [](awardengine::AwardResults& a, awardengine::Members& m) {
         m["KB1XYZ"] = M("6000", "KB1XYZ", "Kay", "ME");
         // The prefix already holds 7000 points, more than member 6000 would bring, so there is no
         // gain and no label.
         a["P"] = std::vector{Pfx("KB1", "7000")};
       }, "KB1XYZ", "", {}},
      {"prefix new", {"P"}, none, "W1ABC", "", {"Px1(new +1234)"}},
      {"VAUNT outside sprints", {"VAUNT"}, none, "W1ABC", "", {"VAUNT"}},
      {"VAUNT counted", {"VAUNT"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["VAUNT"] = awardengine::StringSet{"1234"}; }, "W1ABC", "", {}},
      {"VAUNT during ZAV", {"VAUNT"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["SPRINT_TYPE"] = std::string("zav "); }, "W1ABC", "", {}},
      {"VAUNT during MIV", {"VAUNT"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["SPRINT_TYPE"] = std::string("MIV"); }, "W1ABC", "", {"VAUNT"}},
      {"DX member", {"DX"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["DXC"] = std::vector<awardengine::ProcessedQSO>(8, Q("1")); }, "VE3ZZ", "", {"DXCx10", "DXQx10"}},
      {"DX, own entity", {"DX"}, none, "W1ABC", "", {"DXCx10"}},
      {"QVR", {"QVR"}, none, "W1ABC", "", {"QVR"}},
      {"QVR worked with a bug", {"QVR"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["QVR_BUG"] = std::vector{Q("1234")}; }, "W1ABC", "", {}},
      {"CJUM band worked", {"CJUM"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["CJUM"] = awardengine::BandSets{{"VE3", {"20M"}}}; }, "VE3ZZ", "20M", {}},
      {"CJUM new band", {"CJUM"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["CJUM"] = awardengine::BandSets{{"VE3", {"20M"}}}; }, "VE3ZZ", "40m", {"CJUM 40M"}},
      {"CJUM without band", {"CJUM"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["CJUM"] = awardengine::BandSets{{"VE3", {"20M"}}}; }, "VE3ZZ", "", {}},
      {"CJUM not Canadian", {"CJUM"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["CJUM"] = awardengine::BandSets{}; }, "W1ABC", "", {}},
      {"Tamarack yellow", {"TAMARACK"}, none, "VE3ZZ", "", {"YELLOW-TAMARACK"}},
      {"Tamarack not a Tamarack band", {"TAMARACK"}, none, "VE3ZZ", "60M", {}},
      {"Tamarack, yellow done", {"TAMARACK", "QRP"}, tamarack, "VE3ZZ", "", {}},
      {"Tamarack orange", {"TAMARACK", "QRP"}, tamarack, "VE3ZZ", "80M", {"ORANGE-TAMARACK 80M"}},
      {"Tamarack gold", {"TAMARACK", "QRP"}, tamarack, "VE3ZZ", "20M", {"GOLD-TAMARACK 20M"}},
      {"Tamarack gold not chosen", {"TAMARACK"}, tamarack, "VE3ZZ", "20M", {}},
      {"Tamarack all done on 40 m", {"TAMARACK", "QRP"}, tamarack, "VE3ZZ", "40M", {}},
      {"sprint band and SPC worked", {}, sprint("MIV", ""), "W1ABC", "20M", {}},
      {"sprint new band", {}, sprint("MIV", ""), "W1ABC", "40M", {"MIV 40M"}},
      {"sprint WARC band", {}, sprint("MIV", ""), "N2XYZ", "30M", {}},
      {"sprint no band, worked call", {}, sprint("MIV", ""), "W1ABC", "", {}},
      {"sprint no band, new SPC", {}, sprint("MIV", ""), "N2XYZ", "", {"MIV"}},
      {"sprint no band, new call", {}, sprint("MIV", ""), "VE3ZZ", "", {"MIV"}},
      {"bonus on a worked band", {}, sprint("ZAV", "n2xyz"), "N2XYZ", "20M", {}},
      {"bonus on a new band", {}, sprint("ZAV", "N2XYZ"), "N2XYZ", "40M", {"ZAV-BONUS 40M"}},
      {"inactive member", {"C", "VAUNT", "QVR"}, none, "K7OLD", "20M", {}},
      {"own call", {"C"}, none, "K1OP", "20M", {}},
      {"rule order", {"TAMARACK", "DX", "C", "VAUNT", "CJUM"}, [](awardengine::AwardResults& a, awardengine::Members&) { a["CJUM"] = awardengine::BandSets{}; }, "VE3ZZ", "20M",
       {"VAUNT", "CJUM 20M", "C", "YELLOW-TAMARACK", "DXCx10", "DXQx10"}},
  };
  for (auto& c : cases) {
    auto awards = EmptyAwards();
    auto members = SmallRoster();
    // Has to come before MakeProcessor, which looks up the operator in this roster and takes the
    // Kestrel date from it. The operator's Osprey and Falcon dates are left empty there, which is
    // why the S case yields nothing.
    c.setup(*awards, *members);
    Config cfg = BaseConfig();
    cfg.Goals = c.goals;
    auto p = MakeProcessor(cfg, awards, members);
    EXPECT_EQ(p->buildGoalTargetReport(c.call, c.band).goals, c.want) << c.name;
  }
}

TEST(Targets, Rules) {
  awardengine::Members members = *SmallRoster();
  // A reference into the local roster, read again for each case. The cases work on copies of the
  // map, so this entry never changes.
  awardengine::Member& op = members["K1OP"];  // joined 2015, Kestrel 2018
  awardengine::Member plain = M("1234", "W1ABC", "A", "MA");
  // The later of the two join dates sets the limit for C: a contact on 1 June 2016 counts, one on
  // 31 May 2016 does not.
  plain.JoinDate = D(2016, 6, 1);
  awardengine::Member osprey = M("2345", "N2XYZ", "N", "NY");
  osprey.CDate = D(2016, 1, 1);
  osprey.TDate = D(2019, 1, 1);
  awardengine::Member tx8 = osprey;
  // With Tx8 reached the member looks for S instead. A contact then counts from this date on: one
  // in June 2019 leaves S needed, one on 1 January 2020 settles it.
  tx8.TX8Date = D(2020, 1, 1);

  struct Case {
    const char* name;
    awardengine::Member member;
    // The operator's Osprey date; empty means not held, and then a contact cannot help the member
    // towards S.
    awardengine::Date myTDate;
    std::vector<awardengine::Date> qsos;
    Labels want;
  } cases[] = {
      {"C, never worked", plain, {}, {}, {"C"}},
      {"C, worked after both joined", plain, {}, {D(2016, 6, 1)}, {}},
      {"C, worked before the member joined", plain, {}, {D(2016, 5, 31)}, {"C"}},
      {"Osprey holder needs Tx8", osprey, {}, {}, {"Tx8"}},
      {"Tx8 satisfied by a QSO after the operator's Kestrel", osprey, {}, {D(2018, 5, 1)}, {}},
      {"Tx8 not by an older QSO", osprey, {}, {D(2018, 4, 30)}, {"Tx8"}},
      {"S after the Falcon start", tx8, D(2019, 1, 1), {D(2019, 6, 1)}, {"S"}},
      {"S worked", tx8, D(2019, 1, 1), {D(2020, 1, 1)}, {}},
      {"S needs the operator's Osprey", tx8, {}, {}, {}},
  };
  for (auto& c : cases) {
    // A fresh copy per case, so a member replaced in one case does not show up in the next.
    auto ms = std::make_shared<awardengine::Members>(members);
    (*ms)[c.member.Callsign.str()] = c.member;
    // Contact dates are filed under the plain member number, while the roster is keyed by
    // callsign.
    auto dates = std::make_shared<awardengine::QSODatesByMember>();
    (*dates)[c.member.PlainNumber.str()] = c.qsos;
    Config cfg = BaseConfig();
    // All targets are on at once, so each expected list also proves that the other rules stay
    // silent.
    cfg.Targets = {"C", "T", "S", "X"};
    // Built directly because MakeProcessor offers no way to pass contact dates or an operator's
    // Osprey date.
    auto p = NewSpotProcessor(cfg, ms, std::make_shared<awardengine::Rosters>(), EmptyAwards(), dates,
                              op.CDate, c.myTDate, awardengine::Date{}, "291");
    EXPECT_EQ(p->buildGoalTargetReport(c.member.Callsign, "20M").targets, c.want) << c.name;
  }
}

TEST(MemberNumber, SuffixAndInfo) {
  awardengine::Rosters rosters;
  rosters.Kestrel = {{"1", 3}};
  // Members 2 and 3 both have a count of 8 here, but only member 3 has a Tx8 date. Without that
  // date the suffix stops at Tx7.
  rosters.Osprey = {{"2", 8}, {"3", 8}};
  rosters.Falcon = {{"4", 2}};
  awardengine::Member c = M("1", "A", "Christopher", "MA");
  c.CDate = D(2010, 1, 1);
  awardengine::Member t7 = M("2", "B", "B", "NY");
  t7.CDate = t7.TDate = D(2010, 1, 1);
  // Each member is copied from the one before and gains the next award date, so the suffix has to
  // come from the highest award: member 4 shows Sx2 although the lower dates are set too.
  awardengine::Member t8 = t7;
  t8.PlainNumber = "3";
  t8.TX8Date = D(2012, 1, 1);
  awardengine::Member s = t8;
  s.PlainNumber = "4";
  s.SDate = D(2014, 1, 1);
  awardengine::Member plain = M("5", "E", "E", "");
  // Holds Kestrel but has no roster entry under number 6, so the suffix is the plain "C" without a
  // multiplier.
  awardengine::Member c1 = c;
  c1.PlainNumber = "6";
  struct Case {
    const awardengine::Member* m;
    const char* suffix;
  } cases[] = {{&c, "Cx3"}, {&t7, "Tx7"}, {&t8, "Tx8"}, {&s, "Sx2"}, {&plain, ""}, {&c1, "C"}};
  for (auto& k : cases) EXPECT_EQ(getFullMemberNumber("", k.m, rosters).suffix, k.suffix) << k.m->PlainNumber;
  // The fields have fixed widths so that lines align: the number is padded to five places and the
  // name is cut to nine letters, "Christopher" becoming "Christoph".
  EXPECT_EQ(buildMemberInfo("A", &c, rosters), "(    1 Cx3  Christoph  MA)");
  EXPECT_EQ(buildMemberInfo("A", nullptr, rosters), "");
}

TEST(Lookup, Queries) {
  auto members = SmallRoster();
  (*members)["W1OLD"] = (*members)["W1ABC"];  // an old call of member 1234, listed first or not
  Config cfg = BaseConfig();
  cfg.Goals = {"C"};
  cfg.Targets = {"C"};
  cfg.Friends = {"w1abc"};
  auto p = MakeProcessor(cfg, EmptyAwards(), members);

  // The query is trimmed and upper-cased, and the award letter after the number is ignored. Two
  // roster entries now carry number 1234; the one whose key equals its own Callsign has to win,
  // whichever comes first.
  auto r = p->Lookup(" 1234t ");
  EXPECT_TRUE(r.Found);
  EXPECT_EQ(r.Query, "1234T");
  EXPECT_EQ(r.Callsign, "W1ABC");
  EXPECT_EQ(r.VELT, "1234");
  EXPECT_EQ(r.YouNeed, Labels{"C"});
  EXPECT_EQ(r.TheyNeed, Labels{"C"});
  EXPECT_TRUE(r.IsFriend);
  // Compared as text, so the order of the JSON keys is part of what is checked. The name field
  // keeps the full name, while memberInfo has it cut.
  EXPECT_EQ(ToJSON(r).dump(),
            R"j({"found":true,"query":"1234T","callsign":"W1ABC","memberInfo":"( 1234      Alexandri  MA)",)j"
            R"j("velt":"1234","name":"Alexandria","spc":"MA","youNeed":["C"],"theyNeed":["C"],)j"
            R"j("isFriend":true,"isYou":false,"inactive":false,"notes":""})j");

  // The part before the slash is dropped. A look-up by call answers with the call that was asked
  // for, even where the entry's own Callsign is W1ABC.
  EXPECT_EQ(p->Lookup("VE3/W1OLD").Callsign, "W1OLD");
  // An award letter without digits is not a member number and must not match anyone.
  auto t = p->Lookup("T");
  EXPECT_FALSE(t.Found);
  EXPECT_EQ(t.Notes, "not a member");
  EXPECT_EQ(p->Lookup("  ").Notes, "not a member");
  EXPECT_FALSE(p->Lookup("99999").Found);

  // The operator is recognised both by call and by number with a suffix, and gets no needs in
  // either direction even though goals and targets are set.
  for (const char* own : {"K1OP", "1000C"}) {
    auto me = p->Lookup(own);
    EXPECT_TRUE(me.IsYou) << own;
    EXPECT_EQ(me.Notes, "(you)") << own;
    EXPECT_TRUE(me.YouNeed.empty() && me.TheyNeed.empty()) << own;
  }
  // An inactive member is still found, so the user learns why nothing is needed.
  auto old = p->Lookup("k7old");
  EXPECT_TRUE(old.Found);
  EXPECT_TRUE(old.Inactive);
  EXPECT_EQ(old.Notes, "inactive");
  EXPECT_TRUE(old.YouNeed.empty() && old.TheyNeed.empty());
}

TEST(SprintSPC, Needed) {
  auto awards = EmptyAwards();
  // Asked before the sprint entry goes into the shared award results; the processor for the sprint
  // checks is built after that change.
  auto p0 = MakeProcessor(BaseConfig(), awards);
  EXPECT_FALSE(p0->IsSprintSPCNeeded("W1ABC"));  // no sprint
  (*awards)["SPRINT"] = awardengine::SprintContext{"JOR", {}, {"MA"}, ""};
  auto members = SmallRoster();
  (*members)["W2NONE"] = M("7", "W2NONE", "N", " none ");
  auto p = MakeProcessor(BaseConfig(), awards, members);
  EXPECT_FALSE(p->IsSprintSPCNeeded("W1ABC"));  // MA worked
  EXPECT_TRUE(p->IsSprintSPCNeeded("N2XYZ"));
  EXPECT_FALSE(p->IsSprintSPCNeeded("K7OLD"));  // inactive
  EXPECT_FALSE(p->IsSprintSPCNeeded("K1OP"));   // the operator
  // The SPC " none " stands for no SPC, whatever its case and surrounding blanks, so it never
  // counts as a new one.
  EXPECT_FALSE(p->IsSprintSPCNeeded("W2NONE"));
  EXPECT_FALSE(p->IsSprintSPCNeeded("G4NOT"));
}

}  // namespace
}  // namespace velt::skimmer
