// The desktop shell through the real program: one instance per data folder,
// the diagnostic log switch and report, crash records of an earlier run, the
// file picker and dialog routes, and the update routes.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the real program on temporary data folders and judges it from outside, by its HTTP replies,
// exit status, standard error and the files in its logs folder. Each test gives its first server
// the settings from LocalSettings before the start, so that probes meet a closed port. Several
// tests follow one crash record: a dying run fills crash.log, the next start moves it to
// crash-previous.log and leaves crash.log empty, and the diagnostics then report it. Slurp gives
// an empty string for a file it cannot open, so a missing file fails a comparison instead of
// throwing.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Settings that keep every probe on this machine: the club server on a closed
// loopback port, no update check.
void LocalSettings(const std::string& dataDir) {
  // Used as a start callback, which receives the data folder. The unnamed stream closes at the end
  // of the statement, so the settings are on disk when the callback returns.
  std::ofstream(fs::path(dataDir) / "veltlogger-settings.json")
      << json{{"membershipURL", "http://127.0.0.1:9/roster"}, {"checkForUpdates", false}}.dump();
}

// Puts a folder at the front of PATH for as long as the object lives. A child process gets its
// environment when it starts, so the guard has to exist before the server is started.
class PathGuard {
 public:
  // A std::string must not be built from a null pointer, hence the check for an unset PATH.
  explicit PathGuard(const std::string& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir + ":" + old_).c_str(), 1);
  }
  ~PathGuard() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  // A copy of the text, since the pointer from getenv may not outlive the next setenv.
  std::string old_;
};

TEST(DesktopShell, SecondStartOnOneDataFolderIsRefusedWithStatusOne) {
  // Declared before both servers, so it is destroyed after them and the folder outlasts the
  // processes that use it.
  TempDir data;
  StartOptions o;
  o.dataDir = data.path();
  ServerProcess first;
  ASSERT_TRUE(first.StartWith(o, LocalSettings));
  // As if the running one were dying: the refused start must not move its record.
  std::ofstream(fs::path(data.path()) / "logs" / "crash.log", std::ios::app) << "fatal error: SIGSEGV\n";
  ServerProcess second;
  EXPECT_FALSE(second.StartWith(o));
  EXPECT_EQ(second.WaitExit(std::chrono::seconds(20)), 1);
  EXPECT_NE(second.Stderr().find("another instance of VeltLogger v2 is already running against " + data.path()),
            std::string::npos)
      << second.Stderr();
  // Equality with the single line written above shows that the refused start neither emptied the
  // record nor added to it.
  EXPECT_EQ(Slurp(fs::path(data.path()) / "logs" / "crash.log"), "fatal error: SIGSEGV\n");
  EXPECT_FALSE(fs::exists(fs::path(data.path()) / "logs" / "crash-previous.log"));
  EXPECT_EQ(first.Http("GET", "/api/version").status, 200);  // the first one still serves
}

