// The award engine: a hand-worked golden run over a small roster and log, then the rules one
// table at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "awardengine/awards.h"
#include "awardengine/contest.h"
#include "awardengine/engine_qsos.h"
#include "awardengine/progress.h"
#include "membership/member_db.h"
#include "model/fields.h"
#include "model/qso.h"
#include "paths.h"

namespace velt::awardengine {
namespace {

using namespace std::chrono;

Date ParseDay(const char* text) {
  int y, m, d;
  if (!*text || std::sscanf(text, "%d-%d-%d", &y, &m, &d) != 3) return std::nullopt;
  return sys_days{year{y} / month(static_cast<unsigned>(m)) / day(static_cast<unsigned>(d))};
}

// One roster member; dates "YYYY-MM-DD" or "" for none.
struct R {
  const char* number;
  const char* call;
  const char* name;
  const char* spc;
  const char* dx;
  const char* join;
  const char* c = "";
  const char* t = "";
  const char* tx8 = "";
  const char* s = "";
  std::vector<std::string> old = {};
};

// Members under their calls, then under old calls not yet taken (the first lister wins).
std::shared_ptr<const Members> MakeMembers(const std::vector<R>& rows) {
  auto out = std::make_shared<Members>();
  std::vector<Member> ms;
  for (const R& r : rows) {
    Member m;
    m.PlainNumber = r.number;
    m.VELTNumber = std::string(r.number) + (*r.s ? "S" : *r.t ? "T" : *r.c ? "C" : "");
    m.Callsign = r.call;
    m.Name = r.name;
    m.SPC = r.spc;
    m.DXCode = r.dx;
    m.JoinDate = ParseDay(r.join);
    m.CDate = ParseDay(r.c);
    m.TDate = ParseDay(r.t);
    m.TX8Date = ParseDay(r.tx8);
    m.SDate = ParseDay(r.s);
    m.OldCalls = r.old;
    m.Status = "A";
    ms.push_back(m);
  }
  for (const auto& m : ms) (*out)[m.Callsign.str()] = m;
  for (const auto& m : ms)
    for (const auto& c : m.OldCalls) out->try_emplace(c, m);
  return out;
}

// One log QSO; the label goes into the comment so that buckets can be read back by label.
struct L {
  const char* label;
  const char* call;
  const char* number;  // logged member number; digits also give VELTPre
  const char* date;
  const char* on = "120000";
  const char* off = "121000";
  const char* band = "20m";
  const char* state = "";
  const char* dxcc = "";
  const char* tx = "";
  const char* rx = "";
  const char* key = "";
};

std::vector<QSO> MakeQSOs(const std::vector<L>& rows) {
  std::vector<QSO> out;
  for (const L& r : rows) {
    QSO q;
    q.Comment = r.label;
    q.Call = r.call;
    q.VELT = r.number;
    std::string n = r.number;
    if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) q.VELTPre = n;
    q.QSODate = ParseDay(r.date);
    q.TimeOn = r.on;
    q.TimeOff = r.off;
    q.Band = r.band;
    q.Mode = "CW";
    q.State = r.state;
    q.DXCC = r.dxcc;
    q.TxPwr = r.tx;
    q.RxPwr = r.rx;
    q.KeyType = r.key;
    out.push_back(q);
  }
  return out;
}

// The operator QX1OP (100) and twenty members: DX codes, level dates, "/SK" and "/EX" old
// calls, two members sharing an old call, numbers 9 and 1000 beside three-digit ones.
std::shared_ptr<const Members> GoldenRoster() {
  return MakeMembers({
      {"100", "QX1OP", "Olga", "NY", "291", "2005-01-01", "2008-01-01", "2012-01-01", "2014-06-01"},
      {"9", "QX9PP", "Pat", "GA", "291", "2008-01-01"},
      {"101", "QX1AA", "Ann", "MA", "291", "2006-01-01", "2010-01-01", "2015-01-01", "", "2017-01-01"},
      {"102", "QX2BB", "Bob", "NY", "291", "2006-01-01", "2009-01-01"},
      {"103", "Q3YCC", "Cy", "TX", "291", "2010-01-01"},
      {"104", "VE3DD", "Dee", "ON", "1", "2008-01-01", "2011-01-01"},
      {"105", "VO1EE", "Eve", "NL", "1", "2008-01-01"},
      {"106", "VE8FF", "Fay", "NT", "1", "2008-01-01"},
      {"107", "QZ7GG", "Gus", "ALB", "7", "2008-01-01"},
      {"108", "QX8HH", "Hal", "CA", "291", "2008-01-01", "", "", "", "", {"QW8XX/SK"}},
      {"109", "QX9II", "Ida", "DC", "291", "2008-01-01"},
      {"110", "QX0JJ", "Jo", "WA", "291", "2008-01-01", "", "", "", "", {"QX0OLD", "QX0EXX/EX"}},
      {"111", "QX1KK", "Kim", "OR", "291", "2008-01-01", "", "", "", "", {"QX1SHR"}},
      {"112", "QX2LL", "Lee", "ID", "291", "2008-01-01", "", "", "", "", {"QX1SHR"}},
      {"113", "QX3MM", "Max", "FL", "291", "2015-06-01"},
      {"114", "VY9NN", "Ned", "ON", "1", "2008-01-01"},
      {"115", "VO2OO", "Oz", "QC", "1", "2008-01-01"},
      {"116", "QX6QQ", "Quin", "NV", "291", "2008-01-01"},
      {"117", "QX7RR", "Ray", "UT", "291", "2008-01-01"},
      {"118", "QX8SS", "Sue", "CO", "291", "2008-01-01"},
      {"119", "QX5UU", "Uma", "", "", "2008-01-01"},
      {"1000", "QX1ZZ", "Zoe", "AZ", "291", "2008-01-01"},
  });
}

std::vector<QSO> GoldenLog() {
  return MakeQSOs({
      // Left out: before the operator joined, "NONE", own call, before the member joined,
      // nobody's call, a shared call without a number, a number of another call, a number on
      // nobody's call (kept only by lenient matching).
      {"Q01", "QX1AA", "101", "2004-06-01"},
      {"Q02", "QX1AA", "none", "2016-01-01"},
      {"Q03", "QX1OP", "100", "2016-01-01"},
      {"Q04", "QX3MM", "113", "2015-01-01"},
      {"Q05", "QX9ZZZ", "", "2016-01-01"},
      {"Q06", "QX1SHR", "", "2016-01-01"},
      {.label = "Q07", .call = "QX1SHR", .number = "112", .date = "2016-03-01", .on = "130000", .off = "131000"},
      {"Q08", "QX2BB", "101", "2016-01-02"},
      {"Q09", "QX7NEW", "117", "2016-01-03"},
      {.label = "Q10", .call = "QW8XX", .number = "", .date = "2014-02-01", .on = "090000", .off = "091000"},
      // KOF levels, WAS variants, QVR key types.
      {.label = "Q11", .call = "QX1AA", .number = "101", .date = "2009-05-01", .on = "100000", .off = "101000"},
      {.label = "Q12", .call = "QX1AA", .number = "101", .date = "2014-07-01", .on = "100000", .off = "101000", .band = "40m"},
      {.label = "Q13", .call = "QX1AA", .number = "101", .date = "2017-02-01", .on = "100000", .off = "101000", .key = "BUG"},
      {.label = "Q14", .call = "QX1AA", .number = "101", .date = "2019-01-01", .key = "SK"},
      {.label = "Q15", .call = "QX1AA", .number = "101", .date = "2019-02-01", .key = "s"},
      {.label = "Q16", .call = "QX1AA", .number = "101", .date = "2019-03-01", .key = "ss"},
      {.label = "Q17", .call = "QX2BB", .number = "102", .date = "2009-03-01", .on = "090000"},
      {.label = "Q18", .call = "QX2BB", .number = "102", .date = "2009-03-01", .on = "080000", .band = "40m"},
      {.label = "Q19", .call = "QX9II", .number = "109", .date = "2010-02-01", .on = "070000"},
      {.label = "Q20", .call = "Q3YCC", .number = "103", .date = "2010-02-01", .on = "070000"},
      // DXCC codes and entities.
      {.label = "Q23", .call = "QZ7GG", .number = "107", .date = "2010-01-10", .dxcc = "7"},
      {.label = "Q24", .call = "QZ7GG", .number = "107", .date = "2011-01-10", .dxcc = "000"},
      {"Q25", "VE3DD", "104", "2009-06-20"},
      {.label = "Q26", .call = "VE3DD", .number = "104", .date = "2010-06-20", .dxcc = "1"},
      {.label = "Q27", .call = "VE3DD", .number = "104", .date = "2012-03-03", .on = "150000", .off = "151000", .band = "80m"},
      {"Q28", "QX5UU", "119", "2016-05-05"},
      // Tamarack entities, start dates and bands.
      {"Q29", "VO1EE", "105", "2010-03-03"},
      {"Q30", "VE8FF", "106", "2013-12-31"},
      {"Q31", "VE8FF", "106", "2014-01-01"},
      {.label = "Q32", .call = "VY9NN", .number = "114", .date = "2013-06-01", .band = "40m"},
      {.label = "Q33", .call = "VY9NN", .number = "114", .date = "2014-02-02", .band = "40m"},
      {.label = "Q34", .call = "VO2OO", .number = "115", .date = "2012-01-01", .band = "60m"},
      {.label = "Q35", .call = "VO2OO", .number = "115", .date = "2012-01-02", .band = "15M"},
      {.label = "Q36", .call = "VE3DD", .number = "104", .date = "2012-03-04", .band = "80m", .tx = "5"},
      {.label = "Q37", .call = "VE3DD/VO1", .number = "104", .date = "2012-05-05", .band = "40m"},
      // Prefixes: points are member numbers compared as integers.
      {"Q38", "QX1ZZ", "1000", "2016-06-06"},
      {"Q39", "QX1KK", "111", "2016-06-07"},
      {"Q40", "QA5/QX6QQ", "116", "2017-07-07"},
      {"Q41", "QX9PP", "9", "2016-08-08"},
      {"Q42", "QX9II", "109", "2016-08-09"},
      // QRP powers.
      {.label = "Q44", .call = "QX6QQ", .number = "116", .date = "2015-01-01", .tx = "5"},
      {.label = "Q45", .call = "QX6QQ", .number = "116", .date = "2015-02-01", .on = "100000", .off = "101000", .band = "20M", .tx = "4", .rx = "5"},
      {.label = "Q46", .call = "QX6QQ", .number = "116", .date = "2015-03-01", .tx = "1", .rx = "1"},
      {.label = "Q47", .call = "QX6QQ", .number = "116", .date = "2015-04-01", .band = "40m", .tx = "5.1"},
      {.label = "Q48", .call = "QX6QQ", .number = "116", .date = "2015-05-01", .band = "40m", .tx = "0"},
      {.label = "Q49", .call = "QX6QQ", .number = "116", .date = "2015-06-01", .band = "40m", .rx = "5"},
      {.label = "Q50", .call = "QX7RR", .number = "117", .date = "", .tx = "5", .rx = "5"},
      // Palaver: lengths, runs and ties.
      {.label = "Q51", .call = "QX8SS", .number = "118", .date = "2016-01-10", .on = "235000", .off = "002000"},
      {.label = "Q52", .call = "QX8SS", .number = "118", .date = "2016-01-11", .on = "2350", .off = "0019"},
      {.label = "Q53", .call = "QX8SS", .number = "118", .date = "2016-02-01", .on = "100000", .off = "104000"},
      {.label = "Q54", .call = "QX8SS", .number = "118", .date = "2016-02-01", .on = "110000", .off = "120500"},
      {.label = "Q55", .call = "QX7RR", .number = "117", .date = "2016-01-20", .on = "090000", .off = "100000"},
      {.label = "Q56", .call = "QX8SS", .number = "118", .date = "2016-02-01", .on = "130000", .off = "140500"},
      {.label = "Q57", .call = "QX8SS", .number = "118", .date = "2013-06-30", .on = "100000", .off = "120000"},
      {.label = "Q58", .call = "QX7RR", .number = "117", .date = "2016-03-01", .on = "100000", .off = ""},
      {.label = "Q59", .call = "QX0JJ", .number = "110", .date = "2016-04-01", .on = "2350", .off = "0020"},
      // QVR key types and the balancing of the three lists.
      {.label = "Q60", .call = "QX7RR", .number = "117", .date = "2018-11-09", .key = "SK"},
      {.label = "Q61", .call = "QX7RR", .number = "117", .date = "2018-11-10", .key = "bug"},
      {.label = "Q62", .call = "QX7RR", .number = "117", .date = "2018-12-01", .key = "B"},
      {.label = "Q63", .call = "QX7RR", .number = "117", .date = "2019-01-05", .key = "SS"},
      {.label = "Q64", .call = "QX6QQ", .number = "116", .date = "2019-01-06", .key = "SK"},
      {.label = "Q65", .call = "QX6QQ", .number = "116", .date = "2019-01-07", .key = "SS"},
      {.label = "Q66", .call = "QX6QQ", .number = "116", .date = "2019-01-08", .key = "BUG"},
      {.label = "Q67", .call = "QX0JJ", .number = "110", .date = "2019-01-09", .key = "straight"},
      {.label = "Q68", .call = "QX9PP", .number = "9", .date = "2019-01-10", .key = " sk "},
      {.label = "Q69", .call = "Q3YCC", .number = "103", .date = "2019-01-11", .key = "SS"},
      // Ties and fall-backs.
      {.label = "Q70", .call = "QX2BB", .number = "102", .date = "2015-02-01", .on = "100000", .off = "101000", .tx = "3"},
      {"Q71", "QX0OLD", "", "2016-09-09"},
      {.label = "Q72", .call = "QX8HH", .number = "108", .date = "2016-10-10", .state = "nv"},
      {.label = "Q73", .call = "QX2BB", .number = "102", .date = "2016-11-11", .dxcc = "110"},
  });
}

// Each bucket as "label field..." lines, the fields chosen per key.
nlohmann::json Summarise(const AwardResults& results) {
  using F = std::function<std::string(const ProcessedQSO&)>;
  F number = [](const ProcessedQSO& q) { return q.VELTNr; };
  F state = [](const ProcessedQSO& q) { return q.State; };
  // The bucket key: entity and normalised band.
  F tamarack = [](const ProcessedQSO& q) { return q.TamarackEntity + "|" + model::NormalizeBand(q.Band); };
  const std::vector<std::pair<std::string, F>> fields = {
      {"C", number},
      {"T", number},
      {"S", number},
      {"WAS", state},
      {"WAS-C", state},
      {"WAS-T", state},
      {"WAS-S", state},
      {"TAMARACK", tamarack},
      {"TAMARACK_QRP", tamarack},
      {"P", [](const ProcessedQSO& q) { return q.PfxCall + " " + q.Pfx + " " + q.PfxPts; }},
      {"QRP", [](const ProcessedQSO& q) { return q.VELTNr + "_" + q.Band + (q.QRPx2QSO ? " x2" : " x1"); }},
      {"DXC", [](const ProcessedQSO& q) { return q.DXCode; }},
      {"DXQ", number},
      {"PV", [](const ProcessedQSO& q) { return std::to_string(q.PalaverMins); }},
      {"QVR_SK", number},
      {"QVR_BUG", number},
      {"QVR_SS", number},
  };
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, field] : fields) {
    auto it = results.find(key);
    if (it == results.end()) continue;
    const auto& list = std::get<std::vector<ProcessedQSO>>(it->second);
    auto& lines = out[key] = nlohmann::json::array();
    for (const auto& q : list) lines.push_back(q.Comment + " " + field(q));
  }
  return out;
}

