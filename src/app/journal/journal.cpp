/*
 * Names, reads, replays, lists and cleans up session folders, which pair the log a session started
 * from with a journal of the changes made to it. The start is snapshot.adi or, until that exists,
 * a base file checked against the size and digest in metadata.json. replaySession loads the start
 * and merges the journal over it in sequence order. tidySessionFolders locks each folder and turns
 * its base file into a snapshot. A snapshot takes precedence over a base file, so it must be in
 * place before the base file is removed.
 */
#include "app/journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <openssl/sha.h>
#include <xxhash.h>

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

// Drops the folders and the last extension, then replaces what is not an ASCII letter, digit, ".",
// "_" or "-". "/logs/field day.2.adi" gives "field_day.2", and a name such as ".adi" gives an
// empty string.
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
    // The lead byte tells the length of the sequence. The loop skips continuation bytes only, so a
    // sequence cut short does not swallow the ordinary character after it.
    const size_t len = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : u >= 0xC0 ? 2 : 1;
    for (size_t k = 1; k < len && i + 1 < path.size() && (static_cast<unsigned char>(path[i + 1]) & 0xC0) == 0x80; ++k) ++i;
  }
  return out;
}

// Works on the text of the path: "." and ".." are folded and trailing slashes dropped, but
// symbolic links are not resolved, so two links to one file keep different names. A relative path
// depends on the current folder.
std::string normalizeLogPath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The first four bytes of the SHA-256 as eight hex digits. It is taken from the normalized path,
// not the contents, so editing a log keeps its hash and moving it changes it.
std::string logIdentityHash(const std::string& path) {
  if (path.empty()) return {};
  const std::string n = normalizeLogPath(path);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(n.data()), n.size(), d);
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", d[0], d[1], d[2], d[3]);
}

std::string logSuffix(const std::string& path) {
  if (path.empty()) return "newlog";
  // A folder name holds 255 bytes: the stamp, "_", the base name, "~" and the hash must fit for
  // any legal log name. The hash tells logs apart, so a shortened base name loses nothing.
  constexpr size_t kBaseNameRoom = 200;
  // The longest suffix is 200 + 1 + 8 = 209 bytes; with the 19-byte stamp and "_" that makes 229.
  // The sanitized name is plain ASCII, so the cut cannot split a character.
  return sanitizeBasename(path).substr(0, kBaseNameRoom) + "~" + logIdentityHash(path);
}

// UTC, with fixed widths and the largest unit first, so sorting four-digit-year names as text
// sorts them by time. The time uses "-" as well: "2026-09-18T21-42-01".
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

// Looks at the first 19 characters only, so a whole folder name can be passed. The shape is
// checked before the numbers are read, which is why num needs no error handling; a date such as
// 2026-02-30 has the right shape and is turned down by ymd.ok().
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

// Accepts a single path component, so the result lies directly in sessionsDir. Whether the folder
// exists is not checked.
std::expected<std::string, std::string> resolveSessionPath(const std::string& sessionsDir, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::unexpected("invalid session name: " + GoQuote(name));
  return (fs::path(sessionsDir) / name).string();
}

// ---- session files ----

std::string journalRowName(const model::QSO& q, bool fromFile) {
  // The prefix keeps the two numberings apart: "f3" is a place in the log's file, "r3" a row
  // number. A QSO without a place in the file takes the second form even when fromFile is set.
  if (fromFile && q.OriginalIndex >= 0) return "f" + std::to_string(q.OriginalIndex);
  return "r" + std::to_string(q.Row.value);
}

// Fields at their defaults are left out, and the reader gives them the same defaults again. The
// replace handler matters for a path that is not valid UTF-8: with the strict one, dump would
// throw.
std::string encodeSessionMetadata(const SessionMetadata& md) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!md.originalPath.empty()) j["originalPath"] = md.originalPath;
  if (md.snapshotQSOs) j["snapshotQSOs"] = *md.snapshotQSOs;
  if (md.rowNames) j["rowNames"] = true;
  if (md.base) {
    j["baseSize"] = md.base->size;
    j["baseDigest"] = fmt::format("{:016x}", md.base->digest);
  }
  if (md.baseChanged) j["baseChanged"] = true;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// missing is written only when the read fails, so callers set it to false first.
