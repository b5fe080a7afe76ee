// HTTP handlers of the log files: open, upload, new, close, save, download,
// the open log's path, changes and station identity, recent files, import notes.
#pragma once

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
Handler handleRecentFiles(LogFiles& files);
Handler handleRemoveRecentFile(LogFiles& files);
Handler handleStartupLog(LogFiles& files);
Handler handleGetImportNotes(LogFiles& files);
Handler handleDownloadImportNotesFile(LogFiles& files);
Handler handleOpenImportNotesFile(LogFiles& files);

}  // namespace velt::app
