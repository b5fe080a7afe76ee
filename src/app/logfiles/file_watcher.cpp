// The "file-watcher" task that reports outside changes of the open log's
// file, and the watch-log slot the skimmer and the awards read beside it.
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "adif/parse.h"
#include "app/logbook/log_book.h"
#include "app/log.h"
#include "app/logfiles/file_watcher.h"
#include "app/logfiles/log_files.h"
#include "app/logfiles/recent_files.h"
#include "app/settings/settings_hooks.h"
#include "model/text.h"
#include "util/background.h"
#include "util/files.h"
#include "util/sleep.h"

namespace velt::app {

// Joins the old loop while holding mu_, so two loops never run at once. The loop must not call
// Start or Stop itself, as it would wait for its own end.
void FileWatcher::Start(std::function<void(std::stop_token)> loop) {
  util::MutexLock lk(mu_);
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  // The task shares ownership of the promise, so it stays valid until the loop has ended.
  auto ended = std::make_shared<std::promise<void>>();
  ended_ = ended->get_future().share();
  thread_ = util::StartTask("file-watcher", [ended, loop = std::move(loop)](std::stop_token stop) {
    // Its destructor marks the end as the task leaves the loop, which gives StopWithin something
    // to wait on with a limit; join has none.
    struct SetOnExit {
      std::promise<void>& p;
      ~SetOnExit() { p.set_value(); }
    } set{*ended};
    loop(stop);
  });
}

void FileWatcher::Stop() {
  util::MutexLock lk(mu_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

bool FileWatcher::StopWithin(std::chrono::milliseconds limit) {
  util::MutexLock lk(mu_);
  if (!thread_.joinable()) return true;
  thread_.request_stop();
  // On a timeout the thread stays joinable and its stop request stands, so Running still answers
  // true.
  if (ended_.wait_for(limit) != std::future_status::ready) return false;
  thread_.join();
  return true;
}

bool FileWatcher::Running() const {
  util::MutexLock lk(mu_);
  return thread_.joinable();
}

std::string FormatRFC3339Local(FileTime t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The offset is in seconds east of UTC: 19800 gives 5 hours and 330 % 60 = 30 minutes, so
  // "+05:30". The sign is taken off first because the remainder of a negative number would be
  // negative.
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
}

void LogFiles::startFileWatcher() {
  fileWatcher.Start([this](std::stop_token stop) {
    fileWatchLoop(stop, [](std::stop_token st) { return util::SleepFor(st, kFileWatchInterval); });
  });
}

// Takes saveMu, so a caller that joins this loop through Start or Stop must not hold that lock.
// The wait is passed in and ends the loop by returning false.
void LogFiles::fileWatchLoop(std::stop_token stop, const std::function<bool(std::stop_token)>& wait) {
  // Remembers the last time broadcast, so one outside change is reported once and not on every
  // round. It starts afresh with each opened file.
  FileTime lastReported{};
  for (;;) {
    if (!wait(stop)) return;
    std::string path;
    FileTime known;
    // Path and time are copied under one lock, so they belong to the same log.
    book_.Read([&](const OpenLogView& v) {
      path = v.path();
      known = v.log.FileModTime;
    });
    if (path.empty() || known == FileTime{}) continue;
    FileTime disk = statModTime(path);
    // Any difference counts, not just a newer time, so an older copy put back is noticed too. A
    // file that cannot be looked at gives the empty time and is passed over.
    if (disk == FileTime{} || disk == known || disk == lastReported) continue;
    {
      // A save renames its file before it records the new time: look again
      // once no save runs.
      util::MutexLock saveLk(saveMu);
      const bool same = book_.Read([&](const OpenLogView& v) {
        // Another log was opened meanwhile; the next round starts with its path.
        if (v.path() != path) return false;
        known = v.log.FileModTime;
        disk = statModTime(path);
        return true;
      });
      if (!same) continue;
    }
    // The same test on the fresh times. If our own save renamed the file at 10:05 while 10:00 was
    // on record, both are 10:05 by now and nothing is reported.
    if (disk == FileTime{} || disk == known || disk == lastReported) continue;
    lastReported = disk;
    broadcast("file-changed-on-disk", nlohmann::ordered_json{{"filePath", path}, {"modTime", FormatRFC3339Local(disk)}});
  }
}

// ---- watch-log slot ----

std::expected<model::LogFile, std::string> loadWatchLogFile(const std::string& path) {
  // Only a regular file of a log's size: the path comes from the settings.
  auto text = util::ReadRegularFile(path, util::kMaxLogFileBytes);
  if (!text) return std::unexpected(text.error().message);
  auto parsed = adif::ParseReaderWithNotes(std::string_view(*text), path);
  // A blank file passes as an empty log; only text without a marker is refused.
  if (parsed.Log.QSOs.empty() && LooksLikeNoADIF(*text)) return std::unexpected("not an ADIF file (no <EOH> or <EOR> tag found)");
  model::LogFile log = std::move(parsed.Log);
  log.FilePath = path;
  log.FileModTime = statModTime(path);
  return log;
}

// Empty means no watch log is wanted, either for the mode or for a blank path.
std::string LogFiles::wantWatchLogPath() const {
  auto cfg = config();
  if (cfg->skimmerConfig.mode != "standalone") return {};
  return model::Trim(cfg->skimmerConfig.watchLogPath);
}

// The caller shares ownership, so its log stays valid after the slot is given another.
std::shared_ptr<const model::LogFile> LogFiles::AwardLog() const {
  util::ReaderLock lk(awardLogMu_);
  return awardLogFile_;
}

// Hands back the log that was in the slot.
std::shared_ptr<const model::LogFile> LogFiles::SetAwardLog(std::shared_ptr<const model::LogFile> log) {
  util::WriterLock lk(awardLogMu_);
  return std::exchange(awardLogFile_, std::move(log));
}

bool LogFiles::swapWatchLog(std::shared_ptr<const model::LogFile> log, const std::string& path) {
  util::WriterLock lk(awardLogMu_);
  // The file was read without the lock, so the settings may name another path by now; a late
  // result is then dropped. Empty over empty is no change either.
  if (wantWatchLogPath() != path || (!awardLogFile_ && !log)) return false;
  awardLogFile_ = std::move(log);
  return true;
}

bool LogFiles::reconcileSkimmerWatchLog() {
  // Called after a settings change and after the main log's open: a watch log
  // that cannot be read must not fail either of them.
  try {
    return reconcileWatchLogUnguarded();
  } catch (const std::exception& e) {
    Logf("skimmer: standalone watch log could not be loaded: {} (falling back to active log)", e.what());
  }
  return false;
}

// True only when the slot's content was replaced or cleared, which loadUnguarded uses to ask for a
// spots refresh.
bool LogFiles::reconcileWatchLogUnguarded() {
  const std::string wanted = wantWatchLogPath();
  const auto slot = AwardLog();
  const bool slotFull = slot != nullptr;
  const std::string slotPath = slot ? slot->FilePath : std::string{};
  if (wanted.empty()) return slotFull && swapWatchLog(nullptr, "");
  // The same file is not read again here; newer content is the work of reloadWatchLogIfChanged.
  if (samePath(wanted, slotPath)) return false;
  auto log = loadWatchLogFile(wanted);
  if (!log) {
    Logf("skimmer: standalone watch log load failed for {}: {} (falling back to active log)", wanted, log.error());
    // Clears the slot so that a log from the former path is not taken for the wanted one.
    return swapWatchLog(nullptr, wanted);
  }
  return swapWatchLog(std::make_shared<const model::LogFile>(std::move(*log)), wanted);
}

void LogFiles::reloadWatchLogIfChanged() {
  const auto slot = AwardLog();
  if (!slot || slot->FilePath.empty()) return;
  const std::string path = slot->FilePath;
  // Taken before the read: a write during the read leaves a newer time on disk than the one
  // recorded, so the next call reads again.
  FileTime disk = statModTime(path);
  if (disk == FileTime{} || disk <= slot->FileModTime) return;
  auto text = util::ReadRegularFile(path, util::kMaxLogFileBytes);
  if (!text) {
    Logf("skimmer: watch log re-parse failed for {}: {}", path, text.error().message);
    // Unlike a failed first load, this keeps the log already in the slot.
    return;
  }
  auto fresh = std::make_shared<model::LogFile>(adif::ParseReaderWithNotes(std::string_view(*text), path).Log);
  fresh->FilePath = path;
  fresh->FileModTime = disk;
  util::WriterLock lk(awardLogMu_);
  // The slot may have been changed during the parse; the fresh log goes in only if the path still
  // matches.
  if (awardLogFile_ && awardLogFile_->FilePath == path) awardLogFile_ = std::move(fresh);
}

}  // namespace velt::app
