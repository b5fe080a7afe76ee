// Moving the data directory: first run at the home folder, home to a custom
// folder with the redirect followed at the next start, rollback of a failed
// commit, and a target held by another running instance.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string SlurpRelocated(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program started with HOME set and without VELTLOGGER_DATA_DIR, so the
// settings are found the way a desktop start finds them.
class HomeServer {
 public:
  HomeServer(const std::string& home, const std::string& dataDirEnv = "") {
    ready_ = srv_.StartWith(StartOptions{.home = home, .dataDir = dataDirEnv});
  }
  bool ready() const { return ready_; }
  int Stop() { return srv_.StopWith(SIGTERM); }
  HttpReply Post(const std::string& path, const json& body) const {
    return srv_.Http("POST", path, body.dump(),
                     {{"Origin", "http://127.0.0.1:" + std::to_string(srv_.Port())}, {"Content-Type", "application/json"}});
  }
  HttpReply Get(const std::string& path) const { return srv_.Http("GET", path); }

 private:
  ServerProcess srv_;
  bool ready_ = false;
};

TEST(Relocate, FirstRunHomeThenCustomFollowedByTheRedirect) {
  TempDir home, custom;
  std::string homeData = home.path() + "/veltlogger-data";
  std::string customData = custom.path() + "/veltlogger-data";
  {
    HomeServer srv(home.path());
    ASSERT_TRUE(srv.ready());
    auto bad = srv.Post("/api/settings/relocate", {{"location", "Home"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Invalid location: must be 'executable', 'home', or 'custom'\n");
    auto notDir = srv.Post("/api/settings/relocate", {{"location", "custom"}, {"customDir", home.path() + "/nope"}});
    EXPECT_EQ(notDir.status, 400);

    // First run: the settings are written at the home default.
    auto first = srv.Post("/api/settings/relocate", {{"location", "home"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(json::parse(first.body)["message"], "Settings relocated successfully");
    EXPECT_TRUE(fs::exists(homeData + "/veltlogger-settings.json"));
    auto again = srv.Post("/api/settings/relocate", {{"location", "home"}});
    EXPECT_EQ(json::parse(again.body)["message"], "Already at this location");

    // Home to custom: redirect written, old file neutralised, new place used.
    auto move = srv.Post("/api/settings/relocate", {{"location", "custom"}, {"customDir", custom.path()}});
    ASSERT_EQ(move.status, 200) << move.body;
    EXPECT_EQ(json::parse(move.body)["newPath"], customData + "/veltlogger-settings.json");
    EXPECT_TRUE(fs::exists(customData + "/veltlogger-settings.json"));
    EXPECT_FALSE(fs::exists(homeData + "/veltlogger-settings.json"));
    bool neutralised = false;
    for (const auto& e : fs::directory_iterator(homeData)) {
      neutralised |= e.path().filename().string().starts_with("veltlogger-settings.json.relocated-");
    }
    EXPECT_TRUE(neutralised);
    auto redirect = json::parse(SlurpRelocated(home.path() + "/.veltlogger/.veltlogger-redirect.json"));
    EXPECT_EQ(redirect["configPath"], customData + "/veltlogger-settings.json");
    EXPECT_EQ(json::parse(srv.Get("/api/version").body)["settingsFilePath"], customData + "/veltlogger-settings.json");
    EXPECT_EQ(srv.Stop(), 0);
  }
  // The next start follows the redirect.
  HomeServer next(home.path());
  ASSERT_TRUE(next.ready());
  EXPECT_EQ(json::parse(next.Get("/api/version").body)["settingsFilePath"], customData + "/veltlogger-settings.json");
}

TEST(Relocate, FailedCommitRollsBackTheRedirect) {
  TempDir home, customA, customB;
  HomeServer srv(home.path());
  ASSERT_TRUE(srv.ready());
  ASSERT_EQ(srv.Post("/api/settings/relocate", {{"location", "home"}}).status, 200);
  ASSERT_EQ(srv.Post("/api/settings/relocate", {{"location", "custom"}, {"customDir", customA.path()}}).status, 200);
  std::string redirectPath = home.path() + "/.veltlogger/.veltlogger-redirect.json";
  // Make the redirect install fail: its name is taken by a folder, so the rename over it fails.
  fs::remove(redirectPath);
  fs::create_directories(redirectPath + "/block");
  auto r = srv.Post("/api/settings/relocate", {{"location", "custom"}, {"customDir", customB.path()}});
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.body.starts_with("install redirect: ")) << r.body;
  EXPECT_TRUE(fs::is_directory(redirectPath + "/block"));
  for (const auto& e : fs::directory_iterator(fs::path(redirectPath).parent_path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();  // the temporary file is gone
  EXPECT_FALSE(fs::exists(customB.path() + "/veltlogger-data/veltlogger-settings.json"));
  EXPECT_EQ(json::parse(srv.Get("/api/version").body)["settingsFilePath"],
            customA.path() + "/veltlogger-data/veltlogger-settings.json");
}

TEST(Relocate, TargetHeldByAnotherInstanceIsRefused) {
  TempDir home, otherHome, custom;
  std::string target = custom.path() + "/veltlogger-data";
  fs::create_directories(target);
  HomeServer holder(otherHome.path(), target);  // a running instance using the target folder
  ASSERT_TRUE(holder.ready());
  HomeServer srv(home.path());
  ASSERT_TRUE(srv.ready());
  auto r = srv.Post("/api/settings/relocate", {{"location", "custom"}, {"customDir", custom.path()}});
  EXPECT_EQ(r.status, 409);
  EXPECT_TRUE(r.body.starts_with("cannot relocate to " + target + ": another instance")) << r.body;
  EXPECT_FALSE(fs::exists(target + "/veltlogger-settings.json"));
}

}  // namespace
}  // namespace velt::testing
