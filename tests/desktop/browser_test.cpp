// Browser choice against fake browsers and a fake flatpak on a private PATH.
#include "desktop/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace velt::desktop {
namespace {

namespace fs = std::filesystem;

// Points PATH at an empty private directory, so browsers or a flatpak installed on the host cannot
// be found. Scripts run by these tests must use shell builtins or absolute paths, as with
// /bin/sleep.
class FakePath : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/velt-browser-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    bin_ = root_ / "bin";
    fs::create_directory(bin_);
    if (const char* p = std::getenv("PATH")) savedPath_ = p;
    ::setenv("PATH", bin_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(root_);
  }
  // Writes an executable shell script into the private PATH. The stream is closed before the
  // script is used, since Linux refuses to execute a file that is still open for writing.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = bin_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path root_, bin_;
  std::string savedPath_;
};

TEST_F(FakePath, ChromiumCheckRunsVersionAndReadsTheFamilyName) {
  struct Case {
    const char* name;
    std::string body;
    bool chromium;
  };
  // The family name in the output decides, together with exit code 0: "broken" prints Chromium but
  // exits with 3 and is refused. The "chromium" script answers when its first argument is
  // --version and fails otherwise, which proves the check passes that argument. "hangs" uses exec
  // so that the sleeping program is the started process itself.
  const std::vector<Case> cases = {
      {"firefox", "echo 'Mozilla Firefox 128.0'", false},
      {"brave", "echo 'Brave Browser 1.70.117'", true},
      {"chromium", "[ \"$1\" = --version ] && echo 'Chromium 130.0.6723.116 built on Debian'", true},
      {"edge", "echo 'Microsoft Edge 131.0.2903.70'", true},
      {"broken", "echo 'Chromium 130'; exit 3", false},
      {"silent", "exit 0", false},
      {"hangs", "exec /bin/sleep 30", false},
  };
  for (const auto& c : cases) {
    fs::path p = script(c.name, c.body);
    // The hanging script gets 300 ms to keep the test quick; the others get 5 seconds so that a
    // loaded machine does not fail them.
    EXPECT_EQ(isChromiumBrowser(p.string(), std::chrono::milliseconds(c.name == std::string("hangs") ? 300 : 5000)),
              c.chromium)
        << c.name;
  }
  EXPECT_FALSE(isChromiumBrowser((bin_ / "missing").string()));
  // The path is one argument, never shell text.
  EXPECT_FALSE(isChromiumBrowser("chromium; echo Chromium"));
}

TEST_F(FakePath, TableLookupPrefersCommandsOnPathThenFlatpak) {
  const std::vector<std::string> args = {"--app=http://127.0.0.1:8080/"};
  // With nothing on PATH, not even flatpak, there is no browser to report.
  EXPECT_FALSE(autoDetectBrowser(args));

  // Only the Flatpak Chromium: flatpak info answers 0 for its id alone.
  fs::path log = root_ / "flatpak.log";
  // Each call logs its arguments first. The script's exit code is that of its last line: 0 for
  // info with the Chromium id, nonzero for the other ids.
  fs::path flatpak = script("flatpak", "echo \"$@\" >> " + log.string() +
                                           "\n[ \"$1\" = info ] && [ \"$2\" = org.chromium.Chromium ]");
  auto viaFlatpak = autoDetectBrowser(args);
  ASSERT_TRUE(viaFlatpak);
  // For Flatpak the program is flatpak itself, with run and the id put before the page arguments.
  // The third list repeats those leading arguments without the page's own; it is empty for a
  // command found on PATH.
  EXPECT_EQ(*viaFlatpak, (BrowserCommand{flatpak.string(),
                                         {"run", "org.chromium.Chromium", "--app=http://127.0.0.1:8080/"},
                                         {"run", "org.chromium.Chromium"}}));
  std::ifstream in(log);
  std::string asked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Ids are asked in table order, and the search stops at the first hit: Chrome and Edge fail,
  // Chromium answers, and no later id is tried.
  EXPECT_EQ(asked, "info com.google.Chrome\ninfo com.microsoft.Edge\ninfo org.chromium.Chromium\n");

  // A command on PATH wins over Flatpak, and chrome over chromium.
  fs::path chromium = script("chromium-browser", "exit 0");
  // value_or turns a missing result into a failed comparison instead of a read through an empty
  // optional.
  EXPECT_EQ(autoDetectBrowser(args).value_or(BrowserCommand{}), (BrowserCommand{chromium.string(), args, {}}));
  fs::path chrome = script("google-chrome-stable", "exit 0");
  EXPECT_EQ(autoDetectBrowser(args).value_or(BrowserCommand{}).path, chrome.string());

  // The name is trimmed and its case ignored, and asking for chromium finds it although chrome,
  // which auto detection prefers, is now installed too.
  EXPECT_EQ(findBrowserByName("  Chromium ", args).value_or(BrowserCommand{}).path, chromium.string());
  // A name that is not in the table gives no command.
  EXPECT_FALSE(findBrowserByName("firefox", args));
}

