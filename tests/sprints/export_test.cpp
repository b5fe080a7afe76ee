/*
 * Writes sprint logs to a scratch folder and checks them by reading the files back through the
 * ADIF parser. From wraps a log as the selector that writeFilteredSprintLog gets along with the
 * contest id and the window, so tag and time decide together which QSOs are written. The tests
 * also look at the folder itself: file and folder modes, and the number of entries, which shows
 * that neither success nor failure leaves a temporary file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "adif/parse.h"
#include "sprints/export.h"
#include "sprints/sprint_fixture.h"

namespace velt::sprints {
namespace {

using testing::Q;
using testing::T;
namespace fs = std::filesystem;

// One folder per test. The destructor also runs when an ASSERT leaves the test early, so a failure
// does not leave files behind.
struct ExportScratch {
  fs::path dir;
  ExportScratch() {
    // mkdtemp overwrites the six X characters in place, so the path has to be in a writable string
    // of its own.
    std::string t = (fs::temp_directory_path() / "sprint-export-XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  ~ExportScratch() { fs::remove_all(dir); }
};

// Binary mode keeps line endings as written. A path that cannot be opened reads as an empty
// string.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each row differs from a match in one respect: time, month or tag. For March's ZAV, 14 March
// 12:00 to 16 March 00:00, only QA1 and QA2 remain.
const std::vector<model::QSO> kExportLog = {
    Q{.call = "QA1", .when = "2026-03-14 12:00", .event = "VELT-ZAV"},     // the start is in
    Q{.call = "QA2", .when = "2026-03-15 23:59:59", .event = "VELT-ZAV"},  // the last second
    Q{.call = "QA3", .when = "2026-03-16 00:00", .event = "VELT-ZAV"},     // the end is out
    Q{.call = "QA4", .when = "2026-02-14 13:00", .event = "VELT-ZAV"},     // February's ZAV
    Q{.call = "QA5", .when = "2026-03-14 13:00", .event = ""},             // untagged
    Q{.call = "QA6", .when = "2026-03-25 00:30", .event = "VELT-JOR"},
    Q{.call = "QA7", .when = "2026-03-25 00:40", .event = "VELT-JORA"},  // not a JOR QSO
};

// The selector refers to the log without copying it, so the log must outlive every call of the
// selector.
SprintSelector From(const std::vector<model::QSO>& log) {
  return [&log](std::string_view id, SprintWindow w) { return selectSprintQSOs(log, id, w); };
}

TEST(SprintExport, WritesOnlyTheOccurrencesExactTagInsideItsWindow) {
  ExportScratch s;
  const struct {
    const char* type;
    const char* month;
    std::vector<std::string> calls;
  } cases[] = {{"ZAV", "2026-03", {"QA1", "QA2"}}, {"JOR", "2026-03", {"QA6"}}, {"JOR-A", "2026-03", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto w = *sprintWindowFor(c.type, 3, 2026);
    // A folder that does not exist yet, two levels deep.
    const std::string path = SuggestSprintExportFilename((s.dir / "a" / "Sprints").string(), c.type, w.start);
    auto n = writeFilteredSprintLog(path, ContestIDFor(c.type), w, From(kExportLog));
    ASSERT_TRUE(n) << n.error();
    const model::LogFile back = adif::ParseReader(Read(path));
    // The returned count must equal the number of records in the file. JOR-A has no match, yet its
    // file is written, with zero records.
    ASSERT_EQ(back.QSOs.size(), static_cast<size_t>(*n));
    std::vector<std::string> calls;
    for (const auto& q : back.QSOs) calls.push_back(q.Call.str());
    EXPECT_EQ(calls, c.calls);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat((s.dir / "a").c_str(), &st), 0);
    // umask can only be read by setting it, so the lambda sets 0 and puts the old value back at
    // once. With a umask of 027 the folder is expected to have mode 0750.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  }
  // File names use JORA without the inner hyphen, unlike the occurrence key JOR-A-2026-03.
  EXPECT_EQ(fs::path(SuggestSprintExportFilename("/x", "JOR-A", T("2026-03-13 22:00"))).filename(),
            "JORA-2026-03.adi");
  // The three exports and no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.dir / "a" / "Sprints"), fs::directory_iterator{}), 3);
}

TEST(SprintExport, ReplacesTheTargetAndFailsWithoutLeavingATemporary) {
  ExportScratch s;
  const auto w = *sprintWindowFor("ZAV", 3, 2026);
  const std::string path = (s.dir / "ZAV-2026-03.adi").string();
  { std::ofstream(path) << "old"; }
  ASSERT_EQ(*writeFilteredSprintLog(path, "VELT-ZAV", w, From(kExportLog)), 2);
  EXPECT_NE(Read(path), "old");

  // An empty contest id is refused outright; otherwise it could stand for untagged QSOs.
  auto empty = writeFilteredSprintLog(path, "", w, From(kExportLog));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "sprint event id is empty");

  // The target is a folder: the rename fails and nothing is left behind.
  fs::create_directory(s.dir / "taken.adi");
  auto taken = writeFilteredSprintLog((s.dir / "taken.adi").string(), "VELT-ZAV", w, From(kExportLog));
  ASSERT_FALSE(taken);
  // Only the prefix is compared, as it names the step that failed.
  EXPECT_TRUE(taken.error().starts_with("rename export file: ")) << taken.error();
  // A file where a folder should be.
  auto blocked = writeFilteredSprintLog((s.dir / "ZAV-2026-03.adi" / "x.adi").string(), "VELT-ZAV", w, From(kExportLog));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("create sprint export directory: ")) << blocked.error();
  // The two entries are the export and the folder taken.adi. Any temporary left by the failed
  // calls would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.dir), fs::directory_iterator{}), 2);
}

TEST(SprintExport, SprintFolderBesideTheLogOrInTheDataFolder) {
  // A log path puts the Sprints folder next to the log; without one it goes into the data folder.
  // An empty type is written as SPRINT in the file name.
  EXPECT_EQ(getSprintDir("/home/op/logs/main.adi", "/home/op/.config/velt"), "/home/op/logs/Sprints");
  EXPECT_EQ(getSprintDir("", "/home/op/.config/velt"), "/home/op/.config/velt/Sprints");
  EXPECT_EQ(SuggestSprintExportFilename(getSprintDir("", "/d"), "", T("2026-03-01 00:00")), "/d/Sprints/SPRINT-2026-03.adi");
}

}  // namespace
}  // namespace velt::sprints
