// What hostile or odd input must not break in the running program: clients
// that stall, bodies nested or sized to exhaust it, numbers out of range,
// files that are no regular files, text that is not UTF-8, logs reached
// through links, leftovers of a killed save, unreadable files at start-up.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "integration/raw_socket.h"
#include "integration/server_fixture.h"
#include "wait.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Reads in binary so the tests compare the very bytes on disk. A file that can't be opened yields
// an empty string, so a search in it fails the test.
std::string ReadHostileFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream closes at the end of the statement, so the text is handed over before the
// next step, usually a request that makes the server read it.
void WriteHostileFile(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A negative value dates the file ahead: -1h gives a time one hour from now.
void SetModTime(const std::string& p, std::chrono::seconds ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - ago);
}

// The number in a tag counts bytes, not characters: K1ABC gives <CALL:5>K1ABC. Without a name the
// NAME tag is left out.
std::string HostileRecord(const std::string& call, const std::string& name = "") {
  std::string r = "<CALL:" + std::to_string(call.size()) + ">" + call +
                  "<QSO_DATE:8>20240101<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW";
  if (!name.empty()) r += "<NAME:" + std::to_string(name.size()) + ">" + name;
  return r + "<EOR>\n";
}

// One server process serves the whole suite, so the open log and the settings carry over from test
// to test. Each test that needs a log therefore loads its own, from a folder that is new for every
// test.
class HostileInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    srv_ = new ServerProcess();
    // Logging on: the client-log route only reads its body then.
    ASSERT_TRUE(srv_->Start({"--verbose"})) << srv_->Stderr();
  }
  // The exit code is a check too: a server that died or can't shut down in order fails here even
  // if each test passed.
  static void TearDownTestSuite() {
    EXPECT_EQ(srv_->StopWith(SIGTERM), 0) << srv_->Stderr();
    delete srv_;
  }
  // Refused operations also answer 200 and tell the outcome in the body, so callers look at
  // "success". A body that is no JSON comes back as a discarded value instead of an exception.
  // Tests that expect another status call Http directly.
  json Post(const std::string& path, const json& body) {
    auto r = srv_->Http("POST", path, body.dump());
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  json Get(const std::string& path) {
    auto r = srv_->Http("GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }
  // The header line that carries the run's token.
  std::string TokenLine() const { return "X-Velt-Token: " + srv_->Token() + "\r\n"; }
  // Static because the suite's set-up runs before any fixture object exists.
  static ServerProcess* srv_;
  TempDir dir_;
};
ServerProcess* HostileInputTest::srv_ = nullptr;

TEST_F(HostileInputTest, StalledClientsLeaveTheAPIAndTheWebsocketAnswering) {
  std::vector<std::unique_ptr<RawConn>> stalled;
  for (int i = 0; i < 32; ++i) {
    stalled.push_back(std::make_unique<RawConn>(srv_->Port()));
    // The headers are complete and announce 100 bytes, but none follow, so each request stays
    // pending on its body.
    ASSERT_TRUE(stalled.back()->Send("POST /api/qsos/validate HTTP/1.1\r\nHost: " + Host() + "\r\n" + TokenLine() +
                                     "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n"));
  }
  RawConn version(srv_->Port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(version.Send(RawRequest("GET", "/api/version", {}, TokenLine())));
  auto v = version.ReadReply();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(v) << "/api/version did not answer while 32 bodies were pending";
  EXPECT_EQ(v->status, 200);
  // The time is only recorded in the test report; no limit is asserted, so a slow machine doesn't
  // fail on it.
  RecordProperty("versionMillis", static_cast<int>(took.count()));

  WsTestClient ws(srv_->Port());
  ASSERT_TRUE(ws.Connected());
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "qsotimer"}}}});
  EXPECT_TRUE(ws.ReceiveType("time-anchor"));

  // Checked last: had the server already answered or dropped these requests, the replies above
  // would not show that it copes with pending ones.
  for (size_t i = 0; i < stalled.size(); ++i) EXPECT_TRUE(stalled[i]->Untouched()) << i;
}

TEST_F(HostileInputTest, IdleConnectionsPastTheCapMakeRoomForNewOnes) {
  // More idle connections than the server keeps (256): the oldest give way.
  std::vector<std::unique_ptr<RawConn>> idle;
  // With the request below this makes 301 connections, 45 more than the 256 kept.
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawConn>(srv_->Port()));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  RawConn version(srv_->Port());
  ASSERT_TRUE(version.Send(RawRequest("GET", "/api/version", {}, TokenLine())));
  auto v = version.ReadReply();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status, 200);
  // The first connection is the oldest and must go, though perhaps a little later than the reply;
  // the last one opened must stay.
  EXPECT_TRUE(idle.front()->WaitClosed(10s));
  EXPECT_TRUE(idle.back()->Untouched());
}

