/*
 * Lists folders and creates new ones for a file picker, answering with result structs or JSON
 * text. Both listing calls go through ReadFolder, which resolves the path and reads, filters and
 * sorts the entries into a Listing; browseFolder copies that into structs, while browseFolderJSON
 * writes the reply straight from its buffers. The layout of a listing reply is therefore written
 * in ToJSON, EncodeJSON and browseFolderJSON, and a changed key has to change in all three. Failed
 * listings and folder creations leave success false and put a message in error.
 */
#include "desktop/file_browse.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "desktop/file_dialog.h"
#include "model/text.h"
#include "util/quote.h"

namespace velt::desktop {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// The JSON string escapes of s without the quotes; bytes that are not UTF-8 become U+FFFD.
void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = 1;
      // A length of 1 marks a bad byte; a real U+FFFD in the text takes three bytes and is copied
      // like any other character.
      if (model::utf8::Decode(s, i, n) == 0xFFFD && n == 1) out += "\xEF\xBF\xBD";
      else out.append(s.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // JSON forbids raw control characters. Byte 0x1F has no short form and ends in the hex
        // digits "1f", from c >> 4 = 1 and c & 15 = 15.
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
}

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  AppendEscaped(out, s);
  out += '"';
}

// The key is written as it stands, so it must be a text that needs no escaping.
void AppendKey(std::string& out, const char* key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  AppendString(out, value);
}

}  // namespace

ojson ToJSON(const FileBrowseResult& r) {
  ojson j;
  j["success"] = r.success;
  // The library's dump throws by default on bytes that are not UTF-8, hence ReplaceInvalid on
  // paths, names and messages.
  j["path"] = model::utf8::ReplaceInvalid(r.path);
  j["parent"] = model::utf8::ReplaceInvalid(r.parent);
  j["home"] = model::utf8::ReplaceInvalid(r.home);
  if (r.entries) {
    j["entries"] = ojson::array();
    for (const auto& e : *r.entries) {
      ojson x;
      x["name"] = model::utf8::ReplaceInvalid(e.name);
      x["path"] = model::utf8::ReplaceInvalid(e.path);
      x["isDir"] = e.isDir;
      x["selectable"] = e.selectable;
      x["size"] = e.size;
      if (!e.modified.empty()) x["modified"] = e.modified;
      j["entries"].push_back(std::move(x));
    }
  } else {
    // Null marks a failed listing, while an empty folder gives an empty array.
    j["entries"] = nullptr;
  }
  if (!r.defaultName.empty()) j["defaultName"] = model::utf8::ReplaceInvalid(r.defaultName);
  if (!r.error.empty()) j["error"] = model::utf8::ReplaceInvalid(r.error);
  return j;
}

std::string EncodeJSON(const FileBrowseResult& r) {
  std::string out;
  // A guess at the final size to spare reallocations: the fixed text of an entry with its date
  // takes 93 bytes, so 110 leaves 17 for the digits of the size. Escapes may need more, and then
  // the string simply grows.
  size_t estimate = 256;
  if (r.entries) {
    for (const auto& e : *r.entries) estimate += e.name.size() + e.path.size() + 110;
  }
  out.reserve(estimate);
  out += r.success ? "{\"success\":true," : "{\"success\":false,";
  AppendKey(out, "path", r.path);
  out += ',';
  AppendKey(out, "parent", r.parent);
  out += ',';
  AppendKey(out, "home", r.home);
  if (r.entries) {
    out += ",\"entries\":[";
    bool first = true;
    for (const auto& e : *r.entries) {
      if (!first) out += ',';
      first = false;
      out += '{';
      AppendKey(out, "name", e.name);
      out += ',';
      AppendKey(out, "path", e.path);
      out += e.isDir ? ",\"isDir\":true" : ",\"isDir\":false";
      out += e.selectable ? ",\"selectable\":true" : ",\"selectable\":false";
      out += ",\"size\":";
      out += std::to_string(e.size);
      if (!e.modified.empty()) {
        out += ',';
        AppendKey(out, "modified", e.modified);
      }
      out += '}';
    }
    out += ']';
  } else {
    out += ",\"entries\":null";
  }
  if (!r.defaultName.empty()) {
    out += ',';
    AppendKey(out, "defaultName", r.defaultName);
  }
  if (!r.error.empty()) {
    out += ',';
    AppendKey(out, "error", r.error);
  }
  out += '}';
  return out;
}

ojson ToJSON(const FileMkdirResult& r) {
  ojson j;
  j["success"] = r.success;
  if (!r.path.empty()) j["path"] = model::utf8::ReplaceInvalid(r.path);
  if (!r.error.empty()) j["error"] = model::utf8::ReplaceInvalid(r.error);
  return j;
}

