/*
 * Drives the roster Service end to end against a local HTTPS stub: a test serves pages, asks for a
 * refresh, then checks the reply, the cache file, the broadcasts and what a second Service reads
 * back from that file. The fixture supplies what the service reaches through its Env, including a
 * clock that moves only when a test sets it, so timestamps and cache age are exact. Pages have to
 * be served before the refresh that is meant to see them.
 */
#include "roster/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "roster/cache_file.h"
#include "roster/roster_stub.h"
#include "paths.h"

namespace velt::roster {
namespace {

using namespace std::chrono_literals;
using testing::PagePath;
using testing::RosterPage;
using testing::RosterStub;

constexpr const char* kServiceLM = "Tue, 14 May 2024 10:20:30 GMT";
const std::string kHeader = "Level|Call|VELT#|Name|SPC|Date|Cert|Endorsements\n";

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The pages behind the golden cache file: Kestrel with every kind of entry, WAS keyed by call
// and without Last-Modified, the other sixteen empty.
std::vector<RosterPage> GoldenPages() {
  std::vector<RosterPage> pages;
  // The pages follow the order of kRosterDefs and the tests edit them by position: 0 is Kestrel, 1
  // Osprey, 3 WAS and 8 DXQ. Reordering that table would move the edits to other awards.
  for (const auto& d : kRosterDefs) pages.push_back({"/" + std::string(d.URL), 200, kHeader, kServiceLM});
  pages[0].body = kHeader +
                  "Kestrel x2|W1AW|1234|Hiram|CT|2024-01-05|12|40M, 20Mx2\n"
                  "Kestrel|K1ABC|567C|Ann|MA|2024-02-01|13\n"
                  "Kestrel|K2ABC|890|Bo|NY|2024-02-01|14|*20M\n";
  pages[3].body = kHeader + "WAS x3|W1AW|1234|Hiram|CT|2024-01-05|12|160M\n";
  pages[3].lastModified.clear();
  return pages;
}

class RosterServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a stub without a port fails
    // once, here.
    ASSERT_GT(stub.Port(), 0);
    dir = std::filesystem::temp_directory_path() /
          ("velt-roster-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path CachePath() const { return dir / kCacheFileName; }

  // An empty base means the stub; any other value replaces its address. The callbacks capture the
  // fixture, so a service must not outlive it. Each new Service starts with nothing loaded, which
  // is how the tests imitate a new program run.
  std::unique_ptr<Service> MakeService(std::string base = "") {
    Service::Env env;
    env.cachePath = [this] { return CachePath(); };
    env.source = [this, base] {
      Source s = stub.Source();
      if (!base.empty()) s.baseURL = base;
      s.now = [this] { return Now(); };
      return s;
    };
    env.broadcast = [this](const nlohmann::ordered_json& data) {
      // A refresh may run on another thread, so the append is locked. The tests read the vector
      // without the lock, after the refresh has returned.
      std::lock_guard lock(mu);
      broadcasts.push_back(data);
    };
    env.pokeStats = [this] { ++pokes; };
    env.now = [this] { return Now(); };
    return std::make_unique<Service>(env);
  }

  TimePoint Now() const { return TimePoint(TimePoint::duration(clock.load())); }
  void SetNow(TimePoint t) { clock = t.time_since_epoch().count(); }

  RosterStub stub;
  std::filesystem::path dir;
  // Held as a raw tick count so that it can be atomic. The start is a quarter second past noon:
  // the status text prints whole seconds, while the cache file has to give back the exact time,
  // fraction included.
  std::atomic<TimePoint::rep> clock{
      TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 12h + 250ms).time_since_epoch().count()};
  std::mutex mu;
  std::vector<nlohmann::ordered_json> broadcasts;
  std::atomic<int> pokes{0};
};

TEST_F(RosterServiceTest, RefreshWritesTheCacheFileAsLaidOutAndReportsStatus) {
  auto service = MakeService();
  EXPECT_EQ(ToJSON(service->getRosterStatus()).dump(), R"({"success":true,"loaded":false,"stale":true,"awards":0})");

  stub.Serve(GoldenPages());
  auto r = service->refreshRosters();
  // The four members are three Kestrel lines and one WAS line. A page with only its header still
  // counts as an award, hence 18.
  EXPECT_EQ(ToJSON(r).dump(),
            R"({"success":true,"message":"Rosters updated successfully","awardCount":18,"totalMembers":4})");
  EXPECT_TRUE(broadcasts.empty());  // the unconditional refresh announces nothing itself
  const std::filesystem::path golden = velt::testing::SourceDir() + "/tests/roster/testdata/award-rosters.golden.json";
  // VELT_UPDATE_GOLDEN=1 rewrites the golden file from this run (then review its diff).
  if (std::getenv("VELT_UPDATE_GOLDEN"))
    std::filesystem::copy_file(CachePath(), golden, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(ReadFile(CachePath()), ReadFile(golden));
  // The save writes a .tmp file and then renames it, so one left behind would mean the save did
  // not finish.
  EXPECT_FALSE(std::filesystem::exists(CachePath().string() + ".tmp"));
  EXPECT_EQ((std::filesystem::status(CachePath()).permissions() & std::filesystem::perms::others_write),
            std::filesystem::perms::none);

  // Stale only when more than 168 hours have passed.
  const auto updated = Now();
  SetNow(updated + 168h);
  EXPECT_EQ(ToJSON(service->getRosterStatus()).dump(),
            R"({"success":true,"loaded":true,"updatedAt":"2026-03-01T12:00:00Z","stale":false,"awards":18})");
  SetNow(updated + 168h + 1s);
  EXPECT_TRUE(service->getRosterStatus().Stale);

  // A new program run loads the file on first use, and reads it back whole.
  auto later = MakeService();
  auto loaded = later->getRosters();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Rosters.size(), 18u);
  // Each service holds its own roster objects, so the contents are compared and not the shared
  // pointers.
  EXPECT_EQ(*loaded->Rosters.at("Kestrel"), *service->getRosters()->Rosters.at("Kestrel"));
  EXPECT_EQ(loaded->LastModified, service->getRosters()->LastModified);
  EXPECT_EQ(loaded->UpdatedAt, updated);
  EXPECT_EQ(EncodeCache(*loaded), EncodeCache(*service->getRosters()));
}

TEST_F(RosterServiceTest, ConditionalRefreshAnnouncesOnlyARealChange) {
  auto pages = GoldenPages();
  // WAS needs a date here too, as it is the only thing a stub page offers for a conditional
  // request to compare.
  pages[3].lastModified = kServiceLM;
  stub.Serve(pages);
  auto service = MakeService();
  ASSERT_TRUE(service->refreshRosters().Success);

  // Every page answers 304.
  SetNow(Now() + 2h);
  auto same = service->refreshRostersIfNewer();
  EXPECT_TRUE(same.Success);
  EXPECT_EQ(same.Message, "Rosters are up to date");
  EXPECT_TRUE(broadcasts.empty());
  EXPECT_EQ(pokes.load(), 0);
  // The time of the check is saved even when nothing changed, so rosters confirmed as current do
  // not grow stale.
  EXPECT_EQ(LoadCache(CachePath())->UpdatedAt, Now());

  pages[1].body = kHeader + "Osprey x2|K9XYZ|4321\n";
  // The date moves along with the body, because an unchanged date is what brought the 304 answers
  // above.
  pages[1].lastModified = "Wed, 15 May 2024 08:00:00 GMT";
  stub.Serve(pages);
  auto changed = service->refreshRostersIfNewer();
  EXPECT_TRUE(changed.Success);
  ASSERT_EQ(broadcasts.size(), 1u);
  // The clock stands two hours past the start, hence 14:00, and of the 18 pages served again only
  // the changed one is named.
  EXPECT_EQ(broadcasts[0].dump(), R"({"updatedAt":"2026-03-01T14:00:00Z","changed":["Osprey"]})");
  EXPECT_EQ(pokes.load(), 1);
  EXPECT_EQ(service->getRosters()->Lookup("Osprey", "4321"), (MemberAward{2, BandCounts{}}));
}

TEST_F(RosterServiceTest, FailedRefreshesSayWhatFailed) {
  // No cache and no server.
  auto offline = MakeService("https://127.0.0.1:1/");
  auto none = offline->refreshRosters();
  EXPECT_FALSE(none.Success);
  EXPECT_EQ(none.Message, "Failed to download any rosters");
  EXPECT_EQ(none.AwardCount, 0);
  EXPECT_EQ(none.TotalMembers, 0);
  EXPECT_EQ(none.Errors.size(), 18u);
  EXPECT_FALSE(std::filesystem::exists(CachePath()));
  EXPECT_FALSE(offline->getRosters());

  // Partial failure: the rest is saved and the failure listed.
  auto pages = GoldenPages();
  pages[8].status = 404;
  stub.Serve(pages);
  auto service = MakeService();
  auto partial = service->refreshRosters();
  // One failed page does not make the refresh fail. The total stays at 4 because the lost DXQ page
  // had no members.
  EXPECT_EQ(ToJSON(partial).dump(),
            R"({"success":true,"message":"Rosters updated; 1 of 18 downloads failed","awardCount":17,)"
            R"("errors":["DXQ: HTTP 404"],"totalMembers":4})");

  // Every page failing while a cache exists updates nothing, and says so.
  const std::string before = ReadFile(CachePath());
  auto cached = MakeService("https://127.0.0.1:1/");
  auto all = cached->refreshRostersIfNewer();
  EXPECT_FALSE(all.Success);
  EXPECT_EQ(all.Message, "No roster was updated: all 18 downloads failed");
  // Counts the awards still in use, the 17 loaded from the cache, and not the downloads, of which
  // none succeeded.
  EXPECT_EQ(all.AwardCount, 17);
  EXPECT_EQ(all.Errors.size(), 18u);
  EXPECT_EQ(ReadFile(CachePath()), before);
  EXPECT_TRUE(broadcasts.empty());
}

// A refresh asked for while the periodic one runs does not wait for it; whichever ran leaves a
// cache that reads back.
TEST_F(RosterServiceTest, OverlappingRefreshesLeaveACacheThatReadsBack) {
  stub.Serve(testing::AllPages(200, kServiceLM));
  // Slows the answers to give the two refreshes time to overlap. Nothing forces them to, so the
  // manual one may either succeed or be turned away as busy.
  stub.Delay(0.02);
  auto service = MakeService();
  RosterRefreshResult manual, scheduled;
  {
    // The jthread joins at the end of the block, so scheduled is complete before it is read.
    std::jthread periodic([&] { scheduled = service->refreshRostersIfNewer(); });
    manual = service->refreshRosters();
  }
  EXPECT_TRUE(manual.Success || manual.Message == kRefreshBusy) << manual.Message;
  EXPECT_TRUE(scheduled.Success);
  auto back = LoadCache(CachePath());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->Rosters.size(), 18u);
  EXPECT_EQ(back->TotalMembers(), 18 * 200);
  EXPECT_FALSE(std::filesystem::exists(CachePath().string() + ".tmp"));
}