TEST_F(HostileInputTest, DecodingFailuresAre400AndTheProcessLives) {
  // 100,000 levels ended the process with a stack overflow; 20,000 fit a
  // JSON route's 64 KiB.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // 20,000 levels take 40,000 bytes, under the 65,536 allowed, so the refusal comes from the depth
  // and not from the size.
  const std::string deepSmall = std::string(20000, '[') + std::string(20000, ']');
  struct Case {
    std::string method, path, body;
    std::string prefix;  // of the reply body
  };
  // The bodies are raw text because a json value can't hold these numbers: 1e999 and 1e400 lie
  // beyond the largest double, about 1.8e308, and an infinity would be dumped as null. The wording
  // before the colon differs by route. An empty prefix matches any reply, so that case checks the
  // status alone.
  const std::vector<Case> cases = {
      {"POST", "/api/debug/client-log", R"({"events":[{"a":)" + deep + "}]}", ""},
      {"POST", "/api/log/sort", R"({"field":)" + deepSmall + "}", "Invalid request: JSON nested deeper than 256 levels"},
      {"POST", "/api/settings", R"({"myCallsign":)" + deep + "}", "Invalid JSON: JSON nested deeper"},
      {"POST", "/api/files/load", R"({"path":1e999})", "Invalid request: "},
      {"POST", "/api/qsos/validate", R"({"freq":-1e999})", "Invalid request: "},
      {"POST", "/api/journal/sessions/count-older", R"({"days":1e400})", "Invalid request: "},
      {"PATCH", "/api/settings", R"({"maxUploadMb":1e999})", "Invalid JSON: "},
      {"POST", "/api/skimmer/import-cfg", R"({"contents":1e999})", "invalid JSON body: "},
      {"POST", "/api/skimmer/import-cfg", R"({"contents":)" + deep + "}", "invalid JSON body: JSON nested deeper"},
  };
  for (const auto& c : cases) {
    auto r = srv_->Http(c.method, c.path, c.body);
    // Only the first 40 characters are shown, since a body can exceed 200,000.
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body.substr(0, 40);
    EXPECT_TRUE(r.body.starts_with(c.prefix)) << c.path << ": " << r.body;
  }
  EXPECT_EQ(srv_->Http("GET", "/api/version").status, 200);
}

