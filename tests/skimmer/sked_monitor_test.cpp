/*
 * Checks the sked page monitor from the text of a status line up to a complete poll over HTTPS.
 * Frequencies and bands are read out of free text, login rows are parsed from JSON, and the
 * monitor joins those rows with the spot processor's needs and last spots to build a report per
 * callsign. A helper couples monitor and processor to one adjustable clock, so ages and times come
 * out exact. The network test runs against a local stub server.
 */
#include "skimmer/sked_monitor.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "skimmer/fixtures.h"
#include "stubs/https_stub.h"

namespace velt::skimmer {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(SkedStatus, FrequencyTokens) {
  struct Token {
    const char* text;
    double kHz;
  } tokens[] = {{"14.050.5", 14050.5}, {"14050", 14050}, {"14050.5", 14050.5}, {"14.05", 14050},
                {"7.03", 7030},        {"1.2.3.4", 0},   {"", 0},             {"abc", 0}};
  // Two dots mean MHz, kHz and a fraction, so "14.050.5" is 14050.5. With one dot a small number
  // is read as MHz ("7.03" gives 7030) and a large one as kHz. Text that is no frequency gives 0.
  for (auto& t : tokens) EXPECT_DOUBLE_EQ(parseStatusFreqTokenKHz(t.text), t.kHz) << t.text;

  struct Status {
    const char* text;
    double kHz;
    const char* band;
  } statuses[] = {
      {"cq on 7.030 then 14050", 7030, "40M"},
      {"QRV 14.050.5 now", 14050.5, "20M"},
      {"on 144.200 fm", 0, ""},  // 2 m is not an enabled band
      {"listening 3.5", 3500, "80M"},  // the band's lower edge counts
      {"pse qsy 99.999 or 28.050", 28050, "10M"},
      {"sked at 1530z 10.120", 10120, "30M"},
      {"", 0, ""},
  };
  // The first number that falls in an enabled band wins: 7.030 is taken before 14050, while 99.999
  // is passed over in favour of 28.050. Without a match the frequency is 0 and the band empty.
  for (auto& s : statuses) {
    EXPECT_DOUBLE_EQ(ExportedStatusFreqKHz(s.text), s.kHz) << s.text;
    EXPECT_EQ(extractBandFromStatus(s.text), s.band) << s.text;
  }
}

TEST(SkedStatus, FeedRows) {
  // Empty and null rows are dropped, so five entries give three logins. Missing or null columns
  // become empty text and extra ones are ignored. The grid is trimmed, but the status keeps its
  // blanks.
  auto rows = parseSkedLogins(R"([["W1ABC"], [], ["N2XYZ", " on 7.055 ", "  FN20  ", "extra"], null, ["K3A", null, null]])");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].Callsign, "W1ABC");
  EXPECT_EQ((*rows)[0].Status, "");
  EXPECT_EQ((*rows)[1].Status, " on 7.055 ");
  EXPECT_EQ((*rows)[1].Grid, "FN20");
  EXPECT_TRUE(parseSkedLogins("null")->empty());
  // One column of the wrong type fails the whole feed, not just its row, as does an outer value
  // that is no list of rows.
  for (const char* bad : {R"([["W1ABC", 5]])", R"({"a": 1})", "[", R"(["W1ABC"])"}) {
    auto r = parseSkedLogins(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("JSON decode failed: ")) << r.error();
  }
}

struct Monitor {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1'700'000'000s);
  std::shared_ptr<SpotProcessor> sp;
  std::shared_ptr<SkedMonitor> mon;

  explicit Monitor(Config cfg, std::shared_ptr<awardengine::AwardResults> awards = EmptyAwards(), SkedSite site = {}) {
    cfg.SpotPersistenceMinutes = 30;
    sp = MakeProcessor(cfg, awards);
    // The clock lambda holds this, so a Monitor has to stay where it was built while the processor
    // uses the clock.
    sp->SetClock([this] { return now; });
    mon = NewExportedSkedMonitor(cfg, sp, std::move(site));
  }
  // A shown spot of the call, age seconds ago.
  void Spotted(const std::string& call, double kHz, int age) {
    auto t = now;
    // The clock is set back while the spot is handled, so the processor records it at the earlier
    // time, and is restored afterwards.
    now -= std::chrono::seconds(age);
    ASSERT_TRUE(sp->HandleSpot(ParseSpot(Line("NEAR1", kHz, call)))) << call;
    now = t;
  }
};