TEST(AwardEngine, GoldenBuckets) {
  std::ifstream in(velt::testing::SourceDir() + "/tests/awardengine/award_engine_golden.json");
  ASSERT_TRUE(in) << "golden file";
  const nlohmann::json golden = nlohmann::json::parse(in);

  auto p = NewAwardProcessor(GoldenRoster(), "QX1OP");
  ASSERT_TRUE(p) << p.error();
  p->SetStrict(true);
  const auto log = GoldenLog();
  AwardResults first = ExtractAwards(p->ProcessQSOs(log));
  EXPECT_EQ(first.size(), kEngineAwardKeys.size());
  nlohmann::json got = Summarise(first);
  for (const auto& [key, want] : golden.items()) EXPECT_EQ(got[key], want) << key;

  // A second run starts afresh (the home-entity credit included) and gives the same buckets.
  EXPECT_EQ(Summarise(ExtractAwards(p->ProcessQSOs(log))), got);
  EXPECT_EQ(p->processedQSOs().size(), 61u);

  // The panel reads the buckets as positions in the processed list: the same rows and counts.
  const auto& processed = p->processedQSOs();
  const AwardPicks picks = ExtractAwardPicks(processed);
  const Member& op = p->myMember();
  auto json = [](const std::vector<AwardProgress>& rows) {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& r : rows) j.push_back(ToJSON(r));
    return j;
  };
  EXPECT_EQ(json(buildProgressFromSkimmerAwards(picks, processed, op, nullptr)),
            json(buildProgressFromSkimmerAwards(first, op, nullptr)));
  EXPECT_EQ(buildQVRData(picks, processed, op, nullptr), buildQVRData(first, op, nullptr));
}

