/*
 * Checks the file chooser's folder listing, its folder creation and the small rules both build on.
 * The fixture builds a home folder with mixed case names, hidden entries and a dangling link, and
 * the tests pass it in explicitly so that the real home is not used. Listings are checked both as
 * result objects and as JSON, where the direct text writers must produce exactly the same text as
 * the JSON library.
 */
#include "desktop/file_browse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velt::desktop {
namespace {

namespace fs = std::filesystem;

class FileBrowse : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("velt-browse-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "home" / "Logs");
    fs::create_directories(root_ / "home" / "beta");
    fs::create_directories(root_ / "home" / ".config");
    for (const char* f : {"Zeta.adi", "alpha.ADI", "notes.txt", ".hidden.adi"}) std::ofstream(root_ / "home" / f) << "x";
    // The target is never created, so this link has nothing to show and must be missing from the
    // listing.
    fs::create_symlink(root_ / "nowhere", root_ / "home" / "dangling");
    home_ = (root_ / "home").string();
  }
  void TearDown() override { fs::remove_all(root_); }
  // Marks folders with a trailing slash and entries that cannot be chosen with a dash. It needs a
  // successful result, since a failed one has no entries to read.
  std::vector<std::string> Names(const FileBrowseResult& r) {
    std::vector<std::string> out;
    for (const auto& e : *r.entries) out.push_back(e.name + (e.isDir ? "/" : "") + (e.selectable ? "" : "-"));
    return out;
  }
  fs::path root_;
  std::string home_;
};

TEST_F(FileBrowse, ListsFoldersFirstWithoutHiddenEntries) {
  auto r = browseFolder("~", "*.adi", home_, "/");
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.path, home_);
  EXPECT_EQ(r.parent, root_.string());
  // Folders come first, and each group is sorted without regard to case. A file that misses the
  // pattern stays visible but cannot be chosen.
  EXPECT_EQ(Names(r), (std::vector<std::string>{"beta/", "Logs/", "alpha.ADI", "notes.txt-", "Zeta.adi"}));
  EXPECT_EQ(r.defaultName, "file.adi");
  EXPECT_EQ((*r.entries)[2].path, home_ + "/alpha.ADI");
  EXPECT_EQ((*r.entries)[2].size, 1);
  EXPECT_EQ((*r.entries)[2].modified.size(), 16u);

  // A path naming a file lists its folder; an empty path lists the default folder.
  EXPECT_EQ(browseFolder(" " + home_ + "/notes.txt ", "", home_, "/").path, home_);
  EXPECT_EQ(browseFolder("", "", home_, home_ + "/Logs").path, home_ + "/Logs");
  EXPECT_EQ(browseFolder("~/Logs/../beta", "", home_, "/").path, home_ + "/beta");
  // The root is its own parent, so going up from it stays there.
  EXPECT_EQ(browseFolder("/", "", home_, "/").parent, "/");

  auto missing = browseFolder(home_ + "/gone", "", home_, "/");
  EXPECT_FALSE(missing.success);
  EXPECT_EQ(missing.path, home_ + "/gone");
  EXPECT_EQ(missing.error, "open " + home_ + "/gone: no such file or directory");
  // A failed listing has null here, not an empty array, which would look like an empty folder.
  EXPECT_EQ(ToJSON(missing)["entries"], nullptr);
  auto j = ToJSON(r);
  // The object keeps the order of insertion; sorted keys would have put entries before success.
  EXPECT_EQ(j.begin().key(), "success");
  EXPECT_EQ(EncodeJSON(r), j.dump());
  EXPECT_EQ(EncodeJSON(missing), ToJSON(missing).dump());

  // A name that is not UTF-8 (an old Latin-1 file) still lists, with U+FFFD in its place.
  std::ofstream(root_ / "home" / "Qu\xE9" "bec \"2\"\t.adi") << "x";
  auto odd = browseFolder("~", "*.adi", home_, "/");
  auto text = EncodeJSON(odd);
  // The JSON library's dump throws on invalid UTF-8 by default, so ToJSON must have replaced the
  // bad byte before this call.
  EXPECT_EQ(text, ToJSON(odd).dump());
  // The literal is split before bec because b, e and c are hex digits and would otherwise become
  // part of the escape.
  EXPECT_NE(text.find("\"name\":\"Qu\xEF\xBF\xBD" "bec \\\"2\\\"\\t.adi\""), std::string::npos) << text;
  // The five entries listed earlier plus the new file.
  EXPECT_EQ(nlohmann::json::parse(text)["entries"].size(), 6u);

  // The route's direct form writes the same text: here, at "/", and for a folder that is gone.
  for (const std::string& p : {std::string("~"), std::string("/"), home_ + "/gone"}) {
    EXPECT_EQ(browseFolderJSON(p, "*.adi", home_, "/"), EncodeJSON(browseFolder(p, "*.adi", home_, "/"))) << p;
  }
  EXPECT_FALSE(j["entries"][0].contains("hidden"));
}

