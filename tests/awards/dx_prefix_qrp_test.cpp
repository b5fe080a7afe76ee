#include <gtest/gtest.h>

#include <clocale>

#include <nlohmann/json.hpp>

#include "awards/dx.h"
#include "awards/levels.h"
#include "awards/prefix_award.h"
#include "awards/qrp.h"
#include "club_log.h"
#include "fixtures.h"

namespace velt::awards {
namespace {

using namespace testing;
namespace fs = std::filesystem;

template <class In>
In Request(std::string type, std::string band) {
  In in;
  if constexpr (requires { in.AwardType; }) in.AwardType = std::move(type);
  in.Band = std::move(band);
  in.Callsign = "QX1OP";
  in.FirstName = "Olive";
  in.LastName = "Oak";
  in.VELT = "1000T";
  in.QTH = "Springfield";
  in.SPC = "MA";
  return in;
}

// End to end from the request to the page; the pages were laid out by hand from the logs of
// tests/awards/club_log.h.
TEST(DXPrefixQRPApplications, GoldenPages) {
  FixedAppIdentity id;
  TempFolder tmp;
  const auto db = WorldRoster();
  struct Case {
    std::string golden, message, file;
    std::function<std::pair<bool, std::string>()> run;  // success, path or message
  };
  auto dx = [&](std::string type) {
    auto in = Request<GenerateDXApplicationInput>(type, "all");
    in.OperatorDXCC = 291;
    auto r = GenerateDXApplication(in, DXLog(), &db, tmp.path(), FakeNow());
    return std::pair{r.Success, r.Success ? r.FilePath : r.Message};
  };
  const auto dxq = dx("DXQ"), dxc = dx("DXC");
  ASSERT_TRUE(dxq.first) << dxq.second;
  ASSERT_TRUE(dxc.first) << dxc.second;
  EXPECT_EQ(ReadFile(dxq.second), Golden("dxq_all.txt"));
  EXPECT_EQ(ReadFile(dxc.second), Golden("dxc_all.txt"));
  EXPECT_EQ(fs::path(dxc.second).filename(), "QX1OP ALL-Band DXC App - 2026-12-13.txt");

  auto prefix = GeneratePrefixApplication(Request<GeneratePrefixApplicationInput>("", "ALL"), PrefixLog(), &db,
                                          tmp.path(), FakeNow());
  ASSERT_TRUE(prefix.Success) << prefix.Message;
  EXPECT_EQ(prefix.Message, "Application generated successfully with 2 prefixes, 12700 total points");
  EXPECT_EQ(ReadFile(prefix.FilePath), Golden("prefix_all.txt"));
  EXPECT_EQ(fs::path(prefix.FilePath).filename(), "QX1OP ALL-Band Prefix App - 2026-12-13.txt");

  const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a decimal comma, where installed
  auto x1 = GenerateQRPApplication(Request<GenerateQRPApplicationInput>("QRPx1", "ALL"), QRPLog(), &db, tmp.path(),
                                   FakeNow());
  auto x2 = GenerateQRPApplication(Request<GenerateQRPApplicationInput>("QRPx2", "ALL"), QRPLog(), &db, tmp.path(),
                                   FakeNow());
  if (old) std::setlocale(LC_NUMERIC, "C");
  ASSERT_TRUE(x1.Success && x2.Success) << x1.Message << x2.Message;
  EXPECT_EQ(x1.Message, "Application generated successfully with 4 QSOs, 9.0 total points");
  EXPECT_EQ(ReadFile(x1.FilePath), Golden("qrpx1_all.txt"));
  EXPECT_EQ(ReadFile(x2.FilePath), Golden("qrpx2_all.txt"));
  EXPECT_EQ(fs::path(x2.FilePath).filename(), "QX1OP ALL-Band 2xQRP App - 2026-12-13.txt");
}

TEST(DXPrefixQRPApplications, RequestErrors) {
  TempFolder tmp;
  const auto db = WorldRoster();
  struct Case {
    std::string got, want;
  };
  auto dx = [&](std::string type, std::string band) {
    return GenerateDXApplication(Request<GenerateDXApplicationInput>(type, band), DXLog(), &db, tmp.path() / "a",
                                 FakeNow())
        .Message;
  };
  auto qrp = [&](std::string type, std::string band) {
    return GenerateQRPApplication(Request<GenerateQRPApplicationInput>(type, band), QRPLog(), &db, tmp.path() / "a",
                                  FakeNow())
        .Message;
  };
  auto prefix = [&](std::string band) {
    auto r = GeneratePrefixApplication(Request<GeneratePrefixApplicationInput>("", band), PrefixLog(), &db,
                                       tmp.path() / "a", FakeNow());
    EXPECT_EQ(nlohmann::json(r)["filePath"], "");  // always in the reply
    return r.Message;
  };
  const Case cases[] = {
      {dx("dxq", "ALL"), "Invalid award type: must be DXQ or DXC"},
      {dx("DXQ", "2m"), "Invalid band: 2m"},
      {dx("DXQ", "6m"), "No qualifying DX QSOs found"},
      {qrp("qrpx1", "ALL"), "Invalid award type: must be QRPx1 or QRPx2"},
      {qrp("QRP", "ALL"), "Invalid award type: must be QRPx1 or QRPx2"},
      {qrp("QRPx1", "2m"), "Invalid band: 2m"},
      {qrp("QRPx2", "40m"), "No qualifying QRP QSOs found"},
      {prefix("2m"), "Invalid band: 2m"},
      {prefix("6m"), "No qualifying QSOs found for this band"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_FALSE(fs::exists(tmp.path() / "a"));
  // "20" is read as 20m.
  auto in = Request<GenerateDXApplicationInput>("DXQ", "20");
  EXPECT_TRUE(GenerateDXApplication(in, DXLog(), &db, tmp.path(), FakeNow()).Success);
}

// The request body of the awards window spells the DXCC key in capitals.
TEST(DXPrefixQRPApplications, DXRequestKeysInAnyCase) {
  const nlohmann::json body = {{"awardType", "DXC"}, {"BAND", "all"}, {"operatorDXCC", 291}};
  auto in = body.get<GenerateDXApplicationInput>();
  EXPECT_EQ(in.OperatorDXCC, 291);
  EXPECT_EQ(in.Band, "all");
  const nlohmann::json huge = {{"operatorDxcc", 1e300}};
  EXPECT_EQ(huge.get<GenerateDXApplicationInput>().OperatorDXCC, 0);
}

TEST(DXStatus, Cases) {
  const auto db = WorldRoster();
  auto r = GetDXAwardStatus(DXLog(), &db, "1000", 291);
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "DX award status calculated successfully");
  auto calls = [](const DXBandStatus& b) {
    std::vector<std::string> out;
    for (const auto& q : b.QSOs) out.push_back(q.Call + "@" + q.Date + "/" + q.Band);
    return out;
  };
  // DXQ: the 2009-06-14 QSO counts, the 2009-06-13 one not; own entity not; 2m nowhere; each
  // member by its earliest QSO; rows by date.
  EXPECT_EQ(calls(r.DXQ["ALL"]), (std::vector<std::string>{"G4DDD@2009-06-14/ALL", "DL1EEE@2010-03-01/ALL",
                                                           "VE3FFF@2011-01-01/ALL"}));
  // DXC: by code; DXCC 0 falls back to the member's code 230; the own entity counts.
  EXPECT_EQ(calls(r.DXC["ALL"]), (std::vector<std::string>{"VE3FFF@2011-01-01/ALL", "G4DDD@2013-01-01/ALL",
                                                           "DL1EEE@2010-03-01/ALL", "W1AA@2012-01-01/ALL"}));
  EXPECT_EQ(r.DXC["ALL"].QSOs[2].DXCCCode, 230);
  EXPECT_EQ(r.DXC["ALL"].QSOs[2].DXCCName, "Federal Republic of Germany");
  EXPECT_EQ(r.DXQ["20m"].MemberCount, 2);
  EXPECT_TRUE(r.DXQ["20m"].Achieved);
  EXPECT_FALSE(r.DXQ["6m"].Achieved);
  const nlohmann::json j = StatusJSON(r);
  EXPECT_TRUE(j["dxq"]["6m"]["qsos"].is_array());
  EXPECT_EQ(j["dxc"].size(), 12u);

  // Without a roster the DXCC-0 QSO has no code to fall back to.
  auto bare = GetDXAwardStatus(DXLog(), nullptr, "1000", 291);
  EXPECT_EQ(bare.DXC["40m"].MemberCount, 0);

  auto empty = GetDXAwardStatus({}, &db, "1000", 291);
  EXPECT_FALSE(empty.Success);
  EXPECT_EQ(empty.Message, "No log file loaded");
  EXPECT_EQ(StatusJSON(empty)["dxq"], nlohmann::json::object());

  // A DXCC field of digits beyond any integer reads as no code, never as a failure.
  membership::MemberDB odd;
  auto m = M("2100", "G4DDD", "Dee", "", D(2000, 1, 1));
  m.DXCode = "99999999999999999999";
  odd.Add(m);
  EXPECT_EQ(resolveDXCC(Q("2020-01-01", "", "G4DDD", "2100", "20m"), odd.LookupVELT("2100")), 0);
}

TEST(PrefixStatus, Cases) {
  const auto db = WorldRoster();
  auto r = GetPrefixAwardStatus(PrefixLog(), &db, "1000");
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "Prefix award status calculated successfully");
  // W1: 12000 beats 5000, K2: 700; the 2012-12-31 QSO counts nowhere.
  EXPECT_EQ(r.Prefix["ALL"].Progress, 12700);
  EXPECT_EQ(r.Prefix["20m"].Progress, 5700);
  EXPECT_EQ(r.Prefix["40m"].Progress, 12000);
  EXPECT_EQ(r.Prefix["ALL"].Target, 0);
  EXPECT_TRUE(r.Prefix["ALL"].Achieved);
  EXPECT_TRUE(StatusJSON(r)["prefix"]["ALL"]["qsos"].is_null());

  // A 2m QSO counts under "ALL" only; without a roster nothing counts.
  std::vector<model::QSO> twoMetres = {Q("2014-01-01", "", "K2CC", "700", "2m")};
  auto r2 = GetPrefixAwardStatus(twoMetres, &db, "1000");
  EXPECT_EQ(r2.Prefix["ALL"].Progress, 700);
  EXPECT_EQ(r2.Prefix["6m"].Progress, 0);
  EXPECT_EQ(GetPrefixAwardStatus(PrefixLog(), nullptr, "1000").Prefix["ALL"].Progress, 0);

  // The piece of the call that belongs to the member gives the prefix.
  struct Piece {
    std::string call, prefix;
  } pieces[] = {{"VE3/W1BBB", "W1"}, {"W1BBB/VE3", "W1"}, {"VE3/P", ""}};
  for (const auto& p : pieces) {
    auto got = qsoPrefix(&db, Q("2014-01-01", "", p.call, "12000", "20m"), "12000");
    EXPECT_EQ(got ? got->prefix : "", p.prefix) << p.call;
  }

  // Two QSOs of one prefix and one member: the first in log order is listed.
  std::vector<model::QSO> twice = {Q("2014-05-01", "", "W1AA", "5000", "20m"), Q("2014-01-01", "", "W1AA", "5000", "40m")};
  auto rows = getQualifyingPrefixQSOs(twice, &db, "ALL", "1000");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0].Band, "20m");
}