// The panel shares one index of the roster between its processors and feeds the log in
// pieces, in order or processed side by side: neither may change a bucket (the operator's own
// entity counts once for DXC, at its first QSO, whichever piece holds it).
TEST(AwardEngine, SharedIndexAndPiecesGiveTheSameBuckets) {
  const auto log = GoldenLog();
  const auto index = BuildMemberIndex(GoldenRoster());
  awards::TaskPool pool(3);
  for (const char* op : {"QX1OP", "QX1AA"}) {
    auto own = NewAwardProcessor(GoldenRoster(), op);
    ASSERT_TRUE(own) << op;
    own->SetStrict(true);
    const nlohmann::json want = Summarise(ExtractAwards(own->ProcessQSOs(log)));
    for (size_t piece : {size_t{1}, size_t{7}, log.size()}) {
      auto p = NewAwardProcessor(index, op);
      ASSERT_TRUE(p) << op;
      p->SetStrict(true);
      p->BeginQSOs(log.size());
      for (size_t from = 0; from < log.size(); from += piece)
        p->AddQSOs(std::span<const QSO>(log).subspan(from, std::min(piece, log.size() - from)));
      EXPECT_EQ(Summarise(ExtractAwards(p->processedQSOs())), want) << op << " pieces of " << piece;

      auto side = NewAwardProcessor(index, op);
      ASSERT_TRUE(side) << op;
      side->SetStrict(true);
      side->ProcessInPieces(
          log.size(), pool,
          [&](size_t from, size_t to, std::vector<QSO>& out) { out.assign(log.begin() + from, log.begin() + to); },
          piece);
      EXPECT_EQ(Summarise(ExtractAwards(side->processedQSOs())), want) << op << " side by side, pieces of " << piece;
    }
  }
  EXPECT_EQ(NewAwardProcessor(index, "QX1NOBODY").error(), "member QX1NOBODY not found");
}

