// The log files component built alone, without the running program: what it
// reads of the settings and the data folder comes in through its Env.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/logbook/log_book.h"
#include "app/logfiles/log_files_component.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

struct ComponentTmpDir {
  fs::path p;
  ComponentTmpDir() {
    std::string t = (fs::temp_directory_path() / "velt-logfiles-test-XXXXXX").string();
    p = ::mkdtemp(t.data());
  }
  ~ComponentTmpDir() { fs::remove_all(p); }
};

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// A component whose settings the test can replace between calls.
struct Fixture {
  ComponentTmpDir dir;
  std::shared_ptr<const config::Config> cfg = std::make_shared<const config::Config>(config::DefaultConfig());
  LogBook book;
  LogFiles files{book, MakeEnv()};
  LogFiles::Env MakeEnv() {
    LogFiles::Env env;
    env.config = [this] { return cfg; };
    env.dataDirectory = [this] { return dir.p.string(); };
    return env;
  }
  void Configure(auto change) {
    auto c = config::DefaultConfig();
    change(c);
    cfg = std::make_shared<const config::Config>(std::move(c));
  }
};

TEST(LogFilesComponent, RecentFilesUseTheDataFolderAndTheSettingsCap) {
  Fixture f;
  f.Configure([](config::Config& c) { c.maxRecentLogs = 2; });
  const std::string a = (f.dir.p / "a.adi").string(), b = (f.dir.p / "b.adi").string(),
                    c = (f.dir.p / "c.adi").string();
  for (const auto& p : {a, b, c}) WriteText(p, "<EOH>");

  for (const auto& p : {a, b, c}) f.files.addRecentFile(p);
  EXPECT_EQ(f.files.loadRecentFiles(), (std::vector<std::string>{c, b}));
  f.files.RemoveRecentFile(c);
  EXPECT_EQ(f.files.loadRecentFiles(), (std::vector<std::string>{b}));

  f.files.noRecents = true;
  f.files.addRecentFile(a);
  EXPECT_EQ(f.files.loadRecentFiles(), (std::vector<std::string>{b}));

  // The start-up log: the head of the list, or the name of the file that went.
  EXPECT_EQ(f.files.ResolveStartupLog().path, b);
  fs::remove(b);
  EXPECT_EQ(f.files.loadRecentFiles(), (std::vector<std::string>{}));
  const StartupLogResult gone = f.files.ResolveStartupLog();
  EXPECT_EQ(gone.path, "");
  EXPECT_EQ(gone.missingName, "b.adi");
}

// A settings save with a smaller cap cuts the stored list, entries whose file went included.
TEST(LogFilesComponent, TrimCutsTheStoredListToTheSettingsCap) {
  Fixture f;
  const std::string a = (f.dir.p / "a.adi").string(), b = (f.dir.p / "b.adi").string(),
                    c = (f.dir.p / "c.adi").string();
  for (const auto& p : {a, b, c}) WriteText(p, "<EOH>");
  for (const auto& p : {a, b, c}) f.files.addRecentFile(p);
  fs::remove(c);

  f.files.TrimRecentFiles();  // within the cap: nothing to cut
  EXPECT_EQ(f.files.loadRecentFilesRaw(), (std::vector<std::string>{c, b, a}));
  f.Configure([](config::Config& cfg) { cfg.maxRecentLogs = 2; });
  f.files.TrimRecentFiles();
  EXPECT_EQ(f.files.loadRecentFilesRaw(), (std::vector<std::string>{c, b}));
}

TEST(LogFilesComponent, WatchLogSlotFollowsTheSettings) {
  Fixture f;
  const std::string watch = (f.dir.p / "watch.adi").string();
  WriteText(watch, "<EOH>\n<CALL:4>W1AW <QSO_DATE:8>20260101 <TIME_ON:4>1200 <BAND:3>20m <MODE:2>CW <EOR>\n");
  f.Configure([&](config::Config& c) {
    c.skimmerConfig.mode = "standalone";
    c.skimmerConfig.watchLogPath = " " + watch + " ";
  });

  EXPECT_EQ(f.files.wantWatchLogPath(), watch);
  EXPECT_TRUE(f.files.reconcileSkimmerWatchLog());
  auto slot = f.files.AwardLog();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->QSOs.size(), 1u);
  EXPECT_FALSE(f.files.reconcileSkimmerWatchLog());  // already in the slot

  // Not an ADIF file: the slot empties and the open log is used instead.
  WriteText(f.dir.p / "notes.txt", "just text");
  f.Configure([&](config::Config& c) {
    c.skimmerConfig.mode = "standalone";
    c.skimmerConfig.watchLogPath = (f.dir.p / "notes.txt").string();
  });
  EXPECT_TRUE(f.files.reconcileSkimmerWatchLog());
  EXPECT_FALSE(f.files.AwardLog());

  // Without an executable folder there is no place for the import notes.
  EXPECT_EQ(f.files.GetImportNotesFilePath(), "");
}

}  // namespace
}  // namespace velt::app