TEST_F(HostileInputTest, BodiesPastTheRoutesLimitAreRefusedUnread) {
  // 50 MiB announced, 64 KiB sent: the answer comes without the rest.
  RawConn c(srv_->Port());
  // The 65,536 open brackets would also break the depth limit of 256, so the exact message below
  // shows that the size is what was refused.
  ASSERT_TRUE(c.Send("POST /api/log/sort HTTP/1.1\r\nHost: " + Host() + "\r\n" + TokenLine() +
                     "Content-Type: application/json\r\nContent-Length: 52428800\r\n\r\n" +
                     std::string(64 * 1024, '[')));
  auto r = c.ReadReply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Invalid request: http: request body too large\n");
  // The connection can't be reused: the unsent rest of the body would be taken for the next
  // request.
  EXPECT_TRUE(c.WaitClosed(10s));

  // Without the run's token nothing of the body is read either.
  RawConn stranger(srv_->Port());
  // No token line and not one byte of the 10 MiB announced, so the 401 has to come from the
  // headers alone.
  ASSERT_TRUE(stranger.Send("POST /api/files/upload HTTP/1.1\r\nHost: " + Host() +
                            "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 10485760\r\n\r\n"));
  auto refused = stranger.ReadReply();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST_F(HostileInputTest, TextThatIsNotUTF8IsShownReplacedAndSavedAsItWas) {
  const std::string path = dir_.path() + "/latin1.adi";
  // The byte 0xFC can't occur in UTF-8. The hex escape ends at the l; a following letter from a to
  // f would be swallowed by it.
  WriteHostileFile(path, "<EOH>\n" + HostileRecord("DL1ABC", "M\xfcller"));
  ASSERT_TRUE(Post("/api/files/load", {{"path", path}})["success"]);
  const std::string shown = "M\xef\xbf\xbdller";  // U+FFFD in place of the ISO-8859-1 byte
  auto page = Get("/api/log/qsos/page?offset=0&limit=10");
  // The parser rejects strings that are not UTF-8, so a reply carrying the raw byte would be
  // discarded here.
  ASSERT_FALSE(page.is_discarded());
  EXPECT_NE(page.dump().find(shown), std::string::npos) << page.dump();
  auto one = Get("/api/qsos/0");
  ASSERT_FALSE(one.is_discarded());
  EXPECT_NE(one.dump().find(shown), std::string::npos) << one.dump();
  // Nothing was edited since the load, hence the forced save.
  ASSERT_TRUE(Post("/api/files/save", {{"force", true}})["success"]);
  // The length stays 6 with the single byte back in place; the replaced form shown above would
  // take 8 bytes.
  EXPECT_NE(ReadHostileFile(path).find("<NAME:6>M\xfcller"), std::string::npos);
}

TEST_F(HostileInputTest, OnlyRegularFilesAreReadOrWritten) {
  const std::string fifo = dir_.path() + "/pipe.adi";
  // Opening a pipe that has no partner at its other end normally blocks, so a server that simply
  // opened it would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_.path() + "/folder.adi");
  // The explicit length carries the path past its NUL; built from the literal alone, the string
  // would end at /log.adi.
  const std::string nul = dir_.path() + std::string("/log.adi\0.txt", 12);
  // Each path fails in its own way if read like a file: the pipe blocks, the folder has no bytes
  // to read, /dev/zero never ends.
  for (const std::string& p : {fifo, dir_.path() + "/folder.adi", std::string("/dev/zero"), nul}) {
    auto r = Post("/api/files/load", {{"path", p}});
    EXPECT_FALSE(r["success"]) << p;
    EXPECT_TRUE(r["message"].get<std::string>().starts_with("Failed to open file: ")) << r;
  }
  struct Case {
    std::string path, error;
  };
  for (const auto& c : {Case{fifo, "is a pipe"}, Case{nul, "NUL"}}) {
    auto r = Post("/api/files/write-text", {{"path", c.path}, {"content", "text"}});
    EXPECT_FALSE(r["success"]) << c.path;
    EXPECT_NE(r["error"].get<std::string>().find(c.error), std::string::npos) << r;
  }
  EXPECT_FALSE(fs::exists(dir_.path() + "/log.adi")) << "the path was cut at the NUL";
}

TEST_F(HostileInputTest, ARefusedWatchLogLeavesTheMainLogsOpenAlone) {
  const std::string folder = dir_.path() + "/watch";
  fs::create_directory(folder);
  const std::string fifo = dir_.path() + "/watch.adi";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string main = dir_.path() + "/main.adi";
  WriteHostileFile(main, "<EOH>\n" + HostileRecord("K1ABC"));
  for (const std::string& watch : {folder, fifo}) {
    // The setting itself is accepted with 200 although the watch path is unusable. The load after
    // it must look as if there were no watch log: plain message, one record.
    auto set = srv_->Http("PATCH", "/api/settings",
                          json{{"skimmerConfig", {{"mode", "standalone"}, {"watchLogPath", watch}}}}.dump());
    EXPECT_EQ(set.status, 200) << watch << ": " << set.body;
    auto load = Post("/api/files/load", {{"path", main}});
    EXPECT_TRUE(load["success"]) << load;
    EXPECT_EQ(load["message"], "Loaded successfully");
    EXPECT_EQ(load["qsoCount"], 1);
  }
  // The server outlives this test while the watched paths belong to it alone, so the watch is
  // taken off again.
  srv_->Http("PATCH", "/api/settings", json{{"skimmerConfig", {{"mode", "integrated"}, {"watchLogPath", ""}}}}.dump());
}

TEST_F(HostileInputTest, ASaveThroughALinkWritesTheLinksTarget) {
  const std::string real = dir_.path() + "/real.adi";
  const std::string link = dir_.path() + "/link.adi";
  WriteHostileFile(real, "<EOH>\n" + HostileRecord("K1ABC"));
  // The target is relative and resolves against the link's own folder.
  fs::create_symlink("real.adi", link);
  ASSERT_TRUE(Post("/api/files/load", {{"path", link}})["success"]);
  // Adds a record, so the save below has a change to write without force.
  auto add = Post("/api/qsos", {{"call", "W2XYZ"}, {"date", "2024-01-02"}, {"timeOn", "12:00"}, {"band", "40m"}});
  ASSERT_TRUE(add["success"]) << add;
  auto save = Post("/api/files/save", json::object());
  ASSERT_TRUE(save["success"]) << save;
  EXPECT_EQ(save["filePath"], link);
  // Renaming a temporary file onto the link's path would replace the link with a regular file and
  // leave real.adi without the new record.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(ReadHostileFile(real).find("W2XYZ"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
}

TEST_F(HostileInputTest, TemporaryFilesOfAKilledSaveAreRemovedAtTheNextOpenOrSave) {
  const std::string log = dir_.path() + "/log.adi";
  WriteHostileFile(log, "<EOH>\n" + HostileRecord("K1ABC"));
  auto make = [&](const std::string& name, std::chrono::seconds ago) {
    WriteHostileFile(dir_.path() + "/" + name, "partial");
    SetModTime(dir_.path() + "/" + name, ago);
  };
  // The form to be removed is veltlogger-, eight letters or digits, then .tmp. An hour's age puts
  // the file before the start of this server.
  make("veltlogger-Ab3dE9xY.tmp", 1h);    // left by a save or an export killed in an earlier run
  // Seven characters in the middle instead of eight.
  make("veltlogger-notours.tmp", 1h);     // not of the writes' naming
  make("log.adi.Ab3dE9.tmp", 1h);         // nor this
  make("veltlogger-Fr3sh1zZ.tmp", -1h);   // younger than this run: never touched
  ASSERT_TRUE(Post("/api/files/load", {{"path", log}})["success"]);
  EXPECT_FALSE(fs::exists(dir_.path() + "/veltlogger-Ab3dE9xY.tmp"));
  for (const char* kept : {"veltlogger-notours.tmp", "log.adi.Ab3dE9.tmp", "veltlogger-Fr3sh1zZ.tmp"})
    EXPECT_TRUE(fs::exists(dir_.path() + "/" + kept)) << kept;

  // Made after the load, so only the save can be what removes it.
  make("veltlogger-Q1w2E3r4.tmp", 1h);
  ASSERT_TRUE(Post("/api/files/save", {{"force", true}})["success"]);
  EXPECT_FALSE(fs::exists(dir_.path() + "/veltlogger-Q1w2E3r4.tmp"));
  EXPECT_TRUE(fs::exists(dir_.path() + "/veltlogger-Fr3sh1zZ.tmp"));
}

// A Save As killed half-way: its target is not the log the next run opens, yet the next start
// removes the temporary file it left, and nothing else.
TEST(HostileStartup, TheTemporaryFileOfASaveAsKilledHalfWayIsRemovedAtTheNextStart) {
  TempDir work;
  const std::string data = work.path() + "/data";
  fs::create_directories(data);
  const std::string log = work.path() + "/big.adi";
  {
    // Large enough that its save is seen under way.
    std::string text = "<EOH>\n";
    // The counter at the end keeps the calls distinct: 12345 gives QA5X12345.
    for (int i = 0; i < 30000; ++i) text += HostileRecord("QA" + std::to_string(i % 10) + "X" + std::to_string(i));
    WriteHostileFile(log, text);
  }
  // Lists files named like the server's temporary ones: 11 characters of prefix, 8 in the middle
  // and 4 of suffix make 23.
  auto temps = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(work.path()))
      if (const std::string name = e.path().filename().string();
          name.size() == 23 && name.starts_with("veltlogger-") && name.ends_with(".tmp"))
        out.push_back(e.path().string());
    return out;
  };
  StartOptions o;
  // Both the killed runs and the next one use this data folder, which is how the later start can
  // learn of the unfinished save.
  o.dataDir = data;
  std::string target, leftover;
  // Each attempt has a fresh server and a new target name. The loop ends with the first leftover,
  // so target then names the copy that was cut short.
  for (int attempt = 0; attempt < 10 && leftover.empty(); ++attempt) {
    ServerProcess srv;
    ASSERT_TRUE(srv.StartWith(o)) << srv.Stderr();
    ASSERT_EQ(json::parse(srv.Http("POST", "/api/files/load", json{{"path", log}}.dump()).body)["success"], true);
    target = work.path() + "/copy" + std::to_string(attempt) + ".adi";
    std::atomic<bool> answered{false};
    // Http blocks until the reply, so the save needs a thread of its own while this one watches
    // the folder. The flag is atomic because both threads use it.
    std::thread save([&] {
      srv.Http("POST", "/api/files/save-as", json{{"path", target}}.dump());
      answered = true;
    });
    // Killed as soon as the save's temporary file is there; a save that ended first is tried again.
    WaitUntil([&] { return answered.load() || !temps().empty(); });
    // SIGKILL can't be caught, so no clean-up runs. It must precede the join, which would
    // otherwise wait for the save to finish.
    srv.StopWith(SIGKILL);
    save.join();
    // Looked up again after the kill, as the save may have completed between the sighting and the
    // signal.
    if (auto left = temps(); !left.empty()) leftover = left.front();
  }
  ASSERT_FALSE(leftover.empty()) << "no save was caught under way";
  // This file must outlive the kill; the next start has to clear it along with the leftover.
  ASSERT_TRUE(fs::exists(data + "/veltlogger-unfinished-save"));
  const std::string base = fs::path(target).filename().string();
  // Near misses: a middle of seven characters, another prefix, and a fitting name with .bak behind
  // it. All are dated an hour back, so it is the name and not a young age that must spare them.
  const std::vector<std::string> others = {"veltlogger-notours.tmp", base + ".Ab3dE9.tmp", "veltlogger-Ab3dE9xY.tmp.bak"};
  for (const auto& name : others) {
    WriteHostileFile(work.path() + "/" + name, "keep");
    SetModTime(work.path() + "/" + name, 1h);
  }

  ServerProcess next;
  // No log is opened and no request sent: the start alone has to do the removal.
  ASSERT_TRUE(next.StartWith(o)) << next.Stderr();
  EXPECT_FALSE(fs::exists(leftover)) << leftover;
  EXPECT_FALSE(fs::exists(data + "/veltlogger-unfinished-save"));
  for (const auto& name : others) EXPECT_TRUE(fs::exists(work.path() + "/" + name)) << name;
  EXPECT_TRUE(fs::exists(log));
}

