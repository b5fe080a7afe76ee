#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::expected<void, FileError> WriteFileAtomic(const std::string& path, std::string_view text, unsigned mode) {
  if (auto ok = CheckPath(path); !ok) return std::unexpected(ok.error());
  std::string tmp = path + ".tmp.XXXXXX";
  Fd f{::mkostemp(tmp.data(), O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(Errno("create", tmp, errno));
  auto fail = [&](const char* op, int err) {
    if (f.fd >= 0) ::close(f.release());
    ::unlink(tmp.c_str());
    return std::unexpected(Errno(op, tmp, err));
  };
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  while (!text.empty()) {
    ssize_t n = ::write(f.fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    text.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(f.fd) != 0) return fail("fsync", errno);
  if (::close(f.release()) != 0) return fail("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(Fail(err == ENOENT ? FileError::Kind::Missing : FileError::Kind::Io,
                                fmt::format("rename {} {}: {}", tmp, path, std::strerror(err))));
  }
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

}  // namespace velt::util
