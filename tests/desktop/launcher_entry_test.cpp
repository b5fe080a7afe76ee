/*
 * Checks how the program presents itself to a Linux desktop: the quoting of its path, the text of
 * the launcher entry, the installation of entry and icon, and the choice of a download variant
 * from os-release text. The quoting, text and os-release cases mostly compare strings, while the
 * installation tests work on real files in a temporary directory. There XDG_DATA_HOME is
 * redirected, so the user's own applications folder is not touched. The installed entry is
 * compared with what linuxDesktopEntry returns, and the literal wording is pinned in one separate
 * test.
 */
#include "desktop/launcher_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/os_release.h"

namespace velt::desktop {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DesktopEntryQuote, QuotesOnlyWhatALauncherWouldSplitOrExpand) {
  struct Case {
    std::string path, want;
  };
  // Two rules combine here. Inside the double quotes a backslash, double quote, backtick or dollar
  // sign gets a backslash before it. A percent sign is doubled, since a single one starts a field
  // code in Exec: /opt/100%/run becomes "/opt/100%%/run".
  const std::vector<Case> cases = {
      {"/usr/bin/veltlogger", "/usr/bin/veltlogger"},
      {"/opt/velt-logger_2.0/run+x", "/opt/velt-logger_2.0/run+x"},
      {"/opt/velt logger/run", "\"/opt/velt logger/run\""},
      {"/opt/100%/run", "\"/opt/100%%/run\""},
      {"/a\\b\"c`d$e", "\"/a\\\\b\\\"c\\`d\\$e\""},
      {"/o'neil/run", "\"/o'neil/run\""},        // quoted, the quote itself kept
      {"/x;y&z|w(1)#*?~<>", "\"/x;y&z|w(1)#*?~<>\""},
      {"/tab\there", "\"/tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopEntryQuote(c.path), c.want) << c.path;
}

// The space in the path forces quotes in Exec, while Icon takes its path bare. Comparing the whole
// text also fixes the order of the lines and the final line feed.
TEST(DesktopEntry, ElevenLinesEachEndedByALineFeed) {
  EXPECT_EQ(linuxDesktopEntry("/opt/velt logger/run", "/home/op/.velt/veltlogger-icon.png"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.5\n"
            "Name=VeltLogger\n"
            "Comment=Logbook for VELT Morse-code operators\n"
            "Exec=\"/opt/velt logger/run\"\n"
            "Icon=/home/op/.velt/veltlogger-icon.png\n"
            "StartupWMClass=VeltLogger\n"
            "NoDisplay=true\n"
            "Terminal=false\n"
            "Categories=HamRadio;Network;\n");
}

class InstallDesktopEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velt-entry-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // Only data is created. The share folder is left out on purpose, because installation has to
    // create share/applications itself.
    fs::create_directory(root_ / "data");
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path root_;
  // Empty means the variable was not set, so TearDown removes it instead of setting it to an empty
  // string.
  std::optional<std::string> saved_;
};

TEST_F(InstallDesktopEntryTest, WritesIconAndEntryOnceThenOnlyWhenChanged) {
  // The explicit length and the 100 zero bytes show that the icon is written by its size and not
  // cut at the first zero.
  const std::string icon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0');
  auto entry = installDesktopEntry((root_ / "data").string(), icon);
  ASSERT_TRUE(entry) << entry.error();
  const fs::path iconPath = root_ / "data" / "veltlogger-icon.png";
  EXPECT_EQ(*entry, (root_ / "share" / "applications" / "org.velt.VeltLogger.desktop").string());
  EXPECT_EQ(readAll(iconPath), icon);
  // Exec must name the running executable, which here is the test program itself.
  EXPECT_EQ(readAll(*entry), linuxDesktopEntry(fs::read_symlink("/proc/self/exe").string(), iconPath.string()));
  for (const fs::path& p : {fs::path(*entry), iconPath}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << p;
  }

  // A second start with the same executable and icon touches neither file; a new icon rewrites
  // only the icon.
  const fs::file_time_type past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Setting both times back an hour makes a rewrite visible; two writes close together could
  // otherwise carry the same time.
  fs::last_write_time(*entry, past);
  fs::last_write_time(iconPath, past);
  ASSERT_TRUE(installDesktopEntry((root_ / "data").string(), icon));
  EXPECT_EQ(fs::last_write_time(*entry), past);
  EXPECT_EQ(fs::last_write_time(iconPath), past);
  ASSERT_TRUE(installDesktopEntry((root_ / "data").string(), icon + "x"));
  // The entry refers to the icon by path, so new icon bytes leave its text as it was.
  EXPECT_EQ(fs::last_write_time(*entry), past);
  EXPECT_NE(fs::last_write_time(iconPath), past);
  EXPECT_EQ(readAll(iconPath), icon + "x");
}

TEST_F(InstallDesktopEntryTest, FailuresAreReportedAndAMissingIconStopsBeforeTheEntry) {
  auto none = installDesktopEntry((root_ / "data").string(), "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no icon bytes");

  auto noDataDir = installDesktopEntry((root_ / "missing").string(), "icon");
  ASSERT_FALSE(noDataDir);
  // The icon could not be written, so not even the applications folder was created. An entry is
  // not installed without its icon.
  EXPECT_FALSE(fs::exists(root_ / "share"));

  ::unsetenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
  ::setenv("HOME", root_.c_str(), 1);
  // With XDG_DATA_HOME unset, the folder is derived from HOME. TearDown puts XDG_DATA_HOME back,
  // so only HOME is restored here.
  EXPECT_EQ(linuxApplicationsDir().value_or(""), (root_ / ".local/share/applications").string());
  if (savedHome)
    ::setenv("HOME", savedHome->c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST(OsRelease, FieldsAndDownloadVariants) {
  // The samples vary what the parser must accept: double, single or no quotes, spaces around a
  // line, mixed case and an empty value.
  const std::string ubuntu = "NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=\"debian\"\nPRETTY_NAME=\"Ubuntu 24.04.1 LTS\"\n";
  const std::string nobara = "PRETTY_NAME='Nobara Linux 40'\nID=nobara\nID_LIKE=\"rhel centos fedora\"\n";
  const std::string endeavour = "  ID=\"EndeavourOS\"  \nID_LIKE=arch\n";
  const std::string manjaro = "ID=manjaro\n";
  const std::string suse = "ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n";
  const std::string noKeys = "# nothing here\nNAME=\n";
  // Both keys merely begin like ID and ID_LIKE. A prefix match would find fedora and wrongly
  // answer rpm.
  const std::string prefixOnly = "IDENTITY=fedora\nID_LIKEWISE=fedora\n";

  EXPECT_EQ(osReleaseField(ubuntu, "PRETTY_NAME"), "Ubuntu 24.04.1 LTS");
  EXPECT_EQ(osReleaseField(nobara, "PRETTY_NAME"), "Nobara Linux 40");
  EXPECT_EQ(osReleaseField(noKeys, "PRETTY_NAME"), "");
  EXPECT_EQ(osReleaseField(prefixOnly, "ID"), "");

  struct Case {
    const std::string* text;
    const char* system;
    const char* arch;
    const char* want;
  };
  // The same nobara text gives rpm on linux with amd64 or arm64, but nothing on arm or darwin, so
  // the distribution alone does not decide.
  const std::vector<Case> cases = {
      {&ubuntu, "linux", "amd64", ""},        {&nobara, "linux", "amd64", "rpm"},
      {&nobara, "linux", "arm64", "rpm"},     {&nobara, "linux", "arm", ""},
      {&nobara, "darwin", "amd64", ""},       {&endeavour, "linux", "amd64", "arch"},
      {&manjaro, "linux", "arm64", "arch"},   {&suse, "linux", "amd64", "rpm"},
      {&noKeys, "linux", "amd64", ""},        {&prefixOnly, "linux", "amd64", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classifyDownloadVariant(c.system, c.arch, *c.text), c.want) << *c.text << c.system << "/" << c.arch;
  // Fixes the sizes of both lists, so adding or removing an id means changing the number here too.
  EXPECT_EQ(rpmFamilyIds().size(), 17u);
  EXPECT_EQ(archFamilyIds().size(), 8u);

  EXPECT_EQ(osProductVersion("/nonexistent/os-release"), "");
  // The value depends on the machine that runs the test, so only agreement between two calls can
  // be checked.
  EXPECT_EQ(detectPlatformVariant(), detectPlatformVariant());
  EXPECT_FALSE(pathInAppBundle("/Applications/VeltLogger.app/Contents"));
}

}  // namespace
}  // namespace velt::desktop