TEST(DesktopShell, DiagnosticLogSwitchAndReport) {
  ServerProcess srv;
  // The relay's health request goes to a closed port here.
  ASSERT_TRUE(srv.Start({"--relay", "http://127.0.0.1:9/"}, [](const std::string& dir) {
    // Both files have to be in place before the program runs, because the old crash record is
    // moved during startup.
    LocalSettings(dir);
    // A fatal-error report left by an earlier run.
    fs::create_directories(fs::path(dir) / "logs");
    std::ofstream(fs::path(dir) / "logs" / "crash.log") << "fatal error: SIGSEGV: segmentation violation\nstack\n";
  }));
  const fs::path logs = fs::path(srv.DataDir()) / "logs";
  EXPECT_TRUE(fs::exists(logs / "crash-previous.log"));
  EXPECT_EQ(fs::file_size(logs / "crash.log"), 0u);
  struct stat st{};
  ASSERT_EQ(::stat((logs / "crash.log").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // This build is a tester build: its file log is on from the start.
  auto status = json::parse(srv.Http("GET", "/api/debug/logging").body);
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["logDir"], logs.string());
  EXPECT_NE(Slurp(logs / "veltlogger.log").find("==== VeltLogger diagnostic log (startup) ===="), std::string::npos);

  const fs::path settings = fs::path(srv.DataDir()) / "veltlogger-settings.json";
  // The key "other" is unknown to the route and must be ignored, not refused.
  auto on = json::parse(srv.Http("POST", "/api/debug/logging", R"({"enabled":true,"other":1})").body);
  EXPECT_EQ(on, (json{{"success", true}, {"enabled", true}, {"logDir", logs.string()}}));
  EXPECT_EQ(json::parse(Slurp(settings))["diagnosticLogging"], true);
  EXPECT_NE(Slurp(logs / "veltlogger.log").find("==== VeltLogger diagnostic log (enabled from Help menu) ===="),
            std::string::npos);
  // Text after the first JSON value is tolerated here. In the loop below, "enabled" followed by x
  // still fails, because its first value is a string and not an object.
  auto off = json::parse(srv.Http("POST", "/api/debug/logging", R"({"enabled":false} trailing)").body);
  EXPECT_EQ(off, (json{{"success", true}, {"enabled", false}, {"logDir", logs.string()}}));
  std::string text = Slurp(logs / "veltlogger.log");
  // The notice has to be the very last line: anything after it would mean that the log was still
  // being written.
  EXPECT_TRUE(text.ends_with("Diagnostic logging disabled from Help menu\n")) << text;
  // The default lets the key be either false or absent from the settings.
  EXPECT_EQ(json::parse(Slurp(settings)).value("diagnosticLogging", false), false);

  for (const char* bad : {"{", "[1", "\"enabled\"x"}) {
    auto r = srv.Http("POST", "/api/debug/logging", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_TRUE(r.body.starts_with("bad request: ")) << r.body;
  }

  // The report is appended to the file even with the file log off.
  auto rep = srv.Http("POST", "/api/debug/diagnostics");
  ASSERT_EQ(rep.status, 200) << rep.body;
  auto j = json::parse(rep.body);
  std::vector<std::string> names;
  for (const auto& c : j["checks"]) names.push_back(c["name"]);
  // The order matters as much as the names, since the checks below pick entries by index: 0, 2, 3
  // and 10.
  EXPECT_EQ(names, (std::vector<std::string>{"Environment", "Update status", "Crash records", "Internet connectivity",
                                             "Network interfaces", "Radio configuration", "Radio connection",
                                             "Membership roster", "RBN spotter coverage", "Skimmer / Award log",
                                             "Teams"}));
  // The relay address given at the start ends in a slash, and the path is joined to it without
  // doubling it.
  EXPECT_NE(j["checks"][10]["detail"].get<std::string>().find("could not reach the relay (http://127.0.0.1:9/v1/health)"),
            std::string::npos)
      << j["checks"][10];
  EXPECT_EQ(j["logged"], true);
  EXPECT_EQ(j["logPath"], (logs / "veltlogger.log").string());
  const auto& crash = j["checks"][2];
  EXPECT_EQ(crash["status"], "warn");
  // The doubled wording is expected: a label is put before the record's first line, which itself
  // begins with "fatal error:".
  EXPECT_NE(crash["detail"].get<std::string>().find("Fatal error: fatal error: SIGSEGV: segmentation violation"),
            std::string::npos)
      << crash;
  const auto& internet = j["checks"][3];
  EXPECT_EQ(internet["status"], "fail");
  EXPECT_NE(internet["detail"].get<std::string>().find("127.0.0.1:9"), std::string::npos) << internet;
  EXPECT_NE(j["checks"][0]["detail"].get<std::string>().find("App URL: http://127.0.0.1:" + std::to_string(srv.Port())),
            std::string::npos);
  EXPECT_NE(Slurp(logs / "veltlogger.log").find(j["text"].get<std::string>()), std::string::npos);
}

TEST(DesktopShell, ACrashLeavesItsReportAndTheNextStartKeepsIt) {
  TempDir data;
  StartOptions o;
  o.dataDir = data.path();
  // Built from the folder and not from a server, because the logs are read after the crashed
  // process is gone.
  const fs::path logs = fs::path(data.path()) / "logs";
  {
    ServerProcess srv;
    ASSERT_TRUE(srv.StartWith(o, LocalSettings));
    srv.Http("POST", "/api/dev/crash");  // no answer: the program dies of the signal
    // A death by signal is reported as 128 plus the signal number. SIGSEGV is 11 on Linux, which
    // gives 139.
    EXPECT_EQ(srv.WaitExit(std::chrono::seconds(20)), 128 + SIGSEGV);
  }
  // Read now, because the next start moves the file. The copy is then compared with
  // crash-previous.log in full.
  std::string report = Slurp(logs / "crash.log");
  EXPECT_TRUE(report.starts_with("fatal error: SIGSEGV: segmentation violation\n")) << report;
  EXPECT_GT(report.size(), std::string("fatal error: SIGSEGV: segmentation violation\n").size());  // the stack

  // The crashed run's lock is taken over; its report is kept and reported.
  ServerProcess next;
  // No settings callback is needed: the file written for the crashed run is still in the shared
  // folder.
  ASSERT_TRUE(next.StartWith(o));
  EXPECT_EQ(Slurp(logs / "crash-previous.log"), report);
  EXPECT_EQ(fs::file_size(logs / "crash.log"), 0u);
  auto j = json::parse(next.Http("POST", "/api/debug/diagnostics").body);
  const auto& crash = j["checks"][2];
  EXPECT_EQ(crash["name"], "Crash records");
  EXPECT_EQ(crash["status"], "warn");
  EXPECT_NE(crash["detail"].get<std::string>().find("Fatal error: fatal error: SIGSEGV: segmentation violation"),
            std::string::npos)
      << crash;
  // This run has to end before the next one starts, or the data folder would still be taken.
  EXPECT_EQ(next.StopWith(SIGTERM), 0);

  // Outside an end-to-end run the hook does not exist.
  o.e2e = false;
  ServerProcess plain;
  ASSERT_TRUE(plain.StartWith(o));
  EXPECT_EQ(plain.Http("POST", "/api/dev/crash").status, 404);
  EXPECT_EQ(plain.Http("GET", "/api/version").status, 200);
  EXPECT_EQ(fs::file_size(logs / "crash.log"), 0u);
}

TEST(DesktopShell, FilePickerListsAndCreatesFoldersBehindTheOriginCheck) {
  TempDir bin;
  // A dialog tool the user cancels: status 1, nothing on standard error.
  std::string zenity = bin.path() + "/zenity";
  std::ofstream(zenity) << "#!/bin/sh\nexit 1\n";
  ::chmod(zenity.c_str(), 0755);
  PathGuard path(bin.path());
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, LocalSettings));

  TempDir dir;
  fs::create_directories(fs::path(dir.path()) / "Zdir");
  for (const char* f : {"b.adi", "A.txt", ".hidden"}) std::ofstream(fs::path(dir.path()) / f) << "x";
  // The path names a file, and the reply lists the folder that holds it.
  auto browse = json::parse(
      srv.Http("POST", "/api/files/browse", json{{"path", dir.path() + "/b.adi"}, {"filter", "*.adi"}}.dump()).body);
  EXPECT_EQ(browse["success"], true) << browse;
  EXPECT_EQ(browse["path"], dir.path());
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& e : browse["entries"]) entries.emplace_back(e["name"], e["selectable"]);
  // Folders come before files, so Zdir precedes A.txt. The filter *.adi does not hide A.txt but
  // makes it unselectable, folders stay selectable, and .hidden is left out.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"Zdir", true}, {"A.txt", false}, {"b.adi", true}}));
  EXPECT_EQ(browse["defaultName"], "file.adi");

  // Success and refusal both come back as JSON, so one helper serves both, and the order of calls
  // matters: the second "new" collides with the folder made by the first.
  auto mk = [&](const std::string& name) {
    return json::parse(srv.Http("POST", "/api/files/mkdir", json{{"path", dir.path()}, {"name", name}}.dump()).body);
  };
  EXPECT_EQ(mk("new")["path"], dir.path() + "/new");
  EXPECT_TRUE(fs::is_directory(fs::path(dir.path()) / "new"));
  EXPECT_EQ(mk("new")["error"], "A folder or file named \"new\" already exists here");
  EXPECT_EQ(mk("a/b")["error"], "Folder names cannot contain / or \\");
  EXPECT_EQ(mk(".x")["error"], "Folder names cannot start with a period");

  // A page of another origin can neither list nor create.
  auto foreign = srv.Http("POST", "/api/files/mkdir", json{{"path", dir.path()}, {"name", "evil"}}.dump(),
                          {{"Origin", "http://evil.example"}});
  // The status alone would not prove that nothing was done, so the disk is checked as well.
  EXPECT_EQ(foreign.status, 403);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "evil"));

  // A body that is not JSON is not refused: the dialog tool still runs, and its status 1 with no
  // error text is reported as cancelled.
  auto dialog = json::parse(srv.Http("POST", "/api/files/dialog", "not json").body);
  EXPECT_EQ(dialog, (json{{"success", false}, {"path", ""}, {"error", "cancelled"}}));
}

TEST(DesktopShell, UpdateRoutesAnswerTheCachedResult) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({}, LocalSettings));
  // Before the first check the result has no error key. The comparison is with the whole object,
  // so an extra key would fail.
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/update/status").body), (json{{"available", false}}));
  // The fixture points the manifest at a closed port.
  auto checked = json::parse(srv.Http("POST", "/api/update/check").body);
  EXPECT_EQ(checked["available"], false);
  EXPECT_TRUE(checked["error"].get<std::string>().starts_with("network error: ")) << checked;
  EXPECT_EQ(json::parse(srv.Http("GET", "/api/update/status").body), checked);
}

}  // namespace
}  // namespace velt::testing
