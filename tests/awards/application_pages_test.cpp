/*
 * Checks the award application pages that are written as text files: their names, chosen titles
 * and lines, and the errors for award types or tiers that are not accepted. A test builds an
 * applicant and rows by hand, hands them to a generator with a temporary folder and FakeNow(), and
 * gets back either the path of the written page or an error text. The path gives the file name to
 * compare, and the file is then read back when its contents matter. Because the rows are built
 * directly, no log or roster takes part, and the date in the expected names comes from FakeNow().
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "awards/application.h"
#include "awards/levels.h"
#include "fixtures.h"

namespace velt::awards {
namespace {

using namespace testing;
namespace fs = std::filesystem;

ApplicationOperator PagesApplicant(std::string call = "QX1OP") {
  ApplicationOperator op;
  op.Callsign = std::move(call);
  op.FirstName = "Olive";
  op.LastName = "Oak";
  op.VELT = "1000T";
  op.QTH = "Springfield";
  op.SPC = "MA";
  op.MbrDate = D(2005, 1, 1);
  return op;
}

// Fills the row by position, so the order of the struct's fields matters: the parameters take the
// name before the number, while the row takes the number before the name. The field after the
// start time stays empty.
PalaverApplicationQSO PV(std::string date, std::string time, std::string call, std::string name, std::string nr,
                         std::string spc, std::string band, int minutes) {
  return PalaverApplicationQSO{model::ParseDate(date), std::move(time), "", std::move(call), std::move(nr),
                               std::move(name), std::move(spc), std::move(band), minutes};
}

// The Palaver, QVR and Tamarack pages from rows made by hand (the statuses that feed them
// come later); expected pages laid out by hand.
TEST(ApplicationPages, GoldenPages) {
  // Lives until the end of the test, so it covers all three generators whose whole output is
  // compared with golden files. The other tests match only names and fragments and do without it.
  FixedAppIdentity id;
  TempFolder tmp;
  // The dates are out of order on purpose to exercise more than a ready-sorted list. The ü in the
  // second name is two bytes in UTF-8, so that name is 7 bytes but 6 characters long, and the
  // golden page fixes how its column is padded.
  const std::vector<PalaverApplicationQSO> palaver = {
      PV("2014-02-01", "10:00:00", "W1AA", "Al", "5000C", "MA", "20m", 45),
      PV("2014-01-15", "23:50:00", "DL1EEE", "J\xc3\xbcrgen", "2200", "DL", "40m", 120),
      PV("2014-03-01", "08:00:00", "K2CC", "Cy", "700T", "NY", "2m", 200),
  };
  // The minutes add up to 45 + 120 + 200 = 365, which is below the 600 that earn x2 in the
  // Multiples test, so the file name says Basic.
  auto pv = GeneratePalaverApplication(PagesApplicant(), "ALL", palaver, tmp.path(), FakeNow());
  ASSERT_TRUE(pv) << pv.error();
  EXPECT_EQ(fs::path(*pv).filename(), "QX1OP Basic Palaver App - 2026-12-13.txt");
  EXPECT_EQ(ReadFile(*pv), Golden("palaver_all.txt"));

  auto qvrRow = [](std::string date, std::string call, std::string nr, std::string name, std::string spc,
                   std::string key) {
    return QVRApplicationQSO{model::ParseDate(date), std::move(call), std::move(nr), std::move(name), std::move(spc),
                             std::move(key)};
  };
  // The SK rows carry the numbers 12000, 700 and 95. Compared as text, 12000 would come first;
  // compared as numbers, 95 does.
  const std::vector<QVRApplicationQSO> qvr = {
      qvrRow("2019-04-01", "VE3FFF", "2300", "Fay", "ON", "SS"),
      qvrRow("2019-03-01", "W1BBB", "12000", "Bo", "MA", "SK"),
      qvrRow("2019-01-01", "W1AA", "5000", "Al", "MA", "BUG"),
      qvrRow("2019-02-01", "K2CC", "700", "Cy", "NY", "SK"),
      qvrRow("2019-01-05", "DL1EEE", "95", "J\xc3\xbcrgen", "DL", "SK"),  // 95 before 700 and 12000
  };
  auto qv = GenerateQVRApplication(PagesApplicant(), qvr, tmp.path(), FakeNow());
  ASSERT_TRUE(qv) << qv.error();
  EXPECT_EQ(fs::path(*qv).filename(), "QX1OP Quiver Award App - 2026-12-13.txt");
  EXPECT_EQ(ReadFile(*qv), Golden("qvr.txt"));

  // The entity is passed third but stored after the name, so swapping arguments here still
  // compiles and only shows up as a wrong page.
  auto tam = [](std::string date, std::string call, std::string entity, std::string nr, std::string name,
                std::string band, int index) {
    return ApplicationQSO{model::ParseDate(date), "", std::move(call), std::move(nr), std::move(name),
                          std::move(entity),      std::move(band), index};
  };
  const std::vector<ApplicationQSO> red = {
      tam("2015-01-01", "VE3FFF", "ON", "2300", "Fay", "20m", 0),
      tam("2015-02-01", "VO1GG", "VO1", "2400", "Gus", "160m", 1),
      tam("2015-03-01", "VE7HH", "BC", "2500", "Hal", "20m", 2),
      tam("2015-04-01", "VE3FFF", "ON", "2300", "Fay", "6m", 3),  // outside the Tamarack bands: last
  };
  auto tr = GenerateTamarackApplication(PagesApplicant(), "Red", "ALL", red, tmp.path(), FakeNow());
  ASSERT_TRUE(tr) << tr.error();
  EXPECT_EQ(fs::path(*tr).filename(), "QX1OP Canadian Tamarack - Red Tamarack App - 2026-12-13.txt");
  EXPECT_EQ(ReadFile(*tr), Golden("tamarack_red.txt"));
}

// Row must be named by the caller because it appears only in the result, while the type of make is
// deduced. The callback gets 0 to n - 1, which lets rows carry their own index.
template <class Row>
std::vector<Row> Rows(int n, auto make) {
  std::vector<Row> out;
  for (int i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}

// Multiples and the file names and titles that carry them.
TEST(ApplicationPages, Multiples) {
  TempFolder tmp;
  // The number of rows decides the multiple, which drops to the highest step reached: 49 rows give
  // x25 and 74 give x50, while 75 reach x75. Below 10 the name carries no multiple at all.
  struct DX {
    int q;
    std::string file;
  } dx[] = {{9, "QX1ABC ALL-Band DXC App - 2026-12-13.txt"},
            {10, "QX1ABC ALL-Band x10 DXC App - 2026-12-13.txt"},
            {49, "QX1ABC ALL-Band x25 DXC App - 2026-12-13.txt"},
            {74, "QX1ABC ALL-Band x50 DXC App - 2026-12-13.txt"},
            {75, "QX1ABC ALL-Band x75 DXC App - 2026-12-13.txt"}};
  for (const auto& c : dx) {
    auto rows = Rows<DXApplicationQSO>(c.q, [](int i) { return DXApplicationQSO{D(2020, 1, 1), "QX9", "", "1", "", "20m", i}; });
    auto p = GenerateDXApplication(PagesApplicant("QX1ABC"), "DXC", "ALL", rows, tmp.path(), FakeNow());
    ASSERT_TRUE(p);
    EXPECT_EQ(fs::path(*p).filename(), c.file);
  }

  // The Prefix page claims the level the progress panel shows for the same total.
  struct Prefix {
    // Level 2 starts at exactly 1,000,000. Above level 10 the steps widen: 7,500,000 is still 10
    // and 10,000,000 gives 15, where dividing by 500,000 would give 15 and 20.
    int64_t total;
    int level;
    std::string file;
  } prefix[] = {{999'999, 1, "QX1ABC ALL-Band Prefix App - 2026-12-13.txt"},
                {1'000'000, 2, "QX1ABC ALL-Band x2 Prefix App - 2026-12-13.txt"},
                {7'499'999, 10, "QX1ABC ALL-Band x10 Prefix App - 2026-12-13.txt"},
                {7'500'000, 10, "QX1ABC ALL-Band x10 Prefix App - 2026-12-13.txt"},
                {10'000'000, 15, "QX1ABC ALL-Band x15 Prefix App - 2026-12-13.txt"}};
  for (const auto& c : prefix) {
    EXPECT_EQ(GetPrefixLevel(c.total), c.level);
    std::vector<PrefixApplicationQSO> rows = {{D(2020, 1, 1), "", "W1AA", "5000", "Al", "W1", "20m", c.total}};
    auto p = GeneratePrefixApplication(PagesApplicant("QX1ABC"), "ALL", c.total, rows, tmp.path(), FakeNow());
    ASSERT_TRUE(p);
    EXPECT_EQ(fs::path(*p).filename(), c.file);
  }
  std::vector<PrefixApplicationQSO> big = {{D(2020, 1, 1), "", "W1AA", "5000", "Al", "W1", "20m", 1'234'000},
                                           {D(2020, 1, 1), "", "K2CC", "700", "Cy", "K2", "20m", 567}};
  auto bp = GeneratePrefixApplication(PagesApplicant("QX1ABC"), "20m", 1'234'567, big, tmp.path(), FakeNow());
  ASSERT_TRUE(bp);
  // The two rows hold 1,234,000 and 567, so 1,234,567 can only be their total, not a figure of
  // either row. The blank line after it is part of the match.
  EXPECT_NE(ReadFile(*bp).find("20      1,234,567\n\n"), std::string::npos);

  // The cases fit 300 minutes per multiple with steps above 10: 4499 minutes hold 14 multiples and
  // fall back to x10, 4500 hold 15 and give x15. A first-level all-band page is called Basic, but
  // a single-band page says x1 and names its band, even at 100 minutes.
  struct Palaver {
    std::string band;
    int minutes;
    std::string file, title;
  } palaver[] = {{"ALL", 299, "QX1ABC Basic Palaver App - 2026-12-13.txt", "VELT Palaver ALL-Band Basic Award"},
                 {"ALL", 600, "QX1ABC Palaver x2 App - 2026-12-13.txt", "VELT Palaver ALL-Band x2 Award"},
                 {"ALL", 4499, "QX1ABC Palaver x10 App - 2026-12-13.txt", "VELT Palaver ALL-Band x10 Award"},
                 {"ALL", 4500, "QX1ABC Palaver x15 App - 2026-12-13.txt", "VELT Palaver ALL-Band x15 Award"},
                 {"40m", 100, "QX1ABC Palaver 40M x1 App - 2026-12-13.txt", "VELT Palaver 40M x1 Award"}};
  for (const auto& c : palaver) {
    std::vector<PalaverApplicationQSO> rows = {PV("2014-01-01", "10:00:00", "W1AA", "Al", "5000", "MA", "40m", c.minutes)};
    auto p = GeneratePalaverApplication(PagesApplicant("QX1ABC"), c.band, rows, tmp.path(), FakeNow());
    ASSERT_TRUE(p);
    EXPECT_EQ(fs::path(*p).filename(), c.file);
    EXPECT_NE(ReadFile(*p).find(c.title), std::string::npos) << c.title;
  }
}

TEST(ApplicationPages, QRPTimesAndTypes) {
  // Four digits gain zero seconds and six keep theirs. With five digits the last one is dropped,
  // so 12345 becomes 12:34:00Z, and three digits are returned unchanged.
  struct Time {
    std::string in, out;
  } times[] = {{"0915", "09:15:00Z"}, {"091530", "09:15:30Z"}, {"915", "915"}, {"12345", "12:34:00Z"}};
  for (const auto& t : times) EXPECT_EQ(qrpTime(t.in), t.out);

  TempFolder tmp;
  std::vector<QRPApplicationQSO> rows = {{D(2020, 1, 1), "0915", "W1AA", "5000", "20m", 1, 5, 3}};
  auto x1 = GenerateQRPApplication(PagesApplicant(), "QRPx1", "20m", rows, tmp.path(), FakeNow());
  ASSERT_TRUE(x1);
  const std::string page = ReadFile(*x1);
  EXPECT_EQ(page.find("His Pwr"), std::string::npos);
  EXPECT_NE(page.find("\n" + std::string(73, '-') + "\n"), std::string::npos);
  EXPECT_NE(page.find("09:15:00Z"), std::string::npos);
  // The folder does not exist beforehand. It is there after the failure, so this generator makes
  // the folder before it rejects the type, unlike the Tamarack one.
  auto bad = GenerateQRPApplication(PagesApplicant(), "QRP", "20m", rows, tmp.path() / "made", FakeNow());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid QRP award type: QRP");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "made"));
  auto badDX = GenerateDXApplication(PagesApplicant(), "DX", "ALL", {}, tmp.path(), FakeNow());
  EXPECT_EQ(badDX.error(), "invalid DX award type: DX");
}

TEST(ApplicationPages, DXPageTexts) {
  TempFolder tmp;
  auto op = PagesApplicant();  // no DXCC code: the SPC is shown
  std::vector<DXApplicationQSO> rows = {{D(2020, 1, 1), "QX9ZZ", "", "5000", "Al", "20m", 0}};
  auto p = GenerateDXApplication(op, "DXQ", "20m", rows, tmp.path(), FakeNow());
  ASSERT_TRUE(p);
  const std::string page = ReadFile(*p);
  EXPECT_NE(page.find("My DXCC: MA  \n"), std::string::npos);
  // The third field of the row is empty, and the page shows Unknown in its place.
  EXPECT_NE(page.find("QX9ZZ       Unknown         5000"), std::string::npos);
}

TEST(ApplicationPages, TamarackNamesAndLines) {
  TempFolder tmp;
  // The band enters the file name only for Orange on a single band; Yellow leaves it out even when
  // 20m is asked for.
  struct Case {
    std::string tier, band, file;
  } cases[] = {{"Orange", "20m", "QX1OP Canadian Tamarack - Orange Tamarack 20M App - 2026-12-13.txt"},
               {"Orange", "ALL", "QX1OP Canadian Tamarack - Orange Tamarack App - 2026-12-13.txt"},
               {"Yellow", "20m", "QX1OP Canadian Tamarack - Yellow Tamarack App - 2026-12-13.txt"}};
  std::vector<ApplicationQSO> rows = {{D(2015, 1, 1), "", "VE3FFF", "2300", "Fay", "ON", "20m", 0}};
  for (const auto& c : cases) {
    auto p = GenerateTamarackApplication(PagesApplicant(), c.tier, c.band, rows, tmp.path(), FakeNow());
    ASSERT_TRUE(p);
    EXPECT_EQ(fs::path(*p).filename(), c.file);
    if (c.tier == "Yellow") {
      EXPECT_NE(ReadFile(*p).find("\n Entities: 1 of 10 required\n"), std::string::npos);
    }
  }
  // Tier names are matched with their case, so yellow is refused although Yellow is accepted
  // above.
  auto bad = GenerateTamarackApplication(PagesApplicant(), "yellow", "ALL", rows, tmp.path() / "never", FakeNow());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid Tamarack tier: yellow");
  EXPECT_FALSE(fs::exists(tmp.path() / "never"));  // checked before the folder is made

  auto longAddress = PagesApplicant();
  // A 90-character town must appear uncut, with the submission date still on the same line after
  // one space.
  longAddress.QTH = std::string(90, 'q');
  auto p = GenerateTamarackApplication(longAddress, "Yellow", "ALL", rows, tmp.path(), FakeNow());
  ASSERT_TRUE(p);
  EXPECT_NE(ReadFile(*p).find(std::string(90, 'q') + ", MA Submission Date: 2026-12-13\n"), std::string::npos);
}

}  // namespace
}  // namespace velt::awards