TEST(HostileStartup, UnreadableFilesAreReportedAndIgnored) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> make;
    std::string report;  // in the log
  };
  auto folder = [](const std::string& f) { fs::create_directory(f); };
  auto fifo = [](const std::string& f) { ::mkfifo(f.c_str(), 0600); };
  // An empty report is found in any text, so the last case only checks that the server starts,
  // answers and stops in order.
  const std::vector<Case> cases = {
      {"membership.vmc", folder, "Cached membership ignored"},
      {"membership.vmc", fifo, "Cached membership ignored"},
      {"veltlogger-settings.json", fifo, "could not be parsed"},
      {"veltlogger-recent.json", folder, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess srv;
    // The callback puts a folder or pipe where the server expects a regular file.
    ASSERT_TRUE(srv.Start({"--verbose"}, [&](const std::string& dir) { c.make(dir + "/" + c.name); })) << srv.Stderr();
    EXPECT_EQ(srv.Http("GET", "/api/version").status, 200);
    EXPECT_EQ(srv.Http("GET", "/api/files/startup-log").status, 200);
    EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
    // Searched after the stop, when the output is complete, and in both streams.
    EXPECT_NE((srv.Stdout() + srv.Stderr()).find(c.report), std::string::npos) << srv.Stdout() << srv.Stderr();
  }
}

