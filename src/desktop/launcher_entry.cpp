/*
 * Installs an icon file and a desktop entry that names it, together with the path of the running
 * executable. installDesktopEntry does the work in order: icon, applications folder, entry. Both
 * files go through writeFileIfChanged, so repeated starts with the same content leave them
 * untouched, and the first failing step ends the installation with its error text.
 */
#include "desktop/launcher_entry.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "util/files.h"

namespace velt::desktop {

namespace fs = std::filesystem;

// For "/opt/my app/50%" the blank and the percent sign force quoting, and the result is "/opt/my
// app/50%%" inside double quotes. The doubling keeps a launcher from reading % as the start of a
// field code.
std::string desktopEntryQuote(const std::string& path) {
  static constexpr std::string_view special = " \t\n\"'\\><~|&;$*?#()`%";
  if (path.find_first_of(special) == std::string::npos) return path;
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '`': out += "\\`"; break;
      case '$': out += "\\$"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string linuxDesktopEntry(const std::string& executablePath, const std::string& iconPath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
         "Name=VeltLogger\n"
         "Comment=Logbook for VELT Morse-code operators\n"
         "Exec=" + desktopEntryQuote(executablePath) + "\n"
         "Icon=" + iconPath + "\n"
         "StartupWMClass=VeltLogger\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "Categories=HamRadio;Network;\n";
}

// The mode applies only when the file is written; a file with equal bytes keeps the mode it has.
std::expected<void, std::string> writeFileIfChanged(const std::string& path, std::string_view bytes, mode_t mode) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A read error must not pass for a match, so it leads to a rewrite.
      if (!in.bad() && old == bytes) return {};
    }
  }
  if (auto w = util::WriteFileAtomic(path, bytes, static_cast<unsigned>(mode)); !w)
    return std::unexpected("write " + path + ": " + (w.error().err ? std::strerror(w.error().err) : w.error().message));
  return {};
}

std::expected<std::string, std::string> linuxApplicationsDir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return (fs::path(data) / "applications").string();
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    passwd pw{}, *res = nullptr;
    char buf[4096];
    // A missing user entry also returns 0, with res null. pw_dir points into buf and is copied
    // into home before buf goes out of scope.
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) home = res->pw_dir;
  }
  if (home.empty()) return std::unexpected("no home folder");
  return (fs::path(home) / ".local/share/applications").string();
}

std::expected<std::string, std::string> installDesktopEntry(const std::string& dataDir, std::string_view iconBytes) {
  if (iconBytes.empty()) return std::unexpected("no icon bytes");
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("executable path: " + ec.message());
  std::string iconPath = (fs::path(dataDir) / "veltlogger-icon.png").string();
  // The icon comes before the entry, so a failure here leaves no new entry pointing at a missing
  // icon.
  if (auto w = writeFileIfChanged(iconPath, iconBytes, 0644); !w) return std::unexpected(w.error());
  auto apps = linuxApplicationsDir();
  if (!apps) return std::unexpected(apps.error());
  fs::create_directories(*apps, ec);
  if (ec) return std::unexpected("create " + *apps + ": " + ec.message());
  std::string entryPath = (fs::path(*apps) / (std::string(kDesktopAppId) + ".desktop")).string();
  if (auto w = writeFileIfChanged(entryPath, linuxDesktopEntry(exe.string(), iconPath), 0644); !w)
    return std::unexpected(w.error());
  return entryPath;
}

}  // namespace velt::desktop
