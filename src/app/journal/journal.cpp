#include "app/journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "adif/parse.h"
#include "app/log.h"
#include "app/logbook/qso_hooks.h"
#include "model/fields.h"
#include "util/files.h"
#include "util/json_text.h"

namespace velt::app {

namespace fs = std::filesystem;

std::string sanitizeBasename(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (auto dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
  // One "_" per character: a UTF-8 sequence counts once, a stray byte once.
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(path[i]);
    if (u < 0x80) {
      out += (std::isalnum(u) || u == '.' || u == '_' || u == '-') ? static_cast<char>(u) : '_';
      continue;
    }
    out += '_';
    const size_t len = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
    for (size_t k = 1; k < len && i + 1 < path.size() && (static_cast<unsigned char>(path[i + 1]) & 0xC0) == 0x80; ++k) ++i;
  }
  return out;
}

std::string normalizeLogPath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string logIdentityHash(const std::string& path) {
  if (path.empty()) return {};
  const std::string n = normalizeLogPath(path);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(n.data()), n.size(), d);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", d[0], d[1], d[2], d[3]);
}

std::string logSuffix(const std::string& path) {
  if (path.empty()) return "newlog";
  return sanitizeBasename(path) + "~" + logIdentityHash(path);
}

std::string formatSessionStamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

std::optional<std::chrono::sys_seconds> parseSessionStamp(std::string_view name) {
  if (name.size() < 19) return std::nullopt;
  const std::string_view s = name.substr(0, 19);
  static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-dd";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return std::nullopt;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    std::from_chars(s.data() + at, s.data() + at + len, v);
    return v;
  };
  using namespace std::chrono;
  const year_month_day ymd{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))},
                           day{static_cast<unsigned>(num(8, 2))}};
  const int h = num(11, 2), m = num(14, 2), sec = num(17, 2);
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
  return sys_days(ymd) + hours(h) + minutes(m) + seconds(sec);
}

std::expected<std::string, std::string> resolveSessionPath(const std::string& sessionsDir, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::unexpected("invalid session name: " + GoQuote(name));
  return (fs::path(sessionsDir) / name).string();
}

// ---- session files ----

std::string encodeSessionMetadata(const std::string& originalPath, int snapshotQSOs) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!originalPath.empty()) j["originalPath"] = originalPath;
  j["snapshotQSOs"] = snapshotQSOs;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::expected<std::string, std::string> readFile(const std::string& path, bool* missing = nullptr) {
  auto text = util::ReadRegularFile(path, util::kMaxLogFileBytes);
  if (!text) {
    if (missing) *missing = text.error().kind == util::FileError::Kind::Missing;
    return std::unexpected(text.error().message);
  }
  return std::move(*text);
}

}  // namespace

std::expected<SessionMetadata, std::string> readSessionMetadataFile(const std::string& sessionDir) {
  auto text = readFile((fs::path(sessionDir) / "metadata.json").string());
  if (!text) return std::unexpected(text.error());
  auto parsed = util::ParseJSON(*text);
  if (!parsed || !parsed->is_object()) return std::unexpected("metadata.json: invalid JSON");
  const auto& j = *parsed;
  SessionMetadata md;
  if (auto it = j.find("originalPath"); it != j.end() && it->is_string()) md.originalPath = it->get<std::string>();
  if (auto it = j.find("snapshotQSOs"); it != j.end() && it->is_number_integer()) md.snapshotQSOs = it->get<int>();
  return md;
}

std::expected<std::string, std::string> readSessionMetadata(const std::string& sessionDir) {
  auto md = readSessionMetadataFile(sessionDir);
  if (!md) return std::unexpected(md.error());
  return md->originalPath;
}

std::expected<model::LogFile, std::string> parseADIFLogFile(const std::string& path) {
  bool missing = false;
  auto text = readFile(path, &missing);
  if (!text) {
    if (missing) return model::LogFile{};
    return std::unexpected(text.error());
  }
  return std::move(adif::parseReaderInternal(*text, false).Log);
}

