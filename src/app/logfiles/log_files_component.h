// The log files: the saver and its lock, the file watcher of the open log,
// the recent-files list, the import notes of the last load or merge and the
// award log chosen beside the open log. The open log itself belongs to the
// log book; what the log files read from other parts comes in through Env.
//
// Lock order: awardLogMu (read) and saveMu are taken before the log book's
// logMu; recentMu and importMu take no other lock.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adif/import_notes.h"
#include "app/logfiles/file_watcher.h"
#include "app/tasks/coalescer.h"
#include "config/config.h"
#include "model/qso.h"
#include "util/thread_annotations.h"

namespace velt::app {

struct StartupLogResult {
  std::string path, missingName;
};

class LogFiles {
 public:
  // What the log files read from the other parts; the composition root sets it
  // before any task starts. A missing source reads as empty (no data directory,
  // no executable folder, the default settings, no immediate save).
  struct Env {
    std::function<std::shared_ptr<const config::Config>()> config;
    std::function<std::string()> dataDirectory;
    std::function<std::string()> execDir;
    std::function<void()> saveAfterChange;  // the saver's run: one immediate save with its report
  };

  LogFiles() = default;
  explicit LogFiles(Env env) : env_(std::move(env)) {}
  LogFiles(const LogFiles&) = delete;
  LogFiles& operator=(const LogFiles&) = delete;

  void SetEnv(Env env) { env_ = std::move(env); }

  // ---- file watcher (file_watcher.cpp) ----
  void stopFileWatcher() { fileWatcher.Stop(); }
  // Stops the file watcher, waiting at most the limit.
  void stopFileWatcherTimeout(std::chrono::milliseconds limit);

  // ---- recent files and the start-up log (recent_files.cpp) ----
  void addRecentFile(const std::string& path) EXCLUDES(recentMu);
  void RemoveRecentFile(const std::string& path) EXCLUDES(recentMu);
  std::vector<std::string> loadRecentFiles() const;
  std::vector<std::string> loadRecentFilesRaw() const;
  void saveRecentFiles(const std::vector<std::string>& list) const REQUIRES(recentMu);
  StartupLogResult ResolveStartupLog() const;

  // ---- the award log beside the open log (file_watcher.cpp) ----
  // The standalone watch log the settings name; empty when none.
  std::string wantWatchLogPath() const;
  bool swapWatchLog(std::shared_ptr<const model::LogFile> log, const std::string& path) EXCLUDES(awardLogMu);
  // Loads or drops the watch log to match the settings; true when the slot changed.
  // A watch log that cannot be read fails nothing.
  bool reconcileSkimmerWatchLog() EXCLUDES(awardLogMu);
  void reloadWatchLogIfChanged() EXCLUDES(awardLogMu);

  // ---- import notes (log_files.cpp) ----
  // Writes the notes report of a summary that has notes; the empty path otherwise.
  std::expected<std::string, std::string> writeImportNotesFile(const adif::ImportSummary* summary) const;
  nlohmann::ordered_json GetImportNotes() const EXCLUDES(importMu);
  std::string GetImportNotesFilePath() const EXCLUDES(importMu);
  std::expected<std::string, std::string> GetImportNotesFileContent() const EXCLUDES(importMu);

  // One save at a time; taken before logMu.
  util::Mutex saveMu;
  // The immediate save after a change: one task, asked by the changes and coalesced.
  Coalescer saver{"log-saver", [this] {
                    if (env_.saveAfterChange) env_.saveAfterChange();
                  }};

  mutable util::SharedMutex importMu;
  std::shared_ptr<const adif::ImportSummary> importSummary GUARDED_BY(importMu);  // the last load or merge

  FileWatcher fileWatcher;  // the open log's "file-watcher" thread

  bool noRecents = false;  // set at start-up: the recent-files list is not added to
  util::Mutex recentMu;    // guards the recent-files list

  mutable util::SharedMutex awardLogMu;
  std::shared_ptr<const model::LogFile> awardLogFile GUARDED_BY(awardLogMu);  // replaced whole

 private:
  std::shared_ptr<const config::Config> config() const;
  std::string dataDirectory() const { return env_.dataDirectory ? env_.dataDirectory() : std::string{}; }
  std::string execDir() const { return env_.execDir ? env_.execDir() : std::string{}; }
  bool reconcileWatchLogUnguarded() EXCLUDES(awardLogMu);

  Env env_;
};

}  // namespace velt::app