TEST(SkedMonitor, Reports) {
  Config cfg = BaseConfig();
  cfg.Friends = {"F1END", "K1OP", "X1CL"};
  cfg.Exclusions = {"X1CL"};
  cfg.Targets = {"C"};
  Monitor m(cfg);
  m.Spotted("W1ABC", 7055, 61);
  // Rows are matched by the bare call: "w1abc/p" is reported as W1ABC.
  auto hits = m.mon->ProcessLogins({{"w1abc/p", " 7.055 cq velt ", "FN42"},
                                    {"F1END", "", ""},
                                    {"F1END", "qrt", "FN00"},  // a later login of the same call wins
                                    {"K1OP", "here", ""},      // the operator
                                    {"X1CL", "", ""},          // excluded, though a friend
                                    {"G4NOT", "14.050", ""},   // neither needed nor a friend
                                    {"", "", ""}});
  // The size is checked before the entries are read, because operator[] would add a missing call
  // to the map.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits["W1ABC"].Report, (Lines{"( 1234      Alexandri  MA)", "Last spotted 1 minute ago on 7055.0",
                                         "YOU need them for C", "THEY need you for C", "STATUS: 7.055 cq velt"}));
  EXPECT_EQ(hits["W1ABC"].Grid, "FN42");
  EXPECT_EQ(hits["F1END"].Report, (Lines{"friend", "STATUS: qrt"}));
  EXPECT_EQ(hits["F1END"].Grid, "FN00");

  // The operator's own row is left out of the hits, but its status can be fetched here, trimmed
  // and matched by the bare call. Without such a row there is no value, which differs from an
  // empty status.
  EXPECT_EQ(m.mon->MyStatus({{"W1ABC", "x", ""}, {"k1op/p", "  on 40  ", ""}}), "on 40");
  EXPECT_FALSE(m.mon->MyStatus({{"W1ABC", "x", ""}}));
}

TEST(SkedMonitor, LastSpottedAges) {
  struct Case {
    int age;
    const char* line;  // nullptr: too old, deleted
  } cases[] = {{1, "Last spotted 1 second ago on 14050.0"},   {45, "Last spotted 45 seconds ago on 14050.0"},
               {60, "Last spotted 60 seconds ago on 14050.0"}, {61, "Last spotted 1 minute ago on 14050.0"},
               {120, "Last spotted 2 minutes ago on 14050.0"}, {1800, "Last spotted 30 minutes ago on 14050.0"},
               {1801, nullptr}};
  // The wording changes after 60 seconds, not at 60: 61 / 60 gives "1 minute". With spots kept for
  // 30 minutes, an age of 1800 seconds is still shown and 1801 is not.
  for (auto& c : cases) {
    Monitor m(BaseConfig());
    m.Spotted("W1ABC", 14050, c.age);
    auto hits = m.mon->ProcessLogins({{"W1ABC", "", ""}});
    Lines want = {"( 1234      Alexandri  MA)"};
    if (c.line) want.push_back(c.line);
    want.push_back("YOU need them for C");
    // Neither a THEY line nor a STATUS line appears, as the base settings have no targets and the
    // login has no status.
    EXPECT_EQ(hits["W1ABC"].Report, want) << c.age;
    // Building the report also removes a spot that is too old from the processor, so later queries
    // no longer see it.
    EXPECT_EQ(m.sp->LastSpotKHz("W1ABC").has_value(), c.line != nullptr) << c.age;
  }
}