// Rosters that cannot be written are used, and the reply says they were not kept.
TEST_F(RosterServiceTest, ARefreshWhoseCacheCannotBeWrittenSaysSo) {
  stub.Serve(GoldenPages());
  std::filesystem::create_directory(CachePath());  // the finished file cannot replace it
  auto service = MakeService();
  auto r = service->refreshRosters();
  EXPECT_TRUE(r.Success);
  EXPECT_TRUE(r.Message.starts_with("Rosters updated successfully, but not kept: roster: cache write failed: "
                                    "roster: rename: "))
      << r.Message;
  ASSERT_TRUE(service->getRosters());
  EXPECT_EQ(service->getRosters()->Rosters.size(), 18u);
}

TEST_F(RosterServiceTest, ABrokenCacheFileIsReadAgainNextTime) {
  std::ofstream(CachePath()) << "{\"rosters\": ";
  auto service = MakeService();
  EXPECT_FALSE(service->getRosters());
  EXPECT_FALSE(service->getRosterStatus().Loaded);

  AllRosters set;
  set.Rosters["Kestrel"] = std::make_shared<const Roster>(Roster{{"1", MemberAward{}}});
  set.UpdatedAt = Now();
  ASSERT_TRUE(SaveCache(set, CachePath()));
  // The same service that failed to load above must now find the good file: a failed load is not
  // remembered.
  auto loaded = service->getRosters();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Rosters.size(), 1u);
  EXPECT_TRUE(loaded->LastModified.empty());

  // Saving into a folder that is not there fails at the temporary file and leaves nothing.
  auto failed = SaveCache(set, dir / "missing" / kCacheFileName);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("roster: create tmp: ")) << failed.error();
}

}  // namespace
}  // namespace velt::roster
