// The member aids, callsign look-ups, grids and award rosters as the running program serves
// them: a real App on a private data folder, with the QRZ, callook, sked and award-roster
// services played by stand-ins on 127.0.0.1.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/open_log_helpers.h"
#include "app/logfiles/log_files.h"
#include "app/lookup/call_lookups.h"
#include "app/logbook/qso_handlers.h"
#include "app/lookup/lookup_handlers.h"
#include "app/roster/member_handlers.h"
#include "app/roster/operator_info.h"
#include "app/settings/relocate_handlers.h"
#include "app/settings/settings_hooks.h"
#include "membership/club_roster.h"
#include "qrz/qrz_stub.h"
#include "roster/roster_stub.h"
#include "stubs/https_stub.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ClubRoster;

constexpr const char* kPassword = "s3cret pw";

// The shared hand-made roster, not owned (it lives as long as the test program).
std::shared_ptr<const membership::MemberDB> SampleRoster() {
  // The aliasing constructor with an empty owner gives a pointer that is not null but has no
  // control block, so dropping the last copy deletes nothing.
  return std::shared_ptr<const membership::MemberDB>(std::shared_ptr<void>(), &ClubRoster());
}

// Every outside address points at 127.0.0.1; a test that needs a service passes its stand-in.
struct Services {
  // Port 1 normally has no listener, so a look-up that a test did not plan for fails on this
  // machine instead of reaching a public service.
  std::string qrz = "https://127.0.0.1:1";
  std::string callook = "https://127.0.0.1:1";
  std::string sked = "https://127.0.0.1:1";
  std::string rosters = "https://127.0.0.1:1/";
};

class RosterAreaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    app.reset();
    fs::remove_all(dir_);
  }

  void Start(const Services& s = {}) {
    dir_ = fs::temp_directory_path() / ("velt-roster-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id and test name may have left.
    fs::remove_all(dir_);
    ::setenv("VELTLOGGER_DATA_DIR", (dir_ / "data").c_str(), 1);
    ::setenv("VELTLOGGER_QRZ_URL", s.qrz.c_str(), 1);
    ::setenv("VELTLOGGER_CALLOOK_URL", s.callook.c_str(), 1);
    ::setenv("VELTLOGGER_SKED_URL", s.sked.c_str(), 1);
    ::setenv("VELTLOGGER_AWARD_ROSTER_URL", s.rosters.c_str(), 1);
    ::setenv("VELTLOGGER_CA_FILE", testing::TestCAFile().c_str(), 1);
    // The overrides are in the environment only around this call, so NewApp has to pick them up
    // while it builds. They are unset straight after so that a later test does not inherit them.
    app = NewApp();
    for (const char* v : {"VELTLOGGER_DATA_DIR", "VELTLOGGER_QRZ_URL", "VELTLOGGER_CALLOOK_URL", "VELTLOGGER_SKED_URL",
                          "VELTLOGGER_AWARD_ROSTER_URL", "VELTLOGGER_CA_FILE"})
      ::unsetenv(v);
    // The journal folder is set by hand, which keeps the journal inside the folder that TearDown
    // deletes.
    app->journal.journalDir = (dir_ / "journal").string();
    // Borrowed from the App, which owns it; valid until TearDown resets app.
    lookups = app->lookups.get();
    // A fatal assertion in a helper returns from the helper alone; the calling test carries on
    // unless it checks for the failure.
    ASSERT_NE(lookups, nullptr);
  }

  // Runs the edit inside UpdateConfig and reports success from the callback, so a failure seen
  // here comes from the update itself.
  void Settings(const std::function<void(Config&)>& f) {
    ASSERT_TRUE(app->settings.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
      f(c);
      return {};
    }));
  }
  // Turns QRZ on in the settings and saves the password separately in the credential store. The
  // look-ups need both, so a test of the unconfigured state makes its requests before calling
  // this.
  void EnableQRZ(const std::string& user = "op1") {
    Settings([&](Config& c) {
      c.qrzEnabled = true;
      c.qrzUsername = user;
    });
    ASSERT_TRUE(app->settings.qrzStore()->Save(kPassword));
  }

  // Calls the handler directly, past the router. Path parameters therefore have to be given as the
  // router would pass them, still escaped ("%20" for a blank call), and the query without its
  // question mark.
  Response Call(const Handler& h, const std::string& method, std::map<std::string, std::string> params = {},
                std::string query = "", std::string body = "") {
    Request r;
    r.method = method;
    r.params = std::move(params);
    r.rawQuery = std::move(query);
    // The limit is ignored: body limits belong to the router, which is not involved here.
    r.bodyReader = [body](std::optional<std::uint64_t>) -> std::expected<std::string, std::string> { return body; };
    Response w;
    h(w, r);
    return w;
  }
  static json Body(const Response& w) { return json::parse(w.body); }

  // Loads an ADIF log of the given (call, band, mode) rows from a file in the test's folder.
  void LoadLog(const std::vector<std::array<std::string, 3>>& rows) {
    std::string text = "VeltLogger test log\n<EOH>\n";
    // ADIF puts the length of each value in its tag, so QA1AA becomes <CALL:5>QA1AA. All rows
    // share one date and time and differ only in call, band and mode.
    for (const auto& [call, band, mode] : rows)
      text += "<CALL:" + std::to_string(call.size()) + ">" + call + " <QSO_DATE:8>20200601 <TIME_ON:4>1200 <BAND:" +
              std::to_string(band.size()) + ">" + band + " <MODE:" + std::to_string(mode.size()) + ">" + mode +
              " <EOR>\n";
    fs::create_directories(dir_);
    logPath_ = (dir_ / "log.adi").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load reads it. An existing log of the same name is overwritten.
    std::ofstream(logPath_) << text;
    auto r = app->logFiles.loadADIFFile(logPath_, false);
    ASSERT_TRUE(r.success) << r.message;
  }

  fs::path dir_;
  std::string logPath_;
  std::unique_ptr<App> app;
  CallLookups* lookups = nullptr;
};

