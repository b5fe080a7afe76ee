/*
 * Exercises the settings routes of a running server: partial changes by PATCH, full saves by POST,
 * the broadcast to open windows, the size limit and the stored password. Each case has its own
 * process, so changes made in one do not reach the next. Cases write over HTTP, read back through
 * Settings(), and open a Window() when they need to see what is broadcast.
 */
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class SettingsEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv_.Start()) << srv_.Stderr(); }
  void TearDown() override { EXPECT_EQ(srv_.StopWith(SIGTERM), 0) << srv_.Stderr(); }

  json Settings() {
    auto r = srv_.Http("GET", "/api/settings");
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body);
  }
  // A window of that type, registered and past its greeting messages.
  std::unique_ptr<WsTestClient> Window(const std::string& type) {
    auto ws = std::make_unique<WsTestClient>(srv_.Port());
    // EXPECT is used because gtest's fatal ASSERT macros only work in functions that return void.
    EXPECT_TRUE(ws->Connected());
    ws->Send(json{{"type", "register"}, {"data", {{"windowType", type}}}});
    EXPECT_TRUE(ws->ReceiveType("time-anchor"));
    return ws;
  }

  ServerProcess srv_;
};

TEST_F(SettingsEndpointsTest, PatchBroadcastsOnlyForDisplayKeys) {
  auto ws = Window("settings");
  ASSERT_EQ(srv_.Http("PATCH", "/api/settings", R"({"leAutoLog": false})").status, 200);
  ASSERT_EQ(srv_.Http("PATCH", "/api/settings", R"({"darkMode": true})").status, 200);
  // The first message after the two changes is the display change's broadcast.
  auto msg = ws->Receive();
  ASSERT_TRUE(msg);
  EXPECT_EQ((*msg)["type"], "settings-changed");
  EXPECT_EQ((*msg)["data"]["settings"]["darkMode"], true);
  // The broadcast carries the settings as a whole, so the earlier silent change shows up in it as
  // well.
  EXPECT_EQ((*msg)["data"]["settings"]["leAutoLog"], false);
  // A short silence shows that the two changes led to one broadcast, not two.
  EXPECT_FALSE(ws->Receive(std::chrono::milliseconds(300)));
}

TEST_F(SettingsEndpointsTest, FullSaveKeepsCallsignAndRadioList) {
  ASSERT_EQ(srv_.Http("PATCH", "/api/settings",
                      R"({"myCallsign": "K1ABC", "radioConfigs": [{"id": "r1", "name": "Rig", "model": "IC-7300"}],
                          "activeRadioConfig": "r1"})")
                .status,
            200);
  // The empty callsign, the null radio list and the new active radio are all passed over, while
  // fontBold from the same body is stored.
  auto r = srv_.Http("POST", "/api/settings", R"({"myCallsign": "", "fontBold": true, "radioConfigs": null,
                                                 "activeRadioConfig": "r2"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), json::parse(R"({"success": true, "message": "Settings saved successfully"})"));
  auto s = Settings();
  EXPECT_EQ(s["myCallsign"], "K1ABC");
  EXPECT_EQ(s["fontBold"], true);
  ASSERT_EQ(s["radioConfigs"].size(), 1u);
  EXPECT_EQ(s["activeRadioConfig"], "r1");

  // An empty array is not the same as null: null keeps the stored list, [] clears it.
  ASSERT_EQ(srv_.Http("POST", "/api/settings", R"({"radioConfigs": []})").status, 200);
  EXPECT_EQ(Settings()["radioConfigs"], json::array());

  auto big = srv_.Http("PATCH", "/api/settings", "{\"comment\": \"" + std::string(1100000, 'x') + "\"}");
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "Settings payload too large\n");
}

TEST_F(SettingsEndpointsTest, SavedPasswordLivesInAPrivateCredentialFile) {
  const fs::path cred = fs::path(srv_.DataDir()) / "qrz-credential.bin";
  auto r = srv_.Http("POST", "/api/settings", R"({"qrzEnabled": true, "qrzUsername": "k1abc", "qrzPassword": "pw1"})");
  if (r.status == 503) GTEST_SKIP() << "no credential store on this system: " << r.body;
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Settings()["qrzPasswordSet"], true);
  struct stat st{};
  ASSERT_EQ(::stat(cred.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. 0600 means read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  ASSERT_EQ(srv_.Http("POST", "/api/settings", R"({"qrzCredentialAction": "forget"})").status, 200);
  EXPECT_FALSE(fs::exists(cred));
  EXPECT_EQ(Settings()["qrzPasswordSet"], false);
}

}  // namespace
}  // namespace velt::testing
