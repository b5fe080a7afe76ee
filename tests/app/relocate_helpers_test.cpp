/*
 * Checks the path clean-up and the removal of an auto-created data folder against real files, each
 * case inside its own temporary tree that Tmp deletes on the way out.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/settings/relocate_handlers.h"
#include "membership/member_service.h"

namespace velt::app {
namespace {

namespace fs = std::filesystem;

struct Tmp {
  // rand() is not seeded here and may repeat from run to run, so the process id keeps runs apart
  // and rand() the Tmp objects within one.
  fs::path dir = fs::temp_directory_path() / ("velt-reloc-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
  Tmp() { fs::create_directories(dir); }
  ~Tmp() { fs::remove_all(dir); }
};

void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(RelocateHelpers, CanonicalPathResolvesTheFolderPartOnly) {
  Tmp t;
  fs::create_directories(t.dir / "real");
  fs::create_directory_symlink(t.dir / "real", t.dir / "link");
  // The temporary folder may itself lie behind a symlink, so the expected prefix has to be
  // resolved as well.
  std::string real = fs::canonical(t.dir / "real").string();
  EXPECT_EQ(canonicalPath((t.dir / "link" / "veltlogger-data").string()), real + "/veltlogger-data");
  // No folder x exists, yet "x/.." cancels out, and the trailing slash goes too.
  EXPECT_EQ(canonicalPath((t.dir / "real" / "." / "x" / ".." / "y/").string()), real + "/y");
  EXPECT_EQ(canonicalPath(""), "");
}

TEST(RelocateHelpers, AutoCreatedDefaultFolderIsRemovedOnlyWhenItHoldsNothingElse) {
  struct Case {
    std::vector<std::string> files;
    bool removed;
    std::string reason;
  } cases[] = {
      {{std::string(membership::kCacheFileName), "award-rosters.json", "veltlogger-recent.json", "logs/crash.log",
        "logs/veltlogger.log"},
       true, ""},
      {{"award-rosters.json", "logs/veltlogger.log.old"}, false, "unexpected entry logs/veltlogger.log.old"},
      {{"veltlogger-settings.json"}, false, "unexpected entry veltlogger-settings.json"},
      {{"Teams/teams.json"}, false, "unexpected entry Teams"},
  };
  for (const auto& c : cases) {
    Tmp t;
    fs::path d = t.dir / "veltlogger-data";
    fs::create_directories(d);
    for (const auto& f : c.files) Touch(d / f);
    auto r = removeAutoCreatedDefaultDir(d.string());
    EXPECT_EQ(r.removed, c.removed) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
    // After a refusal the folder must still be there.
    EXPECT_EQ(fs::exists(d), !c.removed);
  }
}

}  // namespace
}  // namespace velt::app
