// Opening, creating and closing the open log, and saving it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include <boost/stacktrace.hpp>
#include <fmt/format.h>
#include <xxhash.h>

#include "adif/reader.h"
#include "adif/sink.h"
#include "adif/writer.h"
#include "app/clock/clock.h"
#include "app/log.h"
#include "app/logbook/log_book.h"
#include "app/logfiles/log_files.h"
#include "app/logbook/qso_input.h"
#include "app/tasks/task_group.h"
#include "app/logfiles/recent_files.h"
#include "app/settings/settings_hooks.h"
#include "model/sort_orders.h"
#include "model/text.h"
#include "util/background.h"
#include "util/files.h"
#include "util/memory.h"

namespace velt::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

std::string Errno(int e) { return std::strerror(e); }

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The whole file, or the open failure ("open") / read failure ("read"). Only
// a regular file is opened (a FIFO would hold the caller, /dev/zero would
// never end), without blocking and up to the size cap of a log.
struct ReadFailure {
  bool atOpen = false;
  std::string message;
};
std::expected<std::string, ReadFailure> ReadWholeFile(const std::string& path) {
  auto text = util::ReadRegularFile(path, util::kMaxLogFileBytes);
  if (!text) {
    const bool atRead = text.error().kind == util::FileError::Kind::Io && text.error().message.starts_with("read ");
    if (atRead) return std::unexpected(ReadFailure{false, "error reading file: " + text.error().message});
    return std::unexpected(ReadFailure{true, text.error().message});
  }
  return std::move(*text);
}

// Watches the text as it streams past for an <EOH> or <EOR> marker (any case) and for
// anything but white space, so a file with content and no marker can be refused without
// holding its whole text.
class MarkerProbe {
 public:
  void Feed(std::string_view chunk) {
    if (marker_ || chunk.empty()) return;
    if (!content_ && chunk.find_first_not_of(" \t\r\n") != std::string_view::npos) content_ = true;
    std::string edge = carry_;
    edge.append(chunk.substr(0, 4));
    marker_ = HasMarker(edge) || HasMarker(chunk);
    carry_.append(chunk.substr(chunk.size() > 4 ? chunk.size() - 4 : 0));
    if (carry_.size() > 4) carry_.erase(0, carry_.size() - 4);
  }
  bool NoADIF() const { return content_ && !marker_; }

 private:
  static bool HasMarker(std::string_view t) {
    for (size_t i = t.find('<'); i != std::string_view::npos && t.size() - i >= 5; i = t.find('<', i + 1)) {
      const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i + 1])));
      const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i + 2])));
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i + 3])));
      if (a == 'E' && b == 'O' && (c == 'H' || c == 'R') && t[i + 4] == '>') return true;
    }
    return false;
  }
  bool content_ = false;
  bool marker_ = false;
  std::string carry_;  // the last four bytes seen, for a marker split across two reads
};

// Reads and parses the log in one pass through a window: the whole text of a large log is
// never held, so the load does not pay for touching a buffer the size of the file.
struct ParsedLog {
  adif::LogWithNotes parsed;
  bool noADIF = false;
  model::FileBytes bytes;  // of what was read
};

struct DigestState {
  XXH3_state_t* s = XXH3_createState();
  DigestState() { XXH3_64bits_reset(s); }
  ~DigestState() { XXH3_freeState(s); }
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;
};
std::expected<ParsedLog, ReadFailure> ReadAndParse(const std::string& path) {
  std::uint64_t size = 0;
  auto fd = util::OpenRegularForRead(path, util::kMaxLogFileBytes, size);
  if (!fd) return std::unexpected(ReadFailure{true, fd.error().message});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  std::uint64_t total = 0;
  std::optional<ReadFailure> failure;
  MarkerProbe probe;
  // The journal checks a file that stands in for the log's first snapshot against these bytes.
  DigestState digest;
  const adif::ReadMore read = [&](char* dst, size_t room) -> size_t {
    if (failure) return 0;
    for (;;) {
      const ssize_t n = ::read(closer.fd, dst, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = ReadFailure{false, fmt::format("error reading file: read {}: {}", path, Errno(errno))};
        return 0;
      }
      total += static_cast<std::uint64_t>(n);
      // The file may grow while it is read.
      if (total > util::kMaxLogFileBytes) {
        failure = ReadFailure{true, fmt::format("read {}: file is larger than {} bytes", path, util::kMaxLogFileBytes)};
        return 0;
      }
      probe.Feed(std::string_view(dst, static_cast<size_t>(n)));
      XXH3_64bits_update(digest.s, dst, static_cast<size_t>(n));
      return static_cast<size_t>(n);
    }
  };
  constexpr size_t kWindow = size_t{256} << 10;
  const size_t firstRead = size > 0 && size < kWindow ? static_cast<size_t>(size) + 1 : kWindow;
  adif::ParseOutcome o = adif::parseReaderInternal(read, true, firstRead, static_cast<size_t>(size));
  if (failure) return std::unexpected(std::move(*failure));
  o.Summary->FileName = path;
  return ParsedLog{adif::LogWithNotes{std::move(o.Log), std::move(*o.Summary)}, probe.NoADIF(),
                   model::FileBytes{total, XXH3_64bits_digest(digest.s)}};
}

}  // namespace

