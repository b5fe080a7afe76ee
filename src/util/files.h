// Reading and writing the files the program is pointed at: only regular files,
// opened without blocking (a FIFO or a device never holds a thread), read up to
// a size cap, and never a path that holds a NUL byte (the system would see a
// shorter path than the one given).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velt::util {

// Caps for the kinds of file the program reads whole.
inline constexpr std::uint64_t kMaxLogFileBytes = std::uint64_t{1} << 30;      // ADIF logs, journals, snapshots
inline constexpr std::uint64_t kMaxDataFileBytes = std::uint64_t{64} << 20;    // caches, rosters, reports
inline constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{16} << 20;  // JSON settings and lists

struct FileError {
  enum class Kind { Missing, NotRegular, TooLarge, BadPath, Io };
  Kind kind = Kind::Io;
  std::string message;  // "open <path>: <cause>", "read <path>: <cause>" ...
  // For an atomic write, the step that failed ("create", "write", "chmod", "fsync", "close",
  // "rename") and the system's error number (0 when the writer of the content gave the message).
  std::string op = {};
  int err = 0;
};

// The whole content of the regular file at path, at most maxBytes.
std::expected<std::string, FileError> ReadRegularFile(const std::string& path, std::uint64_t maxBytes);

// Opens the regular file at path for reading, at most maxBytes long; the descriptor is blocking
// again once open and the caller closes it. size receives the file's length.
std::expected<int, FileError> OpenRegularForRead(const std::string& path, std::uint64_t maxBytes, std::uint64_t& size);

// Opens path for writing: creates it with mode when missing, refuses anything
// but a regular file, then empties it when truncate is set. The descriptor is
// blocking again once open; the caller closes it.
std::expected<int, FileError> OpenRegularForWrite(const std::string& path, bool truncate, unsigned mode);

// Writes the whole text to the regular file at path (created or emptied first).
std::expected<void, FileError> WriteRegularFile(const std::string& path, std::string_view text, unsigned mode);

// How an atomic write creates its file.
struct AtomicWriteOptions {
  // The temporary file is created with this mode (less the process's umask) before any
  // byte goes in, so a secret written 0600 is never readable by others on the way.
  unsigned mode = 0644;
  // Flush the file and the folder to disk; off only for scratch files that do not outlive the run.
  bool sync = true;
  // For a file that is the user's rather than the program's: when it replaces a regular file, the
  // new one gets that file's permission bits and, where the process may, its owner and group, as
  // a write in place would leave them; mode is then the mode of a new file only. The temporary
  // file stays readable by its owner alone until its content is complete.
  bool keepMode = false;
};

// Every temporary file of an atomic write is named "veltlogger-XXXXXXXX.tmp" in the target's
// folder, eight letters or digits at random: a name of the same short length whatever the
// target's, so a target whose name is as long as the system allows can be replaced too.
bool IsAtomicTempName(std::string_view fileName);

// Writes the new content into the open temporary file; a message ends the write and becomes
// the error's message (op "write", err 0).
using AtomicWriter = std::function<std::expected<void, std::string>(int fd)>;

// Replaces the file at path in one step: the content goes to a new temporary file beside it
// (IsAtomicTempName, created exclusively, never through a link), is flushed to disk and
// renamed over path, and the folder is flushed; a crash leaves the old file or the new one,
// never a part. The temporary file is removed when a step fails. Messages: "create <tmp>: ...",
// "write <tmp>: ...", "fsync <tmp>: ...", "close <tmp>: ...", "rename <tmp> <path>: ...".
std::expected<void, FileError> WriteFileAtomic(const std::string& path, std::string_view text, unsigned mode = 0644);
std::expected<void, FileError> WriteFileAtomic(const std::string& path, std::string_view text,
                                               const AtomicWriteOptions& options);
// The streaming form: write fills the temporary file (a large export never sits whole in memory).
std::expected<void, FileError> WriteFileAtomic(const std::string& path, const AtomicWriteOptions& options,
                                               const AtomicWriter& write);
// The same inside the folder open at dirFd: name is a plain entry of that folder, the
// temporary file is made there too and the folder flushed through dirFd.
std::expected<void, FileError> WriteFileAtomicAt(int dirFd, const std::string& name, std::string_view text,
                                                 const AtomicWriteOptions& options);

// The steps of WriteFileAtomic one by one, for a writer that checks something between the
// flush and the rename (the log's save): a new temporary file beside the target that replaces
// it when committed. Dropped uncommitted, its temporary file is removed.
class PendingFile {
 public:
  static std::expected<PendingFile, FileError> Create(const std::string& path, const AtomicWriteOptions& options);
  // Inside the folder open at dirFd (which stays open while this lives); name is an entry of it.
  static std::expected<PendingFile, FileError> CreateAt(int dirFd, const std::string& name,
                                                        const AtomicWriteOptions& options);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  int Fd() const { return fd_; }
  const std::string& TempPath() const { return tmp_; }
  // Gives the file the mode it keeps (keepMode), flushes the content to disk (unless sync is
  // off) and closes the file.
  std::expected<void, FileError> Finish();
  // Finishes when not done yet, renames over the target and flushes the folder.
  std::expected<void, FileError> Commit();
  // The caller renamed the finished temporary file itself: it is no longer removed.
  void Renamed() { live_ = false; }

 private:
  // The file a keepMode write replaces, as it was when the write began.
  struct Replaced {
    unsigned mode, uid, gid;
  };
  PendingFile(int dirFd, std::string name, std::string tmp, AtomicWriteOptions options, int fd,
              std::optional<Replaced> replaced)
      : dirFd_(dirFd), name_(std::move(name)), tmp_(std::move(tmp)), options_(options), fd_(fd), replaced_(replaced) {}
  void Drop();
  int TakeOverReplaced();
  int dirFd_;
  std::string name_, tmp_;
  AtomicWriteOptions options_;
  int fd_ = -1;
  std::optional<Replaced> replaced_;
  bool live_ = true;
};

// Refuses a path that holds a NUL byte ("invalid path ...: it holds a NUL byte").
std::expected<void, FileError> CheckPath(std::string_view path);

}  // namespace velt::util