// ---------------------------------------------------------------- member routes

TEST_F(RosterAreaTest, MemberLookupsReadTheInstalledRosterAsOfTheDate) {
  Start();
  EXPECT_EQ(Body(Call(handleMembershipLookupCall(app->roster), "GET", {{"call", "QB2BB"}}))["message"],
            "Membership database not loaded");
  app->roster.SetMemberDB(SampleRoster());

  // One member seen at different dates: level C on 2020-06-01, level T without a date. An
  // unreadable date counts as none, and a former call leads to the same number with its own
  // message.
  struct Case {
    Handler h;
    std::map<std::string, std::string> params;
    std::string query, velt, level, message;
  } cases[] = {
      {handleMembershipLookupCall(app->roster), {{"call", "QB2BB"}}, "date=2020-06-01", "1234C", "C", "Member found"},
      {handleMembershipLookupCall(app->roster), {{"call", "QB2BB"}}, "", "1234T", "T", "Member found"},
      {handleMembershipLookupCall(app->roster), {{"call", "QB2BB"}}, "date=junk", "1234T", "T", "Member found"},
      {handleMembershipLookupCall(app->roster), {{"call", "QB2OLD"}}, "", "1234T", "T", "Past/alternate call found"},
      {handleMembershipLookupVELT(app->roster), {{"velt", "1234"}}, "date=2020-06-01", "1234C", "C", "Member found"},
  };
  for (const auto& c : cases) {
    auto j = Body(Call(c.h, "GET", c.params, c.query));
    SCOPED_TRACE(c.query + " " + c.params.begin()->second);
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["message"], c.message);
    EXPECT_EQ(j["member"]["velt"], c.velt);
    EXPECT_EQ(j["member"]["level"], c.level);
  }
  auto missing = Call(handleMembershipLookupCall(app->roster), "GET");
  EXPECT_EQ(missing.status, 400);

  // The %20 separates two terms, and a member has to match both: the state alone is not enough.
  auto search = Body(Call(handleMembershipSearch(app->roster), "GET", {}, "q=wa%20seattle"));
  EXPECT_EQ(search["total"], 3);  // QA1AA, QB2BB and QG7GG; Spokane is not Seattle
  auto exact = Body(Call(handleMembershipSearch(app->roster), "GET", {}, "q=t&exact=1"));
  // The number of hits is not fixed here; the message only has to agree with the total.
  EXPECT_EQ(exact["message"], "Found " + std::to_string(exact["total"].get<int>()) + " members");

  // The windows' start-up data: the operator's own number.
  auto own = app->roster.LookupMemberByCallAsOf("QB2BB", "");
  EXPECT_TRUE(own.found);
  EXPECT_EQ(own.velt, "1234T");

  // The operator's identity: the settings first, the roster's dates.
  Settings([](Config& c) {
    c.apMyCallsign = "qb2bb";
    c.apMyVELT = "1234";
    c.apKestDate = "2000-01-01";
  });
  auto op = GetOperatorInfo(app->settings, app->roster);
  EXPECT_EQ(op.message, "Operator info loaded from membership database");
  EXPECT_EQ(op.veltNr, "1234");
  EXPECT_EQ(op.firstName, "Alice");
  EXPECT_EQ(op.kestrelDate, "2019-01-01");
  EXPECT_EQ(op.ospreyDate, "2021-01-01");
}