LoadResult LogFiles::loadUnguarded(const std::string& path, bool warmSked) {
  LoadResult res;
  auto read = ReadAndParse(path);
  if (!read) {
    res.message = (read.error().atOpen ? "Failed to open file: " : "Failed to parse ADIF: ") + read.error().message;
    return res;
  }
  removeStaleSaveTemps(resolveLinks(path));
  adif::LogWithNotes& parsed = read->parsed;
  if (parsed.Log.QSOs.empty() && read->noADIF) {
    res.message = "Failed to parse ADIF: not an ADIF file (no <EOH> or <EOR> tag found)";
    return res;
  }

  model::LogFile log = std::move(parsed.Log);
  log.FilePath = path;
  log.FileModTime = statModTime(path);
  log.ReadBytes = read->bytes;
  model::SortQSOs(log.QSOs, "date", 1);
  auto [stationCall, derived] = logStationCallForLoad(log);
  std::vector<std::string> stationCalls;
  if (derived) stationCalls = qsoStationCalls(log.QSOs);
  const std::string operatorCall = log.OperatorCall;
  const bool teamLog = log.TeamLog;
  const int count = static_cast<int>(log.QSOs.size());

  LogBook::Replaced replaced = book_.Replace(std::move(log));
  // The previous log is freed outside the lock and off the request: a large log takes a good
  // part of a second to give back. Its texts were spread over the allocator's heaps; what they
  // leave free goes back to the system.
  if (!replaced.old.QSOs.empty() && env_.tasks) {
    auto doomed = std::make_shared<model::LogFile>(std::move(replaced.old));
    env_.tasks->Go("free-previous-log", [doomed = std::move(doomed)](std::stop_token) mutable {
      doomed.reset();
      util::ReturnFreeMemory();
    });
  }

  addRecentFile(path);
  startFileWatcher();
  if (env_.endJournalSession) env_.endJournalSession();
  if (warmSked && env_.warmSkedCache) env_.warmSkedCache();
  {
    util::WriterLock lk(importMu);
    importSummary = std::make_shared<const adif::ImportSummary>(std::move(parsed.Summary));
  }

  res.success = true;
  res.message = "Loaded successfully";
  res.qsoCount = count;
  res.filePath = path;
  res.logGen = replaced.gen;
  res.logStationCall = stationCall;
  res.logOperatorCall = operatorCall;
  res.logTeamLog = teamLog;
  res.logStationCallDerived = derived && !stationCall.empty();
  res.logStationCalls = std::move(stationCalls);

  book_.analyzeQSOsForSkipReasons();
  const std::string myCall = config()->myCallsign;
  if (!myCall.empty()) {
    res.selfQSOCount = countSelfQSOs();
    if (res.selfQSOCount > 0) res.selfQSOCallsign = model::ToUpper(myCall);
  }
  // The new log itself already asked the spots for a refresh; a new watch log asks again.
  if (reconcileSkimmerWatchLog() && env_.refreshSpots) env_.refreshSpots();
  return res;
}

ojson ToJSON(const LoadResult& r) {
  ojson j;
  j["success"] = r.success;
  j["message"] = r.message;
  j["qsoCount"] = r.qsoCount;
  j["filePath"] = r.filePath;
  if (r.selfQSOCount != 0) j["selfQSOCount"] = r.selfQSOCount;
  if (!r.selfQSOCallsign.empty()) j["selfQSOCallsign"] = r.selfQSOCallsign;
  j["logGen"] = r.logGen;
  if (!r.logStationCall.empty()) j["logStationCall"] = r.logStationCall;
  if (!r.logOperatorCall.empty()) j["logOperatorCall"] = r.logOperatorCall;
  if (r.logTeamLog) j["logTeamLog"] = true;
  if (r.logStationCallDerived) j["logStationCallDerived"] = true;
  if (!r.logStationCalls.empty()) j["logStationCalls"] = r.logStationCalls;
  return j;
}