TEST_F(HostileInputTest, WindowTextsForgeNoLogLineAndTheTokenStaysOutOfTheLog) {
  // Shaped like a log line of its own, so a raw line break before it would make it pass for one.
  const std::string forged = "2020/01/01 00:00:00 FORGED: shutdown requested";
  WsTestClient ws(srv_->Port());
  ASSERT_TRUE(ws.Connected());
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "x\n" + forged}}}});
  ws.Send(json{{"type", "window-ready"}, {"data", {{"windowId", "y\r\n" + forged}}}});
  // A window's messages are handled in order: this greeting comes after both were logged.
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "log-check"}}}});
  ASSERT_TRUE(ws.ReceiveType("server-boot"));

  const std::string token = srv_->Token();
  // An upper-case copy, to check that a change of case doesn't carry the token into the log. The
  // cast matters because toupper is undefined for negative values.
  std::string upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  json events = json::array({{{"msg", "cookie velt_token=" + token}, {"bare", token}, {"shouted", upper}}});
  EXPECT_EQ(srv_->Http("POST", "/api/debug/client-log", json{{"events", events}}.dump()).status, 204);

  const std::string log = srv_->Stderr();
  // The text itself may appear inside a quoted value; it just must not begin a line.
  EXPECT_EQ(log.find("\n" + forged), std::string::npos);
  // The doubled backslash stands for a backslash and an n in the log: the line break is written
  // out as an escape.
  EXPECT_NE(log.find("WS: rejecting windowType \"x\\n2020/01/01"), std::string::npos) << log;
  std::istringstream lines(log);
  int clientLines = 0;
  for (std::string line; std::getline(lines, line);) {
    // The server is shared, so other tests may have left client lines; the key "shouted" picks out
    // this one.
    if (line.find("CLIENT: ") == std::string::npos || line.find("shouted") == std::string::npos) continue;
    ++clientLines;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(upper), std::string::npos) << line;
  }
  // Without this count the loop would also pass if the event had never been logged.
  EXPECT_EQ(clientLines, 1);
}

}  // namespace
}  // namespace velt::testing