namespace {

// Lexical clean-up: no "." elements, ".." removes its parent, no doubled or trailing slash.
std::string Clean(const std::string& p) {
  if (p.empty()) return ".";
  std::string out = fs::path(p).lexically_normal().string();
  // lexically_normal keeps a trailing slash, so "/a/b/../" comes out as "/a/" and is cut to "/a";
  // the length check keeps the root "/" whole.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string Dir(const std::string& p) {
  if (p.empty()) return {};
  auto parent = fs::path(p).parent_path().string();
  // A bare name such as "a" has no parent part and gives ".", while "/" gives "/" again.
  return parent.empty() ? "." : parent;
}

// A pattern fnmatch would quietly read as literal text: an unclosed bracket class or a
// trailing backslash. Such a pattern matches nothing.
bool Malformed(std::string_view pat) {
  for (size_t i = 0; i < pat.size(); ++i) {
    if (pat[i] == '\\') {
      if (++i == pat.size()) return true;
    } else if (pat[i] == '[') {
      // q walks to the bracket that closes the class. In "[!]a]" it skips "!" and the member "]",
      // then stops at the last "]"; in "[]" the only "]" is a member, so the class never closes.
      size_t q = i + 1;
      if (q < pat.size() && (pat[q] == '!' || pat[q] == '^')) ++q;
      if (q < pat.size() && pat[q] == ']') ++q;  // a leading "]" is a member
      while (q < pat.size() && pat[q] != ']') q += pat[q] == '\\' ? 2 : 1;
      // An escape moves q by two and can carry it past the end, hence >= and not ==.
      if (q >= pat.size()) return true;
      i = q;
    }
  }
  return false;
}

// The system's text for an error number in lower case ("no such file or directory").
std::string SystemText(int err) { return model::AsciiLower(std::strerror(err)); }

// Appends "YYYY-MM-DD HH:MM" in local time; false (nothing appended) when the time has none.
bool AppendLocalMinute(std::string& out, std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  int y = tm.tm_year + 1900;
  // The fixed layout below has room for just four year digits; other years go through fmt.
  if (y < 0 || y > 9999) {
    out += fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", y, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    return true;
  }
  // Exactly the 16 characters of "2024-03-07 09:05" with no closing NUL, so it must be appended by
  // length.
  char buf[16];
  auto two = [&](char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  // The year is written as two pairs: 2024 gives 20 and 24.
  two(buf, y / 100);
  two(buf + 2, y % 100);
  buf[4] = '-';
  two(buf + 5, tm.tm_mon + 1);
  buf[7] = '-';
  two(buf + 8, tm.tm_mday);
  buf[10] = ' ';
  two(buf + 11, tm.tm_hour);
  buf[13] = ':';
  two(buf + 14, tm.tm_min);
  out.append(buf, sizeof buf);
  return true;
}

std::string LocalMinute(std::time_t t) {
  std::string out;
  AppendLocalMinute(out, t);
  return out;
}

// The filter's patterns, lower-cased and checked once for a whole listing.
class PatternMatcher {
 public:
  // A blank pattern or "*" anywhere in the list matches everything and ends the loop, as does an
  // empty list. Malformed patterns are dropped, but a list of nothing else is still not empty, so
  // all_ stays false and no name matches.
  explicit PatternMatcher(const std::vector<std::string>& patterns) {
    for (const auto& p : patterns) {
      std::string pat = model::AsciiLower(model::AsciiTrim(p));
      if (pat.empty() || pat == "*") {
        all_ = true;
        return;
      }
      if (!Malformed(pat)) patterns_.push_back(std::move(pat));
    }
    all_ = patterns.empty();
  }
  // lowerName: the name already lower-cased.
  bool Matches(const std::string& lowerName) const { return Matches(lowerName.c_str()); }
  // Takes a C string so that ReadFolder can pass a key straight from its shared buffer; the key
  // has to end in a NUL.
  bool Matches(const char* lowerName) const {
    if (all_) return true;
    for (const auto& p : patterns_) {
      if (::fnmatch(p.c_str(), lowerName, 0) == 0) return true;
    }
    return false;
  }

 private:
  bool all_ = false;
  std::vector<std::string> patterns_;
};

// A relative path is taken from the process's working directory. An empty return means failure
// with err set, since Clean itself never returns an empty text.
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
  // Cleaning also resolves ".." after the home folder: with home "/home/a", "~/../b" becomes
  // "/home/b". Forms such as "~name" are not expanded.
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
  // A shortcut that gives the same answer as PatternMatcher would, without building one.
  if (patterns.empty() || std::find(patterns.begin(), patterns.end(), "*") != patterns.end()) return true;
  return PatternMatcher(patterns).Matches(model::AsciiLower(name));
}

std::string defaultFileBrowseName(const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    // "*.TXT" gives "file.txt"; a bare "*." has no extension and is passed over.
    if (p.starts_with("*.") && p.size() > 2) return "file." + model::AsciiLower(p.substr(2));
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
    // The second byte counts only after 0xC2: after another lead byte it is part of an ordinary
    // character, as in C3 80 for "À".
    if (c == 0xC2 && i + 1 < name.size()) {
      auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return "Folder names cannot contain control characters";
    }
  }
  return {};
}