ojson ToJSON(const SaveResult& r) {
  ojson j;
  j["success"] = r.success;
  j["message"] = r.message;
  j["filePath"] = r.filePath;
  if (r.staleFile) j["staleFile"] = true;
  if (r.logChanged) j["logChanged"] = true;
  j["qsoCount"] = r.qsoCount;
  return j;
}

LoadResult LogFiles::loadADIFFile(const std::string& path, bool warmSked) {
  std::string what;
  try {
    return loadUnguarded(path, warmSked);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown failure";
  }
  std::ostringstream stack;
  stack << boost::stacktrace::stacktrace();
  Logf("loadADIFFile {}: recovered from failure: {}\n{}", GoQuote(path), what, stack.str());
  LoadResult res;
  res.message = "Could not load " + GoQuote(BaseName(path)) + ": the file appears to be malformed (" + what +
                "). See the VeltLogger console window for details.";
  return res;
}

void LogFiles::detachLogFromPath(const std::string& path) {
  if (!book_.DetachFile(path)) return;
  stopFileWatcher();
  RemoveRecentFile(path);
}

void LogFiles::resetToEmptyLog() {
  stopFileWatcher();
  book_.Replace(model::NewLogFile(), LogBook::ReplaceOptions{.keepOrder = true, .allNew = false});
  if (env_.endJournalSession) env_.endJournalSession();
}

int LogFiles::countSelfQSOs() const {
  const std::string me = model::ToUpper(config()->myCallsign);
  if (me.empty()) return 0;
  return book_.Read([&](const OpenLogView& v) {
    return static_cast<int>(std::count_if(v.rows().begin(), v.rows().end(),
                                          [&](const model::QSO& q) { return model::ToUpper(q.Call) == me; }));
  });
}

void SetLogStationIdentity(LogBook& book, const std::string& station, const std::string& op) {
  std::string s = model::ToUpper(model::Trim(station));
  std::string o = model::ToUpper(model::Trim(op));
  // The header waits for the user's save; the journal keeps no record of it.
  (void)book.Edit(
      [&](LogEdit& e) {
        model::LogFile& h = e.header();
        h.StationCallsign = std::move(s);
        h.OperatorCall = std::move(o);
      },
      EditOptions{.save = EditOptions::Save::kNone});
}

LogStationIdentity GetLogStationIdentity(const LogBook& book) {
  LogStationIdentity id;
  id.station = book.effectiveStationCall();
  id.op = book.effectiveOperatorCall();
  id.headerOperator = model::Trim(book.Read([](const OpenLogView& v) { return v.log.OperatorCall; }));
  return id;
}

ChangesResult GetChanges(LogBook& book) {
  ChangesResult r;
  const LogBook::PendingChanges c = book.Changes();
  r.added = c.added;
  r.edited = c.edited;
  r.deleted = c.deleted;
  r.total = r.added + r.edited + r.deleted;
  if (r.total == 0 && c.modified) r.total = 1;
  r.hasChanges = r.total > 0;
  return r;
}

bool IsModified(const LogBook& book) {
  return book.Read([](const OpenLogView& v) { return v.log.Modified; });
}

// ---- files beside the executable and the import notes ----

namespace {

std::string NotesFileName(const std::string& fileName, const std::string& fallbackName) {
  std::string base = BaseName(fileName);
  if (base.empty() || base == ".") return fallbackName;
  auto dot = base.rfind('.');
  if (dot != std::string::npos) base.erase(dot);
  return base + ".txt";
}

}  // namespace

std::expected<std::string, std::string> pathBesideExecutable(const std::string& execDir, const std::string& subfolder,
                                                             const std::string& fileName,
                                                             const std::string& fallbackName) {
  if (execDir.empty())
    return std::unexpected("could not determine executable path: the executable's folder is unknown");
  return (fs::path(execDir) / subfolder / NotesFileName(fileName, fallbackName)).string();
}

