#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "adif/record.h"
#include "adif/sink.h"
#include "adif/writer.h"
#include "app/journal/journal_component.h"
#include "app/tasks/task_group.h"
#include "app/log.h"
#include "app/logbook/qso_hooks.h"
#include "app/logbook/qso_rows.h"
#include "app/settings/settings_hooks.h"
#include "model/sort_orders.h"
#include "util/background.h"
#include "util/files.h"

namespace velt::app {

namespace fs = std::filesystem;
using SystemClock = std::chrono::system_clock;

std::string Journal::snapshotBaseDir() const {
  auto cfg = env_.config ? env_.config() : nullptr;
  if (cfg && !cfg->snapshotDir.empty()) return cfg->snapshotDir;
  return journalDir;
}

std::string Journal::sessionsDir() const {
  const std::string base = snapshotBaseDir();
  if (base.empty()) return {};
  return (fs::path(base) / "sessions").string();
}

namespace {

// mkdir -p with mode 0700 for every folder it creates.
std::error_code mkdirAll(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return {};
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto e = mkdirAll(p.parent_path())) return e;
  }
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

std::string errText(int err) { return std::strerror(err); }

// Writes a session's snapshot file: a new file flushed to disk, then renamed
// into place, so "snapshot.adi" is always whole. Each record carries its row's name
// (journalRowName). The empty text on success.
std::string writeSnapshotFile(const fs::path& dir, const model::LogFile& log, bool fromFile) {
  const auto name = [fromFile](const model::QSO& q) {
    const std::string v = journalRowName(q, fromFile);
    return fmt::format("<{}:{}>{}", kJournalRowField, v.size(), v);
  };
  auto w = util::WriteFileAtomic((dir / "snapshot.adi").string(), util::AtomicWriteOptions{.mode = 0600},
                                 [&](int fd) -> std::expected<void, std::string> {
                                   adif::FileSink sink(fd, 1 << 16);
                                   if (auto r = adif::WriteADIF(sink, log, log.QSOs, name); !r)
                                     return std::unexpected(r.error().message);
                                   if (auto ec = sink.Flush()) return std::unexpected(ec.message());
                                   return {};
                                 });
  if (w) return {};
  const util::FileError& e = w.error();
  if (e.op == "write" && e.err == 0) return e.message;
  if (e.op == "close") return errText(e.err);
  return (e.op.empty() ? "create" : e.op) + ": " + (e.err ? errText(e.err) : e.message);
}

// The log's path and the QSO count (the session list reads the count here), and what its base
// file must hold while it stands in for the snapshot.
void writeSessionMetadata(const fs::path& dir, const std::string& logPath, int qsos,
                          std::optional<model::FileBytes> base = std::nullopt) {
  SessionMetadata md{.originalPath = logPath, .snapshotQSOs = qsos, .rowNames = true, .base = base, .baseChanged = false};
  // Replaced in one step: the background snapshot writes it a second time.
  if (auto r = util::WriteFileAtomic((dir / "metadata.json").string(), encodeSessionMetadata(md), 0600); !r)
    Logf("journal: failed to write session metadata: {}", r.error().message);
}

// Links the log file a fresh log was read from into the session folder as its base file, when
// the file is still the one that was read (same modification time). False when that cannot be
// done (another file system, the file changed or gone): the snapshot is then written at once.
bool linkBaseFile(const fs::path& dir, const std::string& logPath, std::chrono::system_clock::time_point loadedModTime,
                  const model::FileBytes& read) {
  if (logPath.empty()) return false;
  const fs::path base = dir / kSessionBaseFile;
  if (::linkat(AT_FDCWD, logPath.c_str(), AT_FDCWD, base.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    Logf("journal: the log file cannot stand in for the snapshot ({}); writing the snapshot now", errText(errno));
    return false;
  }
  struct stat st{};
  if (::stat(base.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == read.size) {
    const auto ns = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    if (std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(ns)) ==
        loadedModTime)
      return true;
  }
  Logf("journal: the log file changed since it was read; writing the snapshot now");
  ::unlink(base.c_str());
  return false;
}

}  // namespace

// The "journal-snapshot" task of a session started without its snapshot: the
// open log copied under the shared lock (any time after the session began is
// right: its journal holds every change since the log was installed, and a
// replay applies a change that is already in the snapshot to the same end).
// Until it lands, the base file stands in for it; when it cannot be written the
// session keeps its base file and its records.
void Journal::writeDeferredSnapshot(const std::string& dirText, std::uint64_t gen, const std::string& logPath) {
  const fs::path dir(dirText);
  model::LogFile copy;
  bool current = false;
  env_.readOpenLog([&](const OpenLog& open) {
    current = open.gen == gen;
    if (current) copy = open.log;
  });
  std::string failure = "the log was replaced";
  if (current) {
    // Another program tidying the sessions leaves the folder alone meanwhile.
    SessionFolderLock lock(dirText);
    failure = writeSnapshotFile(dir, copy, true);
    // The path the session was named for, even when the log was saved elsewhere since.
    if (failure.empty()) {
      writeSessionMetadata(dir, logPath, static_cast<int>(copy.QSOs.size()));
      // The snapshot is whole: the log file no longer stands in for it.
      ::unlink((dir / kSessionBaseFile).c_str());
    }
  }
  copy = {};
  {
    util::MutexLock lk(journalMu);
    if (!failure.empty()) {
      Logf("journal: snapshot of session {} not written: {}", dir.filename().string(), failure);
      // The session keeps the records it has; the next change starts a session whose snapshot
      // is written before its record.
      if (sessionDir == dir.string()) sessionDir.clear();
    }
    if (snapshotPendingDir == dir.string()) snapshotPendingDir.clear();
  }
  snapshotDoneCv.notify_all();
}

// Under journalMu. A freshly installed log of at least kDeferredSnapshotQSOs QSOs (deferOk) gets
// its session at once: the log file it was read from, linked into the folder, stands in for the
// snapshot that a background task writes, so the session can be recovered from its first record
// on. Any other log's snapshot is written here. Leaves no active session when the folder or a
// snapshot written here cannot be written, and returns what failed (the empty text otherwise,
// also when the journal is off).
std::string Journal::startSessionLocked(bool deferOk) {
  const std::string base = snapshotBaseDir();
  if (base.empty()) return {};
  const fs::path sessions = fs::path(base) / "sessions";
  if (auto ec = mkdirAll(sessions)) {
    std::string failure = "journal: failed to create sessions dir: " + ec.message();
    Logf("{}", failure);
    sessionDir.clear();
    return failure;
  }
  const auto now = SystemClock::now();

  model::LogFile copy;
  std::string logPath;
  std::chrono::system_clock::time_point loadedModTime{};
  std::uint64_t gen = 0, seqAt = 0;
  int count = 0;
  bool deferred = false;
  model::FileBytes read;
  const std::uint64_t fresh = freshLogGen;
  auto copyOpenLog = [&](const OpenLog& open) {
    gen = open.gen;
    seqAt = open.seq;
    logPath = open.log.FilePath;
    count = static_cast<int>(open.log.QSOs.size());
    copy = open.log;
  };
  env_.readOpenLog([&](const OpenLog& open) {
    // Every change of a fresh log since it was installed has a number above freshSeq, and
    // each is journaled into this session: the log as installed plus those is the log.
    deferred = deferOk && open.gen == fresh && open.log.QSOs.size() >= static_cast<size_t>(kDeferredSnapshotQSOs) &&
               !open.log.FilePath.empty() && open.log.ReadBytes;
    if (!deferred) return copyOpenLog(open);
    read = *open.log.ReadBytes;
    gen = open.gen;
    logPath = open.log.FilePath;
    loadedModTime = open.log.FileModTime;
    count = static_cast<int>(open.log.QSOs.size());
  });
  if (deferred) seqAt = freshSeq;

  // Two sessions started within one second would share a name: the later one
  // takes the next free second.
  const std::string suffix = logSuffix(logPath);
  std::string name;
  fs::path dir;
  int err = 0;
  for (int i = 0; i < 120; ++i) {
    name = formatSessionStamp(now + std::chrono::seconds(i)) + "_" + suffix;
    dir = sessions / name;
    if (::mkdir(dir.c_str(), 0700) == 0) {
      err = 0;
      break;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  if (err != 0) {
    std::string failure = fmt::format("journal: failed to create session dir {}: {}", name, errText(err));
    Logf("{}", failure);
    sessionDir.clear();
    return failure;
  }

  // The base file's bytes are noted before it is linked: a folder never holds a base file that
  // cannot be checked.
  if (deferred) writeSessionMetadata(dir, logPath, count, read);
  if (deferred && !linkBaseFile(dir, logPath, loadedModTime, read)) {
    deferred = false;
    const std::uint64_t seenGen = gen;
    env_.readOpenLog(copyOpenLog);
    if (gen != seenGen) {
      // Replaced meanwhile: the folder was named for the other log. The next change starts again.
      std::error_code ec;
      fs::remove_all(dir, ec);
      sessionDir.clear();
      return {};
    }
  }
  if (gen == freshLogGen) freshLogGen = 0;  // its first session is this one

  if (!deferred) {
    if (auto failure = writeSnapshotFile(dir, copy, false); !failure.empty()) {
      failure = "journal: failed to write snapshot: " + failure;
      Logf("{}", failure);
      std::error_code ec;
      fs::remove_all(dir, ec);
      sessionDir.clear();
      return failure;
    }
    copy = {};
    writeSessionMetadata(dir, logPath, count);
  }

  sessionDir = dir.string();
  sessionFromFile = deferred;
  sessionLogGen = gen;
  sessionSeq = seqAt;
  if (deferred) {
    snapshotPendingDir = dir.string();
    env_.tasks->Go("journal-snapshot", [this, dir = dir.string(), gen, logPath](std::stop_token) {
      writeDeferredSnapshot(dir, gen, logPath);
    });
    Logf("journal: started session {} (snapshot being written)", name);
    return {};
  }
  Logf("journal: started session {}", name);
  return {};
}

std::expected<void, std::string> Journal::journalStartSession() {
  util::MutexLock lk(journalMu);
  if (std::string failure = startSessionLocked(); !failure.empty()) return std::unexpected(std::move(failure));
  return {};
}

void Journal::journalEnsureSession() {
  util::MutexLock lk(journalMu);
  if (sessionDir.empty() || sessionLogGen != env_.logGen()) startSessionLocked(true);
}

void Journal::journalSetSessionDir(const std::string& dir) {
  util::MutexLock lk(journalMu);
  sessionDir = dir;
  sessionFromFile = false;
  sessionLogGen = env_.logGen();
  sessionSeq = env_.journalSeq();
  // Ending the session is what installing a log from its file (or an empty one) does.
  if (dir.empty()) {
    freshLogGen = sessionLogGen;
    freshSeq = sessionSeq;
  }
}

void Journal::journalChangesUnrecorded() {
  util::MutexLock lk(journalMu);
  freshLogGen = 0;
}

bool Journal::journalWaitSnapshot(const std::string& dir, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  util::MutexLock lk(journalMu);
  while (!dir.empty() && snapshotPendingDir == dir) {
    if (snapshotDoneCv.wait_until(lk, deadline) == std::cv_status::timeout) return snapshotPendingDir != dir;
  }
  return true;
}

std::string Journal::journalActiveSession() {
  util::MutexLock lk(journalMu);
  return sessionDir;
}

std::expected<void, std::string> Journal::journalAppend(const model::QSO& q, const std::string& op,
                                                       std::uint64_t seq, std::optional<std::uint64_t> logGen) {
  const JournalRecord one{q, op, seq, -1};
  return appendRecords(std::span(&one, 1), logGen.value_or(env_.logGen()));
}

std::expected<void, std::string> Journal::journalAppendAll(const std::vector<JournalRecord>& records,
                                                          std::uint64_t logGen) {
  if (records.empty()) return {};
  return appendRecords(records, logGen);
}

std::expected<void, std::string> Journal::appendRecords(std::span<const JournalRecord> records, std::uint64_t gen) {
  std::string dir;
  bool started = false, fromFile = false;
  std::uint64_t heldUpTo = 0;
  {
    util::MutexLock lk(journalMu);
    if (sessionDir.empty() || sessionLogGen != gen) {
      if (gen != env_.logGen()) return {};  // the log this change belongs to was replaced
      std::string failure = startSessionLocked(true);
      if (!failure.empty()) return std::unexpected(std::move(failure));
      if (sessionDir.empty() || sessionLogGen != gen) return {};  // journal off, or the log was replaced
      started = true;
    }
    heldUpTo = sessionSeq;
    dir = sessionDir;
    fromFile = sessionFromFile;
  }

  // A change drawn before the snapshot was taken is already in it; only the change that
  // started the session is written again.
  std::string text;
  for (const JournalRecord& r : records) {
    // A deletion the snapshot already holds is not repeated either: the row it names may be in the
    // snapshot as the rest of the same change left it (an edit that gave the QSO another identity).
    if (r.seq <= heldUpTo && (!started || r.op == "delete")) continue;
    model::QSO rec = r.qso;
    rec.AppFields.insert_or_assign(std::string(kJournalOpField), r.op);
    rec.AppFields.insert_or_assign(std::string(kJournalSeqField), std::to_string(r.seq));
    rec.AppFields.insert_or_assign(std::string(kJournalRowField), journalRowName(r.qso, fromFile));
    text += adif::FormatQSORecord(rec);
  }
  if (text.empty()) return {};

  const std::string file = (fs::path(dir) / "journal.adi").string();
  std::string failure;
  {
    // One append at a time, so that records cut short (a full disk) can be cut off again
    // without touching another change's.
    util::MutexLock lk(appendMu);
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT) {
        // The session folder was removed: a new session's snapshot holds this change.
        lk.unlock();
        util::MutexLock jl(journalMu);
        if (sessionDir != dir || gen != env_.logGen()) return {};
        if (std::string f = startSessionLocked(); !f.empty()) return std::unexpected(std::move(f));
        return {};
      }
      failure = "journal: failed to open: " + errText(err);
    } else {
      struct stat st {};
      const bool sized = ::fstat(fd, &st) == 0;
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          failure = "journal: failed to write: " + errText(errno);
          break;
        }
        if (n == 0) {
          failure = "journal: failed to write: short write";
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      // What was written of failed records goes again, so the journal ends with whole records.
      bool torn = !failure.empty() && done > 0 && (!sized || ::ftruncate(fd, st.st_size) != 0);
      if (::close(fd) != 0 && failure.empty()) failure = "journal: failed to close: " + errText(errno);
      if (torn) Logf("journal: the unfinished record stays at the end of {}", file);
    }
  }
  if (failure.empty()) return {};
  Logf("{}", failure);
  // The change stands in the open log without its records: the session ends here, so the next
  // change starts one whose snapshot holds the log as it is then, this change included.
  util::MutexLock lk(journalMu);
  if (sessionDir == dir) sessionDir.clear();
  return std::unexpected(std::move(failure));
}

void Journal::tidySessions() {
  if (const std::string dir = sessionsDir(); !dir.empty()) tidySessionFolders(dir);
}

void Journal::pruneSessions() {
  const int days = env_.config()->sessionExpirationDays;
  if (days < 1) return;
  auto old = sessionsOlderThan(days);
  if (!old) return;
  const std::string dir = sessionsDir();
  for (const auto& name : *old) {
    if (auto r = removeSessionFolder((fs::path(dir) / name).string()); r) {
      Logf("journal: pruned old session {}", name);
    } else {
      Logf("journal: failed to prune session {}: {}", name, r.error());
    }
  }
}

// ---- replay and recovery ----

std::expected<std::vector<SessionInfo>, std::string> Journal::listSessions() const {
  const std::string dir = sessionsDir();
  if (dir.empty()) return std::unexpected(std::string(kNoJournalDir));
  return listSessionFolders(dir);
}

namespace {

// The session folders of the open log, in name order.
std::vector<std::string> matchingSessions(const std::string& sessions, const std::string& logPath) {
  const std::string wantBase = logPath.empty() ? "newlog" : sanitizeBasename(logPath);
  const std::string wantHash = logIdentityHash(logPath);
  const std::string wantPath = normalizeLogPath(logPath);
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(sessions, ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    std::string name = it->path().filename().string();
    auto parts = splitSessionName(name);
    if (!parts) continue;
    const bool nameMatches = parts->hash.empty() ? parts->baseName == wantBase
                                                 : !wantHash.empty() && parts->hash == wantHash;
    if (!nameMatches) continue;
    if (auto md = readSessionMetadata(it->path().string());
        md && !md->empty() && normalizeLogPath(*md) != wantPath)
      continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool folderExists(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

std::expected<MissingQSOs, std::string> Journal::findMissingQSOs(const std::string& session) const {
  const std::string sessions = sessionsDir();
  if (sessions.empty()) return std::unexpected(std::string(kNoJournalDir));
  std::string logPath;
  env_.readOpenLog([&](const OpenLog& log) { logPath = log.log.FilePath; });

  std::vector<std::string> chosen;
  if (!session.empty()) {
    auto p = resolveSessionPath(sessions, session);
    if (!p) return std::unexpected(p.error());
    if (!folderExists(*p)) return std::unexpected("session not found: " + session);
    chosen.push_back(session);
  } else {
    chosen = matchingSessions(sessions, logPath);
    if (chosen.empty()) return MissingQSOs{};
  }

  // By journal identity, the QSOs the sessions hold: a later session's word on an identity it
  // names (its QSOs of it, or none when it removed them) replaces an earlier one's.
  std::unordered_map<std::string, std::vector<model::QSO>> held;
  for (const auto& name : chosen) {
    auto r = replaySession((fs::path(sessions) / name).string());
    if (!r) {
      Logf("journal: parse snapshot in {}: {}", name, r.error());
      continue;
    }
    std::unordered_map<std::string, std::vector<model::QSO>> mine;
    for (auto& q : r->qsos) mine[qsoKey(q)].push_back(std::move(q));
    for (const auto& key : r->keys) held[key] = std::move(mine[key]);
  }

  // Of each identity, as many QSOs are missing as the sessions hold more of it than the open log.
  std::unordered_map<std::string, int> openCount;
  env_.readOpenLog([&](const OpenLog& log) {
    for (const auto& q : log.log.QSOs) {
      std::string key = qsoKey(q);
      if (auto it = held.find(key); it != held.end() && !it->second.empty()) ++openCount[key];
    }
  });
  // Which ones: a QSO the open log holds as it is accounts for itself, and each other QSO of the
  // open log for one more of the rest.
  std::unordered_map<std::string, std::vector<std::string>> openRecords;
  for (const auto& [key, qsos] : held) {
    auto it = openCount.find(key);
    if (it != openCount.end() && static_cast<int>(qsos.size()) > it->second) openRecords[key];
  }
  if (!openRecords.empty()) {
    env_.readOpenLog([&](const OpenLog& log) {
      for (const auto& q : log.log.QSOs)
        if (auto it = openRecords.find(qsoKey(q)); it != openRecords.end()) it->second.push_back(adif::FormatQSORecord(q));
    });
  }
  MissingQSOs out;
  out.matched = true;
  for (auto& [key, qsos] : held) {
    const auto count = openCount.find(key);
    const int had = count == openCount.end() ? 0 : count->second;
    if (static_cast<int>(qsos.size()) <= had) continue;
    std::vector<model::QSO> rest;
    std::unordered_multiset<std::string> records;
    if (auto it = openRecords.find(key); it != openRecords.end()) records.insert(it->second.begin(), it->second.end());
    for (auto& q : qsos) {
      if (auto r = records.find(adif::FormatQSORecord(q)); r != records.end()) {
        records.erase(r);
      } else {
        rest.push_back(std::move(q));
      }
    }
    for (std::size_t i = records.size(); i < rest.size(); ++i) {
      out.qsos.push_back(std::move(rest[i]));
      out.openCounts[key] = had;
    }
  }
  auto tod = [](const model::QSO& q) { return q.TimeOn ? q.TimeOn->seconds : -1; };
  std::stable_sort(out.qsos.begin(), out.qsos.end(), [&](const model::QSO& a, const model::QSO& b) {
    if (a.Date != b.Date) return a.Date < b.Date;
    if (tod(a) != tod(b)) return tod(a) < tod(b);
    if (a.Call != b.Call) return a.Call < b.Call;
    if (a.Band != b.Band) return a.Band < b.Band;
    return adif::FormatQSORecord(a) < adif::FormatQSORecord(b);
  });
  // Ids: the same QSO listed twice (entered twice) is told apart by its turn.
  std::unordered_map<std::string, int> turns;
  out.ids.reserve(out.qsos.size());
  for (const auto& q : out.qsos) {
    std::string id = missingQSOID(q);
    const int turn = ++turns[id];
    if (turn > 1) id += "." + std::to_string(turn);
    out.ids.push_back(std::move(id));
  }
  return out;
}

std::expected<ReconstructedSession, std::string> Journal::reconstructSession(const std::string& session) {
  const std::string sessions = sessionsDir();
  if (sessions.empty()) return std::unexpected(std::string(kNoJournalDir));
  auto p = resolveSessionPath(sessions, session);
  if (!p) return std::unexpected(p.error());
  if (!folderExists(*p)) return std::unexpected("session not found: " + session);
  // The active session's snapshot may still be on its way.
  if (!journalWaitSnapshot(*p, std::chrono::minutes(2)))
    return std::unexpected("the snapshot of session " + session + " is still being written");

  auto replayed = replaySession(*p);
  if (!replayed) return std::unexpected("failed to parse snapshot: " + replayed.error());
  ReconstructedSession out;
  out.log = std::move(replayed->header);
  out.log.FilePath.clear();
  out.log.FileModTime = {};
  out.log.ReadBytes.reset();
  out.log.Modified = false;
  out.log.QSOs = model::QSOList(std::move(replayed->qsos));
  out.lost = replayed->lost;
  model::SortQSOs(out.log.QSOs, "date", 1);
  if (auto md = readSessionMetadata(*p)) out.recordedPath = *md;
  return out;
}

std::string missingQSOID(const model::QSO& q) {
  const std::string record = adif::FormatQSORecord(q);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(record.data()), record.size(), d);
  return qsoKey(q) + "#" + fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", d[0], d[1], d[2], d[3], d[4],
                                       d[5], d[6], d[7]);
}

RestoreResult Journal::restoreMissingQSOs(const std::vector<std::string>& ids, const std::string& session) {
  RestoreResult res;
  auto missing = findMissingQSOs(session);
  if (!missing) {
    res.message = missing.error();
    return res;
  }
  std::unordered_map<std::string, std::size_t> byID;
  byID.reserve(missing->qsos.size());
  for (std::size_t i = 0; i < missing->qsos.size(); ++i) byID.emplace(missing->ids[i], i);
  std::vector<model::QSO> chosen;
  std::vector<std::string> refused;
  std::unordered_set<std::string> named;
  for (const auto& id : ids) {
    if (!named.insert(id).second) continue;
    if (auto it = byID.find(id); it != byID.end()) {
      chosen.push_back(missing->qsos[it->second]);
    } else {
      refused.push_back(id.substr(0, id.find('|')));  // the call
    }
  }
  auto [restored, kept] = edits_.addRestoredQSOs(std::move(chosen), missing->openCounts);
  res.restored = restored;
  res.kept = std::move(kept);
  if (!refused.empty()) {
    std::string calls;
    for (const auto& c : refused) calls += (calls.empty() ? "" : ", ") + c;
    res.message = fmt::format("Restored {} of {} QSOs; no longer missing or changed since the list was shown: {}",
                              restored, named.size(), calls);
    return res;
  }
  res.success = true;
  res.message = "QSOs restored successfully";
  return res;
}

RecoverResult Journal::recoverFromSession(const std::string& session) {
  RecoverResult res;
  if (session.empty()) {
    res.message = "No session specified";
    return res;
  }
  auto rec = reconstructSession(session);
  if (!rec) {
    res.message = rec.error();
    return res;
  }
  const int count = static_cast<int>(rec->log.QSOs.size());
  rec->log.FilePath = rec->recordedPath;
  const std::uint64_t gen = edits_.installRecoveredLog(std::move(rec->log));
  (void)journalStartSession();

  res.success = true;
  res.message = rec->lost ? kRecoveredRecordsAlone : "Recovered from session";
  res.qsoCount = count;
  res.filePath = rec->recordedPath;
  res.logGen = gen;
  return res;
}

// ---- session management ----

std::expected<SessionsStats, std::string> Journal::sessionsStats() const {
  const std::string dir = sessionsDir();
  if (dir.empty()) return std::unexpected(std::string(kNoJournalDir));
  return sessionsFolderStats(dir);
}

std::expected<void, std::string> Journal::deleteSession(const std::string& name) const {
  const std::string dir = sessionsDir();
  if (dir.empty()) return std::unexpected(std::string(kNoJournalDir));
  auto p = resolveSessionPath(dir, name);
  if (!p) return std::unexpected(p.error());
  return removeSessionFolder(*p);
}

std::expected<void, std::string> Journal::deleteAllSessions() const {
  const std::string dir = sessionsDir();
  if (dir.empty()) return std::unexpected(std::string(kNoJournalDir));
  return removeAllSessionFolders(dir);
}

std::expected<int, std::string> Journal::deleteSessions(const std::vector<std::string>& names) const {
  const std::string dir = sessionsDir();
  if (dir.empty()) return std::unexpected(std::string(kNoJournalDir));
  int n = 0;
  for (const auto& name : names) {
    auto p = resolveSessionPath(dir, name);
    if (!p) continue;
    if (removeSessionFolder(*p)) ++n;
  }
  return n;
}

std::expected<std::vector<std::string>, std::string> Journal::sessionsOlderThan(int days) const {
  const std::string dir = sessionsDir();
  if (dir.empty()) return std::unexpected(std::string(kNoJournalDir));
  return sessionFoldersOlderThan(dir, days, SystemClock::now());
}

std::expected<int, std::string> Journal::deleteSessionsOlderThan(int days) const {
  auto old = sessionsOlderThan(days);
  if (!old) return std::unexpected(old.error());
  const std::string dir = sessionsDir();
  int n = 0;
  for (const auto& name : *old)
    if (removeSessionFolder((fs::path(dir) / name).string())) ++n;
  return n;
}

}  // namespace velt::app
