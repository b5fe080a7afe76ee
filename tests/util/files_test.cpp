// Reading and writing only regular files, and JSON with a nesting limit.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "util/files.h"
#include "util/json_text.h"

namespace velt::util {
namespace {

namespace fs = std::filesystem;

struct TmpDir {
  fs::path p;
  TmpDir() {
    std::string t = (fs::temp_directory_path() / "velt-files-XXXXXX").string();
    p = ::mkdtemp(t.data());
  }
  ~TmpDir() { fs::remove_all(p); }
  std::string operator/(const char* name) const { return (p / name).string(); }
};

TEST(RegularFiles, OnlyRegularFilesAreReadUpToTheCap) {
  TmpDir d;
  std::ofstream(d / "ten.txt") << "0123456789";
  fs::create_directory(d / "folder");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::uint64_t cap;
    FileError::Kind kind;
    std::string text;  // of the message
  };
  const std::vector<Case> cases = {
      {d / "missing", 100, FileError::Kind::Missing, "No such file"},
      {d / "folder", 100, FileError::Kind::NotRegular, "is a directory"},
      {d / "pipe", 100, FileError::Kind::NotRegular, "is a pipe"},  // without a writer: would block
      {"/dev/zero", 100, FileError::Kind::NotRegular, "is a device"},
      {d / "ten.txt", 9, FileError::Kind::TooLarge, "larger than 9 bytes"},
      {(d / "ten.txt") + std::string(1, '\0') + "x", 100, FileError::Kind::BadPath, "NUL"},
  };
  for (const auto& c : cases) {
    auto r = ReadRegularFile(c.path, c.cap);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path;
    EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
  }
  EXPECT_EQ(ReadRegularFile(d / "ten.txt", 10), "0123456789");
}

TEST(RegularFiles, WritesRefuseWhatIsNoRegularFileBeforeChangingIt) {
  TmpDir d;
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  fs::create_directory(d / "folder");
  EXPECT_EQ(WriteRegularFile(d / "pipe", "x", 0644).error().kind, FileError::Kind::NotRegular);
  // With a reader the FIFO opens, and is still refused.
  int reader = ::open((d / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(WriteRegularFile(d / "pipe", "x", 0644).error().kind, FileError::Kind::NotRegular);
  ::close(reader);
  EXPECT_FALSE(WriteRegularFile(d / "folder", "x", 0644));
  const std::string cut = d / "file";
  EXPECT_EQ(WriteRegularFile(cut + std::string(1, '\0') + ".txt", "x", 0644).error().kind, FileError::Kind::BadPath);
  EXPECT_FALSE(fs::exists(cut));
  ASSERT_TRUE(WriteRegularFile(cut, "longer text", 0644));
  ASSERT_TRUE(WriteRegularFile(cut, "short", 0644));
  EXPECT_EQ(ReadRegularFile(cut, 100), "short");
}

TEST(RegularFiles, AtomicWritesReplaceWholeAndLeaveNoTemporaryFile) {
  TmpDir d;
  const std::string f = d / "settings.json";
  ASSERT_TRUE(WriteFileAtomic(f, "first, longer text", 0600));
  ASSERT_TRUE(WriteFileAtomic(f, "second", 0600));
  EXPECT_EQ(ReadRegularFile(f, 100), "second");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failing rename (the target is a folder) keeps the folder and removes the temporary file.
  fs::create_directory(d / "folder");
  auto r = WriteFileAtomic(d / "folder", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("rename"), std::string::npos) << r.error().message;
  EXPECT_TRUE(fs::is_directory(d / "folder"));
  // A folder that does not exist fails at the first step.
  EXPECT_FALSE(WriteFileAtomic(d / "missing/file", "x"));
  int entries = 0;
  for (auto& e : fs::directory_iterator(d.p)) entries += e.path().filename().string().find(".tmp") == std::string::npos;
  EXPECT_EQ(entries, std::distance(fs::directory_iterator(d.p), fs::directory_iterator()));
}

// The mode is the temporary file's from its creation, so a secret is never readable by others
// on the way; a failed write keeps the old file and leaves no temporary file.
TEST(RegularFiles, AtomicStreamHasItsModeBeforeAnyByteAndAFailureKeepsTheOldFile) {
  TmpDir d;
  const std::string f = d / "token";
  ASSERT_TRUE(WriteFileAtomic(f, "old secret", 0600));
  const mode_t umaskNow = ::umask(0);
  ::umask(umaskNow);
  for (unsigned mode : {0600u, 0644u}) {
    unsigned seen = 0;
    std::string seenOld;
    auto w = WriteFileAtomic(f, AtomicWriteOptions{.mode = mode}, [&](int fd) -> std::expected<void, std::string> {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_size != 0) return std::unexpected("not a new empty file");
      seen = st.st_mode & 0777;
      seenOld = *ReadRegularFile(f, 100);  // the old file stays whole while the new one is written
      if (::write(fd, "new ", 4) != 4 || ::write(fd, "secret", 6) != 6) return std::unexpected("short write");
      return {};
    });
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(seen, mode & ~umaskNow);
    EXPECT_EQ(seenOld, mode == 0600u ? "old secret" : "new secret");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, seen);
  }
  ASSERT_TRUE(WriteFileAtomic(f, "old secret", 0600));

  auto failed = WriteFileAtomic(f, AtomicWriteOptions{.mode = 0600}, [](int fd) -> std::expected<void, std::string> {
    (void)::write(fd, "part", 4);
    return std::unexpected("write export: disk full");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "write export: disk full");
  EXPECT_EQ(failed.error().op, "write");
  EXPECT_EQ(ReadRegularFile(f, 100), "old secret");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    auto pending = PendingFile::Create(f, {.mode = 0600});
    ASSERT_TRUE(pending);
    ASSERT_EQ(::write(pending->Fd(), "x", 1), 1);
    ASSERT_TRUE(pending->Finish());
  }  // dropped before its rename: the old file stays, the temporary file goes
  EXPECT_EQ(ReadRegularFile(f, 100), "old secret");
  // A folder in the way fails at the rename with the system's error number.
  fs::create_directory(d / "taken");
  auto taken = WriteFileAtomic(d / "taken", "x", AtomicWriteOptions{.sync = false});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().op, "rename");
  EXPECT_EQ(taken.error().err, EISDIR);
  // Inside a folder held open: the entry is replaced, nothing else is left.
  int dfd = ::open(d.p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dfd, 0);
  ASSERT_TRUE(WriteFileAtomicAt(dfd, "note.txt", "one", {}));
  ASSERT_TRUE(WriteFileAtomicAt(dfd, "note.txt", "two", {}));
  auto missing = WriteFileAtomicAt(dfd, "no-folder/note.txt", "x", {});
  ::close(dfd);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().op, "create");
  EXPECT_EQ(missing.error().err, ENOENT);
  EXPECT_EQ(ReadRegularFile(d / "note.txt", 100), "two");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(d.p)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"note.txt", "taken", "token"}));
}

