// The helpers of the log-file area that need no running program: the upload
// form reader, the recent list, attachment names, the rename retry, the save.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/logfiles/log_files.h"
#include "app/logfiles/recent_files.h"
#include "app/web/shell_files.h"
#include "app/logfiles/upload_form.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

struct TmpDir {
  fs::path p;
  TmpDir() {
    std::string t = (fs::temp_directory_path() / "velt-file-test-XXXXXX").string();
    p = ::mkdtemp(t.data());
  }
  ~TmpDir() { fs::remove_all(p); }
};

TEST(UploadForm, FindsTheFilePartAmongOthers) {
  const std::string body =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".adi\"\r\n"
      "Content-Type: text/plain\r\n\r\n<CALL:4>W1AW\r\n--XyZ not a delimiter\r\n<EOR>\r\n--XyZ--\r\n";
  auto f = ReadFormFile("multipart/form-data; boundary=\"XyZ\"", body, "file");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->content, "<CALL:4>W1AW\r\n--XyZ not a delimiter\r\n<EOR>");
  EXPECT_EQ(f->fileName, "a \"b\".adi");
}

TEST(UploadForm, RefusesWhatIsNotAFileForm) {
  struct Case {
    const char* name;
    std::string contentType, body, error;
  } cases[] = {
      {"plain body", "text/plain", "x", "request Content-Type isn't multipart/form-data"},
      {"no boundary", "multipart/form-data", "x", "no multipart boundary param in Content-Type"},
      {"value, not a file", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nv\r\n--b--\r\n", "http: no such file"},
      {"cut off", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\nhalf", "multipart: unexpected end of body"},
  };
  for (const auto& c : cases) {
    auto f = ReadFormFile(c.contentType, c.body, "file");
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error(), c.error) << c.name;
  }
}

TEST(RecentList, MovesToHeadWithoutDuplicatesAndKeepsTheCap) {
  std::vector<std::string> abc = {"A", "B", "C"};
  EXPECT_EQ(withRecentPath(abc, "D", 3), (std::vector<std::string>{"D", "A", "B"}));
  EXPECT_EQ(withRecentPath(abc, "B", 3), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(withRecentPath(abc, "b", 10), (std::vector<std::string>{"b", "A", "B", "C"}));
  EXPECT_EQ(withRecentPath(abc, "A/", 10).size(), 4u);
}

TEST(RecentList, ReadsBadFilesAsEmptyAndWritesCompactJSON) {
  TmpDir d;
  const auto file = d.p / kRecentFilesName;
  for (const char* text : {"", "{", "{\"a\":1}", "[1,2]", "[\"ok\", 3]"}) {
    std::ofstream(file) << text;
    EXPECT_TRUE(readRecentList(d.p.string()).empty()) << text;
  }
  writeRecentList(d.p.string(), {"/x/a.adi", "/y/\"b\".adi"});
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"(["/x/a.adi","/y/\"b\".adi"])");
  EXPECT_EQ(readRecentList(d.p.string()), (std::vector<std::string>{"/x/a.adi", "/y/\"b\".adi"}));
  EXPECT_TRUE(liveRecentList({"/x/a.adi", d.p.string()}) == std::vector<std::string>{d.p.string()});
  EXPECT_TRUE(readRecentList("").empty());
}

TEST(SamePath, ComparesCleanedAbsolutePaths) {
  EXPECT_TRUE(samePath("/a/b/../c.adi", "/a/c.adi"));
  EXPECT_TRUE(samePath("rel.adi", (fs::current_path() / "rel.adi").string()));
  EXPECT_FALSE(samePath("", ""));
  EXPECT_FALSE(samePath("/a/c.adi", "/a/C.adi"));
}

TEST(AttachmentName, DropsWhatCouldBreakTheHeader) {
  EXPECT_EQ(attachmentDisposition("log.adi"), "attachment; filename=\"log.adi\"");
  EXPECT_EQ(attachmentDisposition("a\"b\r\nSet-Cookie: x.adi"),
            "attachment; filename=\"a_bSet-Cookie: x.adi\"; filename*=UTF-8''a%22bSet-Cookie%3A%20x.adi");
  EXPECT_EQ(attachmentDisposition("Zürich.adi"),
            "attachment; filename=\"Z__rich.adi\"; filename*=UTF-8''Z%C3%BCrich.adi");
}

TEST(RenameWithRetry, GivesUpAfterSixAttemptsWithGrowingPauses) {
  int calls = 0;
  auto failFive = [&](const char*, const char*) { return ++calls <= 5 ? (errno = EBUSY, -1) : 0; };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(renameWithRetry("/x", "/y", failFive));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(calls, 6);

  calls = 0;
  auto never = [&](const char*, const char*) { return ++calls, errno = EBUSY, -1; };
  auto r = renameWithRetry("/x", "/y", never);
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 6);
  EXPECT_NE(r.error().find("Device or resource busy"), std::string::npos) << r.error();
}

TEST(FilesBesideExecutable, NameFollowsTheImportedFile) {
  struct Case {
    std::string file, want;
  } cases[] = {{"/x/my.log.adi", "my.log.txt"}, {"/x/plain", "plain.txt"}, {"", "import_notes.txt"}};
  for (const auto& c : cases) {
    auto p = pathBesideExecutable("/opt/velt", "ADIF_Import_Notes", c.file, "import_notes.txt");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, "/opt/velt/ADIF_Import_Notes/" + c.want) << c.file;
  }
  EXPECT_FALSE(pathBesideExecutable("", "ADIF_Import_Notes", "a.adi", "import_notes.txt"));
}

TEST(StatFileState, TellsMissingFromUnknown) {
  TmpDir d;
  auto missing = statFileState((d.p / "nothing").string());
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.modTime, FileTime{});
  auto dir = statFileState(d.p.string());
  EXPECT_TRUE(dir.exists);
  EXPECT_NE(dir.modTime, FileTime{});
}

}  // namespace
}  // namespace velt::app
