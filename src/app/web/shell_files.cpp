#include "app/web/shell_files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "app/web/request_io.h"
#include "desktop/child_reaper.h"

extern char** environ;

namespace velt::app {

namespace {

std::expected<pid_t, std::string> Spawn(const std::vector<std::string>& args, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, STDOUT_FILENO);
  // The program blocks SIGINT and SIGTERM for its signal waiter; children
  // must not inherit that mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected("exec: \"" + args[0] + "\": " + std::strerror(rc));
  return pid;
}

// wslpath -w <path>: the Windows form of a path under WSL.
std::expected<std::string, std::string> WindowsPath(const std::string& path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  auto pid = Spawn({"wslpath", "-w", path}, fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  std::string out;
  std::array<char, 512> buf{};
  for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(*pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected("wslpath failed");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// How long the opener is given to report a failure. xdg-open hands the path to the desktop's
// handler and ends at once, or ends at once with a non-zero status when nothing can open it; under
// some desktops it runs the handler itself and ends only when that ends, so one still running
// after this long has opened the path.
constexpr auto kOpenerVerdict = std::chrono::seconds(5);

// The opener's status once it ended within kOpenerVerdict; nullopt while it still runs.
std::optional<int> EndedWithin(pid_t pid) {
  int status = 0;
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int fd = -1;
#endif
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kOpenerVerdict).count()));
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    if (r == 0) return std::nullopt;
    pid_t w;
    do {
      w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    return w == pid ? std::optional<int>(status) : std::optional<int>(0);
  }
  // Without pidfds: looked at every 20 ms.
  const auto until = std::chrono::steady_clock::now() + kOpenerVerdict;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return status;
    if (w < 0 && errno != EINTR) return 0;  // not ours to wait for
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::expected<void, std::string> openFileWithSystem(const std::string& path) {
  std::vector<std::string> args;
  const char* wsl = std::getenv("WSL_DISTRO_NAME");
  if (wsl && *wsl) {
    auto win = WindowsPath(path);
    if (!win) return std::unexpected(win.error());
    args = {"explorer.exe", *win};
  } else {
    args = {"xdg-open", path};
  }
  auto pid = Spawn(args);
  if (!pid) return std::unexpected(pid.error());
  // explorer.exe ends with status 1 after opening a folder: only its start tells.
  if (args[0] == "explorer.exe") {
    OpenedFileReaper().Watch(*pid);
    return {};
  }
  const auto status = EndedWithin(*pid);
  if (!status) {
    OpenedFileReaper().Watch(*pid);
    return {};
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  if (WIFSIGNALED(*status))
    return std::unexpected(args[0] + " was ended by signal " + std::to_string(WTERMSIG(*status)));
  return std::unexpected(args[0] + " failed with exit status " + std::to_string(WEXITSTATUS(*status)));
}

desktop::ChildReaper& OpenedFileReaper() {
  static desktop::ChildReaper reaper;
  return reaper;
}

std::string attachmentDisposition(std::string_view name) {
  std::string plain;
  std::string utf8;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) continue;  // control characters never reach the header
    utf8 += static_cast<char>(c);
    plain += (c == '"' || c == '\\' || c >= 0x80) ? '_' : static_cast<char>(c);
  }
  std::string v = "attachment; filename=\"" + plain + "\"";
  if (plain != utf8 || utf8.find_first_of("%") != std::string::npos) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string enc;
    for (unsigned char c : utf8) {
      if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
        enc += static_cast<char>(c);
      } else {
        enc += '%';
        enc += kHex[c >> 4];
        enc += kHex[c & 15];
      }
    }
    v += "; filename*=UTF-8''" + enc;
  }
  return v;
}

Handler makeDownloadFileHandler(std::function<std::expected<std::string, std::string>()> content,
                                std::string attachmentName) {
  return [content = std::move(content), name = std::move(attachmentName)](Response& w, Request&) {
    auto text = content();
    if (!text) {
      httpError(w, "File not found or not readable: " + text.error(), 404);
      return;
    }
    w.Set("Content-Type", "text/plain; charset=utf-8");
    w.Set("Content-Disposition", attachmentDisposition(name));
    w.body = std::move(*text);
  };
}

Handler makeOpenFileHandler(std::function<std::string()> pathGetter) {
  return [pathGetter = std::move(pathGetter)](Response& w, Request&) {
    std::string path = pathGetter();
    if (path.empty()) {
      httpError(w, "Could not determine file path", 500);
      return;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
      httpError(w, "File does not exist", 404);
      return;
    }
    if (auto r = openFileWithSystem(path); !r) {
      httpError(w, "Could not open file: " + r.error(), 500);
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"filePath", path}});
  };
}

Handler makeOpenFolderHandler(std::function<std::expected<std::string, std::string>()> folder,
                              std::string errorPrefix) {
  return [folder = std::move(folder), prefix = std::move(errorPrefix)](Response& w, Request&) {
    auto dir = folder();
    if (!dir) {
      httpError(w, prefix + dir.error(), 500);
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec && !std::filesystem::is_directory(*dir)) {
      httpError(w, "Could not create folder: " + ec.message(), 500);
      return;
    }
    auto abs = std::filesystem::absolute(*dir, ec).lexically_normal();
    if (ec) {
      httpError(w, "Could not create folder: " + ec.message(), 500);
      return;
    }
    if (auto r = openFileWithSystem(abs.string()); !r) {
      httpError(w, "Could not open folder: " + r.error(), 500);
      return;
    }
    jsonResponse(w, ordered_json{{"success", true}, {"filePath", abs.string()}});
  };
}

}  // namespace velt::app