TEST(AwardEngine, ProcessorConstruction) {
  auto missing = NewAwardProcessor(GoldenRoster(), "QX1NOBODY");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "member QX1NOBODY not found");
  // Found under an old call too, but used unchanged: no trimming or upper-casing here.
  EXPECT_TRUE(NewAwardProcessor(GoldenRoster(), "QX0OLD"));
  EXPECT_FALSE(NewAwardProcessor(GoldenRoster(), "qx1op"));
}

TEST(AwardEngine, MemberNumberForACall) {
  auto roster = GoldenRoster();
  struct Case {
    const char* call;
    const char* number;
    const char* strict;  // expected number, strict matching
    const char* lenient;
    bool fromCall;
  } cases[] = {
      {"QX1AA", "", "101", "101", true},
      {"qx1aa", "", "101", "101", true},
      {"QX1AA", "101", "101", "101", false},
      {"QX1SHR", "", "", "", false},           // two members share the call
      {"QX1SHR", "111", "111", "111", false},  // the number settles it
      {"QW8XX", "", "108", "108", true},       // old call "QW8XX/SK"
      {"QW8XX/SK", "", "108", "108", true},
      {"QX0OLD", "", "110", "110", true},
      {"QX0EXX", "", "110", "110", true},  // old call "QX0EXX/EX"
      {"QX2BB", "101", "", "", false},     // another member's number on a member's call
      {"QX7NEW", "117", "", "117", false},  // a real number on nobody's call
      {"QX7NEW", "999", "", "", false},     // nobody's number on nobody's call
      {"QX9ZZZ", "", "", "", false},
      {"QA5/QX6QQ", "", "116", "116", true},  // the whole call lists nobody: its segments
      {"QX1AA/QX2BB", "", "", "", false},     // segments of two members
      {"QX1AA/QX2BB", "102", "102", "102", false},
      {"QX1AA", "NoNe", "NoNe", "NoNe", false},
  };
  for (const auto& c : cases) {
    for (bool strict : {true, false}) {
      auto p = NewAwardProcessor(roster, "QX1OP");
      ASSERT_TRUE(p);
      p->SetStrict(strict);
      CallCredit got = p->GetVELTFromCall(c.call, c.number);
      EXPECT_EQ(got.number, strict ? c.strict : c.lenient) << c.call << " " << c.number << " strict " << strict;
      if (!got.number.empty()) {
        EXPECT_EQ(got.fromCall, c.fromCall) << c.call;
      }
    }
  }
}

