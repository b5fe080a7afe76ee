// Opening, saving, watching and remembering log files against the running program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "integration/server_fixture.h"
#include "paths.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Exercises the routes that open, save, upload, download and remember log files, and compares the
// replies with what is on disk. The FileTest cases share one server process, so the open log and
// the recent list carry over from one case to the next. Each case therefore opens its own log, in
// a temporary folder of its own. The last two tests start separate servers because they need
// another argument or another umask. Saving rewrites the opened file, so the corpus is loaded
// through copies.
const std::string kCorpus = velt::testing::CorpusDir() + "/adif/ADIF_317_test_QSOs_2026_03_22.adi";

// Returns the bytes unchanged, or an empty string when the file cannot be opened, so a missing
// file shows up as a failed comparison.
std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Moves the file's modification time by the given seconds, as an outside program would.
void Touch(const std::string& p, int deltaSeconds) {
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // Slot 0 is the access time and slot 1 the modification time. Both are copied from the file
  // first, so that just the second one moves, by whole seconds.
  struct timespec ts[2] = {st.st_atim, st.st_mtim};
  ts[1].tv_sec += deltaSeconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Field name -> number of occurrences in the records (after <EOH>), names upper-cased.
std::map<std::string, int> FieldCounts(const std::string& text) {
  // Walks from tag to tag by the declared lengths, so a < inside a value is not taken for a tag.
  // In <CALL:4>K1SB<EOR> the name CALL is counted, four characters are skipped, and the search
  // goes on at <EOR>, which has no colon and is not counted.
  std::map<std::string, int> counts;
  std::string up = text;
  // toupper is undefined for negative values, which a plain char can hold for bytes above 127,
  // hence the cast.
  for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t i = up.find("<EOH>");
  // Without a header marker the whole text is taken as records. Otherwise the walk starts after
  // the five characters of <EOH>.
  i = i == std::string::npos ? 0 : i + 5;
  while ((i = up.find('<', i)) != std::string::npos) {
    // Whichever comes first decides the kind of tag: a colon means a field with a length, a >
    // means a bare marker.
    size_t colon = up.find_first_of(":>", i);
    if (colon == std::string::npos) break;
    std::string name = up.substr(i + 1, colon - i - 1);
    if (up[colon] == ':') {
      size_t gt = up.find('>', colon);
      // strtoul stops at the first character that is not a digit, so a tag with a type letter
      // after a second colon still yields its length.
      size_t len = std::strtoul(up.c_str() + colon + 1, nullptr, 10);
      counts[name]++;
      i = gt + 1 + len;
    } else {
      i = colon + 1;
    }
  }
  return counts;
}

// The server is static and lives for the whole suite, while dir_ belongs to the fixture object and
// is new for each test.
class FileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    srv_ = new ServerProcess();
    ASSERT_TRUE(srv_->Start()) << srv_->Stderr();
  }
  static void TearDownTestSuite() {
    // The exit status also shows that the server is still running and can stop in order after all
    // the cases before it.
    EXPECT_EQ(srv_->StopWith(SIGTERM), 0) << srv_->Stderr();
    delete srv_;
  }
  // The status must be 200 even for a refused action, because these routes report a refusal inside
  // the reply. Calls that expect another status go to srv_->Http directly. With exceptions off, a
  // body that is not JSON becomes a discarded value.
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
  // Returns the full path of the copy. A second call with the same name in one test replaces the
  // first copy.
  std::string CopyCorpus(const std::string& name = "log.adi") {
    std::string p = dir_.path() + "/" + name;
    fs::copy_file(kCorpus, p, fs::copy_options::overwrite_existing);
    return p;
  }
  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static ServerProcess* srv_;
  TempDir dir_;
};
ServerProcess* FileTest::srv_ = nullptr;

