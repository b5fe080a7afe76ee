// The member roster built alone, without the rest of the program: its settings and hub come in
// through its Env, its downloads go to a stand-in club server on 127.0.0.1.
#include "app/roster/roster.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "httpclient/stub_server.h"
#include "membership/roster_fixture.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

TEST(RosterComponent, DownloadsFromTheSettingsAddressAndAnnouncesTheCountsInOrder) {
  const fs::path dir = fs::temp_directory_path() / ("velt-roster-alone-" + std::to_string(::getpid()));
  // A run that stopped early may have left a cache behind, which would spoil the checks for a
  // first download.
  fs::remove_all(dir);
  const fs::path cache = dir / "data" / membership::kCacheFileName;
  velt::testing::StubServer server([](const velt::testing::StubRequest& req) {
    velt::testing::StubReply r;
    // Any other path gets a 404, so a successful download proves that the address came from
    // membershipURL.
    if (req.target != "/club/roster.txt") {
      r.status = 404;
      return r;
    }
    r.body = velt::testing::GenerateRoster(1200);
    return r;
  });

  // Guards the two values below, which the callbacks write.
  std::mutex mu;
  std::string lastDownloaded;
  std::vector<std::pair<std::string, std::string>> broadcasts;  // type, data as sent
  Roster roster;
  // The callbacks capture locals by reference. Those are declared before roster and so are
  // destroyed after it.
  roster.initMembership(Roster::Env{
      .cachePath = [&] { return cache.string(); },
      .cachePathForLoad = [&] { return cache.string(); },
      .membershipURL = [&] { return server.Url("/club/roster.txt"); },
      .lastDownloaded = [&] { std::lock_guard l(mu); return lastDownloaded; },
      .setLastDownloaded = [&](const std::string& v, bool onlyIfEmpty) {
        std::lock_guard l(mu);
        // With onlyIfEmpty set, a time already recorded is kept.
        if (!onlyIfEmpty || lastDownloaded.empty()) lastDownloaded = v;
      },
      .broadcast = [&](std::string_view type, const nlohmann::ordered_json& data) {
        std::lock_guard l(mu);
        // ordered_json keeps the keys in insertion order, so the text compared below fixes their
        // order as well as their values.
        broadcasts.emplace_back(std::string(type), data.dump());
      },
  });

  EXPECT_FALSE(roster.GetMemberDBStatus().Loaded);
  auto r = roster.DownloadMembershipDB();
  ASSERT_TRUE(r.Success) << r.Message;
  EXPECT_EQ(r.MemberCount, 1200);
  EXPECT_EQ(r.FilePath, cache.string());
  ASSERT_EQ(broadcasts.size(), 1u);
  EXPECT_EQ(broadcasts[0].first, "membership-updated");
  // Without earlier data there is nothing to compare with, so newMembers is 0 although 1200
  // members arrived.
  EXPECT_EQ(broadcasts[0].second, R"({"memberCount":1200,"newMembers":0,"changedMembers":0,"hadPriorData":false})");

  auto status = roster.GetMemberDBStatus();
  EXPECT_TRUE(status.Loaded);
  EXPECT_EQ(status.MemberCount, 1200);
  EXPECT_EQ(status.LastDownloaded, lastDownloaded);
  EXPECT_FALSE(lastDownloaded.empty());
  auto file = roster.GetMembershipFileStatus();
  EXPECT_TRUE(file.Status.Exists);
  EXPECT_EQ(file.Status.FilePath, cache.string());

  auto found = roster.LookupMemberByCallAsOf(velt::testing::GeneratedCall(7), "");
  EXPECT_TRUE(found.found) << found.message;
  // rfind with position 0 can match only at the start, so this checks that the number begins with
  // 7 and allows a level letter after it.
  EXPECT_EQ(found.velt.rfind('7', 0), 0u) << found.velt;
  EXPECT_FALSE(roster.LookupMemberByCallAsOf("N0CALL", "").found);

  fs::remove_all(dir);
}

}  // namespace
}  // namespace velt::app