std::expected<std::string, std::string> readFile(const std::string& path, bool* missing = nullptr) {
  auto text = util::ReadRegularFile(path, util::kMaxLogFileBytes);
  if (!text) {
    if (missing) *missing = text.error().kind == util::FileError::Kind::Missing;
    return std::unexpected(text.error().message);
  }
  return std::move(*text);
}

}  // namespace

// Fails only if the file cannot be read or is not a JSON object. A field that is absent or of the
// wrong type keeps its default, and base is set only when both the size and the digest are there.
std::expected<SessionMetadata, std::string> readSessionMetadataFile(const std::string& sessionDir) {
  auto text = readFile((fs::path(sessionDir) / "metadata.json").string());
  if (!text) return std::unexpected(text.error());
  auto parsed = util::ParseJSON(*text);
  if (!parsed || !parsed->is_object()) return std::unexpected("metadata.json: invalid JSON");
  const auto& j = *parsed;
  SessionMetadata md;
  if (auto it = j.find("originalPath"); it != j.end() && it->is_string()) md.originalPath = it->get<std::string>();
  if (auto it = j.find("snapshotQSOs"); it != j.end() && it->is_number_integer()) md.snapshotQSOs = it->get<int>();
  if (auto it = j.find("rowNames"); it != j.end() && it->is_boolean()) md.rowNames = it->get<bool>();
  if (auto it = j.find("baseChanged"); it != j.end() && it->is_boolean()) md.baseChanged = it->get<bool>();
  auto size = j.find("baseSize");
  auto digest = j.find("baseDigest");
  if (size != j.end() && size->is_number_unsigned() && digest != j.end() && digest->is_string()) {
    const std::string hex = digest->get<std::string>();
    std::uint64_t d = 0;
    auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), d, 16);
    md.base = model::FileBytes{size->get<std::uint64_t>(), d};
    // A digest that cannot be read vouches for no file.
    if (ec != std::errc{} || p != hex.data() + hex.size()) md.baseChanged = true;
  }
  return md;
}

std::expected<std::string, std::string> readSessionMetadata(const std::string& sessionDir) {
  auto md = readSessionMetadataFile(sessionDir);
  if (!md) return std::unexpected(md.error());
  return md->originalPath;
}

// A missing file counts as an empty log; any other read failure is an error.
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

// A missing journal means no changes were recorded and gives an empty list, unlike a journal that
// cannot be read.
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

// Scans for the text instead of parsing the records, so it is cheap but matches this exact
// spelling only. The search goes on 5 characters later, the length of "<EOR>". A missing file is
// an error here.
std::expected<int, std::string> countADIFRecords(const std::string& path) {
  auto text = readFile(path);
  if (!text) return std::unexpected(text.error());
  int n = 0;
  for (size_t p = text->find("<EOR>"); p != std::string::npos; p = text->find("<EOR>", p + 5)) ++n;
  return n;
}