// One QSO with QX6QQ (116, Nevada) and the flags it gets, for an operator whose own entity is 291.
TEST(AwardEngine, QualificationTable) {
  auto roster = MakeMembers({
      {"100", "QX1OP", "Olga", "NY", "291", "", "2008-01-01", "2012-01-01", "2014-06-01"},
      {"116", "QX6QQ", "Quin", "NV", "7", "", "2008-01-01", "2012-01-01", "", "2016-03-01"},
  });
  struct Case {
    L qso;
    std::function<void(const ProcessedQSO&)> check;
  } cases[] = {
      // Undated: only the WAS and QRP flags.
      {{.label = "undated", .call = "QX6QQ", .number = "116", .date = "", .tx = "5", .rx = "0.5", .key = "SK"},
       [](const ProcessedQSO& q) {
         EXPECT_TRUE(q.WasQSO && q.QRPx1QSO && q.QRPx2QSO);
         EXPECT_FALSE(q.WasCQSO || q.OsprAwardQSO || q.DXCQSO || q.DXQQSO || q.PalaverQSO || q.QVRQSO);
         EXPECT_EQ(q.Pfx, "");
       }},
      // The day before each start date, then the start date itself.
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2016-01-31"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.WasTQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2016-02-01"},
       [](const ProcessedQSO& q) { EXPECT_TRUE(q.WasTQSO); EXPECT_FALSE(q.WasSQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2011-06-11"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.WasCQSO); EXPECT_TRUE(q.OsprAwardQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2013-07-31"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.FalAwardQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2014-06-01"},
       [](const ProcessedQSO& q) { EXPECT_TRUE(q.FalAwardQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2009-06-13", .dxcc = "7"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.DXQQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2009-12-18", .dxcc = "7"},
       [](const ProcessedQSO& q) { EXPECT_TRUE(q.DXQQSO); EXPECT_FALSE(q.DXCQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2009-12-19", .dxcc = "7"},
       [](const ProcessedQSO& q) { EXPECT_TRUE(q.DXCQSO); EXPECT_EQ(q.DXCode, "007"); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2012-12-31"},
       [](const ProcessedQSO& q) { EXPECT_EQ(q.Pfx, ""); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2013-06-30", .on = "1000", .off = "1100"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.PalaverQSO); EXPECT_EQ(q.PalaverMins, 0); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2013-07-01", .on = "1000", .off = "1100"},
       [](const ProcessedQSO& q) { EXPECT_TRUE(q.PalaverQSO); EXPECT_EQ(q.PalaverMins, 60); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2018-11-09", .key = "BUG"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.QVRQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2018-11-10", .key = "Bug"},
       [](const ProcessedQSO& q) { EXPECT_TRUE(q.QVRQSO); }},
      // The DXCC code: logged "000" and logged nothing take the member's; 7 is carried as 007.
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .dxcc = "000"},
       [](const ProcessedQSO& q) { EXPECT_EQ(q.DXCC, "007"); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .dxcc = "291"},
       [](const ProcessedQSO& q) { EXPECT_EQ(q.DXCC, "291"); EXPECT_TRUE(q.DXCQSO); EXPECT_FALSE(q.DXQQSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .dxcc = "12345678901234567890123"},
       [](const ProcessedQSO& q) { EXPECT_EQ(q.DXCC, "007"); }},
      // Powers: more than 0 and at most 5 watts; received power only with sent power.
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .tx = "5.1", .rx = "5"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.QRPx1QSO || q.QRPx2QSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .tx = "5", .rx = "5.1"},
       [](const ProcessedQSO& q) { EXPECT_TRUE(q.QRPx1QSO); EXPECT_FALSE(q.QRPx2QSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .tx = "abc"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.QRPx1QSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .tx = "-5"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.QRPx1QSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .tx = "1e999"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.QRPx1QSO); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .tx = "nan"},
       [](const ProcessedQSO& q) { EXPECT_FALSE(q.QRPx1QSO); }},
      // The record itself: the state falls back to the SPC, "DC" counts as MD, the name and the
      // numbered member come from the roster, the band's metres.
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .band = "70cm", .state = " dc "},
       [](const ProcessedQSO& q) {
         EXPECT_EQ(q.State, "MD");
         EXPECT_EQ(q.Country, "USA");
         EXPECT_EQ(q.BandNr, 0);
         EXPECT_EQ(q.Name, "Quin");
         EXPECT_EQ(q.VELT, "116S");
         EXPECT_EQ(q.CallPri, "QX6QQ");
       }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .band = "160M", .state = "pr"},
       [](const ProcessedQSO& q) { EXPECT_EQ(q.State, "PR"); EXPECT_EQ(q.Country, "USA"); EXPECT_FALSE(q.WasQSO); EXPECT_EQ(q.BandNr, 160); }},
      {{.label = "", .call = "QX6QQ", .number = "116", .date = "2020-01-01", .band = "", .state = "NL"},
       [](const ProcessedQSO& q) { EXPECT_EQ(q.Country, "Canada"); EXPECT_EQ(q.BandNr, 0); }},
  };
  for (auto& c : cases) {
    auto p = NewAwardProcessor(roster, "QX1OP");
    ASSERT_TRUE(p);
    const auto& out = p->ProcessQSOs(MakeQSOs({c.qso}));
    ASSERT_EQ(out.size(), 1u) << c.qso.date;
    SCOPED_TRACE(std::string(c.qso.date) + " " + c.qso.tx + " " + c.qso.dxcc + " " + c.qso.band);
    c.check(out[0]);
  }
}

