// Merging, exports and station notes against the running program.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "integration/server_fixture.h"
#include "log_generator.h"
#include "paths.h"

namespace velt::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kToolsCorpus = velt::testing::CorpusDir() + "/adif/ADIF_317_test_QSOs_2026_03_22.adi";

std::string ReadToolFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteToolFile(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string Rec(const std::string& call, const std::string& date, const std::string& time, const std::string& band,
                const std::string& mode = "CW") {
  return fmt::format("<CALL:{}>{}<QSO_DATE:8>{}<TIME_ON:6>{}<BAND:{}>{}<MODE:{}>{}<EOR>\n", call.size(), call, date,
                     time, band.size(), band, mode.size(), mode);
}

// n QSOs a minute apart on one day, calls QA0AA, QA1AA ...
std::string Log(int n) {
  std::string t = "<EOH>\n";
  for (int i = 0; i < n; ++i)
    t += Rec(fmt::format("QA{}AA", i), "20250101", fmt::format("{:02}{:02}00", i / 60 % 24, i % 60), "20m");
  return t;
}

using StrictRecord = std::map<std::string, std::string>;

// The records of an ADIF file read strictly: a header ends at its "<EOH>" (a file that begins
// with "<" has none), every value is exactly as many bytes as its tag says, and only white space
// stands between a value and the next tag. None at the first break of these rules.
std::optional<std::vector<StrictRecord>> StrictRecords(const std::string& text) {
  auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  size_t i = 0;
  if (!text.starts_with("<")) {
    i = upper(text).find("<EOH>");
    if (i == std::string::npos) return std::nullopt;
    i += 5;
  }
  std::vector<StrictRecord> out;
  StrictRecord rec;
  for (;;) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) break;
    const size_t gt = text.find('>', i);
    if (text[i] != '<' || gt == std::string::npos) return std::nullopt;
    const std::string tag = upper(text.substr(i + 1, gt - i - 1));
    i = gt + 1;
    if (tag == "EOR") {
      out.push_back(std::move(rec));
      rec.clear();
      continue;
    }
    const size_t colon = tag.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string len = tag.substr(colon + 1, tag.find(':', colon + 1) - colon - 1);
    if (len.empty() || len.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const size_t n = std::stoul(len);
    if (n > text.size() - i) return std::nullopt;
    rec[tag.substr(0, colon)] = text.substr(i, n);
    i += n;
  }
  if (!rec.empty()) return std::nullopt;
  return out;
}

class LogToolsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    srv_ = new ServerProcess();
    // The tools' changes stay unsaved, so the tests read what each one tracked.
    ASSERT_TRUE(srv_->Start({}, [](const std::string& dataDir) {
      WriteToolFile(dataDir + "/veltlogger-settings.json", R"({"immediateSaveQso": false, "checkForUpdates": false})");
    })) << srv_->Stderr();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(srv_->StopWith(SIGTERM), 0) << srv_->Stderr();
    delete srv_;
  }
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
  std::string Write(const std::string& name, const std::string& text) {
    std::string p = dir_.path() + "/" + name;
    WriteToolFile(p, text);
    return p;
  }
  void Load(const std::string& path) {
    auto r = Post("/api/files/load", {{"path", path}});
    ASSERT_TRUE(r["success"]) << r;
  }
  HttpReply Upload(const std::string& route, const std::string& content, const std::string& field = "file") {
    const std::string b = "----velt-merge-boundary";
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"" + field +
                       "\"; filename=\"other.adi\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content +
                       "\r\n--" + b + "--\r\n";
    return srv_->Http("POST", route, body, {{"Content-Type", "multipart/form-data; boundary=" + b}});
  }
  json Changes() { return Get("/api/log/changes"); }
  static ServerProcess* srv_;
  TempDir dir_;
};
ServerProcess* LogToolsTest::srv_ = nullptr;

