// The helpers of the log-file area that need no running program: the upload
// form reader, the recent list, attachment names, the rename retry, the save.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/logfiles/log_files.h"
#include "app/logfiles/recent_files.h"
#include "app/web/shell_files.h"
#include "app/logfiles/upload_form.h"
#include "reply_of.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test that needs files, removed with its contents at the end of the
// scope, also when an ASSERT leaves the test early.
struct TmpDir {
  fs::path p;
  TmpDir() {
    std::string t = (fs::temp_directory_path() / "velt-file-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    p = ::mkdtemp(t.data());
  }
  ~TmpDir() { fs::remove_all(p); }
};

TEST(UploadForm, FindsTheFilePartAmongOthers) {
  // The reader has to skip the preamble and the "note" part. The line "--XyZ not a delimiter"
  // starts like a delimiter but goes on with other text, so it belongs to the file.
  const std::string body =
      "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".adi\"\r\n"
      "Content-Type: text/plain\r\n\r\n<CALL:4>W1AW\r\n--XyZ not a delimiter\r\n<EOR>\r\n--XyZ--\r\n";
  auto f = ReadFormFile("multipart/form-data; boundary=\"XyZ\"", body, "file");
  ASSERT_TRUE(f) << f.error();
  // The line break before the closing delimiter is part of the delimiter, so the content ends at
  // <EOR> without one.
  EXPECT_EQ(f->content, "<CALL:4>W1AW\r\n--XyZ not a delimiter\r\n<EOR>");
  EXPECT_EQ(f->fileName, "a \"b\".adi");
}

TEST(UploadForm, RefusesWhatIsNotAFileForm) {
  // A part with the right name but no filename is a plain value and does not count as a file. A
  // body that stops before its closing delimiter is an error; the half that arrived is not handed
  // out.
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
  // With a cap of 3 the new head pushes out the oldest entry, C. Moving B to the head drops
  // nothing, since its old place is taken out.
  EXPECT_EQ(withRecentPath(abc, "D", 3), (std::vector<std::string>{"D", "A", "B"}));
  EXPECT_EQ(withRecentPath(abc, "B", 3), (std::vector<std::string>{"B", "A", "C"}));
  // Entries are compared by case and by trailing slash: "b" is not "B", and "A/" joins "A" as a
  // fourth entry.
  EXPECT_EQ(withRecentPath(abc, "b", 10), (std::vector<std::string>{"b", "A", "B", "C"}));
  EXPECT_EQ(withRecentPath(abc, "A/", 10).size(), 4u);
}

TEST(RecentList, ReadsBadFilesAsEmptyAndWritesCompactJSON) {
  TmpDir d;
  const auto file = d.p / kRecentFilesName;
  // One entry that is not a string voids the whole list: "ok" is not kept from the last text.
  for (const char* text : {"", "{", "{\"a\":1}", "[1,2]", "[\"ok\", 3]"}) {
    std::ofstream(file) << text;
    EXPECT_TRUE(readRecentList(d.p.string()).empty()) << text;
  }
  writeRecentList(d.p.string(), {"/x/a.adi", "/y/\"b\".adi"});
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"(["/x/a.adi","/y/\"b\".adi"])");
  EXPECT_EQ(readRecentList(d.p.string()), (std::vector<std::string>{"/x/a.adi", "/y/\"b\".adi"}));
  // Paths that no longer exist are left out; a folder counts as existing, which is why the test's
  // own folder stays.
  EXPECT_TRUE(liveRecentList({"/x/a.adi", d.p.string()}) == std::vector<std::string>{d.p.string()});
  EXPECT_TRUE(readRecentList("").empty());
}

TEST(SamePath, ComparesCleanedAbsolutePaths) {
  // The ".." is resolved from the text, so /a/b need not exist.
  EXPECT_TRUE(samePath("/a/b/../c.adi", "/a/c.adi"));
  EXPECT_TRUE(samePath("rel.adi", (fs::current_path() / "rel.adi").string()));
  // An empty path equals nothing, not even another empty one.
  EXPECT_FALSE(samePath("", ""));
  EXPECT_FALSE(samePath("/a/c.adi", "/a/C.adi"));
}

TEST(AttachmentName, DropsWhatCouldBreakTheHeader) {
  // A plain name needs no second form; filename* is added when the quoted name had to be altered.
  EXPECT_EQ(attachmentDisposition("log.adi"), "attachment; filename=\"log.adi\"");
  // The line breaks are dropped from both forms, so the name cannot start a header line of its
  // own. The quote turns into "_" in the plain form and survives as %22 in the encoded one.
  EXPECT_EQ(attachmentDisposition("a\"b\r\nSet-Cookie: x.adi"),
            "attachment; filename=\"a_bSet-Cookie: x.adi\"; filename*=UTF-8''a%22bSet-Cookie%3A%20x.adi");
  // Each byte outside ASCII gets its own "_": the ü is two bytes in UTF-8, hence two of them.
  EXPECT_EQ(attachmentDisposition("Zürich.adi"),
            "attachment; filename=\"Z__rich.adi\"; filename*=UTF-8''Z%C3%BCrich.adi");
}