std::expected<std::vector<model::QSO>, std::string> parseADIFFile(const std::string& path) {
  auto log = parseADIFLogFile(path);
  if (!log) return std::unexpected(log.error());
  return log->QSOs.TakeVector();
}

std::expected<std::vector<model::QSO>, std::string> parseJournalFile(const std::string& path) {
  bool missing = false;
  auto text = readFile(path, &missing);
  if (!text) {
    if (missing) return std::vector<model::QSO>{};
    return std::unexpected(text.error());
  }
  auto parsed = adif::parseReaderInternal(*text, false);
  std::vector<model::QSO> records = parsed.Log.QSOs.TakeVector();
  // Each record is written whole with its "<EOR>": text after the last one is a write that
  // did not finish (a full disk, or the program killed during it), never a change that stood.
  if (parsed.LastUnterminated && !records.empty()) {
    records.pop_back();
    Logf("journal: dropped the unfinished record at the end of {}", path);
  }
  return records;
}

std::expected<int, std::string> countADIFRecords(const std::string& path) {
  auto text = readFile(path);
  if (!text) return std::unexpected(text.error());
  int n = 0;
  for (size_t p = text->find("<EOR>"); p != std::string::npos; p = text->find("<EOR>", p + 5)) ++n;
  return n;
}

namespace {

std::uint64_t recordSeq(const model::QSO& q) {
  auto it = q.AppFields.find(std::string(kJournalSeqField));
  if (it == q.AppFields.end()) return 0;
  std::uint64_t v = 0;
  const auto& s = it->second;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

void sortJournalBySeq(std::vector<model::QSO>& records) {
  std::vector<std::pair<std::uint64_t, size_t>> order;
  order.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) order.emplace_back(recordSeq(records[i]), i);
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<model::QSO> out;
  out.reserve(records.size());
  for (auto& [seq, i] : order) out.push_back(std::move(records[i]));
  records = std::move(out);
}

void applyJournal(ReplayTable& table, std::vector<model::QSO> records) {
  sortJournalBySeq(records);
  const std::string opKey(kJournalOpField), seqKey(kJournalSeqField);
  for (auto& r : records) {
    auto op = r.AppFields.find(opKey);
    const bool del = op != r.AppFields.end() && op->second == "delete";
    if (del) {
      table.erase(qsoKey(r));
      continue;
    }
    r.AppFields.erase(opKey);
    r.AppFields.erase(seqKey);
    std::string k = qsoKey(r);
    table.insert_or_assign(std::move(k), std::move(r));
  }
}

std::string sessionStartFile(const std::string& sessionDir) {
  struct stat st{};
  for (std::string_view name : {std::string_view("snapshot.adi"), kSessionBaseFile}) {
    std::string p = (fs::path(sessionDir) / name).string();
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  return {};
}

std::expected<void, std::string> replaySession(const std::string& sessionDir, ReplayTable& table,
                                               model::LogFile* header) {
  const std::string start = sessionStartFile(sessionDir);
  auto snap = start.empty() ? std::expected<model::LogFile, std::string>(model::LogFile{}) : parseADIFLogFile(start);
  if (!snap) return std::unexpected(snap.error());
  for (const auto& q : snap->QSOs) table.insert_or_assign(qsoKey(q), q);
  if (header) {
    snap->QSOs.clear();
    *header = std::move(*snap);
  }
  auto journal = parseJournalFile((fs::path(sessionDir) / "journal.adi").string());
  if (!journal) {
    Logf("journal: parse journal in {}: {}", fs::path(sessionDir).filename().string(), journal.error());
    return {};
  }
  applyJournal(table, std::move(*journal));
  return {};
}

// ---- the session list ----

nlohmann::ordered_json ToJSON(const SessionInfo& s) {
  return {{"dirName", s.dirName},
          {"logName", s.logName},
          {"timestamp", s.timestamp},
          {"snapshotQSOs", s.snapshotQSOs},
          {"hasJournal", s.hasJournal}};
}

std::optional<SessionNameParts> splitSessionName(std::string_view name) {
  if (name.size() < 21 || name[19] != '_') return std::nullopt;
  std::string_view rest = name.substr(20);
  SessionNameParts p;
  if (auto t = rest.rfind('~'); t != std::string_view::npos) {
    p.baseName = rest.substr(0, t);
    p.hash = rest.substr(t + 1);
  } else {
    p.baseName = rest;
  }
  return p;
}

namespace {

bool isDir(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec);
}

}  // namespace

std::vector<SessionInfo> listSessionFolders(const std::string& sessionsDir) {
  std::vector<SessionInfo> out;
  std::error_code ec;
  fs::directory_iterator it(sessionsDir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& e = *it;
    std::string name = e.path().filename().string();
    auto parts = splitSessionName(name);
    if (!parts || !isDir(e)) continue;
    const fs::path dir = e.path();
    const std::string start = sessionStartFile(dir.string());
    if (start.empty()) continue;
    SessionInfo s;
    s.dirName = name;
    s.logName = parts->baseName;
    s.timestamp = name.substr(0, 13) + ":" + name.substr(14, 2) + ":" + name.substr(17, 2);
    if (auto md = readSessionMetadataFile(dir.string()); md && md->snapshotQSOs) {
      s.snapshotQSOs = *md->snapshotQSOs;
    } else if (auto n = countADIFRecords(start)) {
      s.snapshotQSOs = *n;
    } else {
      continue;
    }
    struct stat st{};
    s.hasJournal = ::stat((dir / "journal.adi").c_str(), &st) == 0;
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) { return a.dirName > b.dirName; });
  return out;
}