TEST_F(LogToolsTest, MergeCases) {
  const std::string base = "<EOH>\n" + Rec("QB1AA", "20250301", "120000", "20m") + Rec("QB2BB", "20250301", "120500", "40m") +
                           Rec("QB3CC", "20250302", "090000", "15m");
  struct Case {
    std::string name, merged, message;
    int added, total;
  };
  const Case cases[] = {
      {"the unchanged file", base, "Added 0 QSOs, skipped 3 duplicates", 0, 3},
      {"one new and one duplicate",
       "<EOH>\n" + Rec("QB1AA", "20250301", "120000", "20m") + Rec("QB9ZZ", "20250303", "100000", "20m"),
       "Added 1 QSO, skipped 1 duplicate", 1, 4},
      {"case, mode and a second apart",
       "<EOH>\n" + Rec("qb2bb", "20250301", "120500", "40M", "SSB") + Rec("QB3CC", "20250302", "090001", "15m"),
       "Added 1 QSO, skipped 1 duplicate", 1, 4},
      {"two copies of one new QSO",
       "<EOH>\n" + Rec("QB8YY", "20250305", "100000", "20m") + Rec("QB8YY", "20250305", "100000", "20m"),
       "Added 1 QSO, skipped 1 duplicate", 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Write("base.adi", base));
    auto r = Post("/api/files/merge-path", {{"path", Write("other.adi", c.merged)}});
    EXPECT_TRUE(r["success"]) << r;
    EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(r["addedCount"], c.added);
    EXPECT_EQ(r["qsoCount"], c.total);
    auto ch = Changes();
    EXPECT_EQ(ch["added"], c.added);
    EXPECT_EQ(ch["hasChanges"], c.added > 0);
  }
}

TEST_F(LogToolsTest, MergingTheWorkgroupFileIntoA200QSOLogByUpload) {
  Load(Write("two-hundred.adi", Log(200)));
  auto up = Upload("/api/files/merge", ReadToolFile(kToolsCorpus));
  ASSERT_EQ(up.status, 200) << up.body;
  auto r = json::parse(up.body);
  ASSERT_TRUE(r["success"]) << r;
  const int added = r["addedCount"];
  EXPECT_GT(added, 1000);
  EXPECT_EQ(added + r["skippedCount"].get<int>(), r["totalProcessed"].get<int>());
  EXPECT_EQ(r["qsoCount"], 200 + added);
  auto ch = Changes();
  EXPECT_EQ(ch["added"], added);
  EXPECT_EQ(ch["edited"], 0);

  // The notes of the merged file are reported under its fixed name and written beside the program.
  auto notes = Get("/api/import/notes");
  if (r.contains("importNoteCount")) {
    EXPECT_EQ(notes["fileName"], "merged_file.adi");
    ASSERT_TRUE(r.contains("importNotesFile")) << r;
    EXPECT_TRUE(r["importNotesFile"].get<std::string>().ends_with("ADIF_Import_Notes/merged_file.txt")) << r;
    EXPECT_TRUE(fs::exists(r["importNotesFile"].get<std::string>()));
  }
  // Merging the same file again adds nothing.
  auto again = json::parse(Upload("/api/files/merge", ReadToolFile(kToolsCorpus)).body);
  EXPECT_EQ(again["addedCount"], 0);
  EXPECT_EQ(Changes()["added"], added);
}