TEST(RenameWithRetry, GivesUpAfterSixAttemptsWithGrowingPauses) {
  int calls = 0;
  // Calls 1 to 5 set errno and return -1, the sixth returns 0. This makes the last permitted
  // attempt the one that succeeds.
  auto failFive = [&](const char*, const char*) { return ++calls <= 5 ? (errno = EBUSY, -1) : 0; };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(renameWithRetry("/x", "/y", failFive));
  // Six attempts have five pauses between them, which together last at least 300 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(calls, 6);

  calls = 0;
  // The comma operators count the call, set errno and return the last value, -1. The error text
  // must then carry the reason from errno.
  auto never = [&](const char*, const char*) { return ++calls, errno = EBUSY, -1; };
  auto r = renameWithRetry("/x", "/y", never);
  ASSERT_FALSE(r);
  EXPECT_EQ(calls, 6);
  EXPECT_NE(r.error().find("Device or resource busy"), std::string::npos) << r.error();
}

TEST(FilesBesideExecutable, NameFollowsTheImportedFile) {
  // The last extension alone gives way to .txt, so my.log.adi becomes my.log.txt. A name without
  // one gains it, and an empty name falls back to the default.
  struct Case {
    std::string file, want;
  } cases[] = {{"/x/my.log.adi", "my.log.txt"}, {"/x/plain", "plain.txt"}, {"", "import_notes.txt"}};
  for (const auto& c : cases) {
    auto p = pathBesideExecutable("/opt/velt", "ADIF_Import_Notes", c.file, "import_notes.txt");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, "/opt/velt/ADIF_Import_Notes/" + c.want) << c.file;
  }
  // Without the executable's folder there is no path to build, and the caller gets an error
  // instead of a relative path.
  EXPECT_FALSE(pathBesideExecutable("", "ADIF_Import_Notes", "a.adi", "import_notes.txt"));
}

TEST(StatFileState, TellsMissingFromUnknown) {
  TmpDir d;
  // A missing path is not an error here: exists is false and the time keeps its default value. A
  // folder is reported like a file, with a real time.
  auto missing = statFileState((d.p / "nothing").string());
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.modTime, FileTime{});
  auto dir = statFileState(d.p.string());
  EXPECT_TRUE(dir.exists);
  EXPECT_NE(dir.modTime, FileTime{});
}

// The desktop's opener is a stand-in first on PATH: how it ends is what the folder handler says.
TEST(OpenFolder, SaysWhenTheOpenerFails) {
  TmpDir d;
  const fs::path bin = d.p / "bin";
  fs::create_directories(bin);
  // The old values are copied because setenv and unsetenv may invalidate what getenv returned.
  // From here on the wsl pointer serves just to tell whether the variable was set.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* wsl = std::getenv("WSL_DISTRO_NAME");
  const std::string oldWsl = wsl ? wsl : "";
  ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  ::unsetenv("WSL_DISTRO_NAME");
  struct Case {
    const char* name;
    const char* script;
    int status;
    std::string body;
  };
  const fs::path folder = d.p / "logs";
  // The opener's end decides the reply: exit status 0 gives 200, another status is quoted in a
  // 500, and a shell that kills itself is reported by its signal.
  const Case cases[] = {
      {"opened", "exit 0", 200, ""},
      {"nothing can open it", "exit 3", 500, "Could not open folder: xdg-open failed with exit status 3\n"},
      {"killed", "kill -9 $$", 500, "Could not open folder: xdg-open was ended by signal 9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block closes the stream, so the script is completely written before the handler
      // runs it.
      std::ofstream s(bin / "xdg-open");
      s << "#!/bin/sh\n" << c.script << "\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    Request r;
    Response w =
        ReplyOf(makeOpenFolderHandler([&] { return std::expected<std::string, std::string>(folder.string()); }, "unused: "), r);
    EXPECT_EQ(w.status, c.status);
    if (c.status == 200)
      EXPECT_EQ(nlohmann::json::parse(w.body), (nlohmann::json{{"success", true}, {"filePath", folder.string()}}));
    else
      EXPECT_EQ(w.body, c.body);
  }
  // No opener at all: the start fails.
  fs::remove(bin / "xdg-open");
  ::setenv("PATH", bin.string().c_str(), 1);
  // The result arrives through a callback; the promise makes the test wait for it before PATH is
  // put back. With PATH cut down to the now empty bin folder, xdg-open cannot be found.
  std::promise<bool> opened;
  openFileWithSystem(folder.string(), [&](const std::expected<void, std::string>& r) { opened.set_value(r.has_value()); });
  EXPECT_FALSE(opened.get_future().get());
  ::setenv("PATH", oldPath.c_str(), 1);
  // The environment belongs to the whole process, so later tests would see the change. The
  // variable is set again just when it existed before, as an empty one is not the same as none.
  if (wsl) ::setenv("WSL_DISTRO_NAME", oldWsl.c_str(), 1);
}

}  // namespace
}  // namespace velt::app
