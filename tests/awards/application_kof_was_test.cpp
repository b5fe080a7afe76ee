#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "awards/application.h"
#include "awards/kof.h"
#include "awards/qvr.h"
#include "awards/was.h"
#include "club_log.h"
#include "fixtures.h"

namespace velt::awards {
namespace {

using namespace testing;
namespace fs = std::filesystem;

GenerateKOFApplicationInput KOFRequest(std::string type, std::string band) {
  GenerateKOFApplicationInput in;
  in.AwardType = std::move(type);
  in.Band = std::move(band);
  in.Callsign = "QX1OP";
  in.FirstName = "Olive";
  in.LastName = "Oak";
  in.VELT = "1000T";
  in.QTH = "Springfield";
  in.SPC = "MA";
  in.KestDate = "01 Jan 2008";
  in.Tx8Date = "1/1/2014";
  return in;
}

GenerateWASApplicationInput WASRequest(std::string type) {
  GenerateWASApplicationInput in;
  in.AwardType = std::move(type);
  in.Band = "all";
  in.Callsign = "QX1OP";
  in.FirstName = "Olive";
  in.LastName = "Oak";
  in.VELT = "1000T";
  in.QTH = "Springfield";
  in.SPC = "MA";
  in.KestDate = "2008-01-01";
  return in;
}

// End to end from the request to the file: selection, identity on the QSO date, the page.
// The expected pages were laid out by hand from the club log (tests/awards/club_log.h).
TEST(KOFWASApplications, GoldenPages) {
  FixedAppIdentity id;
  TempFolder tmp;
  const auto db = ClubRoster();
  const auto log = ClubLog();
  const fs::path folder = tmp.path() / "data" / "AwardApplications";

  struct Case {
    std::string type, band, golden, file, message;
  };
  const Case kof[] = {
      // No membership date in the request: the roster's join date is taken.
      {"C", "ALL", "kof_c_all.txt", "QX1OP ALL-Band Kestrel App - 2026-12-13.txt",
       "Application generated successfully with 3 QSOs"},
      {"T", "ALL", "kof_t_all.txt", "QX1OP ALL-Band Osprey App - 2026-12-13.txt",
       "Application generated successfully with 3 QSOs"},
      {"S", "20m", "kof_s_20m.txt", "QX1OP 20M Falcon App - 2026-12-13.txt",
       "Application generated successfully with 1 QSO"},
  };
  for (const auto& c : kof) {
    auto r = GenerateKOFApplication(KOFRequest(c.type, c.band), log, &db, folder, FakeNow());
    ASSERT_TRUE(r.Success) << c.type << ": " << r.Message;
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.FilePath, (folder / c.file).string());
    EXPECT_EQ(ReadFile(r.FilePath), Golden(c.golden)) << c.golden;
  }
  const Case was[] = {
      {"WAS", "", "was_all.txt", "QX1OP ALL-Band WAS App - 2026-12-13.txt",
       "Application generated successfully with 3 states"},
      {"WASC", "", "wasc_all.txt", "QX1OP ALL-Band WAS-C App - 2026-12-13.txt",
       "Application generated successfully with 3 states"},
  };
  for (const auto& c : was) {
    auto r = GenerateWASApplication(WASRequest(c.type), log, &db, folder, FakeNow());
    ASSERT_TRUE(r.Success) << c.type << ": " << r.Message;
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.StateCount, 3);
    EXPECT_EQ(ReadFile(r.FilePath), Golden(c.golden)) << c.golden;
  }

  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((folder / "QX1OP ALL-Band WAS App - 2026-12-13.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the five pages: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 5);
}

// Every application request reads its applicant block alike: keys in any letter case, and the
// dates the writers print read from text (one that does not read stays unset).
TEST(KOFWASApplications, OneApplicantReadingForEveryRequest) {
  const nlohmann::json body = {{"CALLSIGN", "QX1OP"}, {"firstName", "Olive"},    {"lastname", "Oak"},
                               {"velt", "1000T"},     {"qth", "Springfield"},    {"spc", "MA"},
                               {"mbrDate", "2001-02-03"}, {"kestDate", "no date"}, {"awardType", "C"}};
  const auto kof = body.get<GenerateKOFApplicationInput>();
  const auto qvr = body.get<GenerateQVRApplicationInput>();
  EXPECT_EQ(kof.AwardType, "C");
  for (const ApplicantInput* in : {static_cast<const ApplicantInput*>(&kof), static_cast<const ApplicantInput*>(&qvr)}) {
    const ApplicationOperator op = applicantOperator(*in);
    EXPECT_EQ(op.Callsign, "QX1OP");
    EXPECT_EQ(op.LastName, "Oak");
    EXPECT_EQ(op.SPC, "MA");
    EXPECT_EQ(op.MbrDate, (model::Date{2001, 2, 3}));
    EXPECT_FALSE(op.KestDate);
  }
}

TEST(KOFWASApplications, RequestErrors) {
  TempFolder tmp;
  const auto db = ClubRoster();
  const auto log = ClubLog();
  struct Case {
    std::string type, band, message;
  };
  const Case kof[] = {
      {"c", "ALL", "Invalid award type: must be C, T, or S"},
      {"CT", "ALL", "Invalid award type: must be C, T, or S"},
      {"C", "2m", "Invalid band: 2m"},
      {"C", "", "Invalid band: "},
  };
  for (const auto& c : kof) {
    auto r = GenerateKOFApplication(KOFRequest(c.type, c.band), log, &db, tmp.path() / "apps", FakeNow());
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Message, c.message) << c.type << " " << c.band;
  }
  // Osprey application without the operator's Kestrel date: nothing qualifies.
  auto noKest = KOFRequest("T", "ALL");
  noKest.KestDate = "";
  EXPECT_EQ(GenerateKOFApplication(noKest, log, &db, tmp.path() / "apps", FakeNow()).Message,
            "No qualifying QSOs found for this award");
  // Kestrel without any membership date (the operator is not in the roster).
  auto stranger = KOFRequest("C", "ALL");
  stranger.VELT = "9999";
  EXPECT_EQ(GenerateKOFApplication(stranger, log, &db, tmp.path() / "apps", FakeNow()).Message,
            "Cannot generate Kestrel application: operator membership date is not set");

  EXPECT_EQ(GenerateWASApplication(WASRequest("WAS-C"), log, &db, tmp.path() / "apps", FakeNow()).Message,
            "Invalid award type: WAS-C");
  auto onTwoMetres = WASRequest("WAS");
  onTwoMetres.Band = "2m";
  EXPECT_EQ(GenerateWASApplication(onTwoMetres, log, &db, tmp.path() / "apps", FakeNow()).Message, "Invalid band: 2m");
  auto on6m = WASRequest("WAST");
  on6m.Band = "6m";
  EXPECT_EQ(GenerateWASApplication(on6m, log, &db, tmp.path() / "apps", FakeNow()).Message,
            "No qualifying QSOs found for this award/band combination");
  EXPECT_FALSE(fs::exists(tmp.path() / "apps"));  // refused requests write nothing
}

// The earlier of two QSOs with one member is listed even when the log runs newest first.
TEST(KOFWASApplications, KOFRowIsTheEarliestQSO) {
  const auto db = ClubRoster();
  auto log = ClubLog();
  std::reverse(log.begin(), log.end());
  auto rows = getQualifyingKestrelQSOs(log, &db, "ALL", "1000", D(2005, 1, 1));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Date, D(2011, 5, 1));
  EXPECT_EQ(rows[1].Date, D(2012, 1, 9));
  EXPECT_EQ(rows[1].Index, 6);  // its position in the reversed log
}

