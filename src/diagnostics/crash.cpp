/*
 * Saves the report of a fatal end on disk and turns it into a diagnostics check in a later run.
 * initCrashCapture moves the old report aside, opens a new file, publishes its descriptor in
 * gCrashFd and installs the handlers last. The handlers look up gCrashFd when they fire, so a
 * second call can switch to another folder without installing them again. diagCrashLog looks only
 * at the moved report, so a crash shows there once a later start has rotated it.
 */
#include "diagnostics/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "model/text.h"

namespace velt::diagnostics {

namespace fs = std::filesystem;

namespace {

std::string Join(const std::string& dir, const char* name) { return (fs::path(dir) / name).string(); }

}  // namespace

std::expected<bool, std::string> rotateCrashLog(const std::string& logDir) {
  std::string cur = Join(logDir, kCrashLogName);
  struct stat st {};
  // A run that ends without a report leaves an empty file behind, because initCrashCapture creates
  // one at start. Moving that would replace the last real report with nothing.
  if (::stat(cur.c_str(), &st) != 0 || st.st_size == 0) return false;
  // rename() replaces crash-previous.log in one step; deleting it first would lose the old
  // record whenever the rename then failed.
  if (::rename(cur.c_str(), Join(logDir, kCrashPreviousName).c_str()) != 0)
    return std::unexpected("rename " + cur + ": " + std::strerror(errno));
  return true;
}

std::string crashLogFirstLine(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return {};
  std::string s(buf, static_cast<size_t>(n));
  // Without a line feed find gives npos, and substr then takes all that was read.
  return model::AsciiTrim(std::string_view(s).substr(0, s.find('\n')));
}

DiagCheck diagCrashLog(const std::string& logDir) {
  DiagCheck c{"Crash records", DiagStatus::Pass, {}, {}};
  if (logDir.empty()) {
    c.detail = "No data directory resolved; crash capture inactive.";
    return c;
  }
  std::string prev = Join(logDir, kCrashPreviousName);
  struct stat st {};
  if (::stat(prev.c_str(), &st) != 0) {
    c.detail = "No crash records from previous runs.";
    return c;
  }
  std::tm tm{};
  // rename keeps the modification time, so this is still the time of the last write to the report,
  // not of the rotation.
  std::time_t mt = st.st_mtim.tv_sec;
  localtime_r(&mt, &tm);
  std::string when = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string first = crashLogFirstLine(prev);
  // Relies on SignalLine, which gives SIGQUIT no "fatal error:" prefix. Change the two together,
  // or a deliberate quit is reported as a crash.
  if (first.starts_with("SIGQUIT")) {
    c.detail = "A previous run was ended by a quit signal on " + when + ", not by a crash.\n" +
               "The stacks of all its tasks were dumped to: " + prev;
    return c;
  }
  c.status = DiagStatus::Warn;
  c.detail = "A previous run ended with a fatal error on " + when + ".\nStack trace preserved at: " + prev;
  if (!first.empty()) c.detail += "\nFatal error: " + first;
  c.hint = "Please attach crash-previous.log from the logs folder to your problem report so the crash can be "
           "diagnosed.";
  return c;
}

// ---- the fatal-error report ----

namespace {

// Atomic because a handler may read it on one thread while initCrashCapture swaps it on another.
// -1 means no file is open, and the report then goes to standard error alone.
std::atomic<int> gCrashFd{-1};
std::terminate_handler gPrevTerminate = nullptr;

void WriteAll(int fd, const char* s, size_t n) {
  while (fd >= 0 && n > 0) {
    ssize_t w = ::write(fd, s, n);
    // An interrupted write is tried again and a short one goes on from where it stopped. Any other
    // failure gives up, as there is nowhere left to report it.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// Both outputs get the same text; only async-signal-safe calls from here on.
void Report(const char* text) {
  size_t n = std::strlen(text);
  WriteAll(STDERR_FILENO, text, n);
  WriteAll(gCrashFd.load(), text, n);
}

// Uses the descriptor form of the symbol call because backtrace_symbols would allocate memory,
// which may deadlock or fail inside a signal handler. Frames beyond 64 are cut off.
void ReportStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
  int fd = gCrashFd.load();
  if (fd >= 0) ::backtrace_symbols_fd(frames, n, fd);
}

const char* SignalLine(int sig) {
  switch (sig) {
    case SIGSEGV: return "fatal error: SIGSEGV: segmentation violation\n";
    case SIGBUS: return "fatal error: SIGBUS: bus error\n";
    case SIGFPE: return "fatal error: SIGFPE: floating-point exception\n";
    case SIGILL: return "fatal error: SIGILL: illegal instruction\n";
    case SIGABRT: return "fatal error: SIGABRT: abort\n";
    case SIGQUIT: return "SIGQUIT: quit\n";
  }
  return "fatal error: signal\n";
}

void OnFatalSignal(int sig) {
  Report(SignalLine(sig));
  ReportStack();
  // Default action from here: the process dies of the same signal (a core dump when enabled).
  signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so the raised one takes effect when this
  // function returns.
  raise(sig);
}

// Runs as a terminate handler, not inside a signal handler, so it may build strings. It rethrows
// the current exception to get at its text; there is none when, for example, a joinable thread was
// destroyed.
void OnTerminate() {
  std::string line = "fatal error: terminate called";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      line += ": uncaught exception: ";
      line += ex.what();
    } catch (...) {
      line += ": uncaught exception";
    }
  }
  line += "\n";
  for (auto& c : line) {
    // crashLogFirstLine returns one line only, so line feeds inside the exception text become
    // spaces: "a\nb" is written as "a b". The address test spares the closing line feed.
    if (c == '\n' && &c != &line.back()) c = ' ';
  }
  Report(line.c_str());
  ReportStack();
  // Without this, abort() would enter OnFatalSignal and write a second report.
  signal(SIGABRT, SIG_DFL);
  std::abort();
}

std::string InstallHandlers() {
  static std::atomic<bool> installed{false};
  // The handlers are installed once per process; a later call leaves them as they are and returns
  // no error.
  if (installed.exchange(true)) return {};
  // backtrace() loads its unwinder on first use; do that now, not inside a signal handler.
  void* warm[1];
  ::backtrace(warm, 1);
  // An alternate stack, so a stack overflow can still be reported.
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  if (::sigaltstack(&ss, nullptr) != 0) return std::string("sigaltstack: ") + std::strerror(errno);
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  // SA_ONSTACK makes the handler use the alternate stack. SA_RESETHAND restores the default action
  // on entry, so a second fault of the same kind inside the handler ends the process instead of
  // looping.
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) {
    if (::sigaction(sig, &sa, nullptr) != 0) return fmt::format("sigaction {}: {}", sig, std::strerror(errno));
  }
  gPrevTerminate = std::set_terminate(OnTerminate);
  return {};
}

}  // namespace