mode_t CurrentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The user's file written over keeps its mode (and, where the process may, its owner); the
// program's own files keep the mode they are written with; a new file gets the mode less the umask.
TEST(RegularFiles, AUsersFileWrittenOverKeepsItsModeAndOwner) {
  TmpDir d;
  const mode_t umaskNow = CurrentUmask();
  struct Case {
    const char* name;
    std::optional<mode_t> before;  // none: no file there yet
    bool keepMode;
    mode_t after;
  };
  const std::vector<Case> cases = {
      {"private.adi", 0600, true, 0600},
      {"group.adi", 0640, true, 0640},
      {"shared.adi", 0664, true, 0664},
      {"readonly.adi", 0444, true, 0444},
      {"new.adi", std::nullopt, true, 0644 & ~umaskNow},
      {"settings.json", 0600, false, 0644 & ~umaskNow},  // the program's file: the mode it is written with
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string f = d / c.name;
    if (c.before) {
      ASSERT_TRUE(WriteRegularFile(f, "old", 0600));
      ASSERT_EQ(::chmod(f.c_str(), *c.before), 0);
    }
    // While the new content goes in, the temporary file is the owner's alone.
    mode_t during = 0;
    auto w = WriteFileAtomic(f, AtomicWriteOptions{.mode = 0644, .keepMode = c.keepMode},
                             [&](int fd) -> std::expected<void, std::string> {
                               struct stat st {};
                               if (::fstat(fd, &st) != 0) return std::unexpected("fstat");
                               during = st.st_mode & 0777;
                               if (::write(fd, "new", 3) != 3) return std::unexpected("short write");
                               return {};
                             });
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(ReadRegularFile(f, 100), "new");
    EXPECT_EQ(StatOf(f).st_mode & 07777, c.after);
    EXPECT_EQ(during, c.before && c.keepMode ? 0600 : 0644 & ~umaskNow);
  }
  // The same through a folder held open.
  int dfd = ::open(d.p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dfd, 0);
  EXPECT_TRUE(WriteFileAtomicAt(dfd, "group.adi", "again", {.keepMode = true}));
  ::close(dfd);
  EXPECT_EQ(StatOf(d / "group.adi").st_mode & 0777, 0640u);
}