TEST_F(RosterAreaTest, PreviousQSOsFollowTheOpenLogThroughItsChanges) {
  Start();
  app->roster.SetMemberDB(SampleRoster());
  LoadLog({{"QA1AA", "20m", "CW"}, {"QA1AA/P", "40m", "CW"}, {"QZ1ZZ", "20m", "CW"}});
  auto previous = [&](const std::string& query) {
    return Body(Call(handlePreviousQSOs(*app->memberAids), "GET", {{"call", "QA1AA"}}, query));
  };
  // The band is given without its unit. QA1AA/P counts as the same station, so two of the three
  // rows belong to the call, but only the 20m one is a duplicate on this band.
  auto j = previous("band=20");
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["memberLevel"], "C");
  int dupes = 0;
  // Each flag adds 0 or 1, so the sum is the number of duplicate rows.
  for (const auto& row : j["qsos"]) dupes += row["isDupe"].get<bool>();
  EXPECT_EQ(dupes, 1);

  // A QSO added, then one removed: the panel sees each change at once.
  auto in = AddQSOInput{};
  in.Call = "QA1AA";
  in.Date = "2026-01-05";
  in.TimeOn = "12:00";
  in.Band = "17m";
  in.Mode = "CW";
  ASSERT_TRUE(app->logBook.AddQSO(in).success);
  j = previous("");
  ASSERT_EQ(j["count"], 3);
  // The newest QSO is listed first. Its place in this list is 0, while its index field is its
  // position in the log, which is what exclude and DeleteQSO take.
  EXPECT_EQ(j["qsos"][0]["date"], "2026-01-05");
  const int added = j["qsos"][0]["index"];
  const std::uint32_t addedID = j["qsos"][0]["rowId"];
  EXPECT_EQ(previous("exclude=" + std::to_string(added))["count"], 2);
  // A QSO that sorts before it arrives: the edited row moves on, its id still names it and
  // decides over the position the window was opened with.
  in.Date = "2020-01-01";
  ASSERT_TRUE(app->logBook.AddQSO(in).success);
  j = previous("exclude=" + std::to_string(added) + "&excludeRowId=" + std::to_string(addedID));
  // QA1AA now has four rows, and leaving out the one named by the id gives three. The loop then
  // checks that it was the right one, which the count alone would not show.
  ASSERT_EQ(j["count"], 3) << j;
  for (const auto& row : j["qsos"]) EXPECT_NE(row["rowId"], addedID) << j;
  // 4000000000 is above the signed 32-bit maximum but fits an unsigned one, so it must be read as
  // a valid id and simply match no row.
  EXPECT_EQ(previous("excludeRowId=4000000000")["count"], 4) << "an id no row has leaves nothing out";
  // A negative id is refused rather than wrapped round to a large unsigned one.
  EXPECT_EQ(Call(handlePreviousQSOs(*app->memberAids), "GET", {{"call", "QA1AA"}}, "excludeRowId=-1").status, 400);
  // The position is out of date by now; the id given with it lets the delete go through.
  ASSERT_TRUE(app->logBook.DeleteQSO(added, addedID).success);
  EXPECT_EQ(previous("")["count"], 3);

  EXPECT_EQ(Call(handlePreviousQSOs(*app->memberAids), "GET", {{"call", "QA1AA"}}, "exclude=x").status, 400);
  // A blank call is not an error: the reply holds an empty array, not null, so a window can loop
  // over it without a check.
  auto blank = Body(Call(handlePreviousQSOs(*app->memberAids), "GET", {{"call", "%20"}}));
  EXPECT_TRUE(blank["qsos"].is_array());
  EXPECT_EQ(blank["count"], 0);
}

