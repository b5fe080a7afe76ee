/*
 * Drives roster validation, download, caching and crediting against a local stub HTTP server and a
 * temporary folder. The fixture plays the part of the application: Env gives MemberService
 * callbacks that supply the cache path and URL and record the download time, broadcasts and log
 * lines. A typical test sets the server's reply, builds a service, calls a refresh or load, and
 * compares the result with the cache file, the requests the stub saw and the recorded events. The
 * roster in use must survive every failed attempt to replace it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "httpclient/stub_server.h"
#include "membership/member_service.h"
#include "membership/roster_download.h"
#include "membership/roster_fixture.h"

namespace velt::membership {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velt::testing::StubReply;
using velt::testing::StubRequest;
using velt::testing::StubServer;

// An advertised length of -1 stands for no Content-Length and a prior count of 0 for no earlier
// roster; neither then refuses a body. The gap is measured against the highest number: 52 missing
// of 1052 is 4.94% and passes, 53 of 1053 is 5.03% and fails. Measured against the 1000 members,
// both would be over 5%.
TEST(RosterValidation, RefusesImplausibleRosters) {
  const struct {
    const char* name;
    std::string body;
    std::int64_t advertised;
    int prior;
    std::string error;  // empty: accepted
  } cases[] = {
      {"999 members", testing::GenerateRoster(999), -1, 0, "membership data too small (999 members), likely incomplete"},
      {"gap within 5%", testing::GenerateRoster(1000, 500, 52), -1, 0, ""},
      {"gap over 5%", testing::GenerateRoster(1000, 500, 53), -1, 0,
       "sequential integrity check failed: highest VELT# 1053 but only 1000 members parsed (gap exceeds 5% "
       "tolerance — file is partial or corrupt)"},
      {"shrunk", testing::GenerateRoster(11999), -1, 12000,
       "download truncated: got 11999 members, prior DB had 12000 (membership only grows)"},
      {"grown", testing::GenerateRoster(12001), -1, 12000, ""},
      {"short body", "abc", 10, 0, "download truncated: got 3 bytes, Content-Length advertised 10"},
      {"html page", "<html><body>Maintenance</body></html>\n", -1, 0,
       "membership data too small (0 members), likely incomplete"},
  };
  for (const auto& c : cases) {
    // The length check comes before the member count: "abc" also holds too few members, but the
    // error reports 3 bytes of 10.
    auto r = ParseAndValidate(c.body, c.advertised, c.prior);
    if (c.error.empty()) EXPECT_TRUE(r) << c.name << ": " << r.error();
    else EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error) << c.name;
  }
}

// Services are locals of the test bodies, so they are destroyed before the fixture members that
// their callbacks and client reference point to.
struct RosterService : ::testing::Test {
  void SetUp() override {
    // Process id and test name make the folder unique, so test processes running side by side do
    // not delete each other's files.
    dir = fs::temp_directory_path() / ("velt-roster-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is removed but not created, so a first download has to make the data folder
    // itself.
    fs::remove_all(dir);
    cachePath = dir / "data" / kCacheFileName;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Replaces the reply for all later requests; an empty lastModified leaves the header out. The
  // default date is older than a cache file written during the test, so a second refresh finds
  // nothing newer.
  void Serve(std::string body, std::string lastModified = "Tue, 14 May 2024 10:20:30 GMT") {
    server.SetHandler([body = std::move(body), lastModified](const StubRequest&) {
      StubReply r;
      r.body = body;
      if (!lastModified.empty()) r.headers = {{"Last-Modified", lastModified}};
      return r;
    });
  }

  // Path and URL are looked up when a callback runs, not when Env is built. The callbacks that
  // touch lastDownloaded, broadcasts and logs lock mu, which is not recursive, so a test body must
  // not hold it while calling the service.
  MemberService::Env Env() {
    MemberService::Env env;
    env.cachePath = [this] { return cachePath; };
    env.endpoint = [this] { return server.Url("/membership.txt"); };
    env.lastDownloaded = [this] { std::lock_guard l(mu); return lastDownloaded; };
    env.setLastDownloaded = [this](const std::string& v, bool onlyIfEmpty) {
      std::lock_guard l(mu);
      // With onlyIfEmpty a time already stored wins; without it the new value replaces the old.
      if (!onlyIfEmpty || lastDownloaded.empty()) lastDownloaded = v;
    };
    env.broadcast = [this](std::string_view type, const nlohmann::json& data) {
      std::lock_guard l(mu);
      broadcasts.emplace_back(std::string(type), data);
    };
    env.log = [this](std::string_view line) { std::lock_guard l(mu); logs.emplace_back(line); };
    // Two pauses mean three attempts, which is the count the error messages below expect. One
    // millisecond each keeps the failing cases quick.
    env.retryPauses = {1ms, 1ms};
    return env;
  }

  fs::path dir, cachePath;
  StubServer server{[](const StubRequest&) { return StubReply{}; }};
  httpclient::Client client{[] {
    httpclient::Options o;
    o.userAgent = "VeltLogger/v2.0.0";
    // Must stay below the 2s stall of the "hang" case, or that case would receive its reply
    // instead of timing out.
    o.timeout = 500ms;
    return o;
  }()};
  std::mutex mu;
  std::string lastDownloaded;
  std::vector<std::pair<std::string, nlohmann::json>> broadcasts;
  std::vector<std::string> logs;
};

TEST_F(RosterService, FirstRefreshDownloadsCachesAndAnnounces) {
  Serve(testing::GenerateRoster(1200));
  MemberService svc(Env(), client);
  // Nothing is loaded yet, so the wait runs out. After the refresh the same call succeeds.
  EXPECT_FALSE(svc.WaitReady(1ms));

  auto r = svc.RefreshMembership();
  EXPECT_TRUE(r.Success) << r.Message;
  EXPECT_TRUE(r.Downloaded);
  EXPECT_EQ(r.Message, "Downloaded and loaded 1,200 members");
  EXPECT_FALSE(r.HadPriorData);
  EXPECT_TRUE(svc.WaitReady(1ms));
  EXPECT_TRUE(fs::exists(cachePath));
  // A finished download leaves no temporary file beside the cache.
  EXPECT_FALSE(fs::exists(cachePath.string() + ".tmp"));
  EXPECT_EQ(server.Count("GET"), 1u);
  EXPECT_EQ(server.Requests().back().headers["user-agent"], "VeltLogger/v2.0.0");
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0].first, "membership-updated");
  // With no earlier roster there is nothing to compare with, so newMembers is 0 although all 1200
  // members have just arrived.
  EXPECT_EQ(broadcasts[0].second, (nlohmann::json{{"memberCount", 1200}, {"newMembers", 0},
                                                  {"changedMembers", 0}, {"hadPriorData", false}}));
  EXPECT_EQ(lastDownloaded.size(), 20u);
  EXPECT_EQ(svc.GetMemberDBStatus().MemberCount, 1200);

  // The server copy is older than the cache: no second download, the cache is read again.
  auto again = svc.RefreshMembership();
  EXPECT_TRUE(again.Success);
  EXPECT_TRUE(again.WasUpToDate);
  EXPECT_FALSE(again.Downloaded);
  EXPECT_EQ(again.Message, "Membership data is already up to date");
  EXPECT_EQ(server.Count("GET"), 1u);
  EXPECT_EQ(broadcasts.size(), 1u);

  // A restart reads the cache before anything else.
  MemberService restarted(Env(), client);
  auto loaded = restarted.LoadCachedAtStartup(cachePath);
  EXPECT_TRUE(loaded.Success) << loaded.Message;
  EXPECT_EQ(restarted.GetMemberDB()->Count(), 1200);
  EXPECT_EQ(logs.back(), "Loaded cached membership: 1200 members");
  // Still the one GET from the first refresh: the restarted service got its members from the cache
  // file alone.
  EXPECT_EQ(server.Count("GET"), 1u);
}

TEST_F(RosterService, NewerServerCopyCountsNewAndChangedMembers) {
  Serve(testing::GenerateRoster(1200));
  MemberService svc(Env(), client);
  ASSERT_TRUE(svc.RefreshMembership().Downloaded);
  // The cache was written a moment ago. Backdating it by 48 hours makes the server copy, dated one
  // hour ago, the newer one; without this the refresh would report that the data is up to date.
  fs::last_write_time(cachePath, fs::file_time_type::clock::now() - 48h);

  std::string next = testing::GenerateRoster(1203);
  // The bars on both sides keep the search from matching Name70 or Name700.
  auto pos = next.find("|Name7|");
  next.replace(pos, 7, "|Seven|");
  Serve(next, httpclient::FormatHTTPDate(std::chrono::system_clock::now() - 1h));
  auto r = svc.RefreshMembership();
  EXPECT_TRUE(r.Downloaded) << r.Message;
  // Numbers 1201 to 1203 are new. Number 7 exists in both rosters with a different name, so it
  // counts as changed, not as new.
  EXPECT_EQ(r.NewMembers, 3);
  EXPECT_EQ(r.ChangedMembers, 1);
  EXPECT_TRUE(r.HadPriorData);
  EXPECT_EQ(svc.GetMemberDB()->LookupVELT("7")->Name, "Seven");
  EXPECT_EQ(broadcasts.back().second["newMembers"], 3);
}

TEST_F(RosterService, RefusedDownloadsKeepTheRosterInUse) {
  Serve(testing::GenerateRoster(1200));
  MemberService svc(Env(), client);
  ASSERT_TRUE(svc.DownloadMembershipDB().Success);
  // The exact bytes of the good cache, compared after each refused download.
  const std::string cached = [&] {
    std::ifstream in(cachePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  // Large enough that losing 1000 bytes drops only a few lines and leaves over 1200 members. The
  // cut-short case would pass the count checks, so only the comparison with Content-Length can
  // refuse it.
  std::string big = testing::GenerateRoster(1300);
  const struct {
    const char* name;
    StubReply reply;
    std::string error;
  } cases[] = {
      {"not found", [] { StubReply r; r.status = 404; r.reason = "Not Found"; return r; }(),
       "Download failed: after 3 attempts: download failed with status: 404 Not Found"},
      {"html", [] { StubReply r; r.body = "<html>busy</html>"; return r; }(),
       "Download failed: after 3 attempts: membership data too small (0 members), likely incomplete"},
      {"shrunk", [] { StubReply r; r.body = testing::GenerateRoster(1100); return r; }(),
       "Download failed: after 3 attempts: download truncated: got 1100 members, prior DB had 1200 (membership "
       "only grows)"},
      {"cut short", [&] { StubReply r; r.body = big; r.sendBytes = static_cast<long long>(big.size() - 1000); return r; }(),
       "Download failed: after 3 attempts: download truncated: got " + std::to_string(big.size() - 1000) +
           " bytes, Content-Length advertised " + std::to_string(big.size())},
      {"hang", [] { StubReply r; r.body = "late"; r.stall = 2s; return r; }(), "Download failed: after 3 attempts: failed to download membership data: httpclient: timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same bad reply is served to all three attempts, so no retry can succeed.
    server.SetHandler([&](const StubRequest&) { return c.reply; });
    auto r = svc.DownloadMembershipDB();
    EXPECT_FALSE(r.Success);
    // Only the start is compared, which leaves room for further detail after the expected text.
    EXPECT_TRUE(r.Message.starts_with(c.error)) << r.Message;
    EXPECT_EQ(svc.GetMemberDB()->Count(), 1200);
    std::ifstream in(cachePath, std::ios::binary);
    // A refused roster must not reach the disk either, or the next start would load it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cached);
  }
}

TEST_F(RosterService, RetriesLogEachAttemptAndPause) {
  int calls = 0;
  std::string body = testing::GenerateRoster(1000);
  server.SetHandler([&](const StubRequest&) {
    StubReply r;
    // The first request gets a page without members and later ones the full roster, so attempt 2
    // succeeds.
    r.body = ++calls == 1 ? "<html/>" : body;
    return r;
  });
  // The pauses are left at their defaults here, unlike in Env. One pause is taken, between
  // attempts 1 and 2, and the elapsed time below shows that it lasts at least 500ms.
  RosterSource src;
  src.client = &client;
  src.url = server.Url();
  src.log = [this](std::string_view l) { logs.emplace_back(l); };
  auto start = std::chrono::steady_clock::now();
  auto db = DownloadAndConvertToMemberCache(src, cachePath, 0);
  ASSERT_TRUE(db) << db.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "membership download: attempt 1/3 failed: membership data too small (0 members), likely incomplete",
                      "membership download: succeeded on attempt 2/3"}));
}

TEST_F(RosterService, FailedRefreshWithoutRosterIsAnnouncedOnce) {
  server.SetHandler([](const StubRequest&) { StubReply r; r.status = 503; r.reason = "Service Unavailable"; return r; });
  MemberService svc(Env(), client);
  auto r = svc.RefreshMembership();
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Message, "Update check failed: server returned status: 503 Service Unavailable");
  // A second failure in a row returns its result but sends no further broadcast, so the count
  // below stays at one.
  svc.RefreshMembership();
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0].first, "membership-download-failed");
  // The failure is also kept in the file status, where it can be read after the broadcast has gone
  // by.
  EXPECT_EQ(svc.GetMembershipFileStatus(cachePath).RefreshError, r.Message);

  // With a cache file present the HEAD decides; its failure is the check's.
  Serve(testing::GenerateRoster(1000));
  ASSERT_TRUE(svc.RefreshMembership().Success);
  // A successful refresh clears the stored error.
  EXPECT_EQ(svc.RefreshError(), std::nullopt);
  server.SetHandler([](const StubRequest&) { StubReply r; r.status = 404; r.reason = "Not Found"; return r; });
  auto check = svc.RefreshMembership();
  EXPECT_EQ(check.Message, "Update check failed: server returned status: 404 Not Found");
  EXPECT_EQ(svc.GetMemberDB()->Count(), 1000);
  EXPECT_EQ(broadcasts.back().first, "membership-updated");  // a roster exists: no failure broadcast
}

TEST_F(RosterService, LoadingByHandAndStatus) {
  MemberService svc(Env(), client);
  // ordered_json keeps keys in the order they were written, so this comparison checks their order
  // as well as their values.
  EXPECT_EQ(nlohmann::ordered_json(svc.GetMemberDBStatus()), (nlohmann::ordered_json{{"loaded", false}, {"memberCount", 0}}));

  fs::create_directories(dir);
  const fs::path text = dir / "roster.txt";
  std::ofstream(text) << "1|QA1AA|||||1\n2|QB2BB|||||2\n";
  fs::last_write_time(text, fs::file_time_type::clock::now() - 24h);
  // Two members are enough here: the minimum size that downloads must meet does not apply to a
  // file loaded by hand.
  auto r = svc.LoadMemberDBFromFile(text);
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(nlohmann::json(r), (nlohmann::json{{"success", true}, {"message", "Membership database loaded successfully"}, {"memberCount", 2}}));
  const std::string first = lastDownloaded;
  EXPECT_EQ(first.size(), 20u);
  ASSERT_TRUE(svc.LoadMemberDBFromFile(text).Success);
  EXPECT_EQ(lastDownloaded, first);  // set only while empty

  std::ofstream(dir / "bad.vmc") << "not a cache";
  auto bad = svc.LoadMemberDBFromFile(dir / "bad.vmc");
  EXPECT_FALSE(bad.Success);
  EXPECT_TRUE(bad.Message.starts_with("Failed to load membership data: ")) << bad.Message;
  // A file that cannot be opened and one that cannot be read as a roster give different messages.
  EXPECT_TRUE(svc.LoadMemberDBFromFile(dir / "missing.txt").Message.starts_with("Failed to open file: "));
  // Neither failed load replaced the two members loaded before.
  EXPECT_EQ(svc.GetMemberDB()->Count(), 2);

  auto status = nlohmann::ordered_json(svc.GetMembershipFileStatus(cachePath));
  // Loading by hand puts the roster in use without writing the cache file, so the file is reported
  // missing while two members are loaded. LoadMemberDBFromFileAndKeep is the call that also writes
  // it.
  EXPECT_EQ(status["exists"], false);
  EXPECT_EQ(status["memberCount"], 2);
  // The key is left out when there is no error, not sent as empty or null.
  EXPECT_FALSE(status.contains("refreshError"));
}

TEST_F(RosterService, ARosterLoadedByHandThatCannotBeKeptIsInUseAndSaysSo) {
  MemberService svc(Env(), client);
  fs::create_directories(dir);  // but not the data folder the cache file goes into
  const fs::path text = dir / "roster.txt";
  std::ofstream(text) << "1|QA1AA|||||1\n2|QB2BB|||||2\n";
  auto r = svc.LoadMemberDBFromFileAndKeep(text);
  // Success speaks for the roster in use. The failed cache write shows only in the message, so a
  // caller that needs to know must read it.
  EXPECT_TRUE(r.Success);
  EXPECT_TRUE(r.Message.starts_with("Membership database loaded successfully, but it could not be kept for the next "
                                    "start: membership: write cache: "))
      << r.Message;
  EXPECT_EQ(r.MemberCount, 2);
  EXPECT_EQ(svc.GetMemberDB()->Count(), 2);

  fs::create_directories(cachePath.parent_path());
  EXPECT_EQ(svc.LoadMemberDBFromFileAndKeep(text).Message, "Membership database loaded successfully");
  // Reading the cache back shows that the roster was really written, since the message alone would
  // not prove it.
  auto kept = LoadMemberCache(cachePath);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->Count(), 2);
}

TEST_F(RosterService, CreditsNumbersOnTheCurrentRoster) {
  MemberService svc(Env(), client);
  std::vector<model::QSO> qsos(3);
  qsos[0].VELT = "1234Tx8";
  qsos[0].Call = "QD4DD";
  qsos[1].Call = "QD4DD";
  qsos[2].VELT = "1234T";
  qsos[2].Call = "QZ9ZZ";
  // Without a roster the typed number is credited with its suffix removed, so 1234Tx8 and 1234T
  // both give 1234, and a contact without a number gives an empty entry. Results keep the order of
  // the contacts.
  EXPECT_EQ(svc.CreditVELT(qsos), (std::vector<std::string>{"1234", "", "1234"}));
  svc.SetMemberDB(std::make_shared<const MemberDB>(*ParseRoster("1234T|QD4DD|||||1234\n")));
  // With a roster the call decides. QD4DD gets 1234 even where no number was typed, while QZ9ZZ
  // loses the 1234 it claims because the roster gives that number to QD4DD.
  EXPECT_EQ(svc.CreditVELT(qsos), (std::vector<std::string>{"1234", "1234", ""}));
  EXPECT_EQ(svc.GetVELTForCallSegment("QD4DD/P", "1234"), "1234");
}

}  // namespace
}  // namespace velt::membership
