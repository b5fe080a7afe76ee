/*
 * Finds an installed Chromium-family browser, builds its command line and prepares the profile
 * folders and page address it starts with. parseBrowserChoice sorts the user's text into a kind; a
 * name is resolved by findBrowserByName and an empty choice by autoDetectBrowser, and both end in
 * findBrowserFromSpec. The cleaning functions work from the folder of a port down to single
 * profiles and their Preferences. They delete the browser's lock files, so they belong before a
 * browser is started on that profile. The functions keep no changing state between calls.
 */
#include "desktop/browser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "desktop/process.h"
#include "model/text.h"
#include "util/gcc_bugs.h"

namespace velt::desktop {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself and not at a link's target, so a symlink to a folder gives false, as
// does a missing path. The cleaning code relies on this to stay inside the profile.
bool isRealDir(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// remove_all removes symlinks as links and does not descend through them.
void removeTree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::string urlEncode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would give a wrong index into hex. A space, 0x20,
  // becomes "%20", and a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// No absolute paths are listed, so the search begins with the PATH names and then tries the
// Flatpak id.
std::vector<NamedBrowser> browserTable() {
  return {
      {"chrome", {{}, {"google-chrome", "google-chrome-stable"}, {"com.google.Chrome"}}},
      {"edge", {{}, {"microsoft-edge", "microsoft-edge-stable"}, {"com.microsoft.Edge"}}},
      {"chromium", {{}, {"chromium", "chromium-browser"}, {"org.chromium.Chromium"}}},
  };
}

BrowserChoice parseBrowserChoice(std::string_view text) {
  std::string lowered = model::AsciiLower(model::AsciiTrimView(text));
  if (lowered.empty()) return {BrowserChoice::Kind::Auto, {}};
  if (lowered == "none" || lowered == "manual") return {BrowserChoice::Kind::Disabled, lowered};
  // Tested on the lowered text, so "Chrome.EXE" is a path too, but the value is taken from the
  // original text because file names are case-sensitive. " Chrome " becomes the name "chrome".
  if (lowered.find_first_of("/\\") != std::string::npos || lowered.ends_with(".exe"))
    return {BrowserChoice::Kind::Path, model::AsciiTrim(text)};
  return {BrowserChoice::Kind::Name, lowered};
}

std::optional<BrowserCommand> findBrowserFromSpec(const BrowserSpec& spec, const std::vector<std::string>& args) {
  // Absolute paths come first, then names on PATH, and Flatpak last, since it needs a process run
  // for each id.
  for (const auto& p : spec.paths) {
    if (::access(p.c_str(), X_OK) == 0) return BrowserCommand{p, args, {}};
  }
  for (const auto& name : spec.lookPaths) {
    if (auto full = findOnPath(name); !full.empty()) return BrowserCommand{full, args, {}};
  }
  std::string flatpak = findOnPath("flatpak");
  if (flatpak.empty()) return std::nullopt;
  for (const auto& id : spec.flatpakIDs) {
    auto info = runProcess({flatpak, "info", id});
    // Exit status 0 is taken to mean that the app is installed. A start failure or an end by
    // signal moves on to the next id.
    if (!info.startError.empty() || !info.exited || info.exitStatus != 0) continue;
    // "run" and the id must precede the browser's own arguments, giving for example "flatpak run
    // org.chromium.Chromium --app=...". baseArgs keeps that prefix alone for later starts.
    BrowserCommand cmd{flatpak, {"run", id}, {"run", id}};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    return cmd;
  }
  return std::nullopt;
}

std::optional<BrowserCommand> findBrowserByName(std::string_view name, const std::vector<std::string>& args) {
  std::string key = model::AsciiLower(model::AsciiTrimView(name));
  for (const auto& b : browserTable())
    if (b.name == key) return findBrowserFromSpec(b.spec, args);
  return std::nullopt;
}

std::optional<BrowserCommand> autoDetectBrowser(const std::vector<std::string>& args) {
  // Each browser is tried in all its forms before the next, so a Flatpak chrome wins over an edge
  // found on PATH.
  for (const auto& b : browserTable())
    if (auto cmd = findBrowserFromSpec(b.spec, args)) return cmd;
  return std::nullopt;
}

bool isChromiumBrowser(const std::string& path, std::chrono::milliseconds limit) {
  RunOptions opts;
  // The time limit and the 64 KiB cap bound the check for a program that ignores "--version" and
  // keeps running or printing.
  opts.limit = limit;
  opts.maxOutputBytes = 64 * 1024;
  auto run = runProcess({path, "--version"}, opts);
  if (!run.startError.empty() || run.timedOut || !run.exited || run.exitStatus != 0) return false;
  std::string out = model::AsciiLower(model::AsciiTrimView(run.out));
  // "chrom" covers both "chrome" and "chromium"; the output was lowered to match these spellings.
  for (std::string_view family : {"chrom", "brave", "edge", "opera", "vivaldi"})
    if (out.find(family) != std::string::npos) return true;
  return false;
}

std::vector<std::string> browserLaunchArgs(const std::string& url, const LaunchOptions& o) {
  std::vector<std::string> args;
  if (o.tabMode) {
    // Tab mode passes no profile, size or position, so those options have no effect there; the two
    // flags at the end apply to both modes.
    args = {"--test-type", url};
  } else {
    args = {"--app=" + url,
            "--disable-translate",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-sync",
            "--disable-session-crashed-bubble",
            "--hide-crash-restore-bubble",
            "--disable-component-update",
            "--disable-background-networking",
            "--test-type",
            "--user-data-dir=" + o.profileDir,
            "--disable-extensions",
            "--class=VeltLogger"};
    // Without alwaysSize both sides must be at least 1, so 800 by 0 sends no size.
    if (o.alwaysSize || (o.width >= 1 && o.height >= 1))
      args.push_back("--window-size=" + std::to_string(o.width) + "," + std::to_string(o.height));
    // Position 0,0 counts as not set, but one nonzero coordinate is enough: 0,50 is sent, and so
    // is a negative x.
    if (o.x != 0 || o.y != 0) args.push_back("--window-position=" + std::to_string(o.x) + "," + std::to_string(o.y));
  }
  if (o.noSandbox) args.push_back("--no-sandbox");
  if (o.xwayland) args.push_back("--ozone-platform=x11");
  return args;
}

// cleanPortProfiles recognises folders by the "veltlogger-" start and "-<port>" end, so both name
// builders must keep that shape.
std::string chromeProfileDir(const std::string& folder, int port) {
  return (fs::path(folder) / ("veltlogger-chrome-" + std::to_string(port))).string();
}

std::string childDataDir(const std::string& folder, const std::string& windowId, int port) {
  return (fs::path(folder) / ("veltlogger-" + windowId + "-" + std::to_string(port))).string();
}

void stripBrowserZoomState(const std::string& preferencesPath) {
  std::error_code ec;
  if (fs::symlink_status(preferencesPath, ec).type() != fs::file_type::regular) return;
  std::ifstream in(preferencesPath, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  auto prefs = nlohmann::json::parse(text, nullptr, false);
  if (prefs.is_discarded() || !prefs.is_object()) {
    fs::remove(preferencesPath, ec);
    return;
  }
  // Without a stored zoom the file is left untouched, which also avoids rewriting it for nothing.
  if (!prefs.contains("partition")) return;
  prefs.erase("partition");
  std::string out = prefs.dump();
  // O_NOFOLLOW makes the open fail if a symlink has taken the file's place since the check above.
  // Without O_CREAT the mode argument has no effect, hence the fchmod.
  int fd = ::open(preferencesPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  size_t done = 0;
  // write may accept only part of the data, so the loop continues from the bytes already written.
  while (done < out.size()) {
    ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  ::close(fd);
}

void cleanChromeProfile(const std::string& profileDir) {
  const fs::path root = profileDir;
  if (!isRealDir(root)) return;
  std::error_code ec;
  // Chromium marks a profile in use with these entries; left over from a run that ended badly,
  // they can keep a new browser from opening it. remove deletes a link itself, not its target.
  for (const char* f : {"SingletonLock", "SingletonSocket", "SingletonCookie"}) fs::remove(root / f, ec);
  const fs::path def = root / "Default";
  // "Default" needs its own check, because a link of that name would lead the deletions outside
  // the profile.
  if (isRealDir(def)) {
    for (const char* d : {"Sessions", "Session Storage"}) removeTree(def / d);
    for (const char* f : {"Favicons", "Favicons-journal"}) fs::remove(def / f, ec);
    removeTree(def / "Web Applications");
  }
  // Folders directly under the profile that are not named here are deleted, so one that must
  // survive between runs has to be added.
  static const std::vector<std::string> keep = {"Default",      "GPUCache",          "GrShaderCache",
                                                "ShaderCache", "GraphiteDawnCache", "GPUPersistentCache"};
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isRealDir(it->path())) continue;  // top-level files and links stay
    if (std::find(keep.begin(), keep.end(), it->path().filename().string()) != keep.end()) continue;
    removeTree(it->path());
  }
  if (isRealDir(def)) stripBrowserZoomState((def / "Preferences").string());
}

void cleanPortProfiles(const std::string& folder, int port) {
  const std::string suffix = "-" + std::to_string(port);
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // 11 is the length of "veltlogger-", and something must stand between prefix and suffix. For
    // port 8080, "veltlogger-8080" has 15 characters against 11 + 5 = 16 and is skipped, while
    // "veltlogger-chrome-8080" passes. The hyphen in the suffix keeps port 80 from matching
    // "-8080".
    if (!name.starts_with("veltlogger-") || !name.ends_with(suffix) || name.size() <= 11 + suffix.size()) continue;
    if (isRealDir(it->path())) cleanChromeProfile(it->path().string());
  }
}

VELT_GCC_BUG_105329_BEGIN
std::string appendBootstrapParams(const std::string& url, const BootstrapParams& p) {
  std::map<std::string, std::string> params;  // sorted by key
  // Always present, so the query is never empty and the separator added below always has something
  // after it.
  params["dark"] = p.dark ? "1" : "0";
  // Zoom values of 0 or less, and exactly 1, are left out. to_chars ignores the locale, so 1.25 is
  // written with a point.
  if (p.zoom > 0 && p.zoom != 1) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, p.zoom);  // shortest form that reads back exactly
    params["zoom"] = std::string(buf, r.ptr);
  }
  if (p.fontSize > 0 && p.fontSize != 14) params["fontSize"] = std::to_string(p.fontSize);
  if (p.fontBold) params["fontBold"] = "1";
  if (p.diag) params["diag"] = "1";
  std::string query;
  for (const auto& [k, v] : params) query += (query.empty() ? "" : "&") + urlEncode(k) + "=" + urlEncode(v);
  // The query has to go before the fragment: "/a.html?x=1#top" in dark mode becomes
  // "/a.html?x=1&dark=1#top". Without a "#", substr takes the whole address as base.
  auto hash = url.find('#');
  std::string base = url.substr(0, hash);
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  return base + (base.find('?') == std::string::npos ? "?" : "&") + query + fragment;
}
VELT_GCC_BUG_105329_END