// The WAS application takes, per state, the QSO with the smallest log index; an unnumbered
// QSO (index -1) loses to any numbered one.
TEST(KOFWASApplications, WASRowHasTheSmallestIndex) {
  const auto db = ClubRoster();
  auto log = ClubLog();
  log[0].OriginalIndex = 9;
  log[3].OriginalIndex = 4;  // the later NY QSO now has the smaller index
  log[1].OriginalIndex = -1;
  auto rows = getQualifyingWASQSOs(log, &db, "ALL", "1000");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].State, "MD");
  EXPECT_EQ(rows[0].Index, 2);
  EXPECT_EQ(rows[1].State, "NY");
  EXPECT_EQ(rows[1].Date, D(2016, 6, 1));
}

ApplicationQSO Row(int day, std::string call = "QX9ZZ", std::string state = "NY") {
  ApplicationQSO r;
  r.Date = D(2020, 1, 1 + day % 28);
  r.TimeOn = "120000";
  r.Call = std::move(call);
  r.VELTNr = std::to_string(3000 + day);
  r.Name = "Zed";
  r.State = std::move(state);
  r.Band = "20m";
  r.Index = day;
  return r;
}

ApplicationOperator Applicant(std::string call = "QX1ABC") {
  ApplicationOperator op;
  op.Callsign = std::move(call);
  op.FirstName = "Olive";
  op.LastName = "Oak";
  op.VELT = "1000";
  return op;
}

// File names follow the level multiple of the row count; "/" and other reserved characters
// in the call become "_".
TEST(KOFWASApplications, KOFFileNames) {
  TempFolder tmp;
  struct Case {
    std::string letter, call;
    int rows;
    std::string file;
  };
  const Case cases[] = {
      {"C", "QX1ABC", 250, "QX1ABC ALL-Band x2 Kestrel App - 2026-12-13.txt"},
      {"C", "QX1ABC", 1750, "QX1ABC ALL-Band x15 Kestrel App - 2026-12-13.txt"},
      {"C", "QX1ABC", 1450, "QX1ABC ALL-Band x10 Kestrel App - 2026-12-13.txt"},
      {"C", "QX1ABC", 199, "QX1ABC ALL-Band Kestrel App - 2026-12-13.txt"},
      {"T", "QX1ABC", 1150, "QX1ABC ALL-Band x20 Osprey App - 2026-12-13.txt"},
      {"S", "QX1ABC", 2400, "QX1ABC ALL-Band x12 Falcon App - 2026-12-13.txt"},
      {"S", "QX1ABC", 2200, "QX1ABC ALL-Band x11 Falcon App - 2026-12-13.txt"},
      {"C", "VE3/QX1ABC:P?", 100, "VE3_QX1ABC_P_ ALL-Band Kestrel App - 2026-12-13.txt"},
  };
  for (const auto& c : cases) {
    std::vector<ApplicationQSO> rows;
    for (int i = 0; i < c.rows; ++i) rows.push_back(Row(i));
    auto path = GenerateKOFApplication(Applicant(c.call), c.letter, "ALL", rows, tmp.path(), FakeNow());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(fs::path(*path).filename().string(), c.file);
  }
  auto bad = GenerateKOFApplication(Applicant(), "X", "ALL", {}, tmp.path() / "made", FakeNow());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid award type: X");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "made"));  // the folder comes first
}