// ---- management ----

SessionsStats sessionsFolderStats(const std::string& sessionsDir) {
  SessionsStats st;
  st.path = sessionsDir;
  std::error_code ec;
  fs::directory_iterator it(sessionsDir, ec), end;
  if (ec) return st;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!isDir(*it)) continue;
    ++st.count;
    std::error_code wec;
    fs::recursive_directory_iterator w(it->path(), fs::directory_options::skip_permission_denied, wec), wend;
    for (; !wec && w != wend; w.increment(wec)) {
      std::error_code sec;
      if (w->is_directory(sec)) continue;
      const auto size = w->file_size(sec);
      if (!sec) st.totalSize += static_cast<std::int64_t>(size);
    }
  }
  return st;
}

std::vector<std::string> sessionFoldersOlderThan(const std::string& sessionsDir, int days,
                                                 std::chrono::system_clock::time_point now) {
  std::vector<std::string> out;
  // In seconds: any int count of days fits, where nanoseconds overflow from
  // 106,752 days on (and a cut-off in the far past removes nothing).
  const auto cutoff = std::chrono::floor<std::chrono::seconds>(now) - std::chrono::days(days);
  std::error_code ec;
  fs::directory_iterator it(sessionsDir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!isDir(*it)) continue;
    std::string name = it->path().filename().string();
    auto t = parseSessionStamp(name);
    if (t && *t < cutoff) out.push_back(std::move(name));
  }
  return out;
}

std::expected<void, std::string> removeSessionFolder(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("remove {}: {}", path, ec.message()));
  return {};
}

std::expected<void, std::string> removeAllSessionFolders(const std::string& sessionsDir) {
  std::error_code ec;
  fs::directory_iterator it(sessionsDir, ec), end;
  if (ec) return {};
  std::vector<fs::path> dirs;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (isDir(*it) && splitSessionName(it->path().filename().string())) dirs.push_back(it->path());
  }
  std::string failures;
  for (const auto& d : dirs) {
    if (auto r = removeSessionFolder(d.string()); !r) failures += (failures.empty() ? "" : "; ") + r.error();
  }
  if (!failures.empty()) return std::unexpected(failures);
  return {};
}

}  // namespace velt::app