std::expected<std::string, std::string> writeFileBesideExecutable(const std::string& execDir,
                                                                  const std::string& subfolder,
                                                                  const std::string& fileName,
                                                                  const std::string& fallbackName,
                                                                  const std::string& content) {
  auto path = pathBesideExecutable(execDir, subfolder, fileName, fallbackName);
  if (!path) return path;
  std::error_code ec;
  fs::path dir = fs::path(*path).parent_path();
  fs::create_directories(dir, ec);
  if (!ec) fs::permissions(dir, fs::perms(0755), ec);
  if (ec) return std::unexpected("could not create directory " + subfolder + ": " + ec.message());
  if (auto w = util::WriteFileAtomic(*path, content, util::AtomicWriteOptions{.mode = 0644, .keepMode = true}); !w)
    return std::unexpected("could not write file: " + w.error().message);
  return path;
}

// A text with content but without a single <EOH> or <EOR> marker is no ADIF
// log: the lenient reader would turn it into an empty log.
bool LooksLikeNoADIF(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return false;
  for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (text.size() - i < 5) break;
    char a = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    char b = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 3])));
    if (a == 'E' && b == 'O' && (c == 'H' || c == 'R') && text[i + 4] == '>') return false;
  }
  return true;
}

std::expected<std::string, std::string> LogFiles::writeImportNotesFile(const adif::ImportSummary* summary) const {
  if (!summary || !summary->HasNotes()) return std::string{};
  return writeFileBesideExecutable(execDir(), "ADIF_Import_Notes", summary->FileName, "import_notes.txt",
                                   summary->GenerateNotesFileContent());
}

std::shared_ptr<const adif::ImportSummary> LogFiles::LastImportSummary() const {
  util::ReaderLock lk(importMu);
  return importSummary;
}

std::string LogFiles::GetImportNotesFilePath() const {
  const std::shared_ptr<const adif::ImportSummary> s = LastImportSummary();
  const std::string dir = execDir();
  if (!s || dir.empty()) return {};
  auto p = pathBesideExecutable(dir, "ADIF_Import_Notes", s->FileName, "import_notes.txt");
  return p ? *p : std::string{};
}

ojson LogFiles::GetImportNotes() const {
  const std::shared_ptr<const adif::ImportSummary> s = LastImportSummary();
  ojson j;
  j["hasNotes"] = s && s->HasNotes();
  if (s) {
    if (s->TotalRecords) j["totalRecords"] = s->TotalRecords;
    if (s->LoadedRecords) j["loadedRecords"] = s->LoadedRecords;
    if (s->SkippedRecords) j["skippedRecords"] = s->SkippedRecords;
    if (s->OrphanedFields) j["orphanedFields"] = s->OrphanedFields;
    if (!s->Notes.empty()) j["noteCount"] = s->Notes.size();
    if (!s->FileName.empty()) j["fileName"] = s->FileName;
  }
  bool exists = false;
  if (std::string p = GetImportNotesFilePath(); !p.empty()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      j["filePath"] = p;
      exists = true;
    }
  }
  j["fileExists"] = exists;
  return j;
}

std::expected<std::string, std::string> LogFiles::GetImportNotesFileContent() const {
  std::string p = GetImportNotesFilePath();
  if (p.empty()) return std::unexpected("could not determine file path");
  auto text = ReadWholeFile(p);
  if (!text) return std::unexpected(text.error().message);
  return *text;
}

// ---- saving ----

namespace {

// Set while the program starts: a save's temporary file older than this was
// left by an earlier run (a save killed half-way), never by a save under way.
const std::filesystem::file_time_type kRunStart = std::filesystem::file_time_type::clock::now();

// "velt-upload-XXXXXX.adi", the six characters as mkstemps makes them.
bool IsUploadTempName(std::string_view name) {
  constexpr std::string_view prefix = "velt-upload-", suffix = ".adi";
  if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  std::string_view mid = name.substr(prefix.size(), 6);
  return std::all_of(mid.begin(), mid.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void RemoveStaleTemps(const fs::path& dir, const std::function<bool(std::string_view)>& ours) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!ours(it->path().filename().string())) continue;
    std::error_code sec;
    if (it->is_symlink(sec) || !it->is_regular_file(sec)) continue;
    auto mtime = it->last_write_time(sec);
    if (sec || mtime >= kRunStart) continue;
    if (fs::remove(it->path(), sec)) Logf("removed {}, left by an earlier run", GoQuote(it->path().string()));
  }
}

}  // namespace

std::string resolveLinks(const std::string& path) {
  fs::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.lexically_normal().string();
}