TEST(BrowserChoice, NamesPathsAndOff) {
  struct Case {
    const char* text;
    BrowserChoice::Kind kind;
    const char* value;
  };
  using K = BrowserChoice::Kind;
  // Blank text means auto detection. A slash, a backslash or an .exe ending makes the text a path,
  // which keeps its case; other words are lower-cased. Firefox is still a plain name at this step,
  // as parsing does not judge whether the browser is usable.
  const std::vector<Case> cases = {
      {"", K::Auto, ""},
      {"   ", K::Auto, ""},
      {" None", K::Disabled, "none"},
      {"MANUAL", K::Disabled, "manual"},
      {" Chrome ", K::Name, "chrome"},
      {"Firefox", K::Name, "firefox"},
      {" /opt/Brave/brave ", K::Path, "/opt/Brave/brave"},
      {"C:\\Chrome\\chrome", K::Path, "C:\\Chrome\\chrome"},
      {"Chrome.EXE", K::Path, "Chrome.EXE"},
  };
  for (const auto& c : cases) {
    auto got = parseBrowserChoice(c.text);
    EXPECT_EQ(got.kind, c.kind) << c.text;
    EXPECT_EQ(got.value, c.value) << c.text;
  }
}

TEST(BrowserLaunchArgs, AppModeOrderSizeAndPosition) {
  const std::string url = "http://127.0.0.1:8080/?dark=0";
  LaunchOptions o;
  o.profileDir = "/run/user/1000/veltlogger-chrome-8080";
  o.width = 1200;
  o.height = 800;
  // The whole argument list is compared, so the order of these switches is part of what the test
  // holds fixed.
  const std::vector<std::string> fixed = {"--app=" + url,
                                          "--disable-translate",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-sync",
                                          "--disable-session-crashed-bubble",
                                          "--hide-crash-restore-bubble",
                                          "--disable-component-update",
                                          "--disable-background-networking",
                                          "--test-type",
                                          "--user-data-dir=/run/user/1000/veltlogger-chrome-8080",
                                          "--disable-extensions",
                                          "--class=VeltLogger"};
  // Copies the fixed list on each call and adds the arguments that depend on the options after it.
  auto with = [&](std::vector<std::string> tail) {
    auto all = fixed;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(browserLaunchArgs(url, o), with({"--window-size=1200,800"}));

  struct Case {
    int w, h, x, y;
    bool noSandbox, xwayland;
    std::vector<std::string> tail;
  };
  // The size is written when both sides are set: 0x800 and 1200x0 give none. The position is
  // written when either coordinate is not zero, so 0,40 and -5,0 both appear while 0,0 does not.
  const std::vector<Case> cases = {
      {0, 800, 0, 0, false, false, {}},
      {1200, 0, 10, 20, false, false, {"--window-position=10,20"}},
      {1200, 800, 0, 40, false, false, {"--window-size=1200,800", "--window-position=0,40"}},
      {1200, 800, -5, 0, true, true, {"--window-size=1200,800", "--window-position=-5,0", "--no-sandbox", "--ozone-platform=x11"}},
  };
  for (const auto& c : cases) {
    // The options object is shared by the cases, so each one has to set every field that varies or
    // it would inherit the last case's value.
    o.width = c.w, o.height = c.h, o.x = c.x, o.y = c.y, o.noSandbox = c.noSandbox, o.xwayland = c.xwayland;
    EXPECT_EQ(browserLaunchArgs(url, o), with(c.tail)) << c.w << "x" << c.h << "+" << c.x << "+" << c.y;
  }

  // In tab mode the address is a plain argument and the profile, size and app switches are dropped
  // although they are set here; the X11 switch still applies.
  LaunchOptions tab;
  tab.tabMode = true;
  tab.profileDir = "/ignored";
  tab.width = 800;
  tab.height = 600;
  tab.xwayland = true;
  EXPECT_EQ(browserLaunchArgs(url, tab), (std::vector<std::string>{"--test-type", url, "--ozone-platform=x11"}));
}

TEST(BootstrapParams, SortedEncodedAndBeforeTheFragment) {
  struct Case {
    std::string url;
    BootstrapParams p;
    std::string want;
  };
  // New parameters go after an existing query and before the first #, so "#a#b" stays whole at the
  // end. dark is written as 0 or 1 in each case, while the others appear when they differ from
  // their defaults; a zoom of 1 is left out. The added names are in alphabetical order, but a=1
  // from the page keeps its place in front.
  const std::vector<Case> cases = {
      {"/teams.html#connect", {.dark = true, .fontSize = 14}, "/teams.html?dark=1#connect"},
      {"/index.html?a=1", {}, "/index.html?a=1&dark=0"},
      {"/log.html", {.fontSize = 16, .diag = true}, "/log.html?dark=0&diag=1&fontSize=16"},
      {"/log.html#a#b", {.zoom = 1.25, .fontBold = true}, "/log.html?dark=0&fontBold=1&zoom=1.25#a#b"},
      {"/log.html", {.zoom = 2}, "/log.html?dark=0&zoom=2"},
      {"/log.html", {.zoom = 1}, "/log.html?dark=0"},
  };
  for (const auto& c : cases) EXPECT_EQ(appendBootstrapParams(c.url, c.p), c.want) << c.url;
}

// Gives each test an empty root under /tmp, in which it builds profiles and the places outside
// them that links lead to.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velt-profile-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Creates missing parent folders and replaces what the file held, so tests can call it again on
  // the same path with new text.
  static void touch(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path root_;
};

TEST_F(ProfileTest, CleaningKeepsCachesAndSettingsAndFollowsNoLink) {
  // This folder sits beside the profile and is reachable from it through links alone.
  const fs::path outside = root_ / "outside";
  touch(outside / "precious");
  const fs::path prof = chromeProfileDir(root_.string(), 8080);
  EXPECT_EQ(prof, root_ / "veltlogger-chrome-8080");
  for (const char* f : {"SingletonLock", "SingletonCookie", "Local State", "Default/Favicons", "Default/Favicons-journal",
                        "Default/Sessions/s1", "Default/Session Storage/x", "Default/Web Applications/a/b",
                        "Default/History", "GPUCache/data_0", "ShaderCache/x", "Crashpad/report", "partition/x"})
    touch(prof / f);
  // The links are made after the files above, because their parent folders have to exist first.
  fs::create_directory_symlink(outside, prof / "Linked");                  // a link at the top
  fs::create_directory_symlink(outside, prof / "Default" / "Sessions2");   // and one inside Default
  touch(prof / "Default" / "Preferences", R"({"partition":{"per_host_zoom_levels":{}},"browser":{"x":1}})");

  cleanChromeProfile(prof.string());

  // symlink_status looks at the entry itself, so a link left behind with its target gone would
  // still count as present.
  for (const char* gone : {"SingletonLock", "SingletonCookie", "Default/Favicons", "Default/Favicons-journal",
                           "Default/Sessions", "Default/Session Storage", "Default/Web Applications", "Crashpad",
                           "partition"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(prof / gone))) << gone;
  // The link at the top has to survive as a link, next to history and the caches.
  for (const char* kept : {"Local State", "Default/History", "GPUCache/data_0", "ShaderCache/x", "Linked"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(prof / kept))) << kept;
  // The file behind both links must remain. Nothing is asserted about the Sessions2 link itself.
  EXPECT_TRUE(fs::exists(outside / "precious"));
  std::ifstream in(prof / "Default" / "Preferences");
  auto prefs = nlohmann::json::parse(in);
  // Dropping partition must leave the other settings as they were.
  EXPECT_EQ(prefs, nlohmann::json::parse(R"({"browser":{"x":1}})"));
  // The rewritten file has to be readable and writable by its owner and by nobody else.
  EXPECT_EQ(fs::status(prof / "Default" / "Preferences").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProfileTest, PreferencesAndPortsAndSymlinkedProfiles) {
  struct Case {
    const char* text;
    const char* after;  // nullptr: deleted
  };
  // Text that does not parse, or whose top level is not an object, gets the file deleted; an
  // object without partition keeps its content.
  const std::vector<Case> cases = {
      {R"({"profile":{"name":"x"},"partition":{}})", R"({"profile":{"name":"x"}})"},
      {R"({"profile":{"name":"x"}})", R"({"profile":{"name":"x"}})"},
      {R"({"profile":{"na)", nullptr},
      {"[1,2]", nullptr},
  };
  for (const auto& c : cases) {
    fs::path p = root_ / "Preferences";
    touch(p, c.text);
    stripBrowserZoomState(p.string());
    if (!c.after) {
      EXPECT_FALSE(fs::exists(p)) << c.text;
      continue;
    }
    std::ifstream in(p);
    // Both sides are parsed before comparing, so spacing and key order in the rewritten file do
    // not matter.
    EXPECT_EQ(nlohmann::json::parse(in), nlohmann::json::parse(c.after)) << c.text;
  }

  // Port 808's profiles are cleaned; 8080's, and a linked one, are not.
  for (const char* dir : {"veltlogger-chrome-808", "veltlogger-skimmer-808", "veltlogger-chrome-8080"})
    touch(root_ / dir / "Crashpad" / "r");
  touch(root_ / "elsewhere" / "Crashpad" / "r");
  // The linked name ends in -808 like the others, so it is the link check that keeps its target
  // from being cleaned, not the name.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "veltlogger-linked-808");
  cleanPortProfiles(root_.string(), 808);
  EXPECT_FALSE(fs::exists(root_ / "veltlogger-chrome-808" / "Crashpad"));
  EXPECT_FALSE(fs::exists(root_ / "veltlogger-skimmer-808" / "Crashpad"));
  EXPECT_TRUE(fs::exists(root_ / "veltlogger-chrome-8080" / "Crashpad"));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "Crashpad" / "r"));
  // The same holds when the linked profile is named directly rather than found by port.
  cleanChromeProfile((root_ / "veltlogger-linked-808").string());
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "Crashpad" / "r"));
  EXPECT_EQ(childDataDir("/run/user/1", "skimmer", 808), "/run/user/1/veltlogger-skimmer-808");
}