namespace {

// One folder read for the picker, kept compact: the names and their lower-cased keys sit in two
// buffers (each name ends in a NUL), and the entries are in listing order.
struct Listing {
  FileBrowseResult head;  // success, path, parent, home, defaultName and error; no entries
  // Items hold offsets and not pointers, because both buffers may move while they grow. nameLen is
  // also the length of the key, as ASCII lower-casing keeps the number of bytes.
  struct Item {
    std::uint32_t name = 0;  // offset into names
    std::uint32_t nameLen = 0;
    std::uint32_t key = 0;  // offset into keys
    bool isDir = false;
    bool selectable = false;
    std::int64_t size = 0;
    std::time_t mtime = 0;
  };
  std::string names;
  std::string keys;
  std::vector<Item> items;
  // The view points into names and is valid only while that buffer is neither changed nor
  // destroyed.
  std::string_view Name(const Item& x) const { return std::string_view(names).substr(x.name, x.nameLen); }
};

// success is set only after everything has been read, so the early returns carry home and an
// error, plus the path when the folder could not be opened.
Listing ReadFolder(std::string_view path, std::string_view filterText, const std::string& home,
                   const std::string& defaultDir) {
  Listing l;
  FileBrowseResult& r = l.head;
  r.home = home;
  std::string folder = expandHomePath(model::AsciiTrim(path), home);
  if (folder.empty()) folder = defaultDir;
  struct stat st {};
  // The path of a file lists the folder it is in. A path that does not exist is left as it is, and
  // opendir then reports the error.
  if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) folder = Dir(folder);
  std::string err;
  std::string abs = Absolute(folder, err);
  if (abs.empty()) {
    r.error = err;
    return l;
  }
  DIR* d = ::opendir(abs.c_str());
  if (!d) {
    r.error = "open " + abs + ": " + SystemText(errno);
    r.path = abs;
    return l;
  }
  auto filter = parseFilter(filterText);
  PatternMatcher matcher(filter.patterns);
  std::vector<Listing::Item> found;
  found.reserve(1024);
  l.names.reserve(16 * 1024);
  l.keys.reserve(16 * 1024);
  int dfd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    // Leaves out hidden names and with them "." and "..".
    if (name[0] == '\0' || name[0] == '.') continue;
    struct stat es {};
    // With flags 0 a link is followed, so a link to a folder is listed as a folder with its
    // target's size and time.
    if (::fstatat(dfd, name, &es, 0) != 0) continue;  // a dangling link or a vanished entry
    size_t len = std::strlen(name);
    Listing::Item x;
    x.name = static_cast<std::uint32_t>(l.names.size());
    x.nameLen = static_cast<std::uint32_t>(len);
    x.key = static_cast<std::uint32_t>(l.keys.size());
    // len + 1 copies the closing NUL as well.
    l.names.append(name, len + 1);
    for (size_t i = 0; i < len; ++i) l.keys += model::AsciiLower(name[i]);
    l.keys += '\0';
    x.isDir = S_ISDIR(es.st_mode);
    // Folders stay selectable whatever the filter says. The key's address is taken anew for each
    // entry, since appending may have moved the buffer.
    x.selectable = x.isDir || matcher.Matches(l.keys.data() + x.key);
    x.size = static_cast<std::int64_t>(es.st_size);
    x.mtime = es.st_mtim.tv_sec;
    found.push_back(x);
  }
  ::closedir(d);
  // Folders first, then files, each by lower-cased name.
  const char* keys = l.keys.data();
  // Sorts 4-byte indices instead of whole items and then copies the items once in the final order.
  std::vector<std::uint32_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    bool da = found[a].isDir, db = found[b].isDir;
    if (da != db) return da;
    return std::string_view(keys + found[a].key, found[a].nameLen) < std::string_view(keys + found[b].key, found[b].nameLen);
  });
  l.items.reserve(found.size());
  for (auto i : order) l.items.push_back(found[i]);
  r.success = true;
  r.path = abs;
  // The root is its own parent, so going up ends there.
  r.parent = abs == "/" ? "/" : Dir(abs);
  r.defaultName = defaultFileBrowseName(filter.patterns);
  return l;
}

}  // namespace