TEST(SkedMonitor, SpecialEventAreas) {
  auto awards = EmptyAwards();
  (*awards)["Q7X_WORKED"] = awardengine::BandSets{{"3", {"20M"}}, {"EU", {"40M"}}};
  struct Case {
    Lines goals;
    const char* status;
    Lines want;  // the needed labels; empty: no report
  } cases[] = {
      {{"Q7X"}, "Q7X/3 on 7.030", {"Q7X/3 (40m)"}},
      {{"Q7X"}, "q7x-3 14.050", {}},
      {{"Q7X"}, "Q7X/3 qrv 14050", {}},     // a bare kHz number counts at the very end
      {{"Q7X"}, "Q7X/3 qrv 7030 now", {}},  // elsewhere it does not: no band, and area 3 is worked
      {{"Q7X"}, "Q7X/4 qrv 7030 now", {"Q7X/4"}},
      {{"Q7X"}, "jum/eu qrv", {}},  // worked on some band
      {{"Q7X"}, "jum-af qrv", {"JUM-AF"}},
      {{"Q7X"}, "JUM/OC 21.050", {"JUM-OC (15m)"}},
      {{"Q7X"}, "Q7X/KH6 on 145.500", {"Q7X/KH6"}},
      {{"C"}, "Q7X/4 on 7.030", {}},
  };
  // G4NOT is not in the roster, so only the area named in the status can cause a report. With a
  // band, that band decides: area 3 is worked on 20 m but still needed on 40 m. Without one, an
  // area worked on any band is done, while area 4 is needed and its label names no band.
  for (auto& c : cases) {
    Config cfg = BaseConfig();
    cfg.Goals = c.goals;
    Monitor m(cfg, awards);
    auto hits = m.mon->ProcessLogins({{"G4NOT", c.status, ""}});
    if (c.want.empty()) {
      EXPECT_TRUE(hits.empty()) << c.status;
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << c.status;
    Lines want = {"YOU need them for " + c.want[0], std::string("STATUS: ") + c.status};
    EXPECT_EQ(hits["G4NOT"].Report, want) << c.status;
  }
}

TEST(SkedMonitor, FeedAndGridLookUp) {
  velt::testing::HttpsStub stub;
  ASSERT_GT(stub.Port(), 0);
  httpclient::Options o;
  // The stub's certificate is accepted only through this CA file.
  o.caFile = velt::testing::TestCAFile();
  // The base address ends in a slash here, and the requests still have to reach the stub's routes,
  // which begin with a single one.
  SkedSite site{stub.Base() + "/", std::make_shared<httpclient::Client>(o)};
  Config cfg = BaseConfig();
  cfg.Friends = {"F1END"};
  Monitor m(cfg, EmptyAwards(), site);
  // The output prints 1504Z: the 59 seconds are cut off, not rounded up.
  m.now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 15h + 4min + 59s;

  stub.Route("/get-status-gridsquare.php", 200,
             R"([["W1ABC", "14.050 cq", "FN42"], ["F1END", "", ""], ["G4NOT", "qrv", ""], ["K1OP", "me", ""]])");
  auto poll = m.mon->FetchAndProcess();
  ASSERT_TRUE(poll) << poll.error();
  // The poll returns all four logins, but hits only for the two worth showing. Hits are sorted by
  // call, so F1END comes first although the feed lists W1ABC first.
  EXPECT_EQ(poll->logins.size(), 4u);
  ASSERT_EQ(poll->hits.size(), 2u);
  EXPECT_EQ(poll->hits[0].Callsign, "F1END");
  EXPECT_EQ(poll->hits[0].Output, "1504Z F1END  friend");
  EXPECT_EQ(poll->hits[1].Output, "1504Z W1ABC  ( 1234      Alexandri  MA); YOU need them for C; STATUS: 14.050 cq");
  EXPECT_EQ(poll->hits[1].Grid, "FN42");

  struct Fail {
    int status;
    std::string body;
    const char* error;
  } fails[] = {
      {500, "[]", "HTTP status 500"},
      {200, "<html>", "JSON decode failed: "},
      {200, std::string(kSkedFeedMaxBytes + 1, ' '), "failed to read response: httpclient: body larger than"},
  };
  // The status is checked before the body counts, as "[]" alone would be a valid feed. The last
  // body is one byte over the limit and fails while being read, before any parsing.
  for (auto& f : fails) {
    stub.Route("/get-status-gridsquare.php", f.status, f.body);
    auto r = m.mon->FetchAndProcess();
    ASSERT_FALSE(r) << f.error;
    EXPECT_TRUE(r.error().starts_with(f.error)) << r.error();
  }
  // A client without the test CA file cannot complete the connection, so the error is a failed
  // request and not an HTTP status.
  auto untrusted = FetchGridsquare(SkedSite{stub.Base(), std::make_shared<httpclient::Client>(httpclient::Options{})}, "W1ABC");
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("HTTP request failed: ")) << untrusted.error();

  stub.Route("/get-gridsquare.php", 200, R"({"CallSign": "VE3/W1ABC", "GRIDSQUARE": " FN42ab ", "other": 1})");
  // The call is trimmed, upper-cased and percent-encoded for the query, so its slash is sent as
  // %2F. The key in the answer matches in any case, and the grid is trimmed but keeps its
  // lower-case letters.
  auto grid = FetchGridsquare(site, " ve3/w1abc ");
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(*grid, "FN42ab");
  // The stand-in notes a request after it answered it (and may note the oversized feed's request
  // after this one): wait for the look-up's record.
  auto reqs = stub.Requests();
  auto isLookUp = [](const auto& r) { return r["path"] == "/get-gridsquare.php"; };
  // Waits at most 300 times 10 ms, about three seconds. The search runs from the newest record
  // back, so other requests noted later do not hide this one.
  for (int i = 0; i < 300 && std::find_if(reqs.rbegin(), reqs.rend(), isLookUp) == reqs.rend(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reqs = stub.Requests();
  }
  auto asked = std::find_if(reqs.rbegin(), reqs.rend(), isLookUp);
  ASSERT_NE(asked, reqs.rend());
  EXPECT_EQ((*asked)["query"], "callsign=VE3%2FW1ABC");

  size_t before = stub.Requests().size();
  EXPECT_EQ(FetchGridsquare(site, "   "), "");
  EXPECT_EQ(stub.Requests().size(), before);  // nothing asked

  stub.Route("/get-gridsquare.php", 200, R"({"gridSquare": 7})");
  // A grid that is a number is reported as a decoding error instead of being turned into text.
  EXPECT_TRUE(FetchGridsquare(site, "W1ABC").error().starts_with("JSON decode failed: "));
  stub.Route("/get-gridsquare.php", 404, "{}");
  EXPECT_EQ(FetchGridsquare(site, "W1ABC").error(), "HTTP status 404");
}

}  // namespace
}  // namespace velt::skimmer
