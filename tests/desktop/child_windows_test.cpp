/*
 * Checks the rules behind child windows, from a requested page path to the started browser and its
 * window. A path yields a window id, is tested against the known pages, and is joined to the
 * loopback address. The launch options then turn that address into browser arguments. Further
 * tests feed sample window tool output and kernel version text to the parsers, so no browser or X
 * display is needed.
 */
#include "desktop/child_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "desktop/browser.h"

namespace velt::desktop {
namespace {

TEST(ChildWindows, IdsAndAliases) {
  EXPECT_EQ(windowIDFromPath("/skimmer.html"), "skimmer");
  EXPECT_EQ(windowIDFromPath("/teams.html#connect"), "teams");
  EXPECT_EQ(windowIDFromPath("/awards.html?dialog=qvr"), "awards");
  EXPECT_EQ(windowIDFromPath("/logentry-compact.html"), "logentry-compact");
  // The two log entry pages are aliases of each other in both directions; other ids have none.
  EXPECT_EQ(windowIDAlias("logentry"), "logentry-compact");
  EXPECT_EQ(windowIDAlias("logentry-compact"), "logentry");
  EXPECT_FALSE(windowIDAlias("skimmer"));
}

TEST(ChildWindows, OnlyBuiltInPagesOpen) {
  // The transparent comparison lets contains take a string_view without building a string for each
  // lookup.
  const std::set<std::string, std::less<>> pages = {"/skimmer.html", "/teams.html", "/logentry-compact.html",
                                                    "/awards.html", "/events.html"};
  auto exists = [&](std::string_view p) { return pages.contains(p); };
  struct Case {
    const char* path;
    bool ok;
  };
  // Parameter names belong to a page: from opens events.html but not awards.html. A value must not
  // be empty or hold a dot, a percent sign or a slash, though a name may repeat. An empty fragment
  // is accepted, while one with a slash or a question mark is not.
  const std::vector<Case> cases = {
      {"/skimmer.html", true},
      {"/teams.html#connect", true},
      {"/teams.html#", true},
      {"/logentry-compact.html", true},
      {"/unknown.html", false},
      {"/../etc/passwd", false},
      {"/..html", false},
      {"@host.example/x", false},
      {"/@host.example/skimmer.html", false},
      {"//host.example/skimmer.html", false},
      {"/skimmer.html?x=1", false},
      // A page's own parameters open it; the start parameters and the token stay the program's.
      {"/awards.html?dialog=palaver", true},
      {"/events.html?from=popup", true},
      {"/awards.html?dialog=qvr#top", true},
      {"/awards.html?dialog=qvr&dialog=dx", true},
      {"/awards.html?from=popup", false},
      {"/nope.html?dialog=qvr", false},
      {"/awards.html?dialog=", false},
      {"/awards.html?=qvr", false},
      {"/awards.html?dialog", false},
      {"/awards.html?dialog=qvr&", false},
      {"/awards.html?dialog=a.b", false},
      {"/awards.html?dialog=a%2F", false},
      {"/awards.html?next=//host.example", false},
      {"/awards.html?dark=1", false},
      {"/awards.html?token=00", false},
      {"/awards.html?dialog=qvr?x=1", false},
      {"/awards.html#x?dialog=qvr", false},
      {"/skimmer.html#a/b", false},
      {"/Skimmer.html", false},
      {"skimmer.html", false},
      {"/skimmer.htm", false},
      {"/skimmer.html\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAllowedWindowPath(c.path, exists), c.ok) << c.path;
  EXPECT_EQ(childWindowURL(808, "/teams.html#connect"), "http://127.0.0.1:808/teams.html#connect");
}

TEST(ChildWindows, ChildArgumentsAlwaysCarryTheSize) {
  LaunchOptions o;
  o.profileDir = "/p";
  // Without this flag a width of 0 drops the size switch, as the browser tests show; with it the
  // switch is written as 0,700.
  o.alwaysSize = true;
  o.width = 0;
  o.height = 700;
  auto args = browserLaunchArgs("http://127.0.0.1:808/skimmer.html", o);
  EXPECT_EQ(args.front(), "--app=http://127.0.0.1:808/skimmer.html");
  EXPECT_EQ(args.back(), "--window-size=0,700");
}

TEST(ChildWindows, WindowToolOutput) {
  // The third column is the process id and must match as a whole number. 1234 must not match 12345
  // or the title "Other 1234", and the desktop value -1 in the second row must not upset the
  // columns.
  const std::string wmctrl =
      "0x01e00003  0 1234   host VeltLogger - Skimmer\n"
      "0x01e00007 -1 12345  host Panel\n"
      "0x02000001  0 41234  host Other 1234\n";
  EXPECT_EQ(wmctrlWindowForPID(wmctrl, 1234), "0x01e00003");
  EXPECT_EQ(wmctrlWindowForPID(wmctrl, 12345), "0x01e00007");
  EXPECT_FALSE(wmctrlWindowForPID(wmctrl, 123));
  EXPECT_FALSE(wmctrlWindowForPID("", 1));

  EXPECT_TRUE(sameXWindow("31457283\n", "31457283"));
  EXPECT_FALSE(sameXWindow("31457284\n", "31457283"));
  // Empty tool output must not be read as window number 0.
  EXPECT_FALSE(sameXWindow("", "0"));
  EXPECT_FALSE(sameXWindow("xdotool: error\n", "31457283"));
}

TEST(ChildWindows, WslFromProcVersion) {
  // The process id in the name keeps parallel runs from writing to each other's file.
  const auto path = std::filesystem::temp_directory_path() / ("velt-version-" + std::to_string(::getpid()));
  std::ofstream(path) << "Linux version 5.15.153.1-microsoft-standard-WSL2 (root@1c602f52c2e4)\n";
  EXPECT_TRUE(isWSL(path.string()));
  std::ofstream(path) << "Linux version 6.1.0-28-amd64 (debian-kernel@lists.debian.org)\n";
  EXPECT_FALSE(isWSL(path.string()));
  std::filesystem::remove(path);
  // A version file that cannot be read means the system is not taken for WSL.
  EXPECT_FALSE(isWSL(path.string()));
}

}  // namespace
}  // namespace velt::desktop
