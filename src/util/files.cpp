#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(Errno("open", path, errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(Errno("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Fail(FileError::Kind::NotRegular, fmt::format("open {}: {}", path, KindOf(st.st_mode))));
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return std::unexpected(TooLarge(path, maxBytes));
  ClearNonBlock(f.fd);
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
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(f.release()) != 0) return std::unexpected(Errno("close", path, errno));
  return {};
}

namespace {

// "<name>.tmp." and six letters or digits, as mkstemp would make them.
std::string TempName(const std::string& name) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp = name + ".tmp.";
  std::uint64_t r = rng();
  for (int i = 0; i < 6; ++i, r /= kChars.size()) tmp += kChars[r % kChars.size()];
  return tmp;
}

using FillFn = std::function<std::optional<FileError>(int fd, const std::string& tmp)>;

// The one atomic replace. name is a path (dirFd AT_FDCWD) or an entry of the folder open at dirFd.
std::expected<void, FileError> ReplaceAtomic(int dirFd, const std::string& name, const AtomicWriteOptions& options,
                                             const FillFn& fill) {
  if (auto ok = CheckPath(name); !ok) return std::unexpected(ok.error());
  std::string tmp;
  Fd f;
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    tmp = TempName(name);
    // Exclusive and without following a link: the file is new, made with the mode, and ours alone.
    f.fd = ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                    static_cast<mode_t>(options.mode));
    if (f.fd < 0 && errno != EEXIST) break;
  }
  auto fail = [&](FileError e) -> std::expected<void, FileError> {
    if (f.fd >= 0) ::close(f.release());
    ::unlinkat(dirFd, tmp.c_str(), 0);
    return std::unexpected(std::move(e));
  };
  auto sysFail = [&](const char* op, int err) {
    FileError e = Errno(op, tmp, err);
    e.op = op;
    e.err = err;
    return e;
  };
  if (f.fd < 0) return std::unexpected(sysFail("create", errno));
  if (auto e = fill(f.fd, tmp)) return fail(std::move(*e));
  if (options.sync && ::fsync(f.fd) != 0) return fail(sysFail("fsync", errno));
  if (::close(f.release()) != 0) return fail(sysFail("close", errno));
  if (::renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0) {
    int err = errno;
    FileError e = Fail(err == ENOENT ? FileError::Kind::Missing : FileError::Kind::Io,
                       fmt::format("rename {} {}: {}", tmp, name, std::strerror(err)));
    e.op = "rename";
    e.err = err;
    return fail(std::move(e));
  }
  if (!options.sync) return {};
  // The rename itself reaches the disk with the folder; a failure here leaves a whole file either way.
  if (dirFd != AT_FDCWD) {
    (void)::fsync(dirFd);
    return {};
  }
  auto slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) (void)::fsync(d.fd);
  return {};
}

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

std::expected<void, FileError> WriteFileAtomic(const std::string& path, std::string_view text, unsigned mode) {
  return ReplaceAtomic(AT_FDCWD, path, AtomicWriteOptions{.mode = mode}, TextFill(text));
}

std::expected<void, FileError> WriteFileAtomic(const std::string& path, std::string_view text,
                                               const AtomicWriteOptions& options) {
  return ReplaceAtomic(AT_FDCWD, path, options, TextFill(text));
}

std::expected<void, FileError> WriteFileAtomic(const std::string& path, const AtomicWriteOptions& options,
                                               const AtomicWriter& write) {
  return ReplaceAtomic(AT_FDCWD, path, options, [&](int fd, const std::string&) -> std::optional<FileError> {
    if (auto w = write(fd); !w) return FileError{FileError::Kind::Io, std::move(w.error()), "write", 0};
    return std::nullopt;
  });
}

std::expected<void, FileError> WriteFileAtomicAt(int dirFd, const std::string& name, std::string_view text,
                                                 const AtomicWriteOptions& options) {
  return ReplaceAtomic(dirFd, name, options, TextFill(text));
}

}  // namespace velt::util