TEST_F(RosterAreaTest, AddingMemberNumbersMarksTheRowsEditedAndSavesOnlyALogSavedAsItChanges) {
  Start();
  // With immediate saving off, the edits stay in memory, which lets the file be compared with the
  // open log further down.
  Settings([](Config& c) { c.immediateSaveQso = false; });
  LoadLog({{"QA1AA", "20m", "CW"}, {"QZ1ZZ", "20m", "CW"}, {"QB2BB", "20m", "SSB"}});
  auto add = [&](const std::string& body) { return Call(handleAddVELTNumbers(*app->memberAids), "POST", {}, "", body); };

  // An empty body is accepted as a request with default options, so the missing roster is what
  // stops this call.
  auto none = Body(add(""));
  EXPECT_EQ(none["success"], false);
  EXPECT_EQ(none["message"], "Membership database not loaded");

  app->roster.SetMemberDB(SampleRoster());
  // An array, a scope of the wrong type, two values in a row and a cut-off object all get the same
  // fixed text, without the parser's own message.
  for (const char* bad : {"[1]", "{\"scope\": 5}", "{} {}", "{"}) {
    auto w = add(bad);
    EXPECT_EQ(w.status, 400) << bad;
    EXPECT_EQ(w.body, "invalid request body\n") << bad;
  }

  // QA1AA gets its number, QZ1ZZ is marked NONE and the SSB row is skipped. The NONE row counts as
  // updated too, hence 2.
  auto j = Body(add("{\"scope\": \"all-cw\"}"));
  EXPECT_EQ(j["updated"], 2);
  EXPECT_EQ(j["skippedNonCW"], 1);
  EXPECT_EQ(j["nonMemberNone"], 1);
  {
    const model::LogFile log = OpenLogCopy(app->logBook);
    EXPECT_TRUE(log.Modified);
    // The letter is the level on the QSO's own date, 2020-06-01, not the level of today.
    EXPECT_EQ(log.QSOs[0].VELT, "1001C");
    EXPECT_EQ(log.QSOs[1].VELT, "NONE");
    EXPECT_EQ(app->logBook.Changes().edited, 2);
  }
  // Nothing was saved: the file still holds no member numbers.
  std::ifstream in(logPath_);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("1001"), std::string::npos);

  // The rows already carry their values, NONE included, so a second run has nothing to change.
  auto again = Body(add(""));
  EXPECT_EQ(again["updated"], 0);
  EXPECT_EQ(again["beforeQsoCount"], again["afterQsoCount"]);

  // A log saved after every change is written before the reply, so the window can say it was.
  Settings([](Config& c) { c.immediateSaveQso = true; });
  // Writes the file afresh and opens it, so the numbers from the first half of the test cannot
  // satisfy the search below.
  LoadLog({{"QA1AA", "20m", "CW"}});
  EXPECT_EQ(Body(add(""))["updated"], 1);
  EXPECT_FALSE(app->logBook.Changes().modified);
  std::ifstream saved(logPath_);
  std::string written((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(written.find("<VELT:5>1001C"), std::string::npos);
}

// ---------------------------------------------------------------- QRZ and callook

TEST_F(RosterAreaTest, QRZLookupsShareTheCacheUntilTheCredentialsChange) {
  testing::QrzStub qrz;
  Start({.qrz = qrz.Base()});
  qrz.User("op1", kPassword);
  qrz.Record("QA1AA", {{"fname", "BOB"}, {"name", "SMITH"}, {"addr2", "Seattle"}, {"state", "WA"},
                       {"country", "United States"}, {"dxcc", "291"}, {"grid", "CN87"}});

  auto status = [&] { return Body(Call(handleQRZStatus(*lookups), "GET")); };
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(status(), (json{{"enabled", false}, {"hasSession", false}}));
  EnableQRZ();
  // Enabling QRZ does not log in; a session appears only after the first look-up below.
  EXPECT_EQ(status(), (json{{"enabled", true}, {"hasSession", false}}));

  auto lookup = [&](const std::string& call) {
    return Body(Call(handleQRZLookup(app->roster, *lookups), "GET", {{"call", call}}));
  };
  // The lower-case request and the upper-case one after it share a single cache entry, so the
  // service is asked once. The name arrives in capitals and is shown as Bob Smith.
  auto j = lookup("qa1aa");
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["name"], "Bob Smith");
  EXPECT_EQ(j["grid"], "CN87");
  EXPECT_EQ(lookup("QA1AA")["name"], "Bob Smith");
  EXPECT_EQ(qrz.Count("lookup"), 1u);
  EXPECT_EQ(status(), (json{{"enabled", true}, {"hasSession", true}}));

  // A "not found" is cached like a hit: the two requests for QX0XX raise the count by one, from 1
  // to 2.
  EXPECT_EQ(lookup("QX0XX"), (json{{"success", false}, {"message", "not found: QX0XX"}}));
  EXPECT_EQ(lookup("QX0XX")["message"], "not found: QX0XX");
  EXPECT_EQ(qrz.Count("lookup"), 2u);

  // A settings change of the credentials drops the client and the answers.
  app->lookups->invalidateQRZClient();
  EXPECT_EQ(lookup("QA1AA")["success"], true);
  EXPECT_EQ(qrz.Count("lookup"), 3u);
  EXPECT_EQ(qrz.Count("login"), 2u);
}

