/*
 * Keeps the list of recently used logs in a small JSON file and picks the log to offer at startup.
 * The free functions read, filter, reorder and write the list, while the LogFiles methods combine
 * them with the data directory and the configured cap. Nothing is cached: each operation reads the
 * file again, and the methods that change the list hold recentMu from the read to the write, so
 * two changes cannot overwrite each other.
 */
#include "app/logfiles/recent_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/logfiles/log_files_component.h"
#include "util/files.h"
#include "util/json_text.h"

namespace velt::app {

namespace fs = std::filesystem;

std::vector<std::string> readRecentList(const std::string& dataDir) {
  if (dataDir.empty()) return {};
  auto text = util::ReadRegularFile((fs::path(dataDir) / kRecentFilesName).string(), util::kMaxSettingsFileBytes);
  if (!text) return {};
  auto j = util::ParseJSON(*text);
  if (!j || !j->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(j->size());
  for (const auto& e : *j) {
    // One entry that is not a string discards the whole list, not just that entry.
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::string> liveRecentList(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const auto& p : raw) {
    struct stat st{};
    // Paths whose status cannot be read are dropped, which includes files on a drive that is not
    // mounted at the moment.
    if (::stat(p.c_str(), &st) == 0) out.push_back(p);
  }
  return out;
}

void writeRecentList(const std::string& dataDir, const std::vector<std::string>& list) {
  if (dataDir.empty()) return;
  std::string text;
  try {
    // The strict handler throws on invalid UTF-8; a lenient one would store an altered path that
    // names no real file.
    text = nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return;  // a path that is not UTF-8 cannot be encoded; the file stays as it was
  }
  (void)util::WriteFileAtomic((fs::path(dataDir) / kRecentFilesName).string(), text,
                              util::AtomicWriteOptions{.mode = 0644, .keepMode = true});
}

std::vector<std::string> withRecentPath(std::vector<std::string> list, const std::string& path, int cap) {
  // Erasing first keeps the path unique: adding c to [a, b, c] gives [c, a, b].
  std::erase(list, path);
  list.insert(list.begin(), path);
  // A negative cap means no limit, and 0 empties the list, the new path included. The sign is
  // tested before the cast, which would turn -1 into a huge number.
  if (cap >= 0 && list.size() > static_cast<size_t>(cap)) list.resize(static_cast<size_t>(cap));
  return list;
}

bool samePath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  auto clean = [](const std::string& p) {
    // If the absolute path cannot be formed, the path is compared as given. Symbolic links are not
    // resolved, so two names for one file through a link count as different.
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? fs::path(p) : abs).lexically_normal().string();
  };
  // Normalising keeps a trailing slash, so it is removed here for "/logs/x/" to equal "/logs/x"; a
  // lone "/" stays.
  auto strip = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  return strip(clean(a)) == strip(clean(b));
}

// ---- recent files ----

void LogFiles::addRecentFile(const std::string& path) {
  if (noRecents) return;
  util::MutexLock lk(recentMu);
  // The list saved is the filtered one, so entries whose files have gone are removed from disk by
  // this write too.
  saveRecentFiles(withRecentPath(loadRecentFiles(), path, config()->maxRecentLogs));
}

void LogFiles::RemoveRecentFile(const std::string& path) {
  util::MutexLock lk(recentMu);
  auto list = loadRecentFiles();
  std::erase(list, path);
  saveRecentFiles(list);
}

std::vector<std::string> LogFiles::loadRecentFilesRaw() const { return readRecentList(dataDirectory()); }
std::vector<std::string> LogFiles::loadRecentFiles() const { return liveRecentList(loadRecentFilesRaw()); }
void LogFiles::saveRecentFiles(const std::vector<std::string>& list) const { writeRecentList(dataDirectory(), list); }

StartupLogResult LogFiles::ResolveStartupLog() const {
  // Uses the unfiltered list, since a missing newest log has to be reported by name rather than
  // passed over for the next one.
  auto raw = loadRecentFilesRaw();
  if (raw.empty()) return {};
  const std::string& first = raw.front();
  // When the newest entry is the log wanted by the watch setting, the result is empty: neither a
  // path nor a name.
  if (std::string watch = wantWatchLogPath(); !watch.empty() && samePath(watch, first)) return {};
  struct stat st{};
  if (::stat(first.c_str(), &st) == 0) return {first, ""};
  std::string p = first;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  // For a missing "/logs/a.adi" the second field is "a.adi" and the path stays empty.
  return {"", slash == std::string::npos ? p : p.substr(slash + 1)};
}

void LogFiles::TrimRecentFiles() {
  util::MutexLock lk(recentMu);
  const std::string dir = dataDirectory();
  // Reads the stored list without the status check, so trimming drops entries only for being past
  // the cap.
  auto list = readRecentList(dir);
  const int cap = config()->maxRecentLogs;
  if (cap < 0 || static_cast<int>(list.size()) <= cap) return;
  list.resize(static_cast<size_t>(cap));
  writeRecentList(dir, list);
}

}  // namespace velt::app
