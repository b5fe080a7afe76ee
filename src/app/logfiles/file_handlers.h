// HTTP handlers of the log files: open, upload, new, close, save, download,
// the open log's path, changes and station identity, recent files, import notes.
#pragma once

#include "app/app.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleFileLoad(App& app);
Handler handleFileUpload(App& app);
Handler handleNewLog(App& app);
Handler handleCloseLog(App& app);
Handler handleGetLogPath(App& app);
Handler handleGetChanges(App& app);
Handler handleGetLogStationIdentity(App& app);
Handler handleSetLogStationIdentity(App& app);
Handler handleSaveFile(App& app);
Handler handleFileSaveAs(App& app);
Handler handleFileDownload(App& app);
Handler handleWriteTextFile();
Handler handleRecentFiles(LogFiles& files);
Handler handleRemoveRecentFile(LogFiles& files);
Handler handleStartupLog(LogFiles& files);
Handler handleGetImportNotes(LogFiles& files);
Handler handleDownloadImportNotesFile(LogFiles& files);
Handler handleOpenImportNotesFile(LogFiles& files);

}  // namespace velt::app