TEST_F(RosterAreaTest, CredentialTestLeavesTheSharedClientAlone) {
  testing::QrzStub qrz;
  Start({.qrz = qrz.Base()});
  qrz.User("op1", kPassword);
  auto test = [&](const std::string& body) { return Call(handleQRZTestCredentials(*lookups), "POST", {}, "", body); };

  // An empty body asks for a test of the stored credentials, and there are none yet.
  EXPECT_EQ(Body(test("")), (json{{"success", false}, {"message", "QRZ is disabled or no password is saved"}}));
  EnableQRZ();
  auto w = test("{} {}");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "invalid request body\n");

  // A password in the request is tried in place of the saved one.
  auto wrong = Body(test(R"({"qrzUsername": "op1", "qrzPassword": "wrong"})"));
  EXPECT_EQ(wrong["success"], false);
  EXPECT_EQ(wrong["message"], "qrz: username/password incorrect");
  // The reply must not repeat the password that was sent. The closing quote in the search text
  // ties the match to the end of a JSON string.
  EXPECT_EQ(wrong.dump().find("wrong\""), std::string::npos);

  // The stored credentials still work; a user name alone tests them too.
  auto stored = Body(test(R"({"qrzUsername": "someone"})"));
  EXPECT_EQ(stored["success"], true);
  EXPECT_EQ(stored["message"], "Authenticated");
  // The shared client still logs in after the failed trial, so the wrong password did not reach
  // it.
  EXPECT_EQ(Body(Call(handleQRZAuthenticate(*lookups), "POST")), (json{{"enabled", true}, {"hasSession", true}}));
}

TEST_F(RosterAreaTest, WithoutQRZTheLogEntryLookupAsksCallook) {
  testing::HttpsStub callook;
  Start({.callook = callook.Base()});
  // The service sends no country or DXCC entity; the checks below expect the program to supply
  // both. The town is taken from line2 up to the comma and put in normal case.
  callook.Route("/QW1AW/json", 200,
                R"({"status": "VALID", "name": "HIRAM MAXIM", "address": {"line1": "", "line2": "NEWINGTON, CT 06111"},)"
                R"( "location": {"gridsquare": "FN31pr"}})");
  // An unknown call also comes with HTTP status 200, so the program has to read the status field.
  // The resulting message is the same as for QRZ.
  callook.Route("/QX0XX/json", 200, R"({"status": "INVALID"})");
  auto j = Body(Call(handleQRZLookup(app->roster, *lookups), "GET", {{"call", "QW1AW"}}));
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["country"], "United States");
  EXPECT_EQ(j["dxcc"], "291");
  EXPECT_EQ(j["qth"], "Newington");
  EXPECT_EQ(j["grid"], "FN31pr");
  EXPECT_EQ(Body(Call(handleQRZLookup(app->roster, *lookups), "GET", {{"call", "QX0XX"}}))["message"], "not found: QX0XX");
}