void removeStaleSaveTemps(const std::string& target) {
  const fs::path t(target);
  if (t.filename().empty()) return;
  RemoveStaleTemps(t.parent_path().empty() ? fs::path(".") : t.parent_path(), util::IsAtomicTempName);
}

void removeStaleUploadTemps(const std::string& dir) { RemoveStaleTemps(dir, IsUploadTempName); }

void removeUnfinishedSaveTemps(const std::string& dataDir) {
  if (dataDir.empty()) return;
  const std::string note = (fs::path(dataDir) / kUnfinishedSaveName).string();
  auto target = util::ReadRegularFile(note, 1 << 16);
  if (!target) return;
  if (!target->empty()) removeStaleSaveTemps(*target);
  std::error_code ec;
  fs::remove(note, ec);
}

FileTime statModTime(const std::string& path) { return statFileState(path).modTime; }

FileState statFileState(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return FileState{FileTime{}, errno != ENOENT};
  auto ns = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return FileState{FileTime(std::chrono::duration_cast<FileTime::duration>(ns)), true};
}

std::expected<void, std::string> renameWithRetry(const std::string& from, const std::string& to,
                                                 const RenameFn& renameFn) {
  std::string last;
  for (int attempt = 1; attempt <= 6; ++attempt) {
    int rc = renameFn ? renameFn(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
    if (rc == 0) return {};
    last = "rename " + from + " " + to + ": " + Errno(errno);
    if (attempt < 6) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
  }
  return std::unexpected(last);
}

std::expected<void, std::string> copyFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected("open " + from + ": " + Errno(errno));
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return std::unexpected("open " + to + ": " + Errno(e));
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(out), ::close(in);
      return std::unexpected("read " + from + ": " + Errno(e));
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int e = errno;
        ::close(out), ::close(in);
        return std::unexpected("write " + to + ": " + Errno(e));
      }
      off += w;
    }
  }
  ::close(in);
  if (::close(out) != 0) return std::unexpected("close " + to + ": " + Errno(errno));
  return {};
}

namespace {

constexpr const char* kFileGone =
    "File no longer exists on disk (deleted or moved since it was last loaded or saved). Use Save As to write to a "
    "new location.";
constexpr const char* kFileModified = "File has been modified outside VeltLogger v2 since it was last loaded or saved.";

// The outside-change test: a refusal message, or empty to go on.
std::string StaleCheck(const std::string& path, const std::string& openPath, FileTime openModTime) {
  if (openModTime == FileTime{} || path != openPath) return {};
  FileState st = statFileState(path);
  if (!st.exists) return kFileGone;
  if (st.modTime != FileTime{} && st.modTime != openModTime) return kFileModified;
  return {};
}

SaveResult Fail(std::string message) {
  SaveResult r;
  r.message = std::move(message);
  return r;
}

SaveResult Stale(std::string message) {
  SaveResult r = Fail(std::move(message));
  r.staleFile = true;
  return r;
}

// Flushes the folder so that the rename itself survives a power loss.
void SyncFolder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) Logf("save: could not flush folder {}: {}", GoQuote(dir.string()), Errno(errno));
  ::close(fd);
}

}  // namespace

SaveResult LogFiles::SaveADIFFile(bool force, bool onlyIfModified) {
  std::string path = book_.GetFilePath();
  if (path.empty()) return Fail("No file path set. Use Save As.");
  return saveToPath(path, force, true, onlyIfModified);
}

