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
Handler handleWriteTextFile(App& app);
Handler handleRecentFiles(App& app);
Handler handleRemoveRecentFile(App& app);
Handler handleStartupLog(App& app);
Handler handleGetImportNotes(App& app);
Handler handleDownloadImportNotesFile(App& app);
Handler handleOpenImportNotesFile(App& app);

}  // namespace velt::app
