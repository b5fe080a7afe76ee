/*
 * Drives the settings handlers and the functions behind them directly, with no server in between,
 * and checks replies, the settings file, the in-memory snapshot and the messages queued for a
 * window. The fixture builds a whole App on a temporary data folder and registers a fake settings
 * window with its hub. A test usually seeds settings, sends a request, then compares what was
 * stored and what was broadcast. Reading the window's messages empties its queue, so a check
 * covers what arrived since the previous read. The last test does without the App and watches the
 * change listeners of a lone settings component.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/settings/settings_handlers.h"
#include "config/json.h"
#include "config/store.h"
#include "settings_alone.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A file that cannot be opened reads as an empty string, so a before-and-after comparison means
// something only if the file existed before.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives a test its own App, data folder and listening window, so stored settings and queued
// messages do not carry over between tests.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs apart. An earlier run that died before
    // its cleanup may have left the same name behind, hence the removal before use.
    dir_ = fs::temp_directory_path() / ("velt-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ::setenv("VELTLOGGER_DATA_DIR", (dir_ / "data").c_str(), 1);
    // The data folder variable has to be set while the App is built. It is unset right after, so
    // it does not leak into later tests of the same process.
    app = NewApp();
    ::unsetenv("VELTLOGGER_DATA_DIR");
    // A client with no socket behind it: messages sent to it stay in its queue until Messages()
    // takes them out.
    window = std::make_shared<WSClient>();
    window->id = "w";
    app->web.wsHub.Register(window);
    app->web.wsHub.SetWindowTypeIfUnique(*window, "settings");
  }
  void TearDown() override {
    // The App goes first, so that it no longer exists when its data folder is deleted.
    app.reset();
    fs::remove_all(dir_);
  }

  // Runs a handler in-process on a hand-made request and returns the filled response. The query is
  // passed raw, without a leading question mark.
  Response Call(const Handler& h, const std::string& method, std::string body = "", std::string query = "") {
    Request r;
    r.method = method;
    r.rawQuery = std::move(query);
    // Plays the server's part in limiting bodies: one exactly at the limit passes and one byte
    // more gives an error. Without this the 413 case could not occur. The lambda owns a copy of
    // the body, so it does not depend on the caller's string.
    r.bodyReader = [body](std::optional<std::uint64_t> limit) -> std::expected<std::string, std::string> {
      if (limit && body.size() > *limit) return std::unexpected("http: request body too large");
      return body;
    };
    Response w;
    h(w, r);
    return w;
  }
  Response Post(const std::string& body) { return Call(handleSaveSettings(app->settings), "POST", body); }
  Response Patch(const std::string& body) { return Call(handlePatchSettings(app->settings), "PATCH", body); }

  // Seeds settings without going through a handler, and puts no message in the window's queue.
  // Inside the fixture this name hides the Settings type. A failed ASSERT here ends just this
  // helper; the test itself carries on.
  void Settings(const std::function<void(Config&)>& f) {
    ASSERT_TRUE(app->settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      f(c);
      return {};
    }));
  }

  // The types of the messages the window received since the last call.
  std::vector<json> Messages() {
    // Pops until the queue has nothing more to give and parses each entry, so a second call right
    // away returns an empty list. These are the whole messages; MessageTypes() reduces them to
    // their types.
    std::vector<json> out;
    bool closed = false;
    while (auto m = window->send.Pop(closed)) out.push_back(json::parse(**m));
    return out;
  }
  // Drains the queue through Messages(), so a test that also needs the contents must call
  // Messages() once and pick out the types itself.
  std::vector<std::string> MessageTypes() {
    std::vector<std::string> out;
    for (const auto& m : Messages()) out.push_back(m["type"]);
    return out;
  }

  // In a fresh App this file does not exist until settings are written, which some tests check.
  fs::path SettingsFile() const { return dir_ / "data" / "veltlogger-settings.json"; }

  fs::path dir_;
  std::unique_ptr<App> app;
  // The same object is registered with the hub, so what the hub queues for the window can be read
  // here.
  std::shared_ptr<WSClient> window;
};

TEST_F(SettingsTest, RefusedBodiesChangeNeitherFileNorSnapshot) {
  Settings([](Config& c) { c.myCallsign = "K1ABC"; });
  // The seeding above has written the file, so this holds real contents to compare with later.
  const std::string file = ReadFile(SettingsFile());
  const auto snapshot = app->settings.LoadConfig();
  struct Case {
    std::string body;
    int status;
    std::string text;  // prefix of the reply
  };
  // The first body is 1,048,576 letters plus 14 characters of JSON around them, 14 bytes over 1
  // MiB, so the body reader refuses it. The fifth has a complete object followed by a second one.
  // The last is well-formed JSON with a number where text belongs, and is answered with 500
  // instead of 400.
  const std::vector<Case> cases = {
      {"{\"comment\":\"" + std::string(1048576, 'x') + "\"}", 413, "Settings payload too large"},
      {"{\"darkMode\": tru", 400, "Invalid JSON: "},
      {"null", 400, "Invalid JSON: expected object"},
      {"[1,2]", 400, "Invalid JSON: json: cannot unmarshal array"},
      {"{\"darkMode\": true} {}", 400, "Invalid JSON: "},
      {"{\"myCallsign\": 5}", 500, "Failed to save"},
  };
  for (const auto& c : cases) {
    for (bool post : {true, false}) {
      // The cut to 40 characters keeps the megabyte body out of the test output.
      SCOPED_TRACE(c.body.substr(0, 40) + (post ? " POST" : " PATCH"));
      auto w = post ? Post(c.body) : Patch(c.body);
      EXPECT_EQ(w.status, c.status);
      EXPECT_TRUE(w.body.starts_with(c.text)) << w.body;
    }
  }
  EXPECT_EQ(ReadFile(SettingsFile()), file);
  // Compares pointers, not values: even publishing an equal copy of the settings would fail here.
  EXPECT_EQ(app->settings.LoadConfig(), snapshot);
  EXPECT_TRUE(MessageTypes().empty());
}

TEST_F(SettingsTest, FullSaveKeepsIdentityAndRadiosAndReplacesTheSkimmerRecord) {
  Settings([](Config& c) {
    c.myCallsign = "K1ABC";
    c.apMyVELT = "1234";
    c.radioConfigs = std::vector<config::RadioConfig>{{.id = "r1", .name = "Rig"}};
    c.activeRadioConfig = "r1";
    c.skimmerConfig.spotterRadius = 300;
    c.skimmerConfig.exclusions = std::vector<std::string>{"W1AW"};
  });

  // A full save passes over the empty callsign and password, the null radio list and the foreign
  // active radio, so the seeded values survive. darkMode shows that the rest of the same body is
  // applied.
  auto w = Post(R"({"myCallsign": "", "apMyVELT": "", "darkMode": true, "radioConfigs": null,
                   "activeRadioConfig": "other", "skimmerConfig": {"bands": [20]}})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(json::parse(w.body), json::parse(R"({"success": true, "message": "Settings saved successfully"})"));
  auto cfg = app->settings.LoadConfig();
  EXPECT_EQ(cfg->myCallsign, "K1ABC");
  EXPECT_EQ(cfg->apMyVELT, "1234");
  EXPECT_TRUE(cfg->darkMode);
  ASSERT_TRUE(cfg->radioConfigs);
  EXPECT_EQ(cfg->radioConfigs->size(), 1u);
  EXPECT_EQ(cfg->activeRadioConfig, "r1");
  // The whole skimmer record is replaced: only bands and the repaired mode remain.
  config::SkimmerConfig expected;
  // A default-made record may bring its own values for these two parts. Assigning {} gives the
  // bare parts left by a body that does not mention them.
  expected.spotWindow = {};
  expected.sked = {};
  expected.bands = std::vector<int>{20};
  expected.mode = "integrated";
  // Comparing whole records also proves that the seeded radius of 300 and the exclusion are gone.
  EXPECT_EQ(cfg->skimmerConfig, expected);

  auto types = MessageTypes();
  EXPECT_EQ(types, std::vector<std::string>{"settings-changed"});

  // Unlike null, an empty array is a real value: it clears the radios, and the stored list is
  // present but empty.
  ASSERT_EQ(Post(R"({"radioConfigs": []})").status, 200);
  ASSERT_TRUE(app->settings.LoadConfig()->radioConfigs);
  EXPECT_TRUE(app->settings.LoadConfig()->radioConfigs->empty());
}

TEST_F(SettingsTest, PatchChangesOnlyWhatItNames) {
  Settings([](Config& c) {
    c.myCallsign = "K1ABC";
    c.skimmerConfig.spotterRadius = 300;
    c.columnWidths = std::map<std::string, int>{{"call", 90}};
  });
  // The two keys behave differently. skimmerConfig is merged field by field, so the radius of 300
  // stays beside the new bands, while columnWidths is replaced as a whole, so {} removes the
  // stored 90.
  ASSERT_EQ(Patch(R"({"skimmerConfig": {"bands": [40]}, "columnWidths": {}})").status, 200);
  auto cfg = app->settings.LoadConfig();
  EXPECT_EQ(cfg->skimmerConfig.spotterRadius, 300);
  EXPECT_EQ(cfg->skimmerConfig.bands, std::vector<int>{40});
  EXPECT_TRUE(cfg->skimmerConfig.sked.enabled);
  ASSERT_TRUE(cfg->columnWidths);
  EXPECT_TRUE(cfg->columnWidths->empty());

  ASSERT_EQ(Patch(R"({"windows": {"main": {"x": 5, "y": 6, "width": 1300, "height": 900}}})").status, 200);
  ASSERT_TRUE(app->settings.LoadConfig()->windows);
  EXPECT_EQ(app->settings.LoadConfig()->windows->size(), 1u);
  EXPECT_EQ(app->settings.LoadConfig()->windows->at("main").x, 5);

  // Clearing the stored callsign is refused by the file writer and changes nothing.
  const std::string file = ReadFile(SettingsFile());
  // A full save ignores an empty callsign, but a patch takes it at its word and so runs into the
  // refusal. The status is 500 because the body itself was acceptable.
  auto w = Patch(R"({"myCallsign": ""})");
  EXPECT_EQ(w.status, 500);
  EXPECT_TRUE(w.body.starts_with("Failed to save: ")) << w.body;
  EXPECT_EQ(app->settings.LoadConfig()->myCallsign, "K1ABC");
  EXPECT_EQ(ReadFile(SettingsFile()), file);
}

TEST_F(SettingsTest, PatchBroadcastsFollowTheKeysPresent) {
  // The targets are seeded because the goals message carries both lists, although the patch names
  // just the goals.
  Settings([](Config& c) { c.skimmerTargets = std::vector<std::string>{"T1"}; });
  struct Case {
    std::string body;
    std::vector<std::string> types;
  };
  // The cases run in order on one App, so a patch starts from what the previous ones stored. A
  // null value counts as a key that is absent: it changes nothing and sends nothing.
  const std::vector<Case> cases = {
      {R"({"darkMode": true})", {"settings-changed"}},
      {R"({"leAutoLog": false})", {}},
      {R"({"darkMode": null})", {}},
      {R"({"leLoggingMode": "contest"})", {"le-logging-mode-changed"}},
      {R"({"skimmerGoals": ["C"]})", {"skimmer-goals-changed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(Patch(c.body).status, 200);
    // Taken once and kept, because both the types and the contents are checked below.
    auto msgs = Messages();
    std::vector<std::string> types;
    for (const auto& m : msgs) types.push_back(m["type"]);
    EXPECT_EQ(types, c.types);
    if (!msgs.empty() && msgs[0]["type"] == "skimmer-goals-changed") {
      EXPECT_EQ(msgs[0]["data"], json::parse(R"({"goals": ["C"], "targets": ["T1"]})"));
    }
    if (!msgs.empty() && msgs[0]["type"] == "le-logging-mode-changed") {
      EXPECT_EQ(msgs[0]["data"]["mode"], app->settings.LoadConfig()->leLoggingMode);
    }
    if (!msgs.empty() && msgs[0]["type"] == "settings-changed") {
      EXPECT_EQ(msgs[0]["data"]["settings"]["darkMode"], true);
      // The broadcast settings leave out the password flag that buildSettingsResponse adds.
      EXPECT_FALSE(msgs[0]["data"]["settings"].contains("qrzPasswordSet"));
    }
  }
}

TEST_F(SettingsTest, PasswordIsStoredPrivatelyAndForgotten) {
  auto store = app->settings.qrzStore();
  // The store is null where credentials cannot be kept; the test then ends as skipped, not failed.
  if (!store) GTEST_SKIP() << "no machine id on this system";
  EXPECT_EQ(buildSettingsResponse(app->settings)["qrzPasswordSet"], false);

  ASSERT_EQ(Post(R"({"qrzPassword": "s3cret", "qrzUsername": "k1abc"})").status, 200);
  EXPECT_EQ(buildSettingsResponse(app->settings)["qrzPasswordSet"], true);
  struct stat st{};
  ASSERT_EQ(::stat(store->Path().c_str(), &st), 0);
  // The mask strips the file type bits; 0600 means that the owner may read and write and nobody
  // else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // A failed load turns into an empty string, which shows up as a plain mismatch.
  EXPECT_EQ(store->Load().value_or(""), "s3cret");
  EXPECT_EQ(ReadFile(SettingsFile()).find("s3cret"), std::string::npos);

  // An empty password touches nothing.
  ASSERT_EQ(Post(R"({"qrzPassword": ""})").status, 200);
  EXPECT_TRUE(fs::exists(store->Path()));

  // Forgetting deletes the credential file itself instead of storing an empty password.
  ASSERT_EQ(Post(R"({"qrzCredentialAction": "forget"})").status, 200);
  EXPECT_FALSE(fs::exists(store->Path()));
  EXPECT_EQ(buildSettingsResponse(app->settings)["qrzPasswordSet"], false);
}

TEST_F(SettingsTest, CredentialRequestsRefusedBeforeAnythingIsSaved) {
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  // Three of the bodies also carry a valid darkMode. Had one of them been applied before the
  // refusal, the checks at the end of the test would find the settings changed or the file
  // written.
  const std::vector<Case> cases = {
      {R"({"qrzPassword": 5, "darkMode": true})", 400, "qrzPassword must be a string"},
      {R"({"qrzCredentialAction": true, "darkMode": true})", 400, "qrzCredentialAction must be a string"},
      {R"({"qrzPassword": "x", "qrzCredentialAction": "forget"})", 400,
       "qrzPassword and qrzCredentialAction cannot both be set"},
      {R"({"qrzCredentialAction": "delete", "darkMode": true})", 400, "qrzCredentialAction must be \"forget\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto w = Post(c.body);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.text + "\n");
  }

  // Without a credential store a password is refused with 503 and no setting changes.
  auto paths = std::make_shared<PathState>(*app->settings.Paths());
  // Works on a copy that is then published whole, so a holder of the earlier path state does not
  // see it change.
  paths->qrzCred.reset();
  app->settings.PublishPaths(paths);
  auto w = Post(R"({"qrzPassword": "s3cret", "darkMode": true})");
  EXPECT_EQ(w.status, 503);
  EXPECT_EQ(w.body, "QRZ credential storage is not available on this system\n");
  EXPECT_FALSE(app->settings.LoadConfig()->darkMode);
  EXPECT_FALSE(fs::exists(SettingsFile()));
  EXPECT_EQ(buildSettingsResponse(app->settings)["qrzPasswordSet"], false);
  // Covers the four refusals above as well as the 503, since the queue has not been read before.
  EXPECT_TRUE(MessageTypes().empty());
}

TEST_F(SettingsTest, ReactionsFollowTheChangedKeys) {
  // The radius must be above zero here: going from 100 miles to 100 km changes the real distance,
  // which is what the second case relies on.
  Config base = *app->settings.LoadConfig();
  base.skimmerConfig.spotterRadius = 100;
  base.skimmerConfig.distanceUnits = "mi";
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    // Without a value the comparison stands for a full save; with one it stands for a patch and
    // tells which keys the patch contained.
    std::optional<PatchPresence> presence;
    SettingsReactions want;
  };
  // Fields not named in an expectation must be false. An empty goal list equals an absent one. A
  // new snapshot folder starts a journal session on a full save but not in a patch, and a skimmer
  // record present in a patch counts as changed even when its values are the same.
  const std::vector<Case> cases = {
      {"nothing", [](Config&) {}, std::nullopt, {}},
      {"km with radius 100", [](Config& c) { c.skimmerConfig.distanceUnits = "km"; }, std::nullopt,
       {.radiusOrGridChanged = true, .skimmerSettingsChanged = true}},
      {"grid", [](Config& c) { c.myGridsquare = "FN31"; }, std::nullopt, {.radiusOrGridChanged = true}},
      {"sked", [](Config& c) { c.skimmerConfig.sked.checkSeconds = 120; }, std::nullopt,
       {.skimmerSettingsChanged = true, .skedSettingsChanged = true}},
      {"goals empty vs absent", [](Config& c) { c.skimmerGoals = std::vector<std::string>{}; }, std::nullopt, {}},
      {"watch log", [](Config& c) { c.skimmerConfig.watchLogPath = "/x.adi"; }, std::nullopt,
       {.skimmerSettingsChanged = true, .watchLogChanged = true}},
      {"qrz and callsign", [](Config& c) { c.qrzUsername = "u"; c.apMyCallsign = "K1ABC"; }, std::nullopt,
       {.dropQRZClient = true, .operatorCallChanged = true}},
      {"snapshot folder on a full save", [](Config& c) { c.snapshotDir = "/tmp/j"; }, std::nullopt,
       {.newJournalSession = true}},
      {"snapshot folder in a patch", [](Config& c) { c.snapshotDir = "/tmp/j"; }, PatchPresence{}, {}},
      {"skimmer record present in a patch", [](Config&) {}, PatchPresence{.skimmerConfig = true},
       {.skimmerSettingsChanged = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from base, so the cases do not build on one another.
    Config after = base;
    c.change(after);
    auto got = settingsReactions(base, after, c.presence);
    EXPECT_EQ(got.dropQRZClient, c.want.dropQRZClient);
    EXPECT_EQ(got.newJournalSession, c.want.newJournalSession);
    EXPECT_EQ(got.radiusOrGridChanged, c.want.radiusOrGridChanged);
    EXPECT_EQ(got.skimmerSettingsChanged, c.want.skimmerSettingsChanged);
    EXPECT_EQ(got.skedSettingsChanged, c.want.skedSettingsChanged);
    EXPECT_EQ(got.watchLogChanged, c.want.watchLogChanged);
    EXPECT_EQ(got.operatorCallChanged, c.want.operatorCallChanged);
  }
  // With no radius the unit change moves nothing.
  Config zero = base;
  // Zero miles and zero km are the same distance, so the unit alone must not count as a moved
  // radius.
  zero.skimmerConfig.spotterRadius = 0;
  Config km = zero;
  km.skimmerConfig.distanceUnits = "km";
  EXPECT_FALSE(settingsReactions(zero, km, std::nullopt).radiusOrGridChanged);
}

TEST_F(SettingsTest, FirstRunEndsWithTheFirstFullSave) {
  // The fixture's App does not start in the first-run state, so it is set by hand.
  app->settings.isFirstRun.store(true);
  // During the first run a patch succeeds but stays in memory: no file appears and the flag
  // remains set.
  ASSERT_EQ(Patch(R"({"darkMode": true})").status, 200);
  EXPECT_FALSE(fs::exists(SettingsFile()));
  EXPECT_TRUE(app->settings.isFirstRun.load());
  ASSERT_EQ(Post(R"({"fontBold": true})").status, 200);
  EXPECT_FALSE(app->settings.isFirstRun.load());
  ASSERT_EQ(Patch(R"({"fontSize": 16})").status, 200);
  auto onDisk = config::Load(SettingsFile().string());
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->fontSize, 16);
  // darkMode was sent before a file existed. It reaches the disk because the full save kept the
  // in-memory value for a key its body did not name.
  EXPECT_TRUE(onDisk->darkMode);
}

TEST_F(SettingsTest, StartupNoticesAreHandedOutOnce) {
  app->settings.AddStartupNotice("moved");
  // Reading the settings also takes the notices out, so this reply is the one that carries them.
  auto w = Call(handleGetSettings(app->settings), "GET");
  auto first = json::parse(w.body);
  EXPECT_EQ(first["startupNotices"], json::array({"moved"}));
  EXPECT_EQ(first["myCallsign"], "");
  auto second = json::parse(Call(handleGetSettings(app->settings), "GET").body);
  // With nothing to report the key is missing altogether, not an empty list.
  EXPECT_FALSE(second.contains("startupNotices"));
  EXPECT_EQ(second["qrzPasswordSet"], false);
}

TEST_F(SettingsTest, ZoomIsStoredPerWindow) {
  // Goes through the handler on each call, so it shows the zoom as a page would receive it.
  auto get = [&](const std::string& q) { return json::parse(Call(handleGetZoom(app->settings), "GET", "", q).body); };
  EXPECT_EQ(get("")["cssZoom"], 1.0);
  EXPECT_EQ(get("window=main")["cssZoom"], 1.0);  // stored zoom 0
  EXPECT_EQ(get("")["fontSize"], 14);

  auto w = Call(handlePatchZoom(app->settings), "PATCH", R"({"window": "settings", "cssZoom": 5})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(json::parse(w.body)["cssZoom"], 5.0);
  // The value is stored and echoed as sent, 5, and is limited to 3 on reading.
  EXPECT_EQ(get("window=settings")["cssZoom"], 3.0);

  // A patch that names no window applies to main.
  ASSERT_EQ(Call(handlePatchZoom(app->settings), "PATCH", R"({"cssZoom": 1.25})").status, 200);
  EXPECT_EQ(get("window=main")["cssZoom"], 1.25);
  // Setting a zoom must leave the window with a usable size, not a zero width.
  EXPECT_EQ(app->settings.LoadConfig()->windows->at("main").width, 1200);

  EXPECT_EQ(Call(handlePatchZoom(app->settings), "PATCH", R"({"cssZoom": "big"})").status, 400);
}

TEST_F(SettingsTest, FactoryResetAndWindowDefaults) {
  auto reset = [&](const std::string& body) { return Call(handleWindowFactoryReset(app->settings), "POST", body); };
  // The zero width makes the reset use the window's own size for both dimensions; the 900 sent as
  // height is dropped, giving 612 by 475.
  auto w = reset(R"({"window": "logentry", "width": 0, "height": 900})");
  ASSERT_EQ(w.status, 200);
  EXPECT_EQ(json::parse(w.body), json::parse(R"({"success": true, "width": 612, "height": 475})"));
  EXPECT_EQ(app->settings.LoadConfig()->windows->at("logentry"), (config::WindowGeometry{0, 0, 612, 475, 0}));
  // A missing height is handled like a zero one: the stored size becomes 750 by 600.
  w = reset(R"({"window": "skimmer", "width": 0})");
  EXPECT_EQ(json::parse(w.body)["width"], 750);
  EXPECT_EQ(app->settings.LoadConfig()->windows->at("skimmer").height, 600);
  w = reset(R"({"width": 10})");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "window is required\n");

  auto defaults = [&](const std::string& q) { return Call(handleGetWindowDefaults(app->settings), "GET", "", q); };
  EXPECT_EQ(defaults("").status, 400);
  EXPECT_EQ(defaults("").body, "window query param required\n");
  // A width that is not a number is no error; the default of 400 simply stands. The available 900
  // is more than the default height of 270, so that is not reduced either.
  auto timer = json::parse(defaults("window=qsotimer&availWidth=abc&availHeight=900").body);
  EXPECT_EQ(timer, json::parse(
                       R"({"defaultHeight": 270, "defaultWidth": 400, "fittedHeight": 270, "fittedWidth": 400,
                           "window": "qsotimer"})"));
  // The main window is sized as a share of the screen: 0.843 of 2000 gives the fitted width of
  // 1686.
  auto main = json::parse(defaults("window=main&availWidth=2000&availHeight=1000").body);
  EXPECT_EQ(main["widthPct"], 0.843);
  EXPECT_EQ(main["heightPct"], 0.95);
  EXPECT_EQ(main["fittedWidth"], 1686);
  EXPECT_EQ(main["saved"]["width"], 1200);
  auto unknown = json::parse(defaults("window=skimmer").body);
  // This window has no default size entry, yet it still gets a fitted width.
  EXPECT_FALSE(unknown.contains("defaultWidth"));
  EXPECT_EQ(unknown["fittedWidth"], 750);
  EXPECT_EQ(unknown["saved"]["width"], 750);  // stored by the reset above
}

TEST_F(SettingsTest, StatusReportsTheSettingsPlace) {
  auto s = buildSettingsStatus(app->settings);
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 10u);
  EXPECT_EQ(s["currentPath"], SettingsFile().string());
  EXPECT_EQ(s["dataDir"], (dir_ / "data").string());
  EXPECT_EQ(s["isFirstRun"], false);
  // Compared with the disk rather than a fixed answer, since the file may or may not exist where
  // the test runs.
  EXPECT_EQ(s["membershipExists"], fs::exists(app->settings.membershipDBPathForLoad()));
  // Building the status must not leave a write probe behind in the program's folder.
  EXPECT_FALSE(fs::exists(fs::path(app->settings.execDir) / ".veltlogger_write_test"));
}

TEST_F(SettingsTest, DirectoryDialogThroughTheDesktopChooser) {
  // A stand-in chooser first on PATH: it answers as zenity does.
  fs::create_directories(dir_ / "bin");
  // Rewrites the script for each case. The stream is a temporary, so the file is flushed and
  // closed at the end of its statement, before it is made executable and run.
  auto chooser = [&](const std::string& script) {
    std::ofstream(dir_ / "bin" / "zenity") << "#!/bin/sh\n" << script << "\n";
    fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
  };
  // Copied into a string because the pointer from getenv may no longer be valid once the variable
  // is set again.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir_ / "bin").string() + ":" + oldPath).c_str(), 1);
  struct Case {
    std::string script;
    std::string want;
  };
  // Exit code 1 means the user cancelled: no success, an empty path and no error. The second
  // script prints its own title argument as the chosen path, which shows that an empty title is
  // replaced by "Select Directory".
  const std::vector<Case> cases = {
      {"exit 1", R"({"success": false, "path": ""})"},
      {"echo \"$3\" | sed 's/--title=//'; exit 0", R"({"success": true, "path": "Select Directory"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    chooser(c.script);
    auto w = Call(handleDirectoryDialog(), "POST", R"({"title": ""})");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(json::parse(w.body), json::parse(c.want));
  }
  // A failing tool hands the request on, last to the desktop portal; with no
  // session bus its error reaches the page.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string oldBus = bus ? bus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  // Exit code 5 is neither a choice nor a cancel, so the handler moves on to its other ways of
  // asking.
  chooser("exit 5");
  auto failed = json::parse(Call(handleDirectoryDialog(), "POST", R"({"title": ""})").body);
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["path"], "");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("portal: ")) << failed;
  // An unset variable is not the same as an empty one, so it is unset again if it was missing
  // before.
  if (bus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", oldBus.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ::setenv("PATH", oldPath.c_str(), 1);
}

// The settings component alone: a save and a patch reach its listeners in the order they were
// added, with what changed.
TEST(SettingsHooks, WritesReachTheListenersInOrder) {
  const fs::path dir = fs::temp_directory_path() / ("velt-settings-hooks-" + std::to_string(::getpid()));
  Settings settings;
  StartSettingsAlone(settings, dir);

  std::vector<std::string> seen;
  // Turns a change into one line of text: the kind of write, followed by a word for each reaction
  // that applies.
  settings.hooks.OnSettingsChanged("first", [&](const SettingsChange& c) {
    seen.push_back(std::string(c.fullSave ? "save" : "patch") + (c.reactions.newJournalSession ? " journal" : "") +
                   (c.reactions.operatorCallChanged ? " call" : "") + (c.PokesStats() ? " stats" : "") +
                   (c.DropsQRZClient() ? " qrz" : ""));
  });
  // Records the callsign after the change, so the entry shows that listeners are given the new
  // settings.
  settings.hooks.OnSettingsChanged("second", [&](const SettingsChange& c) { seen.push_back(c.after->myCallsign); });
  auto call = [](const Handler& h, std::string method, std::string body) {
    Request r;
    r.method = std::move(method);
    r.bodyReader = [body](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
    Response w;
    h(w, r);
    return w.status;
  };
  ASSERT_EQ(call(handleSaveSettings(settings), "POST",
                 R"({"myCallsign": "K1ABC", "snapshotDir": "/tmp/j", "qrzUsername": "u"})"),
            200);
  ASSERT_EQ(call(handlePatchSettings(settings), "PATCH", R"({"skimmerGoals": ["C"], "snapshotDir": "/tmp/k"})"), 200);
  ASSERT_EQ(call(handlePatchSettings(settings), "PATCH", R"({"darkMode": true})"), 200);
  ASSERT_EQ(call(handlePatchSettings(settings), "PATCH", "[1]"), 400);  // nothing published
  // Three accepted writes with two listeners give six entries. Both the save and the first patch
  // change the snapshot folder, but "journal" appears for the save alone; the patch has "stats"
  // because of its goals. The refused body adds nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"save journal call stats qrz", "K1ABC", "patch stats", "K1ABC", "patch",
                                            "K1ABC"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velt::app