namespace {

// A record with no sequence number, or one that is not wholly digits, counts as 0 and so sorts
// ahead of the numbered ones.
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

// Sorts pairs of number and position, then moves each QSO once into its place. Equal numbers keep
// their file order, which matters when several records lack one: numbers 3, none, 2, none come out
// as the second, fourth, third and first record.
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

// Applies the records to the start rows. rows holds the QSOs in order and at maps a name to its
// slot. With start A, B and the records "change B", "delete A", "add C", the result is the new B,
// then C. A deletion of an unknown name does nothing, and a name put back after its deletion goes
// to the end. keys collects the identity of every QSO seen, including deleted ones and earlier
// forms of changed ones.
ReplayedSession replayRecords(std::vector<model::QSO> start, std::vector<model::QSO> records, bool named) {
  sortJournalBySeq(records);
  const std::string opKey(kJournalOpField), seqKey(kJournalSeqField), rowKey(kJournalRowField);
  ReplayedSession out;
  std::vector<std::optional<model::QSO>> rows;
  std::unordered_map<std::string, std::size_t> at;
  rows.reserve(start.size() + records.size());
  at.reserve(start.size() + records.size());
  // The name a QSO goes by: its row's name where the files name rows (a start file that is the
  // log's own file names its QSOs by their place), else its journal identity.
  auto nameOf = [&](const model::QSO& q, bool fromStart) {
    // The "#f" names match those of journalRowName: a record whose row field is "f2" replaces the
    // start QSO with OriginalIndex 2. Records without a row field fall back to the journal
    // identity.
    if (named) {
      if (auto it = q.AppFields.find(rowKey); it != q.AppFields.end()) return "#" + it->second;
      if (fromStart) return "#f" + std::to_string(q.OriginalIndex);
    }
    return qsoKey(q);
  };
  auto put = [&](std::string name, model::QSO q) {
    // These fields serve the journal alone and must not reach the restored log. As the row field
    // is erased here, the name has to be worked out before put is called.
    q.AppFields.erase(opKey);
    q.AppFields.erase(seqKey);
    q.AppFields.erase(rowKey);
    if (auto it = at.find(name); it != at.end()) {
      rows[it->second] = std::move(q);
    } else {
      at.emplace(std::move(name), rows.size());
      rows.emplace_back(std::move(q));
    }
  };
  for (auto& q : start) {
    out.keys.insert(qsoKey(q));
    // Kept as a separate step: inside one call, q could be moved from before nameOf reads it.
    std::string name = nameOf(q, true);
    put(std::move(name), std::move(q));
  }
  for (auto& r : records) {
    out.keys.insert(qsoKey(r));
    std::string name = nameOf(r, false);
    auto op = r.AppFields.find(opKey);
    if (op != r.AppFields.end() && op->second == "delete") {
      if (auto it = at.find(name); it != at.end()) {
        // The slot is emptied, not erased, because the positions stored in at must stay valid.
        // Empty slots are skipped at the end.
        rows[it->second].reset();
        at.erase(it);
      }
      continue;
    }
    put(std::move(name), std::move(r));
  }
  out.qsos.reserve(at.size());
  for (auto& q : rows)
    if (q) out.qsos.push_back(std::move(*q));
  return out;
}

namespace {

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Reads in 1 MiB pieces, so a large log is not held in memory. The streamed digest equals that of
// XXH3_64bits over the same bytes, which readSessionStart relies on when it checks a file it has
// read whole.
std::expected<model::FileBytes, std::string> fileBytesOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("open {}: {}", path, std::strerror(errno)));
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  std::vector<char> buf(std::size_t{1} << 20);
  std::uint64_t total = 0;
  std::string failure;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which could overwrite errno.
      failure = fmt::format("read {}: {}", path, std::strerror(errno));
      break;
    }
    if (n == 0) break;
    XXH3_64bits_update(state, buf.data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  const std::uint64_t digest = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  ::close(fd);
  if (!failure.empty()) return std::unexpected(failure);
  return model::FileBytes{total, digest};
}

// Tells which file a session starts from. An empty path with lost set means the base file no
// longer holds the noted bytes; an empty path without it means there is neither file. The snapshot
// is looked for first and needs no check against the digest.
SessionStart sessionStart(const std::string& sessionDir) {
  const std::string snapshot = (fs::path(sessionDir) / "snapshot.adi").string();
  if (exists(snapshot)) return {snapshot, false};
  const std::string base = (fs::path(sessionDir) / kSessionBaseFile).string();
  auto md = readSessionMetadataFile(sessionDir);
  const bool changed = md && md->baseChanged;
  if (changed || !exists(base)) return {"", changed};
  // A folder written before the base file's bytes were noted: it stands in as it always did.
  if (!md || !md->base) return {base, false};
  auto bytes = fileBytesOf(base);
  if (bytes && *bytes == *md->base) return {base, false};
  // A snapshot written meanwhile replaced it.
  if (exists(snapshot)) return {snapshot, false};
  return {"", true};
}

