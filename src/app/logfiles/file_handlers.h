// HTTP handlers of the log files: open, upload, new, close, save, download,
// the open log's path, changes and station identity, recent files, import notes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/logfiles/log_files_component.h"
#include "app/web/http.h"

namespace velt::app {

class LogBook;
class Stats;
class WSHub;

Handler handleFileLoad(LogFiles& files, Stats& stats);
Handler handleFileUpload(LogFiles& files);
Handler handleNewLog(LogFiles& files, LogBook& book, Stats& stats);
Handler handleCloseLog(LogFiles& files, LogBook& book, Stats& stats);
Handler handleGetLogPath(LogBook& book);
Handler handleGetChanges(LogBook& book);
Handler handleGetLogStationIdentity(LogBook& book);
Handler handleSetLogStationIdentity(LogBook& book);
Handler handleSaveFile(LogFiles& files, WSHub& hub);
Handler handleFileSaveAs(LogFiles& files);
Handler handleFileDownload(LogBook& book);
Handler handleWriteTextFile();

// A file a window names to write, one the user chose in the program's file chooser: an absolute
// path without "..", given back normalised; the reason otherwise.
std::expected<std::string, std::string> CheckedWritePath(std::string_view path);
// Writes bytes to such a path as a save does: into a temporary file beside it, then renamed over
// it, so a failure (a full disk, a killed run) leaves the old file whole. Only a regular file is
// replaced, and it keeps its mode and, where the process may, its owner; a link is followed to
// the file it names.
std::expected<void, std::string> WriteChosenFile(const std::string& path, std::string_view bytes);
Handler handleRecentFiles(LogFiles& files);
Handler handleRemoveRecentFile(LogFiles& files);
Handler handleStartupLog(LogFiles& files);
Handler handleGetImportNotes(LogFiles& files);
Handler handleDownloadImportNotesFile(LogFiles& files);
Handler handleOpenImportNotesFile(LogFiles& files);

}  // namespace velt::app
