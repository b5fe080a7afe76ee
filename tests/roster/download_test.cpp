/*
 * Downloads the 18 award rosters from a local stub and checks the set that results, the awards
 * listed as changed and the errors for each page. A download takes the previous set as input and
 * returns a new one; a page that fails keeps its earlier table, shared by pointer. Last-Modified
 * times stored by one download decide which requests of the next DownloadIfNewer are conditional.
 * The stub records its requests over the whole test, so later checks count on from the earlier
 * ones.
 */
#include "roster/download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "httpclient/http_client.h"
#include "roster/roster_stub.h"

namespace velt::roster {
namespace {

using namespace std::chrono_literals;
using testing::AllPages;
using testing::PagePath;
using testing::RosterPage;
using testing::RosterStub;

constexpr const char* kLM = "Tue, 14 May 2024 10:20:30 GMT";

// Turns the list into a set, so that checks depend neither on order nor on repeats.
std::set<std::string> Awards(const std::vector<AwardType>& list) { return {list.begin(), list.end()}; }

class RosterDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(stub.Port(), 0); }
  RosterStub stub;
};

TEST_F(RosterDownloadTest, FirstFetchesAllWithFourAtOnceThenAsksOnlyWhatMayHaveChanged) {
  auto pages = AllPages(20, kLM);
  pages[3].lastModified.clear();  // WAS sends no Last-Modified
  stub.Serve(pages);
  // Slows the answers down so that requests overlap and the number in flight means something.
  stub.Delay(0.1);

  // Two downloads at once still share the process's four slots.
  DownloadResult first, overlapping;
  {
    // The jthread joins at the end of this block, so `overlapping` is complete before it is read.
    std::jthread other([&] { overlapping = DownloadAll(stub.Source(), nullptr); });
    first = DownloadAll(stub.Source(), nullptr);
  }
  const int most = stub.MaxInFlight();
  EXPECT_LE(most, 4);
  // At least two at once shows that pages really are fetched in parallel.
  EXPECT_GE(most, 2);
  for (auto* r : {&first, &overlapping}) {
    EXPECT_TRUE(r->errors.empty());
    EXPECT_EQ(r->succeeded, 18);
    EXPECT_EQ(r->changed.size(), 18u);
    EXPECT_EQ(r->set->Rosters.size(), 18u);
  }
  EXPECT_EQ(first.set->LastModified.size(), 17u);
  EXPECT_FALSE(first.set->LastModified.contains("WAS"));
  EXPECT_EQ(first.set->Lookup("Kestrel", "1000C"), (MemberAward{1, BandCounts{{"40m", 1}, {"20m", 2}}}));
  EXPECT_EQ(first.set->Lookup("WAS", "K0AA0"), (MemberAward{1, BandCounts{{"40m", 1}, {"20m", 2}}}));
  auto requests = stub.Requests();
  // Two downloads of 18 pages. With no previous set, none of the requests is conditional.
  ASSERT_EQ(requests.size(), 36u);
  for (const auto& r : requests) {
    EXPECT_TRUE(r["ims"].is_null());
    EXPECT_EQ(r["userAgent"], "VeltLogger");
  }

  // The conditional download asks with If-Modified-Since where the time is known; the 304s
  // keep their rosters (the same tables) and only WAS counts as changed.
  stub.Delay(0);
  // The user agent applies to the whole process, so it is set back right after the download and
  // later tests see the usual one.
  SetUserAgent("VeltLogger/v9.9");
  auto second = DownloadIfNewer(stub.Source(), first.set);
  SetUserAgent("VeltLogger");
  EXPECT_TRUE(second.errors.empty());
  EXPECT_EQ(second.succeeded, 18);
  // WAS has no stored time, so it is asked for unconditionally, comes back in full and counts as
  // changed although its content is the same.
  EXPECT_EQ(second.changed, std::vector<AwardType>{"WAS"});
  // Compares pointers: a 304 has to reuse the very same table, not an equal copy.
  EXPECT_EQ(second.set->Rosters.at("Kestrel"), first.set->Rosters.at("Kestrel"));
  EXPECT_EQ(second.set->LastModified, first.set->LastModified);
  EXPECT_GE(second.set->UpdatedAt, first.set->UpdatedAt);
  requests = stub.Requests();
  // 36 from before plus 18 now; the loop below starts at index 36 to look only at the new ones.
  ASSERT_EQ(requests.size(), 54u);
  for (size_t i = 36; i < requests.size(); ++i) {
    const bool was = requests[i]["path"] == PagePath("WAS");
    EXPECT_EQ(requests[i]["ims"].is_null(), was) << requests[i].dump();
    if (!was) {
      EXPECT_EQ(requests[i]["ims"], kLM);
    }
    EXPECT_EQ(requests[i]["userAgent"], "VeltLogger/v9.9");
  }
}