SaveResult LogFiles::saveToPath(const std::string& path, bool force, bool openPathCheck, bool onlyIfModified) {
  // One save at a time: a second save reads the file state the first left.
  util::MutexLock saveLk(saveMu);
  if (!force) {
    auto [openPath, openMod] =
        book_.Read([](const OpenLogView& v) { return std::pair{v.path(), v.log.FileModTime}; });
    if (auto msg = StaleCheck(path, openPath, openMod); !msg.empty()) return Stale(msg);
  }
  if (onlyIfModified) {
    auto unchanged = book_.Read([&](const OpenLogView& v) -> std::optional<SaveResult> {
      if (v.log.Modified) return std::nullopt;
      SaveResult r;
      r.success = true;
      r.unchanged = true;
      r.filePath = path;
      r.qsoCount = static_cast<int>(v.rows().size());
      return r;
    });
    if (unchanged) return *unchanged;
  }

  if (auto ok = util::CheckPath(path); !ok) return Fail("Failed to write ADIF: " + ok.error().message);
  // A log opened through a symbolic link is written to the link's target, so
  // the link stays and the real file is the one updated.
  fs::path target(resolveLinks(path));
  fs::path dir = target.parent_path();
  {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return Fail("Failed to write ADIF: " + target.string() + " is not a regular file");
  }
  removeStaleSaveTemps(target.string());
  // A Save As target is noted until the save ends (see kUnfinishedSaveName); the open log's own
  // leftovers are removed when it is next loaded.
  struct UnfinishedSave {
    std::string note;
    ~UnfinishedSave() {
      std::error_code ec;
      if (!note.empty()) fs::remove(note, ec);
    }
  } unfinished;
  if (const std::string data = dataDirectory(); !openPathCheck && !data.empty()) {
    unfinished.note = (fs::path(data) / kUnfinishedSaveName).string();
    if (auto w = util::WriteRegularFile(unfinished.note, target.string(), 0600); !w)
      Logf("save: could not note the target: {}", w.error().message);
  }
  // A new temporary file beside the target (mode 0600), removed on every way out but the rename.
  auto pending = util::PendingFile::Create(target.string(), util::AtomicWriteOptions{.mode = 0600});
  if (!pending) return Fail("Failed to create temp file: " + pending.error().message);
  const std::string tmp = pending->TempPath();

  // The file is written from a snapshot of the log taken under the shared lock
  // (the row pointers; a later edit clones the record it changes), so adds and
  // edits go on while it is written. The flush to the disk and the rename come after.
  std::uint64_t gen = 0, edits = 0;
  std::string viewPath;
  int count = 0;
  std::string writeErr;
  {
    LogSnapshot view = book_.Snapshot();
    if (openPathCheck && view.log.FilePath != path) {
      SaveResult r = Fail("The open log changed while saving; nothing was written.");
      r.logChanged = true;
      return r;
    }
    gen = view.gen;
    edits = view.edits;
    viewPath = view.log.FilePath;
    count = static_cast<int>(view.log.QSOs.size());
    adif::FileSink sink(pending->Fd());
    if (auto w = adif::WriteADIF(sink, view.log); !w) {
      writeErr = w.error().message;
    } else if (auto ec = sink.Flush()) {
      writeErr = ec.message();
    }
  }  // the snapshot goes before the rows' flags are cleared below, so they need no clone
  if (writeErr.empty()) {
    if (auto f = pending->Finish(); !f) writeErr = f.error().message;  // flushed to disk and closed
  }
  if (!writeErr.empty()) return Fail("Failed to write ADIF: " + writeErr);

  // The shared lock keeps the log from being replaced between the last checks and the rename;
  // the rename itself is one quick call.
  auto refused = book_.Read([&](const OpenLogView& v) -> std::optional<SaveResult> {
    if (v.gen != gen || v.path() != viewPath) {
      SaveResult r = Fail("The open log changed while saving; nothing was written.");
      r.logChanged = true;
      return r;
    }
    if (!force) {
      if (auto msg = StaleCheck(path, v.path(), v.log.FileModTime); !msg.empty()) return Stale(msg);
    }
    if (auto rn = renameWithRetry(tmp, target.string()); !rn) return Fail("Failed to rename temp file: " + rn.error());
    pending->Renamed();
    return std::nullopt;
  });
  if (refused) return *refused;
  SyncFolder(dir);

  book_.RecordSaved(gen, edits, viewPath, path, statModTime(path));

  addRecentFile(path);
  SaveResult r;
  r.success = true;
  r.message = "Saved successfully";
  r.filePath = path;
  r.qsoCount = count;
  return r;
}

void LogFiles::FinishSaves() {
  saver.WaitIdle();
  util::MutexLock lk(saveMu);
}

SaveResult LogFiles::saveAfterChange() {
  SaveResult r = SaveADIFFile(false, true);
  if (r.unchanged) return r;
  if (r.success) {
    broadcast("log-saved", ojson{{"filePath", r.filePath}, {"qsoCount", r.qsoCount}, {"silent", true}});
  } else if (r.staleFile) {
    Logf("immediate-save: stale file detected, broadcasting file-changed-on-disk");
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    broadcast("file-changed-on-disk", ojson{{"filePath", book_.GetFilePath()}, {"modTime", FormatRFC3339(now)}});
  } else {
    Logf("immediate-save failed: {}", r.message);
  }
  return r;
}

}  // namespace velt::app
