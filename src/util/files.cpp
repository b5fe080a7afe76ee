/*
 * Opens, reads, writes and atomically replaces regular files, returning each failure as a
 * FileError value. The direct calls open without blocking, check the kind of file on the open
 * descriptor, and only then read, truncate or write. The atomic calls all run through
 * ReplaceAtomic: a PendingFile makes a temporary file beside the target, a fill function writes
 * the content, and Commit finishes the file and renames it over the target. Descriptors are held
 * by small owners, so an early return closes them, and an uncommitted PendingFile also removes its
 * temporary file.
 */
#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "util/quote.h"

namespace velt::util {

namespace {

FileError Fail(FileError::Kind kind, std::string message) { return FileError{kind, std::move(message)}; }

// ENOENT alone becomes Missing, so a caller can tell an absent file from one that could not be
// used. err is passed in because later calls may change errno.
FileError Errno(const char* op, const std::string& path, int err) {
  return Fail(err == ENOENT ? FileError::Kind::Missing : FileError::Kind::Io,
              fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a pipe";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  return "is not a regular file";
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Hands the descriptor to the caller: fd becomes -1, so the destructor no longer closes it.
  int release() { return std::exchange(fd, -1); }
};

// Back to blocking writes once the file is known to be a regular file.
void ClearNonBlock(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

FileError TooLarge(const std::string& path, std::uint64_t maxBytes) {
  return Fail(FileError::Kind::TooLarge, fmt::format("read {}: file is larger than {} bytes", path, maxBytes));
}

}  // namespace

std::expected<void, FileError> CheckPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(Fail(FileError::Kind::BadPath, fmt::format("invalid path {}: it holds a NUL byte", Quote(path))));
  return {};
}

std::expected<int, FileError> OpenRegularForRead(const std::string& path, std::uint64_t maxBytes, std::uint64_t& size) {
  if (auto ok = CheckPath(path); !ok) return std::unexpected(ok.error());
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; both kinds are then refused by the fstat check.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(Errno("open", path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(Errno("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Fail(FileError::Kind::NotRegular, fmt::format("open {}: {}", path, KindOf(st.st_mode))));
  // Refuses an oversized file before any of it is read. A file of exactly maxBytes passes.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return std::unexpected(TooLarge(path, maxBytes));
  ClearNonBlock(f.fd);
  // Set on success only; after an error the caller's value is unchanged.
  size = static_cast<std::uint64_t>(st.st_size);
  return f.release();
}

std::expected<std::string, FileError> ReadRegularFile(const std::string& path, std::uint64_t maxBytes) {
  std::uint64_t size = 0;
  auto fd = OpenRegularForRead(path, maxBytes, size);
  if (!fd) return std::unexpected(fd.error());
  Fd f{*fd};
  auto tooLarge = [&] { return TooLarge(path, maxBytes); };
  std::string text;
  // The size is just a hint that saves reallocations: the loop reads to the end of the file,
  // whatever length it has by then.
  text.reserve(static_cast<size_t>(size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Errno("read", path, errno));
    if (n == 0) break;
    // The file may grow while it is read.
    if (text.size() + static_cast<size_t>(n) > maxBytes) return std::unexpected(tooLarge());
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

std::expected<int, FileError> OpenRegularForWrite(const std::string& path, bool truncate, unsigned mode) {
  if (auto ok = CheckPath(path); !ok) return std::unexpected(ok.error());
  // No O_TRUNC here: the kind of file is checked before anything changes.
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode))};
  if (f.fd < 0) {
    // A FIFO without a reader refuses a non-blocking writer with ENXIO.
    if (errno == ENXIO) return std::unexpected(Fail(FileError::Kind::NotRegular, fmt::format("open {}: is a pipe", path)));
    return std::unexpected(Errno("open", path, errno));
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(Errno("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Fail(FileError::Kind::NotRegular, fmt::format("open {}: {}", path, KindOf(st.st_mode))));
  // Reached only for a regular file, so a refused path keeps its content.
  if (truncate && ::ftruncate(f.fd, 0) != 0) return std::unexpected(Errno("truncate", path, errno));
  ClearNonBlock(f.fd);
  return f.release();
}

std::expected<void, FileError> WriteRegularFile(const std::string& path, std::string_view text, unsigned mode) {
  auto fd = OpenRegularForWrite(path, true, mode);
  if (!fd) return std::unexpected(fd.error());
  Fd f{*fd};
  while (!text.empty()) {
    ssize_t n = ::write(f.fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Errno("write", path, errno));
    // write may take fewer bytes than asked; the next round goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
  // Closed by hand because close can report a late write error that the destructor would swallow.
  // release comes first, so the descriptor is not closed twice.
  if (::close(f.release()) != 0) return std::unexpected(Errno("close", path, errno));
  return {};
}

namespace {

constexpr std::string_view kTempPrefix = "veltlogger-";
constexpr std::string_view kTempSuffix = ".tmp";
// With the prefix (11) and the suffix (4) a name is always 23 characters. TempName and
// IsAtomicTempName both build on these constants, so they change together.
constexpr size_t kTempRandom = 8;

// The temporary file beside name (a path or a folder's entry): its folder part, then the fixed-length name.
std::string TempName(const std::string& name) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, so concurrent writers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const auto slash = name.rfind('/');
  // Keeps the slash: "/a/b/log.adi" gives "/a/b/" plus the temporary name. Staying in the target's
  // folder lets the later rename work within one file system.
  std::string tmp = slash == std::string::npos ? std::string{} : name.substr(0, slash + 1);
  tmp += kTempPrefix;
  std::uint64_t r = rng();
  // Takes eight base-62 digits from one 64-bit number; 62^8 is about 2.2e14, far below 2^64, so
  // one draw is enough for all of them.
  for (size_t i = 0; i < kTempRandom; ++i, r /= kChars.size()) tmp += kChars[r % kChars.size()];
  return tmp += kTempSuffix;
}

using FillFn = std::function<std::optional<FileError>(int fd, const std::string& tmp)>;

FileError StepError(const char* op, const std::string& tmp, int err) {
  FileError e = Errno(op, tmp, err);
  e.op = op;
  e.err = err;
  return e;
}

// The one atomic replace. name is a path (dirFd AT_FDCWD) or an entry of the folder open at dirFd.
std::expected<void, FileError> ReplaceAtomic(int dirFd, const std::string& name, const AtomicWriteOptions& options,
                                             const FillFn& fill) {
  auto pending = dirFd == AT_FDCWD ? PendingFile::Create(name, options) : PendingFile::CreateAt(dirFd, name, options);
  if (!pending) return std::unexpected(pending.error());
  // Returning here destroys pending, which closes and removes the partly written temporary file.
  if (auto e = fill(pending->Fd(), pending->TempPath())) return std::unexpected(std::move(*e));
  return pending->Commit();
}

// The function holds a view, not a copy, so text must outlive it. It also consumes that view as it
// writes: a second call would write nothing.
FillFn TextFill(std::string_view text) {
  return [text](int fd, const std::string& tmp) mutable -> std::optional<FileError> {
    while (!text.empty()) {
      ssize_t n = ::write(fd, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        FileError e = Errno("write", tmp, err);
        e.op = "write";
        e.err = err;
        return e;
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
  };
}

}  // namespace

bool IsAtomicTempName(std::string_view fileName) {
  if (fileName.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size() || !fileName.starts_with(kTempPrefix) ||
      !fileName.ends_with(kTempSuffix))
    return false;
  const std::string_view mid = fileName.substr(kTempPrefix.size(), kTempRandom);
  return std::all_of(mid.begin(), mid.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::expected<PendingFile, FileError> PendingFile::Create(const std::string& path, const AtomicWriteOptions& options) {
  return CreateAt(AT_FDCWD, path, options);
}

std::expected<PendingFile, FileError> PendingFile::CreateAt(int dirFd, const std::string& name,
                                                            const AtomicWriteOptions& options) {
  if (auto ok = CheckPath(name); !ok) return std::unexpected(ok.error());
  std::optional<Replaced> replaced;
  // When the target is missing, cannot be examined or is not a regular file, replaced stays empty
  // and options.mode applies. The mask 0777 leaves out the set-id and sticky bits.
  if (struct stat st {}; options.keepMode && ::fstatat(dirFd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
    replaced = Replaced{static_cast<unsigned>(st.st_mode & 0777), st.st_uid, st.st_gid};
  // A replacing file is owner-only until it takes over the old one's owner and mode.
  const mode_t mode = replaced ? 0600 : static_cast<mode_t>(options.mode);
  std::string tmp;
  int fd = -1;
  // Only a name that is already taken is worth another try; any other error ends the loop at once,
  // with errno still set for the report below.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = TempName(name);
    // Exclusive and without following a link: the file is new, made with the mode, and ours alone.
    fd = ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(StepError("create", tmp, errno));
  return PendingFile(dirFd, name, std::move(tmp), options, fd, replaced);
}

// The source is left with fd_ -1 and live_ false, so its destructor neither closes the descriptor
// nor removes the file that now belongs to this object.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : dirFd_(other.dirFd_),
      name_(std::move(other.name_)),
      tmp_(std::move(other.tmp_)),
      options_(other.options_),
      fd_(std::exchange(other.fd_, -1)),
      replaced_(other.replaced_),
      live_(std::exchange(other.live_, false)) {}

PendingFile::~PendingFile() { Drop(); }

// Can be called repeatedly: both resources are marked gone once released. tmp_ keeps its text, so
// a later Commit can still name the file in its error.
void PendingFile::Drop() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (live_) ::unlinkat(dirFd_, tmp_.c_str(), 0);
  live_ = false;
}

// The old file's owner and group where the process may give them (root may; an owner may give
// a group it belongs to), then its permission bits. A group that could not be kept loses its
// bits, so that no group gains a right over the file that it did not have. 0 or the errno.
int PendingFile::TakeOverReplaced() {
  // Needs replaced_ set and fd_ open, which Finish checks before it calls.
  const Replaced& r = *replaced_;
  // The uid -1 leaves the owner as it is, so the second try changes the group alone. Its result is
  // ignored because the fstat below shows which group the file really has.
  if (::fchown(fd_, r.uid, r.gid) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), r.gid);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  // An old mode of 0664 becomes 0604 when the group differs. The bits are set after the ownership,
  // so the wrong group never holds them in between.
  const mode_t mode = st.st_gid == r.gid ? r.mode : r.mode & ~mode_t{070};
  return ::fchmod(fd_, mode) == 0 ? 0 : errno;
}

std::expected<void, FileError> PendingFile::Finish() {
  // Already finished: Commit calls this again after a caller's own Finish, and that must succeed.
  if (fd_ < 0) return {};
  // The error is built before Drop, and err arrives as an argument, because closing and unlinking
  // may overwrite errno.
  auto fail = [&](const char* op, int err) {
    FileError e = StepError(op, tmp_, err);
    Drop();
    return std::unexpected(std::move(e));
  };
  // Ownership and mode change before the fsync, so the flush covers them along with the content.
  if (replaced_) {
    if (int err = TakeOverReplaced()) return fail("chmod", err);
  }
  if (options_.sync && ::fsync(fd_) != 0) return fail("fsync", errno);
  // fd_ is cleared before close runs, so the Drop in fail does not close the same number again.
  if (::close(std::exchange(fd_, -1)) != 0) return fail("close", errno);
  return {};
}

std::expected<void, FileError> PendingFile::Commit() {
  // live_ is false after a commit, a failed step, a move or Renamed; in each case there is no
  // temporary file left here to rename.
  if (!live_) return std::unexpected(Fail(FileError::Kind::Io, fmt::format("rename {}: already gone", tmp_)));
  if (auto f = Finish(); !f) return f;
  if (::renameat(dirFd_, tmp_.c_str(), dirFd_, name_.c_str()) != 0) {
    int err = errno;
    FileError e = Fail(err == ENOENT ? FileError::Kind::Missing : FileError::Kind::Io,
                       fmt::format("rename {} {}: {}", tmp_, name_, std::strerror(err)));
    e.op = "rename";
    e.err = err;
    Drop();
    return std::unexpected(std::move(e));
  }
  // The temporary name no longer exists after the rename, so the destructor must not try to unlink
  // it.
  live_ = false;
  if (!options_.sync) return {};
  // The rename itself reaches the disk with the folder; a failure here leaves a whole file either way.
  if (dirFd_ != AT_FDCWD) {
    (void)::fsync(dirFd_);
    return {};
  }
  // The folder to flush: "log.adi" gives ".", "/log.adi" gives "/", and "/a/b/log.adi" gives
  // "/a/b".
  auto slash = name_.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name_.substr(0, slash);
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return {};
}

std::expected<void, FileError> WriteFileAtomic(const std::string& path, std::string_view text, unsigned mode) {
  // Other options keep their defaults: the write is flushed to disk, and the new file gets mode
  // instead of the old file's permissions.
  return ReplaceAtomic(AT_FDCWD, path, AtomicWriteOptions{.mode = mode}, TextFill(text));
}

std::expected<void, FileError> WriteFileAtomic(const std::string& path, std::string_view text,
                                               const AtomicWriteOptions& options) {
  return ReplaceAtomic(AT_FDCWD, path, options, TextFill(text));
}

std::expected<void, FileError> WriteFileAtomic(const std::string& path, const AtomicWriteOptions& options,
                                               const AtomicWriter& write) {
  return ReplaceAtomic(AT_FDCWD, path, options, [&](int fd, const std::string&) -> std::optional<FileError> {
    // The writer's text becomes the message unchanged, without the temporary path; err 0 shows
    // that no system error number came with it.
    if (auto w = write(fd); !w) return FileError{FileError::Kind::Io, std::move(w.error()), "write", 0};
    return std::nullopt;
  });
}

std::expected<void, FileError> WriteFileAtomicAt(int dirFd, const std::string& name, std::string_view text,
                                                 const AtomicWriteOptions& options) {
  // name resolves against dirFd in every step, so the write stays in that folder even if its path
  // is renamed meanwhile.
  return ReplaceAtomic(dirFd, name, options, TextFill(text));
}

}  // namespace velt::util