TEST(RegularFiles, AFileOfAnotherOwnerKeepsTheOwnerAndGroupThatCanBeKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  TmpDir d;
  ASSERT_EQ(::chmod(d.p.c_str(), 0777), 0);
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  // Root may give the file back to its owner and group.
  const std::string theirs = d / "theirs.adi";
  ASSERT_TRUE(WriteRegularFile(theirs, "old", 0640));
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNogroup), 0);
  ASSERT_TRUE(WriteFileAtomic(theirs, "new", AtomicWriteOptions{.keepMode = true}));
  struct stat st = StatOf(theirs);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // An account that may not give the file its group (root's): the new file's own group gets no
  // right that the old file gave only to root's group.
  const std::string rootGroup = d / "root-group.adi";
  ASSERT_TRUE(WriteRegularFile(rootGroup, "old", 0664));
  ASSERT_EQ(::chown(rootGroup.c_str(), kNobody, 0), 0);
  ASSERT_EQ(::chmod(rootGroup.c_str(), 0664), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
    ::_exit(dropped && WriteFileAtomic(rootGroup, "new", AtomicWriteOptions{.keepMode = true}) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  st = StatOf(rootGroup);
  EXPECT_EQ(ReadRegularFile(rootGroup, 100), "new");
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNogroup);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
}

// The temporary file's name does not grow with the target's: a name of the longest length the
// system allows is written, and the temporary file is one the clean-up knows.
TEST(RegularFiles, ATargetWithTheLongestNameIsReplaced) {
  TmpDir d;
  const std::string f = (d.p / (std::string(251, 'n') + ".adi")).string();
  ASSERT_EQ(fs::path(f).filename().string().size(), 255u);
  std::string tmpName;
  for (const char* text : {"first", "second"}) {
    auto w = WriteFileAtomic(f, AtomicWriteOptions{.keepMode = true}, [&](int fd) -> std::expected<void, std::string> {
      for (auto& e : fs::directory_iterator(d.p))
        if (e.path() != f) tmpName = e.path().filename().string();
      if (::write(fd, text, std::strlen(text)) < 0) return std::unexpected("write");
      return {};
    });
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_TRUE(IsAtomicTempName(tmpName)) << tmpName;
  }
  EXPECT_EQ(ReadRegularFile(f, 100), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(d.p), fs::directory_iterator()), 1);
  for (const char* other : {"veltlogger-Ab3dE9xY.tmp.bak", "veltlogger-Ab3d.tmp", "log.adi.Ab3dE9.tmp", "veltlogger-Ab3dE9x-.tmp"})
    EXPECT_FALSE(IsAtomicTempName(other)) << other;
}

TEST(JSONDepth, NestingPastTheLimitIsRefusedAndStringsDoNotCount) {
  struct Case {
    std::string text;
    bool tooDeep;
  };
  const std::vector<Case> cases = {
      {std::string(256, '[') + std::string(256, ']'), false},
      {std::string(257, '[') + std::string(257, ']'), true},
      {std::string(300, '{'), true},  // broken documents count as well
      {"[\"" + std::string(1000, '[') + "\"]", false},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", false},  // an escaped quote does not end the string
      {std::string(200, '[') + std::string(200, ']') + std::string(200, '[') + std::string(200, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONTooDeep(c.text), c.tooDeep) << c.text.substr(0, 20);
  EXPECT_EQ(ParseJSON(std::string(100000, '[') + std::string(100000, ']')).error(), JSONDepthError());
  EXPECT_FALSE(ParseJSON(R"({"n":1e999})"));  // out of range: an error, not an exception
  EXPECT_EQ(*ParseJSON(R"( {"n":[1,2]} )"), (nlohmann::json{{"n", {1, 2}}}));
}

}  // namespace
}  // namespace velt::util