FileBrowseResult browseFolder(std::string_view path, std::string_view filterText, const std::string& home,
                              const std::string& defaultDir) {
  Listing l = ReadFolder(path, filterText, home, defaultDir);
  FileBrowseResult r = std::move(l.head);
  // entries stays unset here, which the JSON forms write as null.
  if (!r.success) return r;
  std::vector<FileBrowseEntry> entries;
  entries.reserve(l.items.size());
  for (const auto& x : l.items) {
    FileBrowseEntry e;
    e.name = std::string(l.Name(x));
    // The root already ends in a slash; joining it like other folders would give "//name".
    e.path = r.path == "/" ? "/" + e.name : r.path + "/" + e.name;
    e.isDir = x.isDir;
    e.selectable = x.selectable;
    e.size = x.size;
    e.modified = LocalMinute(x.mtime);
    entries.push_back(std::move(e));
  }
  r.entries = std::move(entries);
  return r;
}

std::string browseFolderJSON(std::string_view path, std::string_view filterText, const std::string& home,
                             const std::string& defaultDir) {
  Listing l = ReadFolder(path, filterText, home, defaultDir);
  const FileBrowseResult& r = l.head;
  if (!r.success) return EncodeJSON(r);
  // The same text EncodeJSON writes for the listing, without a string per entry.
  std::string out;
  std::string folder;  // the entries' path before the name: the folder and "/"
  // The folder is escaped once for all entries. Escaping folder and name apart gives the same text
  // as escaping the joined path, because the "/" between them ends any broken UTF-8 sequence. For
  // the root the prefix is just "/".
  AppendEscaped(folder, r.path == "/" ? std::string_view() : std::string_view(r.path));
  folder += '/';
  // Names count twice, as each appears under "name" and again at the end of "path".
  out.reserve(256 + r.path.size() * 2 + l.names.size() * 2 + l.items.size() * (folder.size() + 112));
  out += "{\"success\":true,";
  AppendKey(out, "path", r.path);
  out += ',';
  AppendKey(out, "parent", r.parent);
  out += ',';
  AppendKey(out, "home", r.home);
  out += ",\"entries\":[";
  bool first = true;
  for (const auto& x : l.items) {
    if (!first) out += ',';
    first = false;
    std::string_view name = l.Name(x);
    out += "{\"name\":\"";
    AppendEscaped(out, name);
    out += "\",\"path\":\"";
    out += folder;
    AppendEscaped(out, name);
    out += '"';
    out += x.isDir ? ",\"isDir\":true" : ",\"isDir\":false";
    out += x.selectable ? ",\"selectable\":true" : ",\"selectable\":false";
    out += ",\"size\":";
    // The longest 64-bit value, "-9223372036854775808", takes 20 characters, so to_chars cannot
    // run out of room.
    char num[24];
    auto [end, ec] = std::to_chars(num, num + sizeof num, x.size);
    out.append(num, end);
    // Remembers where the key starts, so that a time without a local form can be cut off again;
    // EncodeJSON leaves out an empty "modified" in the same way.
    size_t mark = out.size();
    out += ",\"modified\":\"";
    if (AppendLocalMinute(out, x.mtime)) {
      out += '"';
    } else {
      out.resize(mark);
    }
    out += '}';
  }
  out += ']';
  // No error key is needed here, as replies with an error have already returned through
  // EncodeJSON.
  if (!r.defaultName.empty()) {
    out += ',';
    AppendKey(out, "defaultName", r.defaultName);
  }
  out += '}';
  return out;
}

FileMkdirResult makeFolder(std::string_view parentText, std::string_view nameText, const std::string& home) {
  FileMkdirResult r;
  // Trimmed before the check, so that the name checked is exactly the name created.
  std::string name = model::AsciiTrim(nameText);
  if (auto msg = validateNewFolderName(name); !msg.empty()) {
    r.error = msg;
    return r;
  }
  std::string parent = expandHomePath(model::AsciiTrim(parentText), home);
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
  // mkdir makes only the last level, so the parent has to be an existing folder.
  if (::stat(abs.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    r.error = "The current folder no longer exists";
    return r;
  }
  std::string target = abs == "/" ? "/" + name : abs + "/" + name;
  int rc;
  // Tries again when a signal interrupts the call; after the loop errno still holds the reason of
  // the last failure. The process's umask may take bits away from 0755.
  while ((rc = ::mkdir(target.c_str(), 0755)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    // mkdir itself detects a taken name, so no separate check is needed and nothing can slip in
    // between check and creation.
    if (errno == EEXIST) {
      r.error = "A folder or file named " + util::Quote(name) + " already exists here";
    } else {
      r.error = "mkdir " + target + ": " + SystemText(errno);
    }
    return r;
  }
  r.success = true;
  r.path = target;
  return r;
}

std::string userHomeDir() {
  // An empty HOME counts as unset.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  // getpwuid_r also returns 0 when the user has no entry and then leaves out null, so both are
  // checked. pw_dir points into buf, and the returned string copies it before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return {};
}

}  // namespace velt::desktop
