// The in-app file picker's folder listing and folder creation. Both list and create anywhere the
// user can: the routes that serve them sit behind the server's loopback Host and Origin checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velt::desktop {

struct FileBrowseEntry {
  std::string name;
  std::string path;
  bool isDir = false;
  bool selectable = false;  // a folder, or a file that matches the filter
  std::int64_t size = 0;
  std::string modified;  // local "YYYY-MM-DD HH:MM"; left out when empty
};

struct FileBrowseResult {
  bool success = false;
  std::string path;
  std::string parent;
  std::string home;
  std::optional<std::vector<FileBrowseEntry>> entries;  // null in error replies
  std::string defaultName;
  std::string error;
};

// Keys in order: success, path, parent, home, entries, defaultName and error (both left out
// when empty). File names need not be UTF-8: bytes that are not become U+FFFD, so the listing
// still encodes.
nlohmann::ordered_json ToJSON(const FileBrowseResult& r);
// The same JSON text, written directly (a listing of 10,000 entries encodes in a few ms).
std::string EncodeJSON(const FileBrowseResult& r);

struct FileMkdirResult {
  bool success = false;
  std::string path;
  std::string error;
};
nlohmann::ordered_json ToJSON(const FileMkdirResult& r);

// "~" -> home; "~/rest" -> home joined with rest (cleaned); anything else unchanged.
std::string expandHomePath(std::string_view path, std::string_view home);
// The open log's folder, else the first recent file's folder, else home, else ".".
std::string defaultFileBrowseDir(std::string_view openLogPath, std::string_view firstRecentFile, std::string_view home);
// Whole-name shell glob ("*", "?", bracket classes) on lower-cased texts; an empty list or "*"
// matches everything; a malformed pattern matches nothing.
bool fileMatchesPatterns(std::string_view name, const std::vector<std::string>& patterns);
// "file." + the first "*.ext" pattern's extension in lower case, else "file".
std::string defaultFileBrowseName(const std::vector<std::string>& patterns);
// The message for a name that cannot be a new folder; empty when it can.
std::string validateNewFolderName(std::string_view name);

// Lists a folder for the picker. path is the request's text (may hold "~"); an empty one lists
// defaultDir. Hidden entries and entries whose details cannot be read are left out; folders come
// first, then files, each by lower-cased name.
FileBrowseResult browseFolder(std::string_view path, std::string_view filterText, const std::string& home,
                              const std::string& defaultDir);

// The same listing as EncodeJSON(browseFolder(...)), written straight from the folder's entries
// (the route's form: no string per entry).
std::string browseFolderJSON(std::string_view path, std::string_view filterText, const std::string& home,
                             const std::string& defaultDir);

// Creates the single folder parent/name (0755).
FileMkdirResult makeFolder(std::string_view parent, std::string_view name, const std::string& home);

// The user's home folder ($HOME, else the password database); empty when neither has one.
std::string userHomeDir();

}  // namespace velt::desktop