namespace {

// The log a session starts from: its snapshot, or its base file read once and checked against the
// bytes the log was read from. lost: the base file no longer holds them.
std::expected<model::LogFile, std::string> readSessionStart(const std::string& sessionDir, const SessionMetadata* md,
                                                            bool& lost) {
  const std::string snapshot = (fs::path(sessionDir) / "snapshot.adi").string();
  const std::string base = (fs::path(sessionDir) / kSessionBaseFile).string();
  lost = md && md->baseChanged;
  // A snapshot may replace the base file while it is read: then the snapshot is read.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Looked for anew on each attempt. If the snapshot is absent here and the base file is gone a
    // moment later, a writer may have put the one in place of the other between the two looks, so
    // a missing base file leads to another try, three in all.
    if (exists(snapshot)) return parseADIFLogFile(snapshot);
    if (lost) return model::LogFile{};
    bool missing = false;
    auto text = readFile(base, &missing);
    if (!text && missing) continue;
    if (!text) return std::unexpected(text.error());
    // The check is made on the text in memory, the same bytes that are parsed below. Checking the
    // file and then reading it again would leave room for a change in between.
    if (md && md->base &&
        !(text->size() == md->base->size && XXH3_64bits(text->data(), text->size()) == md->base->digest)) {
      lost = true;
      return model::LogFile{};
    }
    return std::move(adif::parseReaderInternal(*text, false).Log);
  }
  return model::LogFile{};  // neither file: the session holds its journal alone
}

}  // namespace

// Fails only when the start cannot be read. An unreadable journal is logged and treated as empty,
// so the start rows are still returned. A lost base file is no error either: the journal is
// replayed alone and lost is set.
std::expected<ReplayedSession, std::string> replaySession(const std::string& sessionDir) {
  auto md = readSessionMetadataFile(sessionDir);
  bool lost = false;
  auto snap = readSessionStart(sessionDir, md ? &*md : nullptr, lost);
  if (!snap) return std::unexpected(snap.error());
  std::vector<model::QSO> startRows = snap->QSOs.TakeVector();
  // The rows are already taken out; what stays in snap is passed on as the header.
  snap->QSOs.clear();
  auto journal = parseJournalFile((fs::path(sessionDir) / "journal.adi").string());
  if (!journal) {
    Logf("journal: parse journal in {}: {}", fs::path(sessionDir).filename().string(), journal.error());
    journal = std::vector<model::QSO>{};
  }
  // One record with a row field is enough to name rows, even if metadata.json is missing. The
  // choice must hold for start and journal alike, or a change would not find the row it belongs
  // to.
  bool named = md && md->rowNames;
  const std::string rowKey(kJournalRowField);
  for (const auto& r : *journal) named = named || r.AppFields.contains(rowKey);
  ReplayedSession out = replayRecords(std::move(startRows), std::move(*journal), named);
  out.header = std::move(*snap);
  out.lost = lost;
  return out;
}

// ---- the session list ----

nlohmann::ordered_json ToJSON(const SessionInfo& s) {
  nlohmann::ordered_json j = {{"dirName", s.dirName},
                               {"logName", s.logName},
                               {"timestamp", s.timestamp},
                               {"snapshotQSOs", s.snapshotQSOs},
                               {"hasJournal", s.hasJournal}};
  if (s.snapshotLost) j["snapshotLost"] = true;
  return j;
}

// Expects the 19-character stamp, "_" at position 19 and at least one character more, hence 21.
// "2026-09-18T21-42-01_field~0a1b2c3d" gives "field" and "0a1b2c3d"; without a "~", as in
// "newlog", the hash stays empty. The stamp's digits are not checked here.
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

