#include "app/web/shell_files.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/web/request_io.h"
#include "desktop/process.h"

namespace velt::app {

namespace {

// wslpath -w <path>: the Windows form of a path under WSL.
std::expected<std::string, std::string> WindowsPath(const std::string& path) {
  auto o = desktop::runProcess({"wslpath", "-w", path}, {.limit = std::chrono::seconds(5)});
  if (!o.startError.empty()) return std::unexpected(o.startError);
  if (!o.exited || o.exitStatus != 0) return std::unexpected("wslpath failed");
  while (!o.out.empty() && (o.out.back() == '\n' || o.out.back() == '\r')) o.out.pop_back();
  return o.out;
}

// How long the opener is given to report a failure. xdg-open hands the path to the desktop's
// handler and ends at once, or ends at once with a non-zero status when nothing can open it; under
// some desktops it runs the handler itself and ends only when that ends, so one still running
// after this long has opened the path.
constexpr auto kOpenerVerdict = std::chrono::seconds(5);

}  // namespace

void openFileWithSystem(const std::string& path, OpenDone done, std::stop_token stop) {
  std::vector<std::string> args;
  const char* wsl = std::getenv("WSL_DISTRO_NAME");
  if (wsl && *wsl) {
    auto win = WindowsPath(path);
    if (!win) return done(std::unexpected(win.error()));
    // explorer.exe ends with status 1 after opening a folder: only its start tells.
    auto pid = desktop::ProcessOwner::Instance().Start({"explorer.exe", *win});
    if (!pid) return done(std::unexpected(pid.error()));
    return done({});
  }
  args = {"xdg-open", path};
  auto shared = std::make_shared<OpenDone>(std::move(done));
  auto pid = desktop::ProcessOwner::Instance().Start(
      args, kOpenerVerdict,
      [shared, tool = args[0]](std::optional<int> status) {
        // Still running at the verdict (or at the exit): it has opened the path.
        if (!status || (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) return (*shared)({});
        if (WIFSIGNALED(*status))
          return (*shared)(std::unexpected(tool + " was ended by signal " + std::to_string(WTERMSIG(*status))));
        (*shared)(std::unexpected(tool + " failed with exit status " + std::to_string(WEXITSTATUS(*status))));
      },
      std::move(stop));
  if (!pid) (*shared)(std::unexpected(pid.error()));
}

void replyAfterOpening(Response& w, Request& r, const std::string& path,
                       std::function<void(Response&, const std::expected<void, std::string>&)> write) {
  ReplyLater later = w.Defer();
  openFileWithSystem(
      path,
      [later = std::move(later), write = std::move(write)](const std::expected<void, std::string>& opened) {
        // Made later, on a worker: the outcome goes with it.
        later([write, opened](Response& reply) { write(reply, opened); });
      },
      r.stop);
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
  return [pathGetter = std::move(pathGetter)](Response& w, Request& r) {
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
    replyAfterOpening(w, r, path, [path](Response& w, const std::expected<void, std::string>& opened) {
      if (!opened) return httpError(w, "Could not open file: " + opened.error(), 500);
      jsonResponse(w, ordered_json{{"success", true}, {"filePath", path}});
    });
  };
}

Handler makeOpenFolderHandler(std::function<std::expected<std::string, std::string>()> folder,
                              std::string errorPrefix) {
  return [folder = std::move(folder), prefix = std::move(errorPrefix)](Response& w, Request& r) {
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
    replyAfterOpening(w, r, abs.string(), [abs](Response& w, const std::expected<void, std::string>& opened) {
      if (!opened) return httpError(w, "Could not open folder: " + opened.error(), 500);
      jsonResponse(w, ordered_json{{"success", true}, {"filePath", abs.string()}});
    });
  };
}

}  // namespace velt::app