XWaylandCheck detectXWayland() {
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  // A variable that is set but empty counts as unset.
  if (!wl || !*wl) return {};
  if (x && *x)
    return {true, "Wayland detected with XWayland available; will use --ozone-platform=x11 for window position support"};
  return {false, "Wayland session detected but no DISPLAY set (XWayland unavailable)"};
}

bool wslgSharedMemoryBroken(const std::string& westonLogPath) {
  std::ifstream in(westonLogPath, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  // A log of 10000 bytes is read from offset 5904; one of up to 4096 bytes is read whole.
  std::streamoff from = size > 4096 ? size - 4096 : 0;
  in.seekg(from);
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return tail.find("rdp_allocate_shared_memory: Failed") != std::string::npos;
}

std::string nonChromiumDialogText(const std::string& path, const std::string& url) {
  // Shows only the last part of the path, so "/usr/bin/firefox" appears as "firefox".
  return fs::path(path).filename().string() +
         " does not appear to be a Chromium-based browser.\n\n"
         "VeltLogger requires a Chromium-based browser (Chrome, Edge, Brave, Chromium).\n"
         "Non-Chromium browsers (Firefox, Safari) do not support --app mode.\n\n"
         "Please use a Chromium-based browser or start with --browser=none and open " +
         url + " manually.";
}

std::string noBrowserDialogText() {
  return "VeltLogger requires Google Chrome, Microsoft Edge, or Chromium.\n\n"
         "Install one of these browsers and restart VeltLogger.\n\n"
         "Debian/Ubuntu: sudo apt install google-chrome-stable\n"
         "Fedora/RHEL: sudo dnf install google-chrome-stable\n"
         "Arch: sudo pacman -S chromium\n"
         "Flatpak: flatpak install flathub org.chromium.Chromium";
}

}  // namespace velt::desktop