TEST_F(FileBrowse, MakeFolder) {
  struct Case {
    const char* name;
    const char* error;
  } refused[] = {
      {"", "Enter a folder name"},
      {"   ", "Enter a folder name"},
      {"a/b", "Folder names cannot contain / or \\"},
      {"a\\b", "Folder names cannot contain / or \\"},
      {"..", "That is not a valid folder name"},
      {".", "That is not a valid folder name"},
      {".hidden", "Folder names cannot start with a period"},
      {"a\tb", "Folder names cannot contain control characters"},
      {"a\xC2\x85" "b", "Folder names cannot contain control characters"},
      {"Logs", "A folder or file named \"Logs\" already exists here"},
  };
  // The two dot names get their own message before the rule on a leading period can apply. The
  // bytes C2 85 are the single control character U+0085, so the check has to look at decoded
  // characters and not just at low bytes.
  for (const auto& c : refused) {
    auto r = makeFolder("~", c.name, home_);
    EXPECT_FALSE(r.success) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  EXPECT_EQ(makeFolder("", "x", home_).error, "No folder is open");
  EXPECT_EQ(makeFolder(home_ + "/gone", "x", home_).error, "The current folder no longer exists");
  // A file given as the current folder is answered like a folder that is gone.
  EXPECT_EQ(makeFolder(home_ + "/notes.txt", "x", home_).error, "The current folder no longer exists");

  auto ok = makeFolder("~/Logs", " 2026 Sprints ", home_);
  ASSERT_TRUE(ok.success) << ok.error;
  // Spaces around the name are removed, and the one inside it is kept.
  EXPECT_EQ(ok.path, home_ + "/Logs/2026 Sprints");
  EXPECT_TRUE(fs::is_directory(ok.path));
  EXPECT_EQ(fs::status(ok.path).permissions() & fs::perms::others_write, fs::perms::none);
  EXPECT_EQ(ToJSON(ok).dump(), R"({"success":true,"path":")" + ok.path + R"("})");
}

TEST(FileBrowseRules, SmallFunctions) {
  EXPECT_EQ(expandHomePath("~", "/h"), "/h");
  EXPECT_EQ(expandHomePath("~/a//b/../c", "/h"), "/h/a/c");
  // The tilde is expanded alone or before a slash; another user's home is left as written.
  EXPECT_EQ(expandHomePath("~bob/x", "/h"), "~bob/x");
  // The folder of the first path that is set wins, then the home folder, then the current
  // directory.
  EXPECT_EQ(defaultFileBrowseDir("/logs/a.adi", "/r/b.adi", "/h"), "/logs");
  EXPECT_EQ(defaultFileBrowseDir("", "/r/b.adi", "/h"), "/r");
  EXPECT_EQ(defaultFileBrowseDir("", "", "/h"), "/h");
  EXPECT_EQ(defaultFileBrowseDir("", "", ""), ".");
  // "log*" offers no extension, so the next pattern supplies it, in lower case.
  EXPECT_EQ(defaultFileBrowseName({"log*", "*.ADIF"}), "file.adif");
  EXPECT_EQ(defaultFileBrowseName({"*."}), "file");
  // A pattern must cover the whole name, so *.adi does not match a.adif. Case and surrounding
  // spaces are ignored, and an empty list or an empty pattern accepts any name. An unclosed
  // bracket matches nothing, not even the same text, and a leading ! in brackets negates the set.
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    bool match;
  } cases[] = {
      {"A.ADI", {"*.adi"}, true},       {"a.adif", {"*.adi"}, false}, {"x", {}, true},
      {"x", {"*.adi", " * "}, true},    {"log1.txt", {"log?.txt"}, true}, {"logb.txt", {"log[0-9].txt"}, false},
      {"log[", {"log["}, false},        {"a.adi", {"[!b].adi"}, true},     {"anything", {""}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(fileMatchesPatterns(c.name, c.patterns), c.match) << c.name;
}

}  // namespace
}  // namespace velt::desktop