TEST_F(ProfileTest, WSLgFailureOnlyCountsInTheLogsTail) {
  const fs::path log = root_ / "weston.log";
  // A log that does not exist counts as no failure.
  EXPECT_FALSE(wslgSharedMemoryBroken(log.string()));
  touch(log, "start\n[12:00] rdp_allocate_shared_memory: Failed to create shared memory\n");
  EXPECT_TRUE(wslgSharedMemoryBroken(log.string()));
  // The 5000 dots push the failure line out of the part of the log that is searched.
  touch(log, "rdp_allocate_shared_memory: Failed\n" + std::string(5000, '.'));  // an old failure, since recovered
  EXPECT_FALSE(wslgSharedMemoryBroken(log.string()));
}

TEST(XWayland, OnlyWithBothDisplays) {
  // An optional keeps an unset variable apart from an empty one, which the restore at the end
  // needs.
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto savedWl = env("WAYLAND_DISPLAY"), savedX = env("DISPLAY");
  struct Case {
    const char* wl;
    const char* x;
    bool useX11;
  };
  // X11 is chosen when both variables have a value; an empty one counts as missing.
  for (const Case& c : std::vector<Case>{{"", ":0", false}, {"wayland-0", ":0", true}, {"wayland-0", "", false}}) {
    ::setenv("WAYLAND_DISPLAY", c.wl, 1);
    ::setenv("DISPLAY", c.x, 1);
    auto got = detectXWayland();
    EXPECT_EQ(got.useX11, c.useX11) << c.wl << " " << c.x;
    // The log line depends on Wayland alone: the last case has no X display and still produces
    // one.
    EXPECT_EQ(got.logLine.empty(), !*c.wl);
  }
  // Reached even after a failed check, since the loop uses EXPECT and not ASSERT. Variables that
  // were unset before are removed again rather than left empty.
  for (auto [name, v] : {std::pair{"WAYLAND_DISPLAY", savedWl}, std::pair{"DISPLAY", savedX}}) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }
}

TEST(BrowserDialogs, NameThePathAndTheUrl) {
  // The text shows the file name of the browser, not its full path, and gives the address to open
  // by hand.
  EXPECT_EQ(nonChromiumDialogText("/usr/bin/firefox", "http://127.0.0.1:8080/"),
            "firefox does not appear to be a Chromium-based browser.\n\n"
            "VeltLogger requires a Chromium-based browser (Chrome, Edge, Brave, Chromium).\n"
            "Non-Chromium browsers (Firefox, Safari) do not support --app mode.\n\n"
            "Please use a Chromium-based browser or start with --browser=none and open http://127.0.0.1:8080/ manually.");
}

}  // namespace
}  // namespace velt::desktop