// A folder that cannot be opened gives an empty list. Entries with another kind of name are passed
// over, as are sessions with neither a start file nor the lost mark.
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
    const SessionStart start = sessionStart(dir.string());
    if (start.path.empty() && !start.lost) continue;
    SessionInfo s;
    s.dirName = name;
    s.logName = parts->baseName;
    // Puts colons back into the time: "2026-09-18T21-42-01" becomes "2026-09-18T21:42:01".
    // splitSessionName has already made sure the name is long enough.
    s.timestamp = name.substr(0, 13) + ":" + name.substr(14, 2) + ":" + name.substr(17, 2);
    if (start.lost) {
      s.snapshotLost = true;
    } else if (auto md = readSessionMetadataFile(dir.string()); md && md->snapshotQSOs) {
      // The noted count is preferred because counting the records means reading the whole start
      // file.
      s.snapshotQSOs = *md->snapshotQSOs;
    } else if (auto n = countADIFRecords(start.path)) {
      s.snapshotQSOs = *n;
    } else {
      continue;
    }
    struct stat st{};
    s.hasJournal = ::stat((dir / "journal.adi").c_str(), &st) == 0;
    out.push_back(std::move(s));
  }
  // Names begin with the stamp, so descending order puts the newest session first.
  std::sort(out.begin(), out.end(), [](const SessionInfo& a, const SessionInfo& b) { return a.dirName > b.dirName; });
  return out;
}

// ---- management ----

SessionsStats sessionsFolderStats(const std::string& sessionsDir) {
  // Counts every folder found, whatever its name, and adds up the sizes of the files at any depth.
  // What cannot be read is left out of the total.
  SessionsStats st;
  st.path = sessionsDir;
  std::error_code ec;
  fs::directory_iterator it(sessionsDir, ec), end;
  if (ec) return st;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!isDir(*it)) continue;
    ++st.count;
    // A separate error code, so trouble inside one session folder does not end the walk over the
    // others.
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
  // Returns folder names, not paths. The comparison is strict: with 30 days at noon on 2026-09-18
  // the cut-off is noon on 2026-08-19, and a folder stamped at exactly that second stays. A folder
  // whose name has no readable stamp is not returned.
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

// Removes the folder with all its contents. One that is already gone counts as removed.
std::expected<void, std::string> removeSessionFolder(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("remove {}: {}", path, ec.message()));
  return {};
}