TEST_F(FileTest, CorpusSurvivesLoadAddSaveReload) {
  std::string path = CopyCorpus();
  // Kept in memory before anything is saved, because the save below writes over this very file.
  const std::string original = ReadFile(path);
  auto load = Post("/api/files/load", {{"path", path}});
  ASSERT_TRUE(load["success"]) << load;
  const int n = load["qsoCount"];
  // Guards the comparison further down, which would prove little on a small or nearly empty log.
  EXPECT_GT(n, 1000);
  EXPECT_EQ(load["filePath"], path);
  EXPECT_EQ(Get("/api/log/path")["path"], path);

  auto add = srv_->Http("POST", "/api/qsos",
                        json{{"date", "2026-03-01"}, {"timeOn", "12:00"}, {"call", "K1ABC"}, {"freq", "14.050"},
                             {"mode", "CW"}, {"rstSent", "599"}, {"rstRcvd", "599"}}
                            .dump());
  ASSERT_EQ(add.status, 200) << add.body;
  // An empty object names no path and forces nothing, so the log goes back to the file it was
  // loaded from.
  auto save = Post("/api/files/save", json::object());
  ASSERT_TRUE(save["success"]) << save;
  EXPECT_EQ(save["qsoCount"], n + 1);
  EXPECT_EQ(Get("/api/log/changes"), (json{{"added", 0}, {"edited", 0}, {"deleted", 0}, {"total", 0}, {"hasChanges", false}}));

  auto reload = Post("/api/files/load", {{"path", path}});
  ASSERT_TRUE(reload["success"]) << reload;
  EXPECT_EQ(reload["qsoCount"], n + 1);
  // Opening the same path again still counts as a new log, so the generation has to grow.
  EXPECT_GT(reload["logGen"].get<std::uint64_t>(), load["logGen"].get<std::uint64_t>());

  // Every field of the original records is still there as often as before.
  auto before = FieldCounts(original);
  auto after = FieldCounts(ReadFile(path));
  // DXCC 0 means "none" and SIG_INFO is read as the member number: both are mapped, not carried.
  for (const auto& [name, count] : before)
    if (name != "DXCC" && name != "SIG_INFO") {
      // At least as many, not exactly as many, because one QSO was added. A name missing from the
      // saved file is created with a count of 0 by operator[], so a lost field fails here.
      EXPECT_GE(after[name], count) << name;
    }

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file may remain beside the log after a successful save.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
}

TEST_F(FileTest, OpeningListsTheSkippedQSOsAndSavingNamesTheProgramAndItsVersion) {
  const std::string path = dir_.path() + "/members.adi";
  // Three QSOs that separate the conditions: SSB with a member number, CW with one, and SSB
  // without one. The first is listed as skipped, so three are loaded and one is skipped.
  WriteFile(path,
            "<EOH>\n"
            "<CALL:4>K1SB<QSO_DATE:8>20240301<TIME_ON:4>1200<BAND:3>20m<MODE:3>SSB<VELT:4>1234<EOR>\n"
            "<CALL:4>K2CW<QSO_DATE:8>20240301<TIME_ON:4>1201<BAND:3>20m<MODE:2>CW<VELT:2>99<EOR>\n"
            "<CALL:4>K3NO<QSO_DATE:8>20240301<TIME_ON:4>1202<BAND:3>20m<MODE:3>SSB<EOR>\n");
  ASSERT_TRUE(Post("/api/files/load", {{"path", path}})["success"]);
  // Only the member QSO in another mode than CW is listed.
  auto skipped = Get("/api/awards/skipped");
  EXPECT_EQ(skipped["totalLoaded"], 3);
  ASSERT_EQ(skipped["totalSkipped"], 1) << skipped;
  EXPECT_EQ(skipped["skippedQSOs"][0]["call"], "K1SB");
  EXPECT_EQ(skipped["skippedQSOs"][0]["reason"], "Non-CW mode");

  // Asked from the server, so that the expected tag follows the program's version instead of a
  // fixed text.
  const std::string version = Get("/api/version")["version"];
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(Post("/api/files/save", {{"force", true}})["success"]);
  const std::string saved = ReadFile(path);
  EXPECT_TRUE(saved.starts_with("ADIF Export from VeltLogger v2\r\n")) << saved.substr(0, 200);
  // The length in the tag has to match the value: a version of five characters gives
  // <PROGRAMVERSION:5>.
  EXPECT_NE(saved.find("<PROGRAMVERSION:" + std::to_string(version.size()) + ">" + version + "\r\n"), std::string::npos)
      << saved.substr(0, 300);
}