void initCrashCapture(const std::string& logDir, const std::function<void(const std::string&)>& log) {
  auto say = [&](const std::string& s) {
    if (log) log(s);
  };
  if (logDir.empty()) return;
  std::error_code ec;
  fs::create_directories(logDir, ec);
  if (ec) {
    say("crash capture: could not create log dir: " + ec.message());
    return;
  }
  bool keepUnrotated = false;
  auto rotated = rotateCrashLog(logDir);
  // The result has three outcomes: an error, true for a moved report, and false when there was
  // nothing to move, which needs no log line.
  if (!rotated) {
    say("crash capture: rotate failed: " + rotated.error());
    keepUnrotated = true;  // the report that could not be moved is appended to, not emptied
  } else if (*rotated) {
    say("crash capture: previous run left a fatal-error stack; preserved as " + Join(logDir, kCrashPreviousName));
  }
  std::string path = Join(logDir, kCrashLogName);
  // O_NOFOLLOW makes the open fail if crash.log is a symbolic link, so a link's target is not
  // emptied. O_CLOEXEC keeps the descriptor out of programs this one starts.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (keepUnrotated ? O_APPEND : O_TRUNC),
                  0600);
  if (fd < 0) {
    say(std::string("crash capture: could not open ") + kCrashLogName + ": " + std::strerror(errno));
    return;
  }
  // The new descriptor is published before the old one is closed, so a report that begins in
  // between finds an open file.
  int old = gCrashFd.exchange(fd);
  if (old >= 0) ::close(old);
  if (auto err = InstallHandlers(); !err.empty()) say("crash capture: install fatal-error handlers: " + err);
}

}  // namespace velt::diagnostics