TEST(AwardEngine, HomeEntityCountsOnceForDXCAndNeverForDXQ) {
  auto roster = MakeMembers({
      {"100", "QX1OP", "Olga", "NY", "291", "2005-01-01"},
      {"101", "QX1AA", "Ann", "MA", "291", "2005-01-01"},
      {"102", "QX2BB", "Bob", "ME", "291", "2005-01-01"},
  });
  auto p = NewAwardProcessor(roster, "QX1OP");
  ASSERT_TRUE(p);
  const auto& out = p->ProcessQSOs(MakeQSOs({
      {"a", "QX1AA", "101", "2009-12-18"},  // before the DXC start: no credit used
      {"b", "QX2BB", "102", "2015-01-01"},  // the first that counts, though not the earliest
      {"c", "QX1AA", "101", "2010-01-01"},
  }));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].DXCQSO);
  EXPECT_TRUE(out[1].DXCQSO);
  EXPECT_EQ(out[1].DXCode, "291");
  EXPECT_FALSE(out[2].DXCQSO);
  for (const auto& q : out) EXPECT_FALSE(q.DXQQSO);
}

TEST(AwardEngine, Duration) {
  struct Case {
    const char* on;
    const char* off;
    int minutes;
  } cases[] = {
      {"2350", "0020", 30},     {"2350", "0019", 29},      {"235000", "002000", 30},
      {"100000", "103059", 30}, {"1000", "1000", 0},       {"100030", "1001", 0},
      {"10003", "1031", 31},    {"2560", "0100", 0},       {"0100", "2400", 0},
      {"1000", "106", 0},       {"", "1000", 0},           {"1o00", "1100", 0},
      {"120000Z", "123000Z", 30}, {"0000", "2359", 1439},  {"120060", "1300", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(calculateDuration(c.on, c.off), c.minutes) << c.on << "->" << c.off;
}

TEST(AwardEngine, QVRKeyTypes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"S", "SK"}, {" sk ", "SK"}, {"b", "BUG"}, {"Bug", "BUG"}, {"ss", "SS"},
               {"SIDESWIPER", ""}, {"STRAIGHT", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(normalizeSkimmerQVRKeyType(c.in), c.want) << c.in;
}

ProcessedQSO PQ(std::string number, std::string date, std::string call = "QX1AA") {
  ProcessedQSO q;
  q.VELTNr = std::move(number);
  q.Call = std::move(call);
  q.QSODate = ParseDay(date.c_str());
  q.TimeOn = "120000";
  q.Band = "20m";
  return q;
}

TEST(AwardBuckets, EmptyInputGivesEveryKey) {
  AwardResults out = ExtractAwards({});
  ASSERT_EQ(out.size(), kEngineAwardKeys.size());
  for (auto key : kEngineAwardKeys) {
    auto it = out.find(std::string(key));
    ASSERT_NE(it, out.end()) << key;
    auto* list = std::get_if<std::vector<ProcessedQSO>>(&it->second);
    ASSERT_TRUE(list) << key;
    EXPECT_TRUE(list->empty()) << key;
  }
}

// Sizes 5, 5, 5 with one member in all three: out of SS first, then (SK 5, BUG 5) out of BUG.
TEST(AwardBuckets, QVRBalancing) {
  struct Case {
    std::vector<std::string> sk, bug, ss;
    std::vector<std::string> members;
    std::vector<std::string> wantSK, wantBUG, wantSS;
  } cases[] = {
      {{"1", "2", "3", "4", "5"}, {"1", "6", "7", "8", "9"}, {"1", "10", "11", "12", "13"},
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"},
       {"1", "2", "3", "4", "5"}, {"6", "7", "8", "9"}, {"10", "11", "12", "13"}},
      // SK larger than BUG and SS smaller: out of SK, then out of the larger of BUG and SS.
      {{"1", "2", "3"}, {"1", "4"}, {"1"}, {"1", "2", "3", "4"},
       {"2", "3"}, {"4"}, {"1"}},
      // Two lists of equal size: SK and BUG give up BUG, SK and SS give up SK, BUG and SS BUG.
      {{"1"}, {"1"}, {}, {"1"}, {"1"}, {}, {}},
      {{"1"}, {}, {"1"}, {"1"}, {}, {}, {"1"}},
      {{}, {"1"}, {"1"}, {"1"}, {}, {}, {"1"}},
      // Each step sees the sizes the earlier steps left: 1 leaves SS (3 against SK's 1), so
      // SS and BUG are then equal (2, 2) for member 2, which leaves BUG.
      {{"1"}, {"2", "9"}, {"1", "2", "8"}, {"1", "2", "8", "9"},
       {"1"}, {"9"}, {"2", "8"}},
  };
  auto list = [](const std::vector<std::string>& numbers) {
    std::vector<ProcessedQSO> out;
    for (const auto& n : numbers) out.push_back(PQ(n, "2019-01-01"));
    return out;
  };
  auto numbers = [](const std::vector<ProcessedQSO>& qs) {
    std::vector<std::string> out;
    for (const auto& q : qs) out.push_back(q.VELTNr);
    return out;
  };
  int i = 0;
  for (const auto& c : cases) {
    auto sk = list(c.sk), bug = list(c.bug), ss = list(c.ss);
    removeQVRDuplicates(sk, bug, ss, c.members);
    EXPECT_EQ(numbers(sk), c.wantSK) << "case " << i;
    EXPECT_EQ(numbers(bug), c.wantBUG) << "case " << i;
    EXPECT_EQ(numbers(ss), c.wantSS) << "case " << i;
    ++i;
  }
}

TEST(AwardBuckets, PrefixPointsAndQRPKeys) {
  std::vector<ProcessedQSO> in;
  auto pfx = [&](std::string number, std::string points, std::string call) {
    ProcessedQSO q = PQ(number, "2016-01-01", call);
    q.Pfx = "QX1";
    q.PfxPts = std::move(points);
    in.push_back(q);
  };
  pfx("1", "1234567890123456789012345678901234567890", "QX1AA");  // does not read: 0
  pfx("2", "2", "QX1BB");
  pfx("3", "2", "QX1CC");  // equal points: the earlier stays
  pfx("4", "x7", "QX1DD");
  for (const char* band : {"20m", "20M", " 20m"}) {
    ProcessedQSO q = PQ("5", "2016-01-01");
    q.QRPx1QSO = true;
    q.Band = band;
    in.push_back(q);
  }
  AwardResults out = ExtractAwards(in);
  const auto& p = std::get<std::vector<ProcessedQSO>>(out["P"]);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Call, "QX1BB");
  // One member on one band, however the band was typed.
  EXPECT_EQ(std::get<std::vector<ProcessedQSO>>(out["QRP"]).size(), 1u);
}

TEST(AwardInputs, MembersMapFromTheRoster) {
  membership::MemberDB db;
  auto add = [&](std::string velt, std::string nr, std::string call, std::string others) {
    membership::Member m;
    m.VELT = std::move(velt);
    m.VELTNr = std::move(nr);
    m.Call = std::move(call);
    m.OtherCalls = std::move(others);
    m.KestDate = model::Date{2010, 5, 6};
    db.Add(std::move(m));
  };
  add("1C", "1", "QX1AA", " qx1old , ,QX2BB");
  add("2", "2", "QX2BB", "QX1OLD");
  add("3T", "3", "QX3CC", "QX1OLD");
  Members m = buildSkimmerMemberMap(db);
  EXPECT_EQ(m.at("QX2BB").PlainNumber, "2");   // an own call wins over an old call
  EXPECT_EQ(m.at("QX1OLD").PlainNumber, "1");  // of shared old calls the first listed wins
  EXPECT_EQ(m.at("QX1AA").OldCalls, (std::vector<std::string>{"QX1OLD", "QX2BB"}));
  EXPECT_EQ(m.at("QX1AA").VELTNumber, "1C");
  EXPECT_EQ(m.at("QX1AA").CDate, Date(sys_days{2010y / 5 / 6}));
  EXPECT_FALSE(m.at("QX1AA").TDate);
  EXPECT_EQ(m.size(), 4u);
}

TEST(AwardInputs, LogQSOsForTheEngine) {
  auto q = [](std::string mode, std::string velt) {
    model::QSO r;
    r.Call = "QX1AA";
    r.Mode = std::move(mode);
    r.VELT = std::move(velt);
    return r;
  };
  std::vector<model::QSO> log = {q("CW", "1234T"), q("SSB", "1234"), q("cw", "NONE"), q("cw", ""),
                                 q("CW", "1234Tx8"), q("CW", " 42 ")};
  log[0].Date = model::Date{2019, 3, 5};
  log[0].TimeOn = model::TimeOfDay{3600 + 2 * 60 + 3};
  log[0].DXCC = 7;
  log[0].HasTXPower = true;
  log[0].TXPower = 0.5;
  log[0].HasRXPower = true;
  log[0].RXPower = 100;
  log[0].Grid = "FN42";
  std::vector<QSO> out = qsosToSkimmer(log);
  ASSERT_EQ(out.size(), 4u);  // not SSB, not "NONE"
  EXPECT_EQ(out[0].VELTPre, "1234");
  EXPECT_EQ(out[0].QSODate, Date(sys_days{2019y / 3 / 5}));
  EXPECT_EQ(out[0].TimeOn, "010203");
  EXPECT_EQ(out[0].TimeOff, "");
  EXPECT_EQ(out[0].DXCC, "007");
  EXPECT_EQ(out[0].TxPwr, "0.5");
  EXPECT_EQ(out[0].RxPwr, "100");
  EXPECT_EQ(out[0].Gridsquare, "FN42");
  EXPECT_EQ(out[1].VELTPre, "");  // no number logged: the engine goes by the call
  EXPECT_FALSE(out[1].QSODate);
  EXPECT_EQ(out[2].VELTPre, "");  // a multiple: the engine goes by the call
  EXPECT_EQ(out[2].VELT, "1234Tx8");
  EXPECT_EQ(out[3].VELTPre, "42");
  EXPECT_EQ(out[3].DXCC, "");
  EXPECT_EQ(out[3].TxPwr, "");

  // Converted range by range (the last range reaching past the end): the ranges joined are the
  // same QSOs in the same order.
  std::vector<model::QSO> big;
  for (int i = 0; i < 9000; ++i) {
    model::QSO x = log[static_cast<size_t>(i) % log.size()];
    x.Call = "QX" + std::to_string(i);
    big.push_back(std::move(x));
  }
  const std::vector<QSO> one = engineQSOs(std::span<const model::QSO>(big));
  auto fields = [](const QSO& e) {
    return std::tie(e.Call, e.VELT, e.VELTPre, e.QSODate, e.TimeOn, e.TimeOff, e.Band, e.Mode, e.State, e.DXCC,
                    e.TxPwr, e.RxPwr, e.KeyType, e.Gridsquare);
  };
  std::vector<QSO> joined;
  for (size_t from = 0; from < big.size(); from += 5000)
    engineQSOsOfRange(std::span<const model::QSO>(big), from, from + 5000, joined);
  ASSERT_EQ(joined.size(), one.size());
  for (size_t i = 0; i < one.size(); ++i) ASSERT_TRUE(fields(joined[i]) == fields(one[i])) << i;
}

}  // namespace
}  // namespace velt::awardengine