TEST_F(FileTest, OutsideChangeRefusesSaveUntilForced) {
  std::string path = CopyCorpus();
  ASSERT_TRUE(Post("/api/files/load", {{"path", path}})["success"]);
  // The time moves backwards, so a check that looked just for a newer file would miss this change.
  Touch(path, -100);
  auto stale = Post("/api/files/save", json::object());
  EXPECT_FALSE(stale["success"]);
  EXPECT_EQ(stale["staleFile"], true);
  EXPECT_EQ(stale["message"], "File has been modified outside VeltLogger v2 since it was last loaded or saved.");
  EXPECT_TRUE(Post("/api/files/save", {{"force", true}})["success"]);
  // A plain save works again because the forced one has taken the file's new state as the known
  // one.
  EXPECT_TRUE(Post("/api/files/save", json::object())["success"]);

  fs::remove(path);
  auto gone = Post("/api/files/save", json::object());
  // A missing file sets the same flag as a changed one. The message tells the two apart.
  EXPECT_EQ(gone["staleFile"], true);
  EXPECT_TRUE(gone["message"].get<std::string>().starts_with("File no longer exists on disk")) << gone;
  EXPECT_TRUE(Post("/api/files/save-as", {{"path", path}, {"force", true}})["success"]);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(FileTest, WatcherReportsOneOutsideChange) {
  std::string path = CopyCorpus();
  // The socket is registered before the log is opened, so it is already listening when the file is
  // touched.
  WsTestClient ws(srv_->Port());
  ws.Send(json{{"type", "register"}, {"data", {{"windowType", "main"}}}});
  ASSERT_TRUE(Post("/api/files/load", {{"path", path}})["success"]);
  // Has to come after the load: a change made before it would be part of the file as first seen.
  Touch(path, 60);
  auto msg = ws.ReceiveType("file-changed-on-disk", std::chrono::milliseconds(6500));
  ASSERT_TRUE(msg) << "no notice within 6.5 s";
  EXPECT_EQ((*msg)["data"]["filePath"], path);
  EXPECT_FALSE((*msg)["data"]["modTime"].get<std::string>().empty());
  // That each change is told once, check after check, is the watcher loop's own test (tests/app).
  ASSERT_TRUE(Post("/api/log/close", json::object())["logGen"].is_number());
}

TEST_F(FileTest, BadFilesAreRefusedAndLeaveTheOpenLogAlone) {
  std::string good = CopyCorpus("good.adi");
  auto loaded = Post("/api/files/load", {{"path", good}});
  ASSERT_TRUE(loaded["success"]);
  std::string notAdif = dir_.path() + "/notes.txt";
  WriteFile(notAdif, "just some words\nand no tags\n");
  // A folder with a fitting extension, to show that the name alone does not get it opened.
  fs::create_directory(dir_.path() + "/folder.adi");
  struct Case {
    std::string path, prefix;
  } cases[] = {
      {dir_.path() + "/missing.adi", "Failed to open file: "},
      {dir_.path() + "/folder.adi", "Failed to open file: "},
      {notAdif, "Failed to parse ADIF: "},
  };
  for (const auto& c : cases) {
    auto r = Post("/api/files/load", {{"path", c.path}});
    EXPECT_FALSE(r["success"]) << c.path;
    EXPECT_TRUE(r["message"].get<std::string>().starts_with(c.prefix)) << r;
    // A refusal carries zeros and an empty path, and gives no details of the log that stays open.
    EXPECT_EQ(r["logGen"], 0) << c.path;
    EXPECT_EQ(r["qsoCount"], 0) << c.path;
    EXPECT_EQ(r["filePath"], "") << c.path;
  }
  EXPECT_EQ(Get("/api/log/path")["path"], good);
  auto again = Post("/api/log/new", json::object());
  // Refused loads must not use up a generation. If the good log got 7, the new one has to be 8;
  // had the three refusals counted, it would be 11.
  EXPECT_EQ(again["logGen"].get<std::uint64_t>(), loaded["logGen"].get<std::uint64_t>() + 1);
}

TEST_F(FileTest, SaveIntoReadOnlyFolderFailsAndKeepsTheOldFile) {
  std::string sub = dir_.path() + "/ro";
  fs::create_directory(sub);
  std::string path = sub + "/log.adi";
  fs::copy_file(kCorpus, path);
  const std::string before = ReadFile(path);
  ASSERT_TRUE(Post("/api/files/load", {{"path", path}})["success"]);
  // Root ignores folder permissions; an immutable folder stops root too.
  ::chmod(sub.c_str(), 0555);
  // chattr is tried only as root, and a status of 0 means that the folder is now immutable.
  bool immutable = ::geteuid() == 0 && std::system(("chattr +i '" + sub + "' 2>/dev/null").c_str()) == 0;
  // Root without an immutable folder could write there in spite of the permissions, so the case
  // cannot be tested. The mode is put back first, to let the temporary folder be removed.
  if (::geteuid() == 0 && !immutable) {
    ::chmod(sub.c_str(), 0755);
    GTEST_SKIP() << "running as root on a file system without chattr";
  }
  auto r = Post("/api/files/save", {{"force", true}});
  // The protection is lifted before the expectations, so that a failing one cannot leave behind a
  // folder that resists removal.
  if (immutable) std::system(("chattr -i '" + sub + "'").c_str());
  ::chmod(sub.c_str(), 0755);
  EXPECT_FALSE(r["success"]);
  EXPECT_TRUE(r["message"].get<std::string>().starts_with("Failed to create temp file: ")) << r;
  EXPECT_EQ(ReadFile(path), before);
  // One entry means that the old log is there and no temporary file stands beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator{}), 1);
}

TEST_F(FileTest, UploadOpensAnUnnamedLogAndLeavesNoFileBehind) {
  const std::string boundary = "----velt-test-boundary";
  // In a multipart body each part opens with two dashes and the boundary, and the last boundary
  // also ends with two dashes. The file name sent contains a path, which must not show up in the
  // path that the reply gives.
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"../../etc/passwd\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     ReadFile(kCorpus) + "\r\n--" + boundary + "--\r\n";
  auto r = srv_->Http("POST", "/api/files/upload", body,
                      {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto res = json::parse(r.body);
  ASSERT_TRUE(res["success"]) << res;
  std::string tmp = res["filePath"];
  EXPECT_TRUE(tmp.find("velt-upload-") != std::string::npos) << tmp;
  // The file in the reply is already gone when the answer arrives, so the log is open but has no
  // path, and a plain save asks for Save As.
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(Get("/api/log/path")["path"], "");
  // Held in a variable, because a loop directly over Get(...)["files"] would run on a reference
  // into a temporary that no longer exists.
  const json recent = Get("/api/files/recent");
  for (const auto& f : recent["files"]) EXPECT_NE(f, tmp);
  auto save = Post("/api/files/save", json::object());
  EXPECT_EQ(save["message"], "No file path set. Use Save As.");

  auto noFile = srv_->Http("POST", "/api/files/upload", "x", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(noFile.status, 400);
  EXPECT_TRUE(noFile.body.starts_with("Failed to read file: ")) << noFile.body;

  auto dl = srv_->Http("GET", "/api/files/download");
  EXPECT_EQ(dl.status, 200);
  EXPECT_EQ(dl.Header("content-type"), "application/x-adif");
  // A log without a path is offered under the fixed name log.adi.
  EXPECT_EQ(dl.Header("content-disposition"), "attachment; filename=\"log.adi\"");
  Post("/api/log/close", json::object());
  EXPECT_EQ(srv_->Http("GET", "/api/files/download").body, "No log file loaded\n");
}

TEST_F(FileTest, RecentFilesAndStartupLog) {
  std::string a = CopyCorpus("a.adi"), b = CopyCorpus("b.adi");
  ASSERT_TRUE(Post("/api/files/load", {{"path", a}})["success"]);
  ASSERT_TRUE(Post("/api/files/load", {{"path", b}})["success"]);
  // Opening the first file again moves it to the front instead of listing it twice, so the order
  // becomes a, b.
  ASSERT_TRUE(Post("/api/files/load", {{"path", a}})["success"]);
  auto files = Get("/api/files/recent")["files"];
  // At least two, because the shared server may still list files from other cases.
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files[0], a);
  EXPECT_EQ(files[1], b);
  EXPECT_EQ(Get("/api/files/startup-log"), (json{{"path", a}}));
  const std::string stored = ReadFile(srv_->DataDir() + "/veltlogger-recent.json");
  EXPECT_EQ(json::parse(stored)[0], a);
  // The stored list ends without a line break.
  EXPECT_NE(stored.back(), '\n');

  fs::remove(a);
  // A file that has gone is left out of the reply, yet the start-up route below can still give its
  // name.
  EXPECT_EQ(Get("/api/files/recent")["files"][0], b);
  EXPECT_EQ(Get("/api/files/startup-log"), (json{{"missingName", "a.adi"}}));

  auto del = srv_->Http("DELETE", "/api/files/recent", json{{"path", b}}.dump());
  EXPECT_EQ(del.status, 200);
  const json left = Get("/api/files/recent");
  for (const auto& f : left["files"]) EXPECT_NE(f, b);
  // A cut-off body is refused with 400 and not read as an empty request.
  EXPECT_EQ(srv_->Http("DELETE", "/api/files/recent", "{").status, 400);
}

TEST(FileNoRecents, OpeningAndSavingLeaveTheListAlone) {
  ServerProcess srv;
  ASSERT_TRUE(srv.Start({"--no-recents"}, [](const std::string& dataDir) {
    // The listed file does not exist, so the final comparison also shows that missing entries are
    // not cleared from the stored list in this mode.
    WriteFile(dataDir + "/veltlogger-recent.json", "[\"/nowhere/x.adi\"]");
  })) << srv.Stderr();
  TempDir dir;
  std::string path = dir.path() + "/log.adi";
  fs::copy_file(kCorpus, path);
  auto load = srv.Http("POST", "/api/files/load", json{{"path", path}}.dump());
  ASSERT_TRUE(json::parse(load.body)["success"]);
  auto save = srv.Http("POST", "/api/files/save", "{}");
  ASSERT_TRUE(json::parse(save.body)["success"]) << save.body;
  EXPECT_EQ(ReadFile(srv.DataDir() + "/veltlogger-recent.json"), "[\"/nowhere/x.adi\"]");
  EXPECT_EQ(srv.StopWith(SIGTERM), 0);
}

// The program's file-creation mask is the user's: the test runs it with one that shows.
class UmaskFor {
 public:
  // umask sets the new mask and returns the old one, which the destructor puts back. A child
  // process inherits the mask in force when it starts.
  explicit UmaskFor(mode_t m) : old_(::umask(m)) {}
  ~UmaskFor() { ::umask(old_); }

 private:
  mode_t old_;
};

// The mask 07777 keeps the set-id and sticky bits too, so an unexpected one would show. If stat
// fails, the result is 0 and the failure is recorded.
mode_t ModeOf(const std::string& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every route that writes a file the user chose. An export, Save Selected As and write-text
// leave a file they write over with its mode and owner, and make a new one 0644 less the
// umask; Save and Save As leave the log readable by its owner only. Any legal name will do.
TEST(FileModes, AChosenFileWrittenOverKeepsItsModeAndAnyLegalNameWorks) {
  // A new file then gets 0644 & ~026 = 0640. With the common mask 022 it would be 0644, and the
  // effect of the mask could not be seen.
  constexpr mode_t kUmask = 026;
  ServerProcess srv;
  {
    // The scope ends after the start: the server keeps this mask, while the test goes on with its
    // own.
    UmaskFor mask(kUmask);
    ASSERT_TRUE(srv.Start()) << srv.Stderr();
  }
  TempDir dir;
  auto post = [&](const std::string& route, const json& body) {
    auto r = srv.Http("POST", route, body.dump());
    EXPECT_EQ(r.status, 200) << route << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };
  auto load = [&](const std::string& p) { return post("/api/files/load", {{"path", p}})["success"] == true; };
  const std::string log = dir.path() + "/open.adi";
  fs::copy_file(kCorpus, log);
  ASSERT_TRUE(load(log));

  struct Route {
    const char* name;
    // The second argument tells whether the target was there before the call. The save route needs
    // it, since it can write only to the path of the open log.
    std::function<bool(const std::string& path, bool existed)> write;
    // True when an existing file keeps its mode and owner. False when the result must be 0600
    // whatever was there before.
    bool keepsMode;
  };
  const std::vector<Route> routes = {
      {"export", [&](const std::string& p, bool) {
         return post("/api/files/export", {{"format", "delimited"}, {"delimiter", "comma"}, {"path", p}})["success"] == true;
       }, true},
      {"save selected as", [&](const std::string& p, bool) {
         // The ids come from the log that is open at that moment and are passed on unchanged.
         const json ids = json::parse(srv.Http("GET", "/api/log/row-ids").body)["ids"];
         return post("/api/files/export-selected", {{"ids", ids}, {"format", "adif"}, {"path", p}})["success"] == true;
       }, true},
      {"write-text", [&](const std::string& p, bool) {
         return post("/api/files/write-text", {{"path", p}, {"content", "text"}})["success"] == true;
       }, true},
      {"save as", [&](const std::string& p, bool) {
         return post("/api/files/save-as", {{"path", p}, {"force", true}})["success"] == true;
       }, false},
      {"save", [&](const std::string& p, bool existed) {
         // The log open from that path; a new file when it went away since.
         if (!existed) fs::copy_file(kCorpus, p);
         // Save takes no path, so the target has to be opened first. For a new file a copy is
         // opened and then removed, and force gets past the refusal for a missing file.
         if (!load(p)) return false;
         if (!existed) fs::remove(p);
         return post("/api/files/save", {{"force", true}})["success"] == true;
       }, false},
  };
  struct Case {
    std::string name;
    std::optional<mode_t> before;  // none: a new file
    bool othersFile = false;       // owned by another account (only root may keep that)
  };
  // The modes differ from one another and from what a new file would get, so a mode that was
  // replaced shows up. The long name is 251 + 4 = 255 bytes, so a temporary name made by adding
  // .tmp would need 259 and could not be created.
  const std::vector<Case> cases = {
      {"private.adi", 0600},
      {"shared.adi", 0664},
      {"new.adi", std::nullopt},
      {std::string(251, 'n') + ".adi", 0604},  // 255 bytes, the longest name the system allows
      {"theirs.adi", 0640, true},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& route : routes) {
    for (const auto& c : cases) {
      // Giving a file to another account needs root, so this case is left out for other users.
      if (c.othersFile && !root) continue;
      // The name is cut to 20 characters to keep the 255-byte one readable in a failure message.
      SCOPED_TRACE(std::string(route.name) + " to " + c.name.substr(0, 20));
      const std::string p = dir.path() + "/" + c.name;
      // The routes share one folder and reuse the same names, so what the previous route left has
      // to go first.
      fs::remove(p);
      if (c.before) {
        fs::copy_file(kCorpus, p);
        // Set explicitly after the copy, because the mode of the copied file depends on the corpus
        // file.
        ASSERT_EQ(::chmod(p.c_str(), *c.before), 0);
        if (c.othersFile) {
          ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        }
      }
      // The failure is recorded and the loop goes on, so one broken pair does not hide the results
      // of the others.
      if (!route.write(p, c.before.has_value())) {
        ADD_FAILURE() << "not written";
        continue;
      }
      EXPECT_GT(fs::file_size(p), 0u);
      // Examples: an export over shared.adi keeps 0664, an export to new.adi gives 0640, and a
      // save to either gives 0600.
      const mode_t want = !route.keepsMode ? 0600 : c.before ? *c.before : 0644 & ~kUmask;
      EXPECT_EQ(ModeOf(p), want);
      // The owner is checked just for the routes that promise to keep it. Save and Save As are
      // held to the mode alone.
      if (c.othersFile && route.keepsMode) {
        struct stat st{};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
      }
    }
  }
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();

  // The program's lists and notes in its data folder keep a mode the user gave them.
  const std::string recent = srv.DataDir() + "/veltlogger-recent.json";
  const std::string notes = srv.DataDir() + "/Notes/QA1AA.txt";
  ASSERT_TRUE(post("/api/notes/QA1AA", {{"content", "first"}})["success"]);
  // Both files exist by now, the list from the loads above and the note from the post. The next
  // two calls then write each of them again.
  for (const std::string& f : {recent, notes}) ASSERT_EQ(::chmod(f.c_str(), 0600), 0) << f;
  ASSERT_TRUE(load(log));
  ASSERT_TRUE(post("/api/notes/QA1AA", {{"content", "second"}})["success"]);
  // The new content proves that the files really were rewritten. Without that, an unchanged mode
  // would show nothing.
  EXPECT_EQ(ReadFile(notes), "second");
  EXPECT_EQ(json::parse(ReadFile(recent))[0], log);
  for (const std::string& f : {recent, notes}) EXPECT_EQ(ModeOf(f), 0600u) << f;
  EXPECT_EQ(srv.StopWith(SIGTERM), 0);
}

}  // namespace
}  // namespace velt::testing
