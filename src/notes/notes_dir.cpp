/*
 * Creates the notes folder if needed and keeps a descriptor on it for the life of the object. The
 * operations work on single entries through system calls relative to that descriptor, so renaming
 * the folder later does not redirect them. Names pass through entryName first, and a refused one
 * ends there before any system call. Exists answers failures with false; the others hand back an
 * error code, where an empty code means success.
 */
#include "notes/notes_dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/files.h"

namespace velt::notes {
namespace {

// Call this directly after the failing call, since a later system call may overwrite errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// A plain name in the folder, made into a C string.
std::expected<std::string, std::error_code> entryName(std::string_view name) {
  // The NUL check matters because the name goes on as a C string: "a\0b" would reach the kernel as
  // "a", a different file.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return std::string(name);
}

// mkdir -p with mode 0755 for every folder made.
std::error_code makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path sofar;
  // For "/data/Notes" this tries "/", "/data" and "/data/Notes" in turn. EEXIST also covers a
  // plain file of that name, which O_DIRECTORY in Open then refuses.
  for (const auto& part : folder) {
    sofar /= part;
    if (::mkdir(sofar.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return lastError();
  }
  return {};
}

}  // namespace

std::expected<NotesDir, std::error_code> NotesDir::Open(const std::filesystem::path& folder) {
  if (folder.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (auto ec = makeFolders(folder)) return std::unexpected(ec);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(lastError());
  return NotesDir(fd, folder);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
NotesDir::NotesDir(NotesDir&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

NotesDir& NotesDir::operator=(NotesDir&& other) noexcept {
  // Without this check a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

NotesDir::~NotesDir() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::error_code> NotesDir::Read(std::string_view name) const {
  auto entry = entryName(name);
  if (!entry) return std::unexpected(entry.error());
  // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can refuse it.
  const int fd = ::openat(fd_, entry->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(lastError());
  std::string out;
  std::error_code ec;
  struct stat st {};
  // The type is taken from the open descriptor, not the name, so the file checked is the file
  // read.
  if (::fstat(fd, &st) != 0) {
    ec = lastError();
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    // The size is only a hint for the allocation; the loop reads to the end even if the file has
    // grown since.
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ec = lastError();
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  // An error part way through discards the text read so far.
  if (ec) return std::unexpected(ec);
  return out;
}

// Directories and links count too, so a true here does not mean that Read will succeed.
bool NotesDir::Exists(std::string_view name) const {
  auto entry = entryName(name);
  struct stat st {};
  return entry && ::fstatat(fd_, entry->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A failure reported without an errno value becomes EIO, because an error code of 0 would read as
// success.
std::error_code NotesDir::WriteAtomic(std::string_view name, std::string_view content) const {
  auto entry = entryName(name);
  if (!entry) return entry.error();
  // Written over, a notes file keeps its mode and owner, as the user may have set them.
  if (auto w = util::WriteFileAtomicAt(fd_, *entry, content, {.keepMode = true}); !w)
    return w.error().err ? std::error_code(w.error().err, std::generic_category())
                         : std::make_error_code(std::errc::io_error);
  return {};
}

std::error_code NotesDir::Remove(std::string_view name) const {
  auto entry = entryName(name);
  if (!entry) return entry.error();
  // With flags 0 a directory is refused, not removed.
  if (::unlinkat(fd_, entry->c_str(), 0) != 0) return lastError();
  return {};
}

std::error_code NotesDir::RenameNoReplace(std::string_view from, std::string_view to) const {
  auto src = entryName(from);
  if (!src) return src.error();
  auto dst = entryName(to);
  if (!dst) return dst.error();
  struct stat st {};
  if (::fstatat(fd_, src->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (::renameat2(fd_, src->c_str(), fd_, dst->c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two errors lead to the fallback. Others, such as EEXIST for a taken target name,
  // are returned with both entries untouched.
  if (errno != EINVAL && errno != ENOSYS) return lastError();
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
  if (::linkat(fd_, src->c_str(), fd_, dst->c_str(), 0) != 0) return lastError();
  ::unlinkat(fd_, src->c_str(), 0);
  return {};
}

}  // namespace velt::notes