TEST_F(RosterAreaTest, LegacyPasswordFileMovesIntoTheCredentialStore) {
  Start();
  fs::create_directories(dir_);
  const std::string legacy = (dir_ / "qrz-password.txt").string();
  // The file ends in a line feed, which must not become part of the stored password.
  std::ofstream(legacy) << kPassword << "\n";
  Settings([&](Config& c) { c.qrzPasswordFile = legacy; });
  // Taking the notices empties the list, so the one counted below can only come from the
  // migration.
  app->settings.TakeStartupNotices();

  app->migrateLegacyQRZPasswordFile();
  EXPECT_FALSE(fs::exists(legacy));
  // value_or turns a failed load into an empty text, which then fails the comparison instead of
  // stopping the test.
  EXPECT_EQ(app->settings.qrzStore()->Load().value_or(""), kPassword);
  EXPECT_EQ(app->settings.LoadConfig()->qrzPasswordFile, "");
  auto notices = app->settings.TakeStartupNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "QRZ password migrated to the encrypted credential store. Legacy file at " + legacy +
                            " was removed.");

  // A legacy path naming no file is cleared without a notice.
  Settings([&](Config& c) { c.qrzPasswordFile = legacy; });
  app->migrateLegacyQRZPasswordFile();
  EXPECT_EQ(app->settings.LoadConfig()->qrzPasswordFile, "");
  EXPECT_TRUE(app->settings.TakeStartupNotices().empty());
}

// ---------------------------------------------------------------- grids

TEST_F(RosterAreaTest, GridRouteNamesItsSource) {
  testing::QrzStub qrz;
  testing::HttpsStub sked;
  Start({.qrz = qrz.Base(), .sked = sked.Base()});
  // The sked service knows the call but has no grid for it, so the search must go on to QRZ.
  sked.Route("/get-gridsquare.php", 200, R"({"callsign": "QA1AA", "gridSquare": ""})");
  qrz.User("op1", kPassword);
  qrz.Record("QA1AA", {{"grid", "CN87ux"}});
  EnableQRZ();
  Settings([](Config& c) {
    c.myCallsign = "QZ9ZZ";
    c.myGridsquare = "FN31";
  });
  auto grid = [&](const std::string& call, const std::string& query = "") {
    return Body(Call(handleResolveGrid(*lookups), "GET", {{"call", call}}, query));
  };
  // The grid is brought to capitals, CN87ux to CN87UX, and the source names the service that
  // really answered.
  EXPECT_EQ(grid("QA1AA", "external=1"), (json{{"grid", "CN87UX"}, {"source", "qrz"}, {"sourceLabel", "QRZ"}}));
  // The operator's own call is matched without regard to case and answered from the settings,
  // without external=1.
  EXPECT_EQ(grid("qz9zz"), (json{{"grid", "FN31"}, {"source", "settings"}, {"sourceLabel", "your Settings"}}));
  // Text that is no callsign gives three empty fields, not an error, so the reply keeps its shape.
  EXPECT_EQ(grid("not a call"), (json{{"grid", ""}, {"source", ""}, {"sourceLabel", ""}}));
}

