/*
 * Sends log lines to standard error and to an append-only file, and keeps the switches that choose
 * between them in one state behind a shared mutex. Changing the console switch or turning the file
 * on or off rebuilds the line writer. Callers copy the writer out under the shared lock and use it
 * after releasing that lock, so writing a line does not hold up readers of the state. The folder
 * has to be stored before the file can be opened.
 */
#include "logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

namespace velt::logger {

namespace fs = std::filesystem;

namespace {

// An open log file shared by the facade and writers still in flight; a
// closed handle is never written to again.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { CloseFd(); }
  // Takes the same mutex as Write, so it waits for a block being written. Setting fd_ to -1 makes
  // later writes return EBADF instead of reaching a descriptor number the system has since given
  // to another file, and makes a second close harmless.
  void CloseFd() {
    std::lock_guard lk(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // One write of the whole block; returns errno or 0.
  int Write(std::string_view data) {
    std::lock_guard lk(mu_);
    if (fd_ < 0) return EBADF;
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) return errno;
    // A short write is reported as EIO and the rest is not retried, since a second write could
    // land after another process's appended text.
    if (static_cast<size_t>(n) != data.size()) return EIO;
    return 0;
  }

 private:
  std::mutex mu_;
  int fd_;
};

// Continues after partial writes and interrupted calls. Any other failure drops the rest silently,
// as there is nowhere left to report it.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

namespace detail {

class LineWriter {
 public:
  LineWriter(bool console, std::shared_ptr<FileHandle> file) : console_(console), file_(std::move(file)) {}
  void Write(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char prefix[32];
    size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string line;
    line.reserve(n + message.size() + 1);
    line.append(prefix, n);
    line.append(message);
    // The prefix guarantees a non-empty line, so back() is valid even for an empty message; a
    // message that already ends in a newline gets no second one.
    if (line.back() != '\n') line.push_back('\n');
    std::lock_guard lk(mu_);
    if (console_) WriteAll(STDERR_FILENO, line);
    if (file_) file_->Write(line);
  }

 private:
  std::mutex mu_;  // keeps lines of different tasks whole and in one order on every output
  bool console_;
  std::shared_ptr<FileHandle> file_;
};

}  // namespace detail

namespace {

struct State {
  std::shared_mutex mu;
  bool verbose = false;
  std::string dir;
  std::shared_ptr<FileHandle> file;
  // Shared, so a task that copied the pointer can finish its line after RebuildLocked has replaced
  // the writer.
  std::shared_ptr<detail::LineWriter> writer;  // null: the discard sink
};

State& S() {
  static State* s = new State();  // never destroyed: tasks may log during exit
  return *s;
}

// The caller holds s.mu exclusively. A writer's outputs are fixed when it is built, so this has to
// follow each change of verbose or file that should affect new lines.
void RebuildLocked(State& s) {
  if (!s.verbose && !s.file) {
    s.writer.reset();
    return;
  }
  s.writer = std::make_shared<detail::LineWriter>(s.verbose, s.file);
}

std::string PathLocked(const State& s) {
  if (s.dir.empty()) return {};
  return (fs::path(s.dir) / kLogFileName).string();
}

std::expected<void, std::string> MakeDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("mkdir " + dir + ": " + ec.message());
  ::chmod(dir.c_str(), 0755);
  return {};
}

// Call it only before opening: a file already open is not measured again and may grow past the
// limit. A file of exactly 5242880 bytes stays, one byte more is renamed, and the rename replaces
// an earlier ".old", so one old file is kept.
void Rotate(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return;
  if (st.st_size > kRotateLimitBytes) ::rename(path.c_str(), (path + ".old").c_str());
}

std::expected<int, std::string> OpenAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("open " + path + ": " + ErrnoText(errno));
  return fd;
}

}  // namespace

void Init(bool verbose) {
  auto& s = S();
  std::unique_lock lk(s.mu);
  s.verbose = verbose;
  RebuildLocked(s);
}

void SetLogDir(std::string dir) {
  auto& s = S();
  std::unique_lock lk(s.mu);
  s.dir = std::move(dir);
}

std::string LogDir() {
  auto& s = S();
  std::shared_lock lk(s.mu);
  return s.dir;
}

std::string LogFilePath() {
  auto& s = S();
  std::shared_lock lk(s.mu);
  return PathLocked(s);
}

bool FileLoggingEnabled() {
  auto& s = S();
  std::shared_lock lk(s.mu);
  return s.file != nullptr;
}

bool Enabled() {
  auto& s = S();
  std::shared_lock lk(s.mu);
  return s.writer != nullptr;
}

std::expected<void, std::string> EnableFileLogging() {
  auto& s = S();
  std::unique_lock lk(s.mu);
  // Already open and no folder stored both count as success; FileLoggingEnabled tells whether a
  // file is really open.
  if (s.file || s.dir.empty()) return {};
  if (auto r = MakeDir(s.dir); !r) return r;
  std::string path = PathLocked(s);
  Rotate(path);
  auto fd = OpenAppend(path);
  if (!fd) return std::unexpected(fd.error());
  s.file = std::make_shared<FileHandle>(*fd);
  RebuildLocked(s);
  return {};
}

void DisableFileLogging() {
  auto& s = S();
  std::unique_lock lk(s.mu);
  if (s.file) {
    s.file->CloseFd();
    s.file.reset();
  }
  RebuildLocked(s);
}

std::expected<void, std::string> WriteDiagnostics(std::string_view block) {
  auto& s = S();
  std::unique_lock lk(s.mu);
  if (s.dir.empty()) return std::unexpected("no diagnostic log directory configured");
  auto writeErr = [](int err) -> std::expected<void, std::string> {
    if (err != 0) return std::unexpected("write: " + ErrnoText(err));
    return {};
  };
  // An open file is used even if SetLogDir has stored another folder since. Otherwise the file is
  // opened for this block alone, and h closes it on return.
  if (s.file) return writeErr(s.file->Write(block));
  if (auto r = MakeDir(s.dir); !r) return r;
  std::string path = PathLocked(s);
  Rotate(path);
  auto fd = OpenAppend(path);
  if (!fd) return std::unexpected(fd.error());
  FileHandle h(*fd);
  return writeErr(h.Write(block));
}

void Close() {
  auto& s = S();
  std::unique_lock lk(s.mu);
  if (s.file) {
    s.file->CloseFd();
    s.file.reset();
  }
}

namespace detail {

std::shared_ptr<LineWriter> CurrentWriter() {
  auto& s = S();
  std::shared_lock lk(s.mu);
  return s.writer;
}

void WriteLine(LineWriter& w, std::string_view message) { w.Write(message); }

void FatalMessage(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
  Close();
  // Ends the process without running exit handlers or static destructors, which could wait on
  // tasks that are still running.
  std::_Exit(1);
}

}  // namespace detail

}  // namespace velt::logger