TEST_F(LogToolsTest, MergeRefusalsChangeNothing) {
  const std::string base = "<EOH>\n" + Rec("QB1AA", "20250301", "120000", "20m");
  Load(Write("base.adi", base));
  const std::string fifo = dir_.path() + "/fifo.adi";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto empty = srv_->Http("POST", "/api/files/merge-path", R"({"path":""})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, "Path is required\n");
  EXPECT_EQ(srv_->Http("POST", "/api/files/merge-path", "{not json").status, 400);

  struct Case {
    std::string name, path, prefix;
  };
  const Case cases[] = {
      {"a directory", dir_.path(), "Failed to read file: "},
      {"a FIFO", fifo, "Failed to read file: "},
      {"a missing file", dir_.path() + "/none.adi", "Failed to read file: "},
      {"text that is not ADIF", Write("notes.txt", "just some words\n"), "No QSOs found in imported file"},
      {"an empty file", Write("zero.adi", ""), "No QSOs found in imported file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Post("/api/files/merge-path", {{"path", c.path}});
    EXPECT_FALSE(r["success"]) << r;
    EXPECT_TRUE(r["message"].get<std::string>().starts_with(c.prefix)) << r;
  }
  auto zero = Upload("/api/files/merge", "");
  EXPECT_EQ(zero.status, 200);
  EXPECT_EQ(json::parse(zero.body)["message"], "No QSOs found in imported file");
  auto noPart = Upload("/api/files/merge", base, "other");
  EXPECT_EQ(noPart.status, 400);
  EXPECT_TRUE(noPart.body.starts_with("Failed to read file: ")) << noPart.body;

  EXPECT_EQ(Get("/api/log/changes")["hasChanges"], false);
  EXPECT_EQ(Get("/api/import/notes")["fileName"], dir_.path() + "/base.adi");
}

TEST_F(LogToolsTest, ExportRoutes) {
  Post("/api/log/new", json::object());
  auto none = Post("/api/files/export", {{"format", "csv"}});
  EXPECT_EQ(none, (json{{"success", false}, {"message", "No QSOs to export"}}));

  // A log whose name has no dot: the suggestion keeps the whole name.
  const std::string path = Write("field day", "<EOH>\n" + Rec("QC1AA", "20250101", "100000", "20m") +
                                                  Rec("QC2BB", "20241231", "235959", "40m") +
                                                  Rec("QC3CC", "20250102", "000000", "15m"));
  Load(path);

  auto csv = Post("/api/files/export", {{"format", "csv"}});
  ASSERT_TRUE(csv["success"]) << csv;
  EXPECT_EQ(csv["filename"], "field day.csv");
  const std::string text = csv["content"];
  EXPECT_TRUE(text.starts_with("\"QSO_Nr\",\"QSO_DATE\"")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Chronological: the 2024 QSO is row 1.
  EXPECT_NE(text.find("\"1\",\"12/31/2024\",\"23:59:59\""), std::string::npos) << text;

  struct Case {
    json body;
    std::string filename, header;
  };
  const Case cases[] = {
      {{{"format", "delimited"}, {"delimiter", "semicolon"}}, "field day.txt", "QSO_DATE;TIME_ON;"},
      {{{"format", "delimited"}, {"delimiter", "pipe"}}, "field day.txt", "QSO_DATE|TIME_ON|"},
      {{{"format", "delimited"}}, "field day.csv", "QSO_DATE,TIME_ON,"},
      {{{"format", "pipe"}}, "field day.txt", "Log_DB_Key|Log_BAND|"},
      {{{"format", "adif"}}, "field day.adi", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = Post("/api/files/export", c.body);
    ASSERT_TRUE(r["success"]) << r;
    EXPECT_EQ(r["filename"], c.filename);
    EXPECT_TRUE(r["content"].get<std::string>().starts_with(c.header));
  }

  // Selections by row id: refusals, then rows chosen (one twice), saved and read back by the program.
  const json ids = Get("/api/log/row-ids")["ids"];
  ASSERT_EQ(ids.size(), 3u);  // QC2BB QC1AA QC3CC
  EXPECT_EQ(Post("/api/files/export-selected", {{"ids", json::array()}})["message"], "No QSOs selected");
  EXPECT_EQ(srv_->Http("POST", "/api/files/export-selected", R"({"ids":["a"]})").status, 400);
  EXPECT_EQ(srv_->Http("POST", "/api/files/export-selected", R"({"ids":[-1]})").status, 400);
  EXPECT_EQ(srv_->Http("POST", "/api/files/export-selected", R"({"indices":[0]})").status, 400);
  auto sel = Post("/api/files/export-selected", {{"ids", {ids[2], ids[2]}}, {"format", "csv"}});
  EXPECT_EQ(sel["filename"], "field day_selected.csv");
  auto adi = Post("/api/files/export-selected", {{"ids", {ids[2], ids[0]}}});
  ASSERT_TRUE(adi["success"]) << adi;
  EXPECT_EQ(adi["filename"], "field day_selected.adi");
  const std::string out = dir_.path() + "/sel.adi";
  ASSERT_TRUE(Post("/api/files/write-text", {{"path", out}, {"content", adi["content"]}})["success"]);
  auto back = Post("/api/files/load", {{"path", out}});
  ASSERT_TRUE(back["success"]) << back;
  EXPECT_EQ(back["qsoCount"], 2);
  auto row = Get("/api/qsos/0");
  EXPECT_EQ(row["call"], "QC2BB") << row;
}

// A selection names its rows by row id: a QSO that comes in before them, a sort or a deletion
// never puts another QSO in the file, and an export to a path writes only that file.
TEST_F(LogToolsTest, SelectedExportFollowsTheChosenRows) {
  Load(Write("club.adi", "<EOH>\n" + Rec("QX3BBB", "20250101", "100000", "20m") + Rec("QX3CCC", "20250101", "110000", "20m") +
                             Rec("QX3DDD", "20250101", "120000", "20m") + Rec("QX3EEE", "20250101", "130000", "20m")));
  // The user picks QX3CCC..QX3EEE (from the second row to the last).
  const json first = Get("/api/qsos/1"), last = Get("/api/qsos/3");
  auto range = Get(fmt::format("/api/log/row-ids?from={}&to={}", last["rowId"].get<int>(), first["rowId"].get<int>()));
  ASSERT_EQ(range["ids"].size(), 3u) << range;
  // A QSO that sorts before them arrives.
  auto added = Post("/api/qsos", {{"call", "QX3AAA"}, {"date", "2025-01-01"}, {"timeOn", "09:00"}, {"band", "20m"},
                                   {"mode", "CW"}, {"rstSent", "599"}, {"rstRcvd", "599"}});
  ASSERT_TRUE(added["success"]) << added;
  ASSERT_EQ(Get("/api/qsos/1")["call"], "QX3BBB");

  const std::string out = dir_.path() + "/chosen.adi";
  auto r = Post("/api/files/export-selected", {{"ids", range["ids"]}, {"format", "adif"}, {"path", out}});
  ASSERT_TRUE(r["success"]) << r;
  EXPECT_FALSE(r.contains("content")) << "the reply does not carry the file";
  EXPECT_EQ(r["count"], 3);
  EXPECT_EQ(r["path"], out);
  std::vector<std::string> calls;
  for (auto& q : StrictRecords(ReadToolFile(out)).value_or(std::vector<StrictRecord>{})) calls.push_back(q["CALL"]);
  EXPECT_EQ(calls, (std::vector<std::string>{"QX3CCC", "QX3DDD", "QX3EEE"}));

  // One of them deleted since: the whole export is refused and the file left as it was.
  ASSERT_TRUE(Get(fmt::format("/api/qsos/0?rowId={}", range["ids"][1].get<int>()))["call"] == "QX3DDD");
  auto del = srv_->Http("DELETE", fmt::format("/api/qsos/0?rowId={}", range["ids"][1].get<int>()));
  ASSERT_EQ(del.status, 200) << del.body;
  const std::string before = ReadToolFile(out);
  for (const json& chosen : {range["ids"], json{range["ids"][0], 4000000000u}}) {
    auto gone = Post("/api/files/export-selected", {{"ids", chosen}, {"path", out}});
    EXPECT_FALSE(gone["success"]) << gone;
    EXPECT_NE(gone["message"].get<std::string>().find("no longer in the open log"), std::string::npos) << gone;
  }
  EXPECT_EQ(ReadToolFile(out), before);
  auto moved = srv_->Http("GET", fmt::format("/api/qsos/2?rowId={}", range["ids"][1].get<int>()));
  EXPECT_EQ(moved.status, 404);
  EXPECT_NE(moved.body.find("has moved or changed"), std::string::npos) << moved.body;
  EXPECT_EQ(Get(fmt::format("/api/log/row-ids?from={}&to={}", range["ids"][1].get<int>(), range["ids"][0].get<int>()))
                ["success"],
            false);

  // The whole log to a path: the reply names the file and the count.
  const std::string all = dir_.path() + "/all.csv";
  auto csv = Post("/api/files/export", {{"format", "csv"}, {"path", all}});
  ASSERT_TRUE(csv["success"]) << csv;
  EXPECT_FALSE(csv.contains("content"));
  EXPECT_EQ(csv["count"], 4);
  EXPECT_TRUE(ReadToolFile(all).starts_with("\"QSO_Nr\"")) << ReadToolFile(all);
  // A path the write-text route refuses is refused here too, before anything is written.
  for (const std::string& bad : {std::string("relative.adi"), dir_.path() + "/../x.adi"}) {
    auto refused = Post("/api/files/export", {{"format", "adif"}, {"path", bad}});
    EXPECT_FALSE(refused["success"]) << bad;
  }
}

// A write that fails half-way (a full disk) leaves the file that was there whole: the text goes
// to a temporary file beside it first.
TEST_F(LogToolsTest, AFailedWriteLeavesTheOldFile) {
  ::signal(SIGXFSZ, SIG_IGN);  // a program of its own, whose writes past the limit fail instead
  ServerProcess srv;
  ASSERT_TRUE(srv.Start()) << srv.Stderr();
  auto post = [&](const std::string& route, const json& body) {
    auto r = srv.Http("POST", route, body.dump());
    EXPECT_EQ(r.status, 200) << route << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  };
  ASSERT_TRUE(post("/api/files/load", {{"path", Write("small.adi", Log(50))}})["success"]);
  const std::string out = Write("kept.adi", "the old file\n");
  rlimit lim{4096, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(srv.Pid(), RLIMIT_FSIZE, &lim, nullptr), 0);
  auto w = post("/api/files/write-text", {{"path", out}, {"content", std::string(100000, 'x')}});
  auto e = post("/api/files/export", {{"format", "adif"}, {"path", out}});
  lim = {RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(srv.Pid(), RLIMIT_FSIZE, &lim, nullptr), 0);
  EXPECT_FALSE(w["success"]) << w;
  EXPECT_FALSE(e["success"]) << e;
  EXPECT_EQ(ReadToolFile(out), "the old file\n");
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  EXPECT_TRUE(post("/api/files/write-text", {{"path", out}, {"content", "new"}})["success"]);
  EXPECT_EQ(ReadToolFile(out), "new");
  EXPECT_EQ(srv.StopWith(SIGTERM), 0) << srv.Stderr();
  ::signal(SIGXFSZ, SIG_DFL);
}

// Save Selected As of a whole large log, written by the program to the chosen file. What matters
// is the size: 100,000 of these QSOs make about 50 MB, more than a write-text body could carry in
// base64 (50 MB); the count is kept at that, as the sanitizer build reads a log slowly.
TEST_F(LogToolsTest, SaveSelectedOfAWholeLargeLog) {
  constexpr int kQSOs = 100'000;
  const std::string path = dir_.path() + "/big.adi";
  ASSERT_TRUE(velt::bench::WriteLog(path, {.seed = 7, .qsos = kQSOs}));
  Load(path);
  const json ids = Get("/api/log/row-ids")["ids"];
  ASSERT_EQ(ids.size(), std::size_t{kQSOs});
  const std::string out = dir_.path() + "/all_selected.adi";
  auto r = Post("/api/files/export-selected", {{"ids", ids}, {"format", "adif"}, {"path", out}});
  ASSERT_TRUE(r["success"]) << r.dump().substr(0, 500);
  EXPECT_EQ(r["count"], kQSOs);
  EXPECT_FALSE(r.contains("content"));
  const auto size = fs::file_size(out);
  EXPECT_GT(size, 50u * 1024 * 1024 * 3 / 4) << "more than the old request cap could carry in base64";
  const std::string text = ReadToolFile(out);
  std::size_t records = 0;
  for (std::size_t at = text.find("<EOR>"); at != std::string::npos; at = text.find("<EOR>", at + 5)) ++records;
  EXPECT_EQ(records, std::size_t{kQSOs});
}

// An old log written in Latin-1: its texts are no UTF-8. Exports and an edit of another field
// write and keep them byte for byte, with every length counted in those bytes.
TEST_F(LogToolsTest, TextsThatAreNotUTF8AreWrittenAsStored) {
  const std::string name = "J\xf6rg", qth = "M\xfcnchen", utf8 = "Z\xc3\xbcrich";
  const std::string path = Write("latin1.adi", "Old logger\r\n<EOH>\r\n" +
                                                   fmt::format("<CALL:6>QX3LAT<QSO_DATE:8>20250101<TIME_ON:6>120000"
                                                               "<BAND:3>20m<MODE:2>CW<NAME:4>{}<QTH:7>{}<COMMENT:3>old"
                                                               "<RST_SENT:3>5\xb1" "9<EOR>\r\n",
                                                               name, qth) +
                                                   fmt::format("<CALL:6>QX3UTF<QSO_DATE:8>20250101<TIME_ON:6>120100"
                                                               "<BAND:3>20m<MODE:2>CW<QTH:7>{}<EOR>\r\n",
                                                               utf8));
  auto load = Post("/api/files/load", {{"path", path}});
  ASSERT_EQ(load["qsoCount"], 2) << load;
  // What the window does with an export: it picks a file, and the program writes the text there.
  auto saveAs = [&](const json& r, const std::string& file) {
    EXPECT_TRUE(r["success"]) << r;
    json body = {{"path", dir_.path() + "/" + file}};
    if (r.contains("contentBase64")) body["contentBase64"] = r["contentBase64"];
    else body["content"] = r["content"];
    EXPECT_TRUE(Post("/api/files/write-text", body)["success"]);
    return ReadToolFile(dir_.path() + "/" + file);
  };
  auto first = [&](const std::string& text) {
    auto recs = StrictRecords(text);
    EXPECT_TRUE(recs && recs->size() == 2) << text;
    return recs && !recs->empty() ? recs->front() : StrictRecord{};
  };

  StrictRecord q = first(saveAs(Post("/api/files/export-selected", {{"ids", Get("/api/log/row-ids")["ids"]}, {"format", "adif"}}), "sel.adi"));
  EXPECT_EQ(q["NAME"], name);
  EXPECT_EQ(q["QTH"], qth);
  EXPECT_EQ(q["RST_SENT"], "5\xb1" "9");
  const std::string csv = saveAs(Post("/api/files/export", {{"format", "delimited"}, {"delimiter", "comma"}}), "all.csv");
  for (const std::string& text : {name, qth, utf8}) EXPECT_NE(csv.find("," + text + ","), std::string::npos) << csv;
  EXPECT_EQ(csv.find("\xef\xbf\xbd"), std::string::npos) << csv;

  // The edit window sends back every box as it was shown (U+FFFD for each byte that is no
  // UTF-8); only the comment changes.
  auto row = Get("/api/qsos/0");
  ASSERT_EQ(row["call"], "QX3LAT") << row;
  EXPECT_EQ(row["name"], "J\ufffdrg");
  json edit = row;
  for (const char* key : {"rowNum", "masterIndex", "modified", "dxcc"}) edit.erase(key);
  edit["contestId"] = row.value("veltEvent", "");
  edit["comment"] = "new";
  edit["index"] = 0;
  auto put = srv_->Http("PUT", "/api/qsos/0", edit.dump());
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(json::parse(put.body)["message"], "QSO updated") << put.body;
  ASSERT_TRUE(Post("/api/files/save", json::object())["success"]);
  q = first(ReadToolFile(path));
  EXPECT_EQ(q["COMMENT"], "new");
  EXPECT_EQ(q["NAME"], name);
  EXPECT_EQ(q["QTH"], qth);
  EXPECT_EQ(q["RST_SENT"], "5\xb1" "9");
}

TEST_F(LogToolsTest, StationNotes) {
  const fs::path folder = fs::path(srv_->DataDir()) / "Notes";
  fs::remove_all(folder);
  // The existence check alone creates the folder.
  EXPECT_EQ(Get("/api/notes/exists?callsign=QA1AA&velt="), json({{"exists", false}}));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(srv_->Http("GET", "/api/notes/exists").status, 400);
  EXPECT_EQ(srv_->Http("POST", "/api/notes/open", R"({"callsign":"","velt":""})").body,
            "Callsign or VELT number required\n");

  // Opening names the file it would get and creates nothing.
  auto open = Post("/api/notes/open", {{"callsign", "qa1aa/p"}, {"velt", "1234T"}});
  EXPECT_EQ(open, (json{{"identifier", "QA1AA"}, {"velt", ""}, {"callsign", "QA1AA"}, {"content", ""},
                        {"filename", "QA1AA.txt"}, {"exists", false}}));
  EXPECT_FALSE(fs::exists(folder / "QA1AA.txt"));

  EXPECT_EQ(Post("/api/notes/QA1AA", {{"content", "Worked at the club meet.\n"}}),
            (json{{"success", true}, {"filename", "QA1AA.txt"}}));
  EXPECT_EQ(Get("/api/notes/exists?callsign=QA1AA")["exists"], true);
  EXPECT_EQ(Get("/api/notes/QA1AA"),
            (json{{"content", "Worked at the club meet.\n"}, {"filename", "QA1AA.txt"}, {"exists", true}}));

  // The member number becomes known: the call's notes move to the number's file.
  open = Post("/api/notes/open", {{"callsign", "QA1AA"}, {"velt", "0042"}});
  EXPECT_EQ(open["identifier"], "42");
  EXPECT_EQ(open["filename"], "42.txt");
  EXPECT_EQ(open["content"], "Worked at the club meet.\n");
  EXPECT_TRUE(open["exists"]);
  EXPECT_FALSE(fs::exists(folder / "QA1AA.txt"));
  EXPECT_TRUE(fs::exists(folder / "42.txt"));

  // With both files present the number's is used and the call's stays.
  WriteToolFile((folder / "QA1AA.txt").string(), "older");
  EXPECT_EQ(Post("/api/notes/open", {{"callsign", "QA1AA"}, {"velt", "42"}})["content"], "Worked at the club meet.\n");
  EXPECT_TRUE(fs::exists(folder / "QA1AA.txt"));

  // Empty text keeps an empty file; deleting twice succeeds.
  EXPECT_TRUE(Post("/api/notes/42", {{"content", ""}})["success"]);
  EXPECT_EQ(Get("/api/notes/exists?velt=42")["exists"], true);
  EXPECT_EQ(fs::file_size(folder / "42.txt"), 0u);
  for (int i = 0; i < 2; ++i) {
    auto del = srv_->Http("DELETE", "/api/notes/42");
    EXPECT_EQ(del.status, 200) << del.body;
  }
  EXPECT_FALSE(fs::exists(folder / "42.txt"));
  EXPECT_EQ(Get("/api/notes/42"), (json{{"content", ""}, {"filename", "42.txt"}, {"exists", false}}));

  // Identifiers that name no station, or a path.
  auto slash = srv_->Http("POST", "/api/notes/%2F", R"({"content":"x"})");
  EXPECT_EQ(slash.status, 500);
  EXPECT_EQ(slash.body, "Failed to save notes: no callsign or VELT number provided for notes\n");
  for (std::string bad : {"QA1AA%2F..%2Fx", "QA1AA..", "QA1AA%00", "QA1AA%C3%A9"}) {
    SCOPED_TRACE(bad);
    auto r = srv_->Http("POST", "/api/notes/" + bad, R"({"content":"x"})");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(srv_->Http("DELETE", "/api/notes/" + bad).status, 400);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"QA1AA.txt"});
}

}  // namespace
}  // namespace velt::testing
