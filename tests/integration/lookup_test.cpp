// The callsign look-ups and the member aids through the real program: the settings window saves
// the QRZ password, then the look-up, status, credential test and grid routes answer from a QRZ
// stand-in on 127.0.0.1; the award roster refresh reports a club server that cannot be reached; the
// requests to the club's roster pages and to callook name the program and its version.
#include <cstdlib>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"
#include "qrz/qrz_stub.h"
#include "stubs/https_stub.h"

namespace velt::testing {
namespace {

using json = nlohmann::json;

// Sets an environment variable of this process (and so of the program it starts) for one scope.
struct ScopedEnv {
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  const char* name_;
};

TEST(LookupRoutes, QRZPasswordSavedBySettingsServesLookupsAndGrids) {
  QrzStub qrz;
  qrz.User("op1", "pw 1");
  qrz.Record("QA1AA", {{"fname", "BOB"}, {"name", "SMITH"}, {"grid", "CN87"}, {"country", "United States"}});
  ScopedEnv qrzURL("VELTLOGGER_QRZ_URL", qrz.Base());
  ScopedEnv ca("VELTLOGGER_CA_FILE", TestCAFile());

  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/qrz/status").body), (json{{"enabled", false}, {"hasSession", false}}));

  auto settings = json::parse(srv.Http("GET", "/api/settings").body);
  settings.erase("qrzPasswordSet");
  settings["qrzEnabled"] = true;
  settings["qrzUsername"] = "op1";
  settings["qrzPassword"] = "pw 1";
  auto saved = srv.Http("POST", "/api/settings", settings.dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/settings").body)["qrzPasswordSet"], true);

  auto test = json::parse(srv.Http("POST", "/api/qrz/test", "").body);
  EXPECT_EQ(test["success"], true) << test.dump();
  EXPECT_EQ(test["message"], "Authenticated");

  auto found = json::parse(srv.Http("GET", "/api/qrz/lookup/qa1aa").body);
  EXPECT_EQ(found["success"], true) << found.dump();
  EXPECT_EQ(found["name"], "Bob Smith");
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/qrz/status").body)["hasSession"], true);

  auto grid = json::parse(srv.Http("GET", "/api/grid/QA1AA?external=1").body);
  EXPECT_EQ(grid, (json{{"grid", "CN87"}, {"source", "qrz"}, {"sourceLabel", "QRZ"}}));

  // Forgetting the password drops the client at once.
  settings.erase("qrzPassword");
  settings["qrzCredentialAction"] = "forget";
  ASSERT_EQ(srv.Http("POST", "/api/settings", settings.dump()).status, 200);
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/qrz/status").body), (json{{"enabled", false}, {"hasSession", false}}));

  // The award rosters: no cache, and the club's server (a closed port) cannot be reached.
  auto status = json::parse(srv.Http("GET", "/api/roster/status").body);
  EXPECT_EQ(status, (json{{"success", true}, {"loaded", false}, {"stale", true}, {"awards", 0}}));
  auto refresh = json::parse(srv.Http("POST", "/api/roster/refresh").body);
  EXPECT_EQ(refresh["success"], false);
  EXPECT_EQ(refresh["message"], "Failed to download any rosters");
  EXPECT_EQ(refresh["errors"].size(), 18u);

  // The member search and the member-number tool without a roster.
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/membership/search?q=smith").body)["message"],
            "Membership database not loaded");
  EXPECT_EQ(srv.Http("POST", "/api/tools/add-velt-numbers", "[").status, 400);
}

TEST(LookupRoutes, RosterPagesAndCallookSeeTheProgramAndItsVersion) {
  HttpsStub site;
  ScopedEnv rosters("VELTLOGGER_AWARD_ROSTER_URL", site.Base() + "/rosters/");
  ScopedEnv callook("VELTLOGGER_CALLOOK_URL", site.Base() + "/callook");
  ScopedEnv ca("VELTLOGGER_CA_FILE", TestCAFile());

  ServerProcess srv;
  ASSERT_TRUE(srv.Start());
  std::string version = json::parse(srv.Http("GET", "/api/version").body)["version"];
  ASSERT_FALSE(version.empty());

  // Every page is missing on the stand-in: only the requests matter here.
  EXPECT_EQ(json::parse(srv.Http("POST", "/api/roster/refresh").body)["success"], false);
  // With QRZ off the entry form's look-up asks callook.
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/qrz/lookup/QA1AA").body)["success"], false);

  int rosterPages = 0, callookCalls = 0;
  for (const auto& r : site.Requests()) {
    std::string path = r["path"];
    (path.starts_with("/rosters/") ? rosterPages : callookCalls) += 1;
    EXPECT_EQ(r["userAgent"], "VeltLogger/" + version) << path;
  }
  EXPECT_EQ(rosterPages, 18);
  EXPECT_EQ(callookCalls, 1);
}

}  // namespace
}  // namespace velt::testing
