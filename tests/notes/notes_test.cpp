/*
 * Runs the notes operations against real files in a temporary folder and compares their results
 * with what is on disk. Opening and the existence check take a call, a typed number and a roster,
 * and work out the file name from them; saving, reading and deleting take a finished identifier
 * and do not ask the roster. The tests cover the move from a call's file to a number's file,
 * refused identifiers, links and special files, and a folder that cannot be made.
 */
#include "notes/notes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "teams/temp_dir.h"

namespace velt::notes {
namespace {

namespace fs = std::filesystem;
using velt::testing::ReadFile;
using velt::testing::TempDir;
using velt::testing::WriteFile;

// A roster with one member. An empty string means that the call belongs to no member, so its notes
// are filed by call.
const MemberLookup kRoster = [](std::string_view call) {
  return call == "QA1AA" ? std::string("1234") : std::string();
};

// Returns a set because directory order is unspecified. The iterator throws if the folder does not
// exist, so a notes call or the test must have created it first.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// The members are built in declaration order, and each path derives from the one above it, so they
// cannot be reordered. Every test gets a new instance and with it a new folder.
class NotesTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path data = tmp.Path() / "data" / "velt";  // missing parents too
  fs::path notes = data / "Notes";
};

// Even a mere existence check makes the folder, together with its missing parents, but puts
// nothing in it.
TEST_F(NotesTest, EveryRequestCreatesTheFolder) {
  EXPECT_FALSE(NotesExist(data, "QA1AA", "", kRoster));
  EXPECT_TRUE(fs::is_directory(notes));
  EXPECT_TRUE(Entries(notes).empty());
}

TEST_F(NotesTest, OpenNeverCreatesAFile) {
  // The suffix is dropped and the case raised before the roster is asked, so qa1aa/p becomes QA1AA
  // and then number 1234.
  const auto r = OpenNotes(data, "qa1aa/p", "", kRoster);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->identifier, "1234");
  EXPECT_EQ(r->velt, "1234");
  EXPECT_EQ(r->callsign, "QA1AA");
  EXPECT_EQ(r->filename, "1234.txt");
  EXPECT_FALSE(r->exists);
  EXPECT_TRUE(Entries(notes).empty());

  // Slashes alone leave neither call nor number. Opening still succeeds, with an empty file name
  // and nothing to show.
  const auto none = OpenNotes(data, "///", "", kRoster);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->identifier, "");
  EXPECT_EQ(none->filename, "");
  EXPECT_FALSE(none->exists);
}

TEST_F(NotesTest, SaveReadExistsDelete) {
  ASSERT_EQ(SaveNotes(data, "QB2BB", "first\r\nnote ü").value_or(""), "QB2BB.txt");
  // The identifier is brought to upper case, so this second save overwrites the first file instead
  // of adding one.
  ASSERT_EQ(SaveNotes(data, "qb2bb", "second").value_or(""), "QB2BB.txt");
  EXPECT_EQ(ReadFile(notes / "QB2BB.txt"), "second");
  EXPECT_EQ(Entries(notes), std::set<std::string>{"QB2BB.txt"});  // no temporary file left
  EXPECT_TRUE(NotesExist(data, "QB2BB", "", kRoster));
  const auto got = GetNotes(data, "QB2BB");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->content, "second");

  // Empty text keeps an empty file: the notes still exist.
  ASSERT_TRUE(SaveNotes(data, "QB2BB", "").has_value());
  EXPECT_TRUE(fs::exists(notes / "QB2BB.txt"));
  EXPECT_TRUE(NotesExist(data, "QB2BB", "", kRoster));

  // The same number typed two ways names one file.
  ASSERT_TRUE(SaveNotes(data, "0042", "n").has_value());
  EXPECT_EQ(OpenNotes(data, "", "42", kRoster)->content, "n");

  EXPECT_TRUE(DeleteNotes(data, "QB2BB").has_value());
  EXPECT_FALSE(fs::exists(notes / "QB2BB.txt"));
  EXPECT_TRUE(DeleteNotes(data, "QB2BB").has_value());  // already gone
  EXPECT_TRUE(DeleteNotes(data, "/").has_value());      // names no file

  // A missing file is told apart by its cause, and the error carries the file name that was tried.
  const auto missing = GetNotes(data, "QB2BB");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().cause, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().filename, "QB2BB.txt");
}

// Opening is what renames a call's file to the member number; the existence check looks for the
// number's file and changes nothing.
TEST_F(NotesTest, CallFiledNotesMoveToTheNumber) {
  WriteFile(notes / "QA1AA.txt", "from the call");
  EXPECT_FALSE(NotesExist(data, "QA1AA", "", kRoster));  // the number has no file yet, and nothing moves
  EXPECT_TRUE(fs::exists(notes / "QA1AA.txt"));

  const auto r = OpenNotes(data, "QA1AA", "", kRoster);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->exists);
  EXPECT_EQ(r->content, "from the call");
  EXPECT_EQ(Entries(notes), std::set<std::string>{"1234.txt"});

  // With both files present neither is touched, and the number's file is the one used.
  WriteFile(notes / "QA1AA.txt", "older");
  const auto both = OpenNotes(data, "QA1AA", "1234", kRoster);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->content, "from the call");
  EXPECT_EQ(ReadFile(notes / "QA1AA.txt"), "older");
}