TEST(QRPStatus, Cases) {
  const auto db = WorldRoster();
  auto r = GetQRPAwardStatus(QRPLog(), &db, "1000");
  ASSERT_TRUE(r.Success);
  EXPECT_EQ(r.Message, "QRP award status calculated successfully");
  // 5 W counts, 5.1 W does not; the 2m QSO counts nowhere.
  EXPECT_EQ(r.QRPx1["20m"].QSOCount, 1);
  EXPECT_EQ(r.QRPx1["40m"].QSOCount, 0);
  EXPECT_EQ(r.QRPx1["160m"].Points, 4);
  EXPECT_EQ(r.QRPx1["ALL"].QSOCount, 3);
  EXPECT_EQ(r.X1TotalQSOs, 3);
  EXPECT_EQ(r.X1TotalPts, 8);
  // The 20m member counts for QRPx2 through the second QSO (both sides at 2 W).
  EXPECT_EQ(r.QRPx2["20m"].QSOCount, 1);
  EXPECT_EQ(r.X2TotalPts, 8);

  struct Case {
    const char* what;
    std::vector<model::QSO> log;
    int allCount;
    double allPoints;
    int totalQSOs;
  };
  auto at = [](std::string call, std::string nr, std::string band) {
    return WithPower(Q("2020-01-01", "", std::move(call), std::move(nr), std::move(band)), 5, 0);
  };
  const Case cases[] = {
      {"three members on 160m", {at("W1AA", "5000", "160m"), at("W1BBB", "12000", "160m"), at("K2CC", "700", "160m")}, 3, 12, 3},
      {"two members on 6m", {at("W1AA", "5000", "6m"), at("W1BBB", "12000", "6m")}, 2, 1, 2},
      {"one member on 20m and 40m", {at("W1AA", "5000", "20m"), at("W1AA", "5000", "40m")}, 1, 3, 2},
  };
  for (const auto& c : cases) {
    auto s = GetQRPAwardStatus(c.log, &db, "1000");
    EXPECT_EQ(s.QRPx1["ALL"].QSOCount, c.allCount) << c.what;
    EXPECT_EQ(s.QRPx1["ALL"].Points, c.allPoints) << c.what;
    EXPECT_EQ(s.X1TotalQSOs, c.totalQSOs) << c.what;
    EXPECT_EQ(s.X2TotalQSOs, 0) << c.what;
  }
  EXPECT_EQ(GetQRPAwardStatus({}, &db, "1000").Message, "No QSOs loaded");
}

}  // namespace
}  // namespace velt::awards