// The row fields: a long call is cut to 13 bytes and the member number after its last digit;
// a long name never loses half a character; the band label is upper case for one band.
TEST(KOFWASApplications, KOFRowCuts) {
  TempFolder tmp;
  auto r = Row(0, "QX1ABCDEFGHIJKLM");
  r.VELTNr = "1234Tx2";
  r.Name = "Jürgen Müüller";  // byte 12 is the first of the second "ü"
  auto path = GenerateKOFApplication(Applicant(), "C", "20m", std::vector{r}, tmp.path(), FakeNow());
  ASSERT_TRUE(path);
  const std::string page = ReadFile(*path);
  EXPECT_NE(page.find("\n1      2020-01-01   QX1ABCDEFGHIJ 1234Tx2  Jürgen Mü  NY           20\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("VELT Kestrel 20M Award/Endorsement Application"), std::string::npos);
}

TEST(KOFWASApplications, WASPageKeepsTheLastQSOOfAState) {
  TempFolder tmp;
  std::vector<ApplicationQSO> rows = {Row(1, "QX1FIRST"), Row(2, "QX2LAST"), Row(3, " ", "TX"), Row(4, "QX9", "DC")};
  auto path = GenerateWASApplication(Applicant(), "WAS", "ALL", rows, tmp.path(), FakeNow());
  ASSERT_TRUE(path);
  const std::string page = ReadFile(*path);
  EXPECT_EQ(page.find("QX1FIRST"), std::string::npos);
  EXPECT_NE(page.find(" NY       QX2LAST"), std::string::npos);
  // A blank call files nothing, a code outside the fifty is neither printed nor counted.
  EXPECT_NE(page.find("\n TX" + std::string(62, ' ') + "\n"), std::string::npos);
  EXPECT_NE(page.find("Worked VELT Members in 1 States"), std::string::npos);
  EXPECT_EQ(page.find("QX9"), std::string::npos);
}

TEST(KOFWASApplications, SameNameReplacesTheFile) {
  TempFolder tmp;
  std::vector<ApplicationQSO> rows = {Row(1, "QX1FIRST")};
  auto first = GenerateWASApplication(Applicant(), "WASS", "ALL", rows, tmp.path(), FakeNow());
  rows[0].Call = "QX2SECOND";
  auto second = GenerateWASApplication(Applicant(), "WASS", "ALL", rows, tmp.path(), FakeNow());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(ReadFile(*second).find("QX2SECOND"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator{}), 1);
}

// A folder path that runs through a file cannot be made; nothing is written.
TEST(KOFWASApplications, FolderFailure) {
  TempFolder tmp;
  std::ofstream(tmp.path() / "file") << "x";
  auto r = GenerateKOFApplication(Applicant(), "C", "ALL", {}, tmp.path() / "file" / "apps", FakeNow());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to create AwardApplications directory: ")) << r.error();
}

TEST(ApplicationRoutines, TextRules) {
  EXPECT_EQ(centerText(std::string(53, 'a'), 73), std::string(11, ' ') + std::string(53, 'a'));
  EXPECT_EQ(centerText(std::string(73, 'a'), 73), std::string(73, 'a'));
  EXPECT_EQ(centerText("ab", 5), "  ab");  // one blank right of the exact centre
  struct BandCase {
    std::string in, number, label;
  } bands[] = {{"20m", "20", "20M"}, {"160M", "160", "160M"}, {"70cm", "70c", "70CM"}, {"ALL", "all", "ALL-Band"}};
  for (const auto& b : bands) {
    EXPECT_EQ(bandNumber(b.in), b.number);
    EXPECT_EQ(bandLabel(b.in), b.label);
  }
  EXPECT_EQ(sanitizeFilename("a\"*/:<>?\\|\x01\x1f b\xc3\xbc"), "a___________ b\xc3\xbc");
  EXPECT_EQ(longDate(FakeNow()), "Sunday, December 13, 2026");
  EXPECT_EQ(longDate(std::chrono::sys_days{std::chrono::year{2024} / 2 / 29}), "Thursday, February 29, 2024");
  std::string line;
  truncateAndPad(line, "M\xc3\xbcller", 2, 4);  // "Mü" would need 3 bytes
  EXPECT_EQ(line, "M   ");
}

}  // namespace
}  // namespace velt::awards