TEST_F(NotesTest, NoFileNamedSaveIsRefused) {
  // Saving must fail where opening and deleting accept an empty name, since the text would
  // otherwise be lost silently. It is not reported as a bad identifier.
  const auto r = SaveNotes(data, "/", "text");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "no callsign or VELT number provided for notes");
  EXPECT_FALSE(r.error().badIdentifier);
  EXPECT_TRUE(Entries(notes).empty());
}

// Identifiers that are paths are refused by every operation, and nothing is written or removed
// inside the folder or beside it.
TEST_F(NotesTest, PathIdentifiersChangeNothing) {
  // This is the file that ../QA1AA would reach from the Notes folder, so a path that slipped
  // through would change it.
  WriteFile(data / "QA1AA.txt", "beside the folder");
  WriteFile(notes / "QA1AA.txt", "inside");
  // The explicit length of 7 keeps the zero byte and the x after it; without it the string would
  // end at QA1AA and be valid.
  const std::string bad[] = {"../QA1AA", "QA1AA/P", "%2F..%2FQA1AA", std::string("QA1AA\0x", 7), "QÄ1AA"};
  for (const std::string& id : bad) {
    SCOPED_TRACE(id);
    auto save = SaveNotes(data, id, "overwritten");
    ASSERT_FALSE(save.has_value());
    EXPECT_TRUE(save.error().badIdentifier);
    auto del = DeleteNotes(data, id);
    ASSERT_FALSE(del.has_value());
    EXPECT_TRUE(del.error().badIdentifier);
    auto get = GetNotes(data, id);
    ASSERT_FALSE(get.has_value());
    EXPECT_TRUE(get.error().badIdentifier);
  }
  EXPECT_EQ(ReadFile(data / "QA1AA.txt"), "beside the folder");
  EXPECT_EQ(ReadFile(notes / "QA1AA.txt"), "inside");
  EXPECT_EQ(Entries(notes), std::set<std::string>{"QA1AA.txt"});
}

// A link inside the folder is never followed: not read, not written through, not moved; a save
// replaces the link itself and a delete removes only the link.
TEST_F(NotesTest, LinksInTheFolderAreNotFollowed) {
  const fs::path outside = tmp.Path() / "secret.txt";
  WriteFile(outside, "secret");
  // Made by hand, because no notes call has run yet and the links need a folder to sit in.
  fs::create_directories(notes);
  fs::create_symlink(outside, notes / "QB2BB.txt");
  fs::create_symlink(outside, notes / "QA1AA.txt");

  EXPECT_FALSE(GetNotes(data, "QB2BB").has_value());
  const auto open = OpenNotes(data, "QB2BB", "", kRoster);
  // A link under the wanted name is a read error, not an absence of notes.
  ASSERT_FALSE(open.has_value());
  EXPECT_THAT(open.error().message, ::testing::StartsWith("failed to read notes: "));

  // The call's file is a link: it is not moved to the number's name.
  const auto moved = OpenNotes(data, "QA1AA", "", kRoster);
  // The number has no file and the link does not count as one to move, so opening succeeds and
  // reports no notes.
  ASSERT_TRUE(moved.has_value());
  EXPECT_FALSE(moved->exists);
  EXPECT_TRUE(fs::is_symlink(notes / "QA1AA.txt"));
  // The status is taken of the entry itself, so even a dangling link under this name would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(notes / "1234.txt")));

  ASSERT_TRUE(SaveNotes(data, "QB2BB", "mine").has_value());
  EXPECT_FALSE(fs::is_symlink(notes / "QB2BB.txt"));
  EXPECT_EQ(ReadFile(notes / "QB2BB.txt"), "mine");
  EXPECT_TRUE(DeleteNotes(data, "QA1AA").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(notes / "QA1AA.txt")));
  EXPECT_EQ(ReadFile(outside), "secret");
}

// Opening a FIFO for reading normally blocks until a writer appears. None does here, so a plain
// open would hang the test.
TEST_F(NotesTest, AFifoIsNotWaitedOn) {
  fs::create_directories(notes);
  ASSERT_EQ(::mkfifo((notes / "QB2BB.txt").c_str(), 0644), 0);
  const auto r = GetNotes(data, "QB2BB");
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message, ::testing::StartsWith("failed to read notes: "));
}

TEST_F(NotesTest, FolderThatCannotBeMade) {
  // A regular file in the middle of the path makes creation fail whatever the user's permissions
  // are.
  WriteFile(tmp.Path() / "file", "x");
  const fs::path bad = tmp.Path() / "file" / "data";
  // The existence check returns a plain bool, so a folder failure reads as no notes.
  EXPECT_FALSE(NotesExist(bad, "QA1AA", "", kRoster));
  const auto open = OpenNotes(bad, "QA1AA", "", kRoster);
  ASSERT_FALSE(open.has_value());
  EXPECT_THAT(open.error().message, ::testing::StartsWith("failed to create Notes directory: "));
  EXPECT_FALSE(SaveNotes(bad, "QA1AA", "x").has_value());
}

}  // namespace
}  // namespace velt::notes