TEST_F(RosterDownloadTest, EachPageFailsAlone) {
  // The previous set: every page with entries, a Last-Modified for all, and a roster of an
  // award outside the list.
  stub.Serve(AllPages(3, kLM));
  auto previous = DownloadAll(stub.Source(), nullptr).set;
  // Copies the map, not the tables, so "Retired" can be added while the rosters stay shared with
  // the first set.
  auto withExtra = std::make_shared<AllRosters>(*previous);
  withExtra->Rosters["Retired"] = std::make_shared<const Roster>(Roster{{"1", MemberAward{}}});
  previous = withExtra;

  const std::string header = "Level|Call|VELT#\n";
  // Replaces eight pages; the other ten go on being served as before.
  stub.Serve({
      {PagePath("Kestrel"), 404, "gone", ""},
      {PagePath("Osprey"), 500, "oops", ""},
      {PagePath("Falcon"), 201, "made", ""},
      {PagePath("WAS"), 204, "", ""},
      {PagePath("WASC"), 200, header, ""},                                // empty page, previous copy kept
      {PagePath("WAST"), 200, header + "WAST|K1XYZ|1\n", ""},             // no Last-Modified: entry removed
      {PagePath("DXQ"), 200, "", "", 9 << 20},                            // past the body cap
      {PagePath("DXC"), 200, header + "DXC x2||777\n", "Wed, 15 May 2024 10:00:00 GMT"},
  });
  auto r = DownloadAll(stub.Source(), previous);
  std::map<std::string, std::string> errors;
  for (const auto& e : r.errors) errors[e.award] = e.message;
  EXPECT_EQ(errors.at("Kestrel"), "HTTP 404");
  EXPECT_EQ(errors.at("Osprey"), "HTTP 500");
  EXPECT_EQ(errors.at("Falcon"), "HTTP 201");
  EXPECT_EQ(errors.at("WAS"), "HTTP 204");
  EXPECT_EQ(errors.at("WASC"), "empty roster body; keeping previous copy (3 entries)");
  EXPECT_TRUE(errors.at("DXQ").starts_with("scan error: ")) << errors.at("DXQ");
  EXPECT_EQ(errors.size(), 6u);
  // 18 pages less the 6 errors: the ten untouched ones, WAST and DXC.
  EXPECT_EQ(r.succeeded, 12);
  // Text() puts the award in front of the message, separated by ": ".
  EXPECT_EQ(r.errors[0].Text().find(": "), r.errors[0].award.size());

  for (const char* kept : {"Kestrel", "Osprey", "Falcon", "WAS", "WASC", "DXQ"})
    EXPECT_EQ(r.set->Rosters.at(kept), previous->Rosters.at(kept)) << kept;
  EXPECT_EQ(r.set->Rosters.at("Retired"), previous->Rosters.at("Retired"));
  // The row's call, not its number, becomes the key here, whereas the DXC row below has no call
  // and is found by its number.
  EXPECT_EQ(*r.set->Rosters.at("WAST"), (Roster{{"K1XYZ", MemberAward{}}}));
  // The old time goes with the old content; without one, the next conditional download asks for
  // this page in full.
  EXPECT_FALSE(r.set->LastModified.contains("WAST"));
  // "x2" gives level 2.
  EXPECT_EQ(r.set->Lookup("DXC", "777"), (MemberAward{2, BandCounts{}}));
  EXPECT_EQ(r.set->LastModified.at("DXC"), *httpclient::ParseHTTPDate("Wed, 15 May 2024 10:00:00 GMT"));
  EXPECT_EQ(Awards(r.changed).size(), 12u);
  EXPECT_FALSE(Awards(r.changed).contains("WASC"));

  // A 304 to a request sent without If-Modified-Since is an error; an empty page with no
  // earlier copy is stored.
  auto noLM = std::make_shared<AllRosters>(*previous);
  // Without its time Palaver is asked for unconditionally, and without its roster TMKG has no
  // earlier copy to fall back on.
  noLM->LastModified.erase("Palaver");
  noLM->Rosters.erase("TMKG");
  stub.Serve({{PagePath("Palaver"), 304, "", ""}, {PagePath("TMKG"), 200, header, ""}});
  auto cond = DownloadIfNewer(stub.Source(), noLM);
  // Starts out false, so the check also fails when no error for Palaver is reported at all.
  bool palaver = false;
  for (const auto& e : cond.errors)
    if (e.award == "Palaver") palaver = e.message == "unexpected HTTP 304 to an unconditional request";
  EXPECT_TRUE(palaver);
  EXPECT_TRUE(cond.set->Rosters.at("TMKG")->empty());
  EXPECT_TRUE(Awards(cond.changed).contains("TMKG"));
}

TEST_F(RosterDownloadTest, NothingReachableKeepsThePreviousSet) {
  stub.Serve(AllPages(2, kLM));
  auto previous = DownloadAll(stub.Source(), nullptr).set;

  Source down = stub.Source();
  down.baseURL = "https://127.0.0.1:1/";
  // A fixed clock far from the real time shows whether UpdatedAt was newly stamped or carried
  // over.
  down.now = [] { return TimePoint(std::chrono::sys_days(std::chrono::year(2030) / 1 / 1)); };
  auto kept = DownloadAll(down, previous);
  EXPECT_EQ(kept.errors.size(), 18u);
  EXPECT_TRUE(kept.errors[0].message.starts_with("HTTP request failed: ")) << kept.errors[0].message;
  EXPECT_TRUE(kept.changed.empty());
  EXPECT_EQ(kept.succeeded, 0);
  EXPECT_EQ(kept.set->Rosters, previous->Rosters);
  // Nothing was fetched, so the set keeps its old time; only the run without a previous set,
  // below, takes the time from the clock.
  EXPECT_EQ(kept.set->UpdatedAt, previous->UpdatedAt);

  auto none = DownloadAll(down, nullptr);
  EXPECT_EQ(none.errors.size(), 18u);
  EXPECT_TRUE(none.set->Rosters.empty());
  EXPECT_EQ(none.set->UpdatedAt, down.now());

  Source bad = stub.Source();
  // An unsupported scheme fails before anything is sent, and its "build request: " prefix tells it
  // from the transport failures above.
  bad.baseURL = "ftp://127.0.0.1/";
  auto unbuildable = DownloadAll(bad, nullptr);
  ASSERT_EQ(unbuildable.errors.size(), 18u);
  EXPECT_TRUE(unbuildable.errors[0].message.starts_with("build request: ")) << unbuildable.errors[0].message;
}

}  // namespace
}  // namespace velt::roster
