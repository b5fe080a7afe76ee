#include "desktop/file_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

// The cases name only the fields they set; g++ 12 warns about the others even in designated
// initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velt::desktop {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(ParseFilter, NamesAndPatterns) {
  struct Case {
    const char* text;
    ParsedFilter want;
  } cases[] = {
      {"*.adi;*.adif", {"ADIF files", {"*.adi", "*.adif"}}},
      {"*.ADIF; *.adi", {"ADIF files", {"*.ADIF", "*.adi"}}},
      {"*.csv", {"CSV files", {"*.csv"}}},
      {"*.txt", {"Text files", {"*.txt"}}},
      {"*.adi", {"ADI files", {"*.adi"}}},
      {"*.adi;*.txt", {"Files (*.adi, *.txt)", {"*.adi", "*.txt"}}},
      {"log*", {"Files (log*)", {"log*"}}},
      {" ;*", {"All files", {"*"}}},
      {"", {"All files", {"*"}}},
      {";;", {"All files", {"*"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFilter(c.text), c.want) << c.text;
}

TEST(DialogArgs, ZenityAndKdialogTables) {
  struct Case {
    const char* mode;
    const char* filter;
    const char* title;
    const char* folder;
    Args zenity;
    Args kdialog;
  } cases[] = {
      {"open", "*.adi;*.adif", "Open Log", "/home/op/logs",
       {"--file-selection", "--no-markup", "--title=Open Log", "--filename=/home/op/logs/",
        "--file-filter=ADIF files | *.adi *.adif", "--file-filter=All files | *"},
       {"--title", "Open Log", "--getopenfilename", "/home/op/logs", "*.adi *.adif|ADIF files\n*|All Files"}},
      {"save", "*.adif", "", "/tmp/",
       {"--file-selection", "--no-markup", "--save", "--confirm-overwrite", "--filename=/tmp/file.adif",
        "--file-filter=Files (*.adif) | *.adif", "--file-filter=All files | *"},
       {"--getsavefilename", "/tmp/file.adif", "*.adif|Files (*.adif)\n*|All Files"}},
      {"save", "*", "-x Save", "",
       {"--file-selection", "--no-markup", "--title=-x Save", "--save", "--confirm-overwrite", "--filename=log.adi"},
       {"--title", "x Save", "--getsavefilename", "log.adi", "*|All Files"}},
      {"open", "", "", "",
       {"--file-selection", "--no-markup"},
       {"--getopenfilename", ".", "*|All Files"}},
  };
  for (const auto& c : cases) {
    auto req = fileDialogRequest(c.mode, c.filter, c.title, c.folder);
    EXPECT_EQ(zenityArgs(req), c.zenity) << c.mode << " " << c.filter;
    EXPECT_EQ(kdialogArgs(req), c.kdialog) << c.mode << " " << c.filter;
  }
  NativeDialogRequest folder;
  folder.kind = DialogKind::Folder;
  folder.title = "Pick";
  folder.startFolder = "/srv";
  folder.patterns = {"*.adi"};
  EXPECT_EQ(zenityArgs(folder), (Args{"--file-selection", "--no-markup", "--title=Pick", "--directory", "--filename=/srv/"}));
  folder.startFolder.clear();
  EXPECT_EQ(kdialogArgs(folder), (Args{"--title", "Pick", "--getexistingdirectory", "."}));
}

TEST(DialogToolOrder, ByDesktop) {
  const Args kde = {"kdialog", "zenity", "qarma"}, gnome = {"zenity", "qarma", "kdialog"};
  EXPECT_EQ(linuxDialogToolOrder("KDE "), kde);
  EXPECT_EQ(linuxDialogToolOrder(" plasmawayland"), kde);
  EXPECT_EQ(linuxDialogToolOrder("LXQt lxqt"), kde);
  EXPECT_EQ(linuxDialogToolOrder("GNOME ubuntu"), gnome);
  EXPECT_EQ(linuxDialogToolOrder(" "), gnome);
}

TEST(UriToPath, Forms) {
  EXPECT_EQ(uriToPath("file:///home/op/My%20Logs/a.adi"), "/home/op/My Logs/a.adi");
  EXPECT_EQ(uriToPath("file://localhost/tmp/x"), "/tmp/x");
  EXPECT_EQ(uriToPath("file:///tmp/100%zz"), "/tmp/100%zz");  // a bad escape: not a URI
  EXPECT_EQ(uriToPath("/plain/path"), "/plain/path");
}

// Stand-in dialog tools: shell scripts that log their arguments, one per line, to a file and
// then act as the test tells them (print a path, cancel, warn, die).
class DialogTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velt-dialog-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Tool(const std::string& name, const std::string& action) {
    auto p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / (name + ".args")).string()
                     << "'\n" << action << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  bool Ran(const std::string& name) { return fs::exists(dir_ / (name + ".args")); }
  std::string ArgsOf(const std::string& name) {
    std::ifstream in(dir_ / (name + ".args"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  DialogEnv Env(Args order) {
    return DialogEnv{.toolOrder = [order] { return order; },
                     .findTool = [this](const std::string& t) {
                       auto p = dir_ / t;
                       return fs::exists(p) ? p.string() : std::string{};
                     },
                     .run = {}};
  }
  fs::path dir_;
};

TEST_F(DialogTools, ChoiceCancelAndFailure) {
  auto req = fileDialogRequest("open", "*.adi", "Open $(touch pwned) `x`", "/tmp");
  // A choice: the path without its line end; the title reaches the tool as one argument.
  Tool("zenity", "printf '/home/op/a b.adi\\r\\n'; exit 0");
  auto chosen = nativeLinuxDialog(req, Env({"zenity", "qarma", "kdialog"}));
  EXPECT_TRUE(chosen.handled);
  EXPECT_EQ(chosen.path, "/home/op/a b.adi");
  EXPECT_NE(ArgsOf("zenity").find("--title=Open $(touch pwned) `x`\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));

  // A cancel (status 1, nothing on standard error) is final: no other tool is asked.
  Tool("zenity", "exit 1");
  Tool("qarma", "echo /never; exit 0");
  auto cancelled = nativeLinuxDialog(req, Env({"zenity", "qarma", "kdialog"}));
  EXPECT_TRUE(cancelled.handled);
  EXPECT_EQ(cancelled.path, "");
  EXPECT_FALSE(Ran("qarma"));

  // Status 1 with a warning is a failure: the next tool answers.
  Tool("zenity", "echo 'Gtk-WARNING: cannot open display' >&2; exit 1");
  Tool("qarma", "echo /from/qarma.adi");
  auto next = nativeLinuxDialog(req, Env({"zenity", "qarma", "kdialog"}));
  EXPECT_TRUE(next.handled);
  EXPECT_EQ(next.path, "/from/qarma.adi");
  EXPECT_NE(ArgsOf("qarma").find("--file-selection\n"), std::string::npos);

  // kdialog first on KDE gets its own arguments; a killed tool and a missing one are skipped,
  // and with none left the request is not handled (the caller asks the portal).
  Tool("kdialog", "kill -9 $$");
  fs::remove(dir_ / "zenity");
  fs::remove(dir_ / "qarma");
  auto none = nativeLinuxDialog(req, Env({"kdialog", "zenity", "qarma"}));
  EXPECT_FALSE(none.handled);
  EXPECT_NE(none.error.find("signal 9"), std::string::npos) << none.error;
  EXPECT_EQ(ArgsOf("kdialog"), "--title\nOpen $(touch pwned) `x`\n--getopenfilename\n/tmp\n*.adi|ADI files\n*|All Files\n");
}

}  // namespace
}  // namespace velt::desktop
