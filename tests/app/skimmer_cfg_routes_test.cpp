// The skimmer settings import against a real App: detect-cfg, import-cfg from the home file, an
// upload and a file chosen in the (stand-in) file dialog; what is saved, what is refused, what
// is left behind.
#include "app/spots/skimmer_cfg_handlers.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/areas.h"
#include "app/routes.h"
#include "qso_fixture.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct CfgReply {
  int status = 0;
  std::string body;
  json JSON() const { return json::parse(body); }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SkimmerCfgRoutesTest : public QSOAppTest {
 protected:
  void SetUp() override {
    // Uploads go to TMPDIR: a folder of the test's own, so that leftovers show.
    tmp_ = fs::temp_directory_path() / ("velt-cfgtmp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    QSOAppTest::SetUp();
    home_ = dir_ / "home";
    fs::create_directories(home_);
    app->settings.homeDir = home_.string();
    Settings([](Config& c) {
      c.myCallsign = "QA1AA";
      c.skimmerGoals = std::vector<std::string>{"C"};
      c.skimmerTargets = std::vector<std::string>{"T"};
      c.skimmerConfig.mode = "standalone";
      c.skimmerConfig.watchLogPath = "/logs/watch.adi";
    });
    Router r;
    AddRouteRows(r, RouteContextOf(*app, shutdown_), SpotsRouteRows());
    AddRouteRows(r, RouteContextOf(*app, shutdown_), DesktopRouteRows());
    handler_ = r.Build();
  }
  void TearDown() override {
    handler_ = nullptr;
    QSOAppTest::TearDown();
    ::unsetenv("TMPDIR");
    fs::remove_all(tmp_);
  }
  CfgReply Call(const std::string& method, const std::string& path, const std::string& body = "") {
    Request r;
    r.method = method;
    r.target = r.path = path;
    r.bodyReader = [body](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
    Response w;
    handler_(w, r);
    return {w.status, w.body};
  }
  CfgReply Import(const json& body) { return Call("POST", "/api/skimmer/import-cfg", body.dump()); }
  fs::path Write(const std::string& name, const std::string& text) {
    fs::path p = home_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // What uploads left in TMPDIR (the App's own data folder lives there too).
  std::vector<std::string> TempLeft() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(tmp_))
      if (e.path().filename().string().starts_with("velt_skimmer")) out.push_back(e.path().string());
    return out;
  }

  fs::path tmp_, home_;
  OneShot shutdown_;
  Handler handler_;
};

TEST_F(SkimmerCfgRoutesTest, DetectReportsTheHomeFile) {
  const std::string want = (home_ / "velt_skimmer.cfg").string();
  EXPECT_EQ(Call("GET", "/api/skimmer/detect-cfg").JSON(), (json{{"found", false}, {"path", want}}));
  Write("velt_skimmer.cfg", "GOALS = C\n");
  EXPECT_EQ(Call("GET", "/api/skimmer/detect-cfg").JSON(), (json{{"found", true}, {"path", want}}));
  app->settings.homeDir.clear();
  EXPECT_EQ(Call("GET", "/api/skimmer/detect-cfg").JSON(), (json{{"found", false}, {"path", ""}}));
}

// Each file goes in as an upload; what the reply and the saved settings show, or the refusal and
// that nothing was saved. No upload leaves a file behind.
TEST_F(SkimmerCfgRoutesTest, UploadedFilesAreReadSavedOrRefusedWhole) {
  const std::string settingsFile = app->settings.configFilePath();
  struct Case {
    std::string name;
    std::string text;
    int status;
    std::function<void(const json& reply, const Config& saved)> check;  // on success
    std::string error = {};                                              // on failure: part of the text
  };
  const std::string longLine = "FRIENDS = " + std::string(64 * 1024, 'K') + "\n";
  const std::vector<Case> cases = {
      {"ALL less two goals", "GOALS = 'ALL -QRP -PV'  # all but two\nTARGETS = NONE\n", 200,
       [](const json& reply, const Config& c) {
         EXPECT_EQ(c.skimmerGoals->size(), 14u);
         EXPECT_EQ(std::ranges::count(*c.skimmerGoals, "QRP") + std::ranges::count(*c.skimmerGoals, "PV"), 0);
         EXPECT_EQ(reply["skimmerGoals"].size(), 14u);
         EXPECT_THAT(*c.skimmerTargets, ElementsAre("T"));  // NONE leaves the stored targets
         EXPECT_EQ(reply["skipped"], json::array({"PROGRESS_DOTS"}));
       }},
      {"raw path, own call, unknown key",
       "ADI_FILE = r'C:\\logs\\my.adi'\nMY_CALLSIGN = 'k1op'\nNOT_A_KEY = 5\nGOALS = C T S WAS\n", 200,
       [](const json& reply, const Config& c) {
         EXPECT_THAT(*c.skimmerGoals, ElementsAre("C", "S", "T", "WAS"));
         EXPECT_EQ(c.myCallsign, "QA1AA");  // the main settings are authoritative
         EXPECT_EQ(reply["skipped"], json::array({"PROGRESS_DOTS", "ADI_FILE",
                                                  "MY_CALLSIGN (main settings are authoritative)"}));
         EXPECT_EQ(c.skimmerConfig.offFrequency.tolerance, 0);
         EXPECT_EQ(c.skimmerConfig.highWPM.threshold, 15);
         EXPECT_FALSE(c.skimmerConfig.spotWindow.enabled);
       }},
      {"sked over three lines, too short a check",
       "SKED = {'ENABLED': True,   # on\n   'CHECK_SECONDS': 5\n}\nPROGRESS_DOTS = {'DISPLAY_SECONDS': 0, "
       "'DOTS_PER_LINE': 0}\n",
       200,
       [](const json& reply, const Config& c) {
         EXPECT_TRUE(c.skimmerConfig.sked.enabled);
         EXPECT_EQ(c.skimmerConfig.sked.checkSeconds, 15);
         EXPECT_EQ(reply["skimmerConfig"]["sked"]["checkSeconds"], 15);
         EXPECT_TRUE(reply["skipped"].is_null());
         EXPECT_TRUE(c.skimmerConfig.importedFromCfg);
         EXPECT_EQ(c.skimmerConfig.mode, "standalone");  // kept from the stored record
         EXPECT_EQ(c.skimmerConfig.watchLogPath, "/logs/watch.adi");
       }},
      {"line just under the limit", "FRIENDS = " + std::string(64 * 1024 - 10, 'K') + "\n", 200,
       [](const json&, const Config& c) { ASSERT_TRUE(c.skimmerConfig.friends);
         EXPECT_EQ(c.skimmerConfig.friends->size(), 1u); }},
      {"unknown goal", "GOALS = C FOO\nTARGETS = T BAR", 400, nullptr,
       "Unrecognized goal(s): FOO. Valid goals: C, T, S, WAS, WAS-C, WAS-T, WAS-S, P, VAUNT, Q7X, CJUM, QRP, DX, QVR, "
       "PV, TAMARACK (plus ALL, NONE, and '-TOKEN' negation). Unrecognized target(s): BAR. Valid targets: C, T, S"},
      {"unclosed brace", "GOALS = C\nHIGH_WPM = {'ACTION': 'warn',\n  'THRESHOLD': 20\n", 400, nullptr,
       ": unterminated multi-line value for \"HIGH_WPM\" (missing closing '}')"},
      {"line over the limit", "GOALS = C\n" + longLine, 400, nullptr, "line longer than 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config before = app->settings.GetConfig();
    const std::string fileBefore = ReadAll(settingsFile);
    auto r = Import({{"contents", c.text}});
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      const json reply = r.JSON();
      EXPECT_EQ(reply["success"], true);
      EXPECT_EQ(reply["path"], "(uploaded file)");
      const Config saved = app->settings.GetConfig();
      c.check(reply, saved);
      EXPECT_NE(ReadAll(settingsFile), fileBefore);
    } else {
      EXPECT_THAT(r.body, HasSubstr(c.error));
      if (c.name == "unclosed brace") {
        EXPECT_THAT(r.body, ::testing::StartsWith("parse failed: malformed "));
      }
      EXPECT_EQ(ReadAll(settingsFile), fileBefore);
      EXPECT_TRUE(app->settings.GetConfig().skimmerConfig == before.skimmerConfig);
      EXPECT_EQ(app->settings.GetConfig().skimmerGoals, before.skimmerGoals);
    }
    EXPECT_THAT(TempLeft(), ::testing::IsEmpty());
  }
}

// A named path is read only when the program offered it: the detected home file or a file the
// user chose in the file dialog (here a stand-in zenity first on PATH).
TEST_F(SkimmerCfgRoutesTest, OnlyOfferedPathsAreRead) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path chosen = elsewhere / "club.toml";
  std::ofstream(chosen) << "GOALS = \"DX\"\n[SKED]\nENABLED = false\n";
  const fs::path secret = elsewhere / "secret.cfg";
  std::ofstream(secret) << "GOALS = P\n";

  // Not offered: refused before the file is looked at, for an existing and a missing file alike.
  for (const fs::path& p : {secret, elsewhere / "missing.cfg"}) {
    auto r = Import({{"path", p.string()}});
    EXPECT_EQ(r.status, 403) << r.body;
  }
  EXPECT_THAT(*app->settings.GetConfig().skimmerGoals, ElementsAre("C"));

  // The detected file, by its path and by an empty body; missing first.
  const std::string homeFile = (home_ / "velt_skimmer.cfg").string();
  auto missing = Import({{"path", homeFile}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "file not found: " + homeFile + "\n");
  Write("velt_skimmer.cfg", "GOALS = S\n");
  auto home = Import({{"path", homeFile}});
  ASSERT_EQ(home.status, 200) << home.body;
  EXPECT_EQ(home.JSON()["path"], homeFile);
  EXPECT_THAT(*app->settings.GetConfig().skimmerGoals, ElementsAre("S"));
  Write("velt_skimmer.cfg", "GOALS = T\n");
  ASSERT_EQ(Call("POST", "/api/skimmer/import-cfg").status, 200);
  EXPECT_THAT(*app->settings.GetConfig().skimmerGoals, ElementsAre("T"));

  // Chosen in the dialog: then readable, in the TOML style by its name.
  fs::create_directories(dir_ / "bin");
  std::ofstream(dir_ / "bin" / "zenity") << "#!/bin/sh\necho '" << chosen.string() << "'\n";
  fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath).c_str(), 1);
  auto dialog = Call("POST", "/api/files/dialog", R"({"mode": "open"})");
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(dialog.JSON()["path"], chosen.string()) << dialog.body;
  auto r = Import({{"path", chosen.string()}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(*app->settings.GetConfig().skimmerGoals, ElementsAre("DX"));
  EXPECT_FALSE(app->settings.GetConfig().skimmerConfig.sked.enabled);
  // The other file of that folder stays out of reach.
  EXPECT_EQ(Import({{"path", secret.string()}}).status, 403);
}

TEST_F(SkimmerCfgRoutesTest, BadBodiesAreRefused) {
  struct Case {
    std::string body;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{"{\"path\": ", "invalid JSON body: "},
                                         {"{} {}", "trailing data after JSON body"}}) {
    SCOPED_TRACE(c.body);
    auto r = Call("POST", "/api/skimmer/import-cfg", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.body, ::testing::StartsWith(c.text));
  }
}

// A changed sked switch restarts the poller for an open skimmer window: here the file turns the
// sked page off, and the window hears that the poller is off.
TEST_F(SkimmerCfgRoutesTest, ChangedSkedSettingsRestartThePoller) {
  auto c = std::make_shared<WSClient>();
  c->id = "skimmer";
  app->web.wsHub.Register(c);
  app->web.wsHub.SetWindowTypeIfUnique(*c, "skimmer");
  ASSERT_EQ(Import({{"contents", "SKED = {'ENABLED': False, 'CHECK_SECONDS': 60}\n"}}).status, 200);
  bool closed = false;
  bool sawOff = false;
  while (auto m = c->send.Pop(closed)) {
    const json j = json::parse(**m);
    if (j["type"] == "sked-entries-updated" && j["data"].value("disabled", false)) sawOff = true;
  }
  EXPECT_TRUE(sawOff);
  app->web.wsHub.Unregister(c);
}

}  // namespace
}  // namespace velt::app