TEST_F(RosterAreaTest, BulkGridFillRunsOnceAndBlocksARelocation) {
  testing::QrzStub qrz;
  Start({.qrz = qrz.Base()});
  auto start = [&](const std::string& body) { return Call(handleQRZFillStart(*lookups), "POST", {}, "", body); };
  // Three QSOs but two different calls: one answer for QA1AA has to fill two rows.
  LoadLog({{"QA1AA", "20m", "CW"}, {"QB2BB", "40m", "CW"}, {"QA1AA", "40m", "CW"}});

  auto refused = start("{}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "qrz: not configured\n");

  qrz.User("op1", kPassword);
  qrz.Record("QA1AA", {{"grid", "CN87"}});
  qrz.Record("QB2BB", {{"grid", "FN31pr"}});
  EnableQRZ();
  qrz.Fault("lookup", {{"hold", true}});
  auto w = start("{\"resume\": false}");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(Body(w)["totalQSOs"], 3);
  // Waits until the fill has really reached the service; otherwise the checks that expect a
  // running fill would race with its start.
  ASSERT_TRUE(qrz.WaitRequest("lookup"));

  auto again = start("{}");
  EXPECT_EQ(again.status, 409);
  // The folder named here does not matter, since a running fill has to refuse the move before any
  // data is touched.
  auto move = relocateDataDirectory(app->settings, app->web.wsHub, RelocateRequest{.location = "custom", .customDir = dir_.string()});
  EXPECT_EQ(move.status, 409);
  EXPECT_EQ(move.message, "Cancel the in-progress QRZ grid fill before relocating settings");
  EXPECT_EQ(Body(Call(handleQRZFillStatus(*lookups), "GET"))["active"], true);

  // Release must come before the wait, because the fill cannot finish while its look-up is held.
  qrz.Release();
  lookups->WaitFillDone();
  auto status = Body(Call(handleQRZFillStatus(*lookups), "GET"));
  EXPECT_EQ(status["done"], true);
  // Counts rows, not calls: two for QA1AA and one for QB2BB.
  EXPECT_EQ(status["updated"], 3);
  EXPECT_EQ(OpenLogCopy(app->logBook).QSOs[0].Grid, "CN87");
  std::ifstream in(logPath_);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Read from disk, this shows that the grids were written to the log file and not just to the
  // open log.
  EXPECT_NE(text.find("FN31"), std::string::npos) << text;
  // The fill's progress file has to be gone once all rows are done, or a finished fill would look
  // unfinished.
  EXPECT_FALSE(fs::exists(lookup::qrzFillSidecarPath(app->settings.dataDirectory())));
}

// ---------------------------------------------------------------- award rosters

TEST_F(RosterAreaTest, AwardRostersLoadOnRequestAndReportTheirStatus) {
  testing::RosterStub club;
  Start({.rosters = club.Base()});
  EXPECT_EQ(roster::ToJSON(app->awardRosters->getRosterStatus()),
            (nlohmann::ordered_json{{"success", true}, {"loaded", false}, {"stale", true}, {"awards", 0}}));
  // Before the first load there is no roster object at all, so callers have to allow for null.
  EXPECT_EQ(app->awardRosters->getRosters(), nullptr);

  // The pages are put up after the App has started, so the status checked above was taken with
  // nothing loaded.
  club.Serve(testing::AllPages(3, ""));
  // The second argument is a callback for the handler; here it pokes the statistics.
  auto j = Body(Call(handleRefreshRosters(*app->awardRosters, [&] { app->stats.statsPoke.Offer(); }), "POST"));
  EXPECT_EQ(j["success"], true);
  EXPECT_EQ(j["awardCount"], 18);
  // The errors key is left out when there are none, rather than sent as an empty list.
  EXPECT_FALSE(j.contains("errors"));
  auto status = Body(Call(handleGetRosterStatus(*app->awardRosters), "GET"));
  EXPECT_EQ(status["loaded"], true);
  EXPECT_EQ(status["stale"], false);
  EXPECT_TRUE(fs::exists(fs::path(app->settings.dataDirectory()) / "award-rosters.json"));
  ASSERT_NE(app->awardRosters->getRosters(), nullptr);
}

TEST_F(RosterAreaTest, ScheduledRefreshAnnouncesNewRostersAndEndsWithItsTask) {
  testing::RosterStub club;
  club.Serve(testing::AllPages(3, "Mon, 01 Jan 2024 12:00:00 GMT"));
  Start({.rosters = club.Base()});
  // Stands in for a connected window: the hub queues messages on its send queue, and the test
  // reads them there.
  auto window = std::make_shared<WSClient>();
  window->id = "w";
  std::promise<json> loaded;
  // Each notification drains the queue, since several messages may be waiting. The done flag
  // matters because a second set_value on the promise would throw; mutable lets the lambda change
  // it.
  window->send.SetNotify([&, done = false]() mutable {
    bool closed = false;
    while (auto m = window->send.Pop(closed)) {
      auto j = json::parse(**m);
      if (!done && j["type"] == "roster-loaded") {
        done = true;
        loaded.set_value(j["data"]);
      }
    }
  });
  // Registered before the task starts, so the announcement cannot go out while nobody is
  // listening.
  app->web.wsHub.Register(window);

  // If an assertion below ends the test early, the jthread's destructor requests the stop and
  // joins, so the task does not outlive the App.
  std::jthread task([&](std::stop_token st) { app->awardRosters->RunRosterRefresh(st); });
  auto fut = loaded.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(fut.get()["changed"].size(), 18u);
  // The task waits two hours for its next round; a stop ends it at once.
  task.request_stop();
  task.join();
  EXPECT_TRUE(app->awardRosters->getRosterStatus().Loaded);
  // The notification refers to locals of this test, so the hub must let go of the window before
  // they are destroyed.
  app->web.wsHub.Unregister(window);
}

}  // namespace
}  // namespace velt::app