// Locks the folder itself, so no lock file is left behind. With wait false, a lock held elsewhere
// makes flock fail at once; fd_ is then -1, as it is when the folder cannot be opened. flock
// belongs to the open file, so a second lock object in this same program conflicts too.
SessionFolderLock::SessionFolderLock(const std::string& sessionDir, bool wait) {
  fd_ = ::open(sessionDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int r;
  do {
    r = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SessionFolderLock::~SessionFolderLock() {
  // Closing the descriptor releases the lock. O_CLOEXEC matters for this: a program started
  // meanwhile would otherwise inherit the descriptor and keep the lock alive.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// What a writer killed half-way leaves: "snapshot.adi.XXXXXX.tmp" and the like.
bool isLeftoverTemp(std::string_view name) {
  return name.ends_with(".tmp") && (name.starts_with("snapshot.adi.") || name.starts_with("metadata.json."));
}

// A failure is only logged; callers carry on without learning of it.
void writeMetadata(const fs::path& dir, const SessionMetadata& md) {
  if (auto r = util::WriteFileAtomic((dir / "metadata.json").string(), encodeSessionMetadata(md), 0600); !r)
    Logf("journal: failed to write session metadata: {}", r.error().message);
}

// A session whose base file still holds the bytes its log was read from gets them as a snapshot
// of its own (the log file may change at any time); one whose base file changed keeps its
// records alone, and says so.
void settleBaseFile(const fs::path& dir) {
  const fs::path base = dir / kSessionBaseFile;
  const fs::path snapshot = dir / "snapshot.adi";
  if (!exists(base.string())) return;
  if (exists(snapshot.string())) {
    ::unlink(base.c_str());  // the snapshot was whole before the run ended
    return;
  }
  // Without readable metadata there is no base to compare with, so the file is copied unchecked,
  // as sessionStart also accepts it.
  SessionMetadata md = readSessionMetadataFile(dir.string()).value_or(SessionMetadata{});
  if (!md.baseChanged) {
    int in = ::open(base.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::uint64_t total = 0;
    // Tells the two kinds of failure apart after the copy: it stays false if reading or writing
    // failed, and becomes true only if the whole file was read and did not match.
    bool differs = false;
    auto copied = util::WriteFileAtomic(
        snapshot.string(), util::AtomicWriteOptions{.mode = 0600}, [&](int out) -> std::expected<void, std::string> {
          std::vector<char> buf(std::size_t{1} << 20);
          for (;;) {
            const ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(std::string("read: ") + std::strerror(errno));
            if (n == 0) break;
            // Hashing the very bytes being copied ties the check to what the snapshot will hold,
            // even if the log file changes during the copy.
            XXH3_64bits_update(state, buf.data(), static_cast<std::size_t>(n));
            total += static_cast<std::uint64_t>(n);
            // write may take fewer bytes than asked, so the rest is offered again. A result of 0
            // sets no errno and is reported as a full disk.
            for (ssize_t done = 0; done < n;) {
              const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
              if (w < 0 && errno == EINTR) continue;
              if (w <= 0) return std::unexpected(std::string("write: ") + std::strerror(w < 0 ? errno : ENOSPC));
              done += w;
            }
          }
          differs = md.base && (total != md.base->size || XXH3_64bits_digest(state) != md.base->digest);
          // Returning an error makes the atomic write fail, so bytes that do not match do not
          // become the snapshot.
          if (differs) return std::unexpected(std::string("the log file changed"));
          return {};
        });
    XXH3_freeState(state);
    ::close(in);
    if (copied) {
      ::unlink(base.c_str());
      // The snapshot now stands for the start, so the noted size and digest are dropped. If the
      // program ends between the copy and the removal, both files remain, and the next tidying
      // removes the base file through the branch above.
      md.base.reset();
      writeMetadata(dir, md);
      Logf("journal: session {} has its snapshot now", dir.filename().string());
      return;
    }
    if (!differs) {
      Logf("journal: snapshot of session {} not written: {}", dir.filename().string(), copied.error().message);
      return;  // the base file stays, checked at each replay
    }
  }
  // The mark is written before the base file is removed. The other way round, a stop in between
  // would leave a folder with neither file nor mark, which looks like a session that had no start.
  md.baseChanged = true;
  writeMetadata(dir, md);
  ::unlink(base.c_str());
  Logf("journal: the log file of session {} changed after the run ended; its records alone remain",
       dir.filename().string());
}

}  // namespace

void tidySessionFolders(const std::string& sessionsDir) {
  std::error_code ec;
  fs::directory_iterator it(sessionsDir, ec), end;
  if (ec) return;
  // The folders are gathered first and worked on afterwards, so the listing is finished before
  // anything changes.
  std::vector<fs::path> dirs;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (isDir(*it) && splitSessionName(it->path().filename().string())) dirs.push_back(it->path());
  }
  for (const auto& dir : dirs) {
    // A folder another running program is writing is its to finish.
    SessionFolderLock lock(dir.string(), false);
    // The lock was asked for without waiting, so a folder in use is passed over at once. It is
    // held until the end of this round, covering both the clean-up of temporary files and
    // settleBaseFile.
    if (!lock.held()) continue;
    fs::directory_iterator f(dir, ec);
    if (ec) continue;
    std::vector<fs::path> temps;
    for (; f != end; f.increment(ec)) {
      if (ec) break;
      if (isLeftoverTemp(f->path().filename().string())) temps.push_back(f->path());
    }
    for (const auto& t : temps) ::unlink(t.c_str());
    settleBaseFile(dir);
  }
}

// Removes only folders named like sessions; anything else in sessionsDir stays. One failure does
// not stop the rest: the messages are joined with "; " and returned together. If sessionsDir
// cannot be opened, that counts as nothing to remove.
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
