#include "desktop/file_browse.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "desktop/file_dialog.h"
#include "util/quote.h"

namespace velt::desktop {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

ojson ToJSON(const FileBrowseResult& r) {
  ojson j;
  j["success"] = r.success;
  j["path"] = r.path;
  j["parent"] = r.parent;
  j["home"] = r.home;
  if (r.entries) {
    j["entries"] = ojson::array();
    for (const auto& e : *r.entries) {
      ojson x;
      x["name"] = e.name;
      x["path"] = e.path;
      x["isDir"] = e.isDir;
      x["selectable"] = e.selectable;
      x["size"] = e.size;
      if (!e.modified.empty()) x["modified"] = e.modified;
      j["entries"].push_back(std::move(x));
    }
  } else {
    j["entries"] = nullptr;
  }
  if (!r.defaultName.empty()) j["defaultName"] = r.defaultName;
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

ojson ToJSON(const FileMkdirResult& r) {
  ojson j;
  j["success"] = r.success;
  if (!r.path.empty()) j["path"] = r.path;
  if (!r.error.empty()) j["error"] = r.error;
  return j;
}

namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lexical clean-up: no "." elements, ".." removes its parent, no doubled or trailing slash.
std::string Clean(const std::string& p) {
  if (p.empty()) return ".";
  std::string out = fs::path(p).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string Dir(const std::string& p) {
  if (p.empty()) return {};
  auto parent = fs::path(p).parent_path().string();
  return parent.empty() ? "." : parent;
}

// A pattern fnmatch would quietly read as literal text: an unclosed bracket class or a
// trailing backslash. Such a pattern matches nothing.
bool Malformed(std::string_view pat) {
  for (size_t i = 0; i < pat.size(); ++i) {
    if (pat[i] == '\\') {
      if (++i == pat.size()) return true;
    } else if (pat[i] == '[') {
      size_t q = i + 1;
      if (q < pat.size() && (pat[q] == '!' || pat[q] == '^')) ++q;
      if (q < pat.size() && pat[q] == ']') ++q;  // a leading "]" is a member
      while (q < pat.size() && pat[q] != ']') q += pat[q] == '\\' ? 2 : 1;
      if (q >= pat.size()) return true;
      i = q;
    }
  }
  return false;
}

std::string LocalMinute(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

std::string Absolute(const std::string& p, std::string& err) {
  std::error_code ec;
  auto abs = fs::absolute(p, ec);
  if (ec) {
    err = ec.message();
    return {};
  }
  return Clean(abs.string());
}

}  // namespace

std::string expandHomePath(std::string_view path, std::string_view home) {
  if (path == "~") return std::string(home);
  if (path.starts_with("~/")) return Clean(std::string(home) + "/" + std::string(path.substr(2)));
  return std::string(path);
}

std::string defaultFileBrowseDir(std::string_view openLogPath, std::string_view firstRecentFile, std::string_view home) {
  if (!openLogPath.empty()) return Dir(std::string(openLogPath));
  if (!firstRecentFile.empty()) return Dir(std::string(firstRecentFile));
  if (!home.empty()) return std::string(home);
  return ".";
}

bool fileMatchesPatterns(std::string_view name, const std::vector<std::string>& patterns) {
  if (patterns.empty() || std::find(patterns.begin(), patterns.end(), "*") != patterns.end()) return true;
  std::string n = Lower(name);
  for (const auto& p : patterns) {
    std::string pat = Lower(Trim(p));
    if (pat.empty() || pat == "*") return true;
    if (!Malformed(pat) && ::fnmatch(pat.c_str(), n.c_str(), 0) == 0) return true;
  }
  return false;
}

std::string defaultFileBrowseName(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    if (p.starts_with("*.") && p.size() > 2) return "file." + Lower(p.substr(2));
  }
  return "file";
}

std::string validateNewFolderName(std::string_view name) {
  if (name.empty()) return "Enter a folder name";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return "Folder names cannot contain / or \\";
  if (name == "." || name == "..") return "That is not a valid folder name";
  if (name.front() == '.') return "Folder names cannot start with a period";
  // Code points 0-31 and 127-159: the C1 controls arrive as UTF-8 "\xC2\x80" to "\xC2\x9F".
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c == 127) return "Folder names cannot contain control characters";
    if (c == 0xC2 && i + 1 < name.size()) {
      auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return "Folder names cannot contain control characters";
    }
  }
  return {};
}

FileBrowseResult browseFolder(std::string_view path, std::string_view filterText, const std::string& home,
                              const std::string& defaultDir) {
  FileBrowseResult r;
  r.home = home;
  std::string folder = expandHomePath(Trim(path), home);
  if (folder.empty()) folder = defaultDir;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) folder = Dir(folder);
  std::string err;
  std::string abs = Absolute(folder, err);
  if (abs.empty()) {
    r.error = err;
    return r;
  }
  DIR* d = ::opendir(abs.c_str());
  if (!d) {
    r.error = "open " + abs + ": " + std::strerror(errno);
    r.path = abs;
    return r;
  }
  auto filter = parseFilter(filterText);
  std::vector<FileBrowseEntry> entries;
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.empty() || name.front() == '.') continue;
    struct stat es {};
    if (::fstatat(dfd, e->d_name, &es, 0) != 0) continue;  // a dangling link or a vanished entry
    FileBrowseEntry x;
    x.name = std::string(name);
    x.path = abs == "/" ? "/" + x.name : abs + "/" + x.name;
    x.isDir = S_ISDIR(es.st_mode);
    x.selectable = x.isDir || fileMatchesPatterns(x.name, filter.patterns);
    x.size = static_cast<std::int64_t>(es.st_size);
    x.modified = LocalMinute(es.st_mtim.tv_sec);
    entries.push_back(std::move(x));
  }
  ::closedir(d);
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(Lower(entries[i].name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    bool da = entries[a.second].isDir, db = entries[b.second].isDir;
    if (da != db) return da;
    return a.first < b.first;
  });
  std::vector<FileBrowseEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
  r.success = true;
  r.path = abs;
  r.parent = abs == "/" ? "/" : Dir(abs);
  r.entries = std::move(sorted);
  r.defaultName = defaultFileBrowseName(filter.patterns);
  return r;
}

FileMkdirResult makeFolder(std::string_view parentText, std::string_view nameText, const std::string& home) {
  FileMkdirResult r;
  std::string name = Trim(nameText);
  if (auto msg = validateNewFolderName(name); !msg.empty()) {
    r.error = msg;
    return r;
  }
  std::string parent = expandHomePath(Trim(parentText), home);
  if (parent.empty()) {
    r.error = "No folder is open";
    return r;
  }
  std::string err;
  std::string abs = Absolute(parent, err);
  if (abs.empty()) {
    r.error = err;
    return r;
  }
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    r.error = "The current folder no longer exists";
    return r;
  }
  std::string target = abs == "/" ? "/" + name : abs + "/" + name;
  int rc;
  while ((rc = ::mkdir(target.c_str(), 0755)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno == EEXIST) {
      r.error = "A folder or file named " + util::Quote(name) + " already exists here";
    } else {
      r.error = "mkdir " + target + ": " + std::strerror(errno);
    }
    return r;
  }
  r.success = true;
  r.path = target;
  return r;
}

std::string userHomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return {};
}

}  // namespace velt::desktop
