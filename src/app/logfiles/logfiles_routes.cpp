#include "app/routes.h"

#include "app/logfiles/file_handlers.h"
#include "app/logfiles/log_tools.h"
#include "app/notes/notes_handlers.h"

namespace velt::app {

void AddLogFileRoutes(Router& r, App& app, OneShot& shutdown, const RouteLimits& limits) {
  r.Handle("POST", "/api/files/upload", handleFileUpload(app), limits.file);
  r.Handle("POST", "/api/files/load", handleFileLoad(app));
  r.Handle("GET", "/api/files/download", handleFileDownload(app));
  r.Handle("GET", "/api/files/recent", handleRecentFiles(app));
  r.Handle("DELETE", "/api/files/recent", handleRemoveRecentFile(app));
  r.Handle("GET", "/api/files/startup-log", handleStartupLog(app));
  r.Handle("POST", "/api/files/save", handleSaveFile(app));
  r.Handle("POST", "/api/files/save-as", handleFileSaveAs(app));
  r.Handle("POST", "/api/files/write-text", handleWriteTextFile(app), limits.file);
  r.Handle("POST", "/api/log/station-identity", handleSetLogStationIdentity(app));
  r.Handle("GET", "/api/log/station-identity", handleGetLogStationIdentity(app));
  r.Handle("POST", "/api/log/new", handleNewLog(app));
  r.Handle("POST", "/api/log/close", handleCloseLog(app));
  r.Handle("GET", "/api/log/path", handleGetLogPath(app));
  r.Handle("GET", "/api/log/changes", handleGetChanges(app));
  r.Handle("GET", "/api/import/notes", handleGetImportNotes(app));
  r.Handle("GET", "/api/import/notes/download", handleDownloadImportNotesFile(app));
  r.Handle("POST", "/api/import/notes/open", handleOpenImportNotesFile(app));
  r.Handle("POST", "/api/files/merge", handleMergeFile(app), limits.file);
  r.Handle("POST", "/api/files/merge-path", handleMergeFilePath(app));
  r.Handle("POST", "/api/files/export", handleExport(app));
  // A selection of every row of a large log is a long list.
  r.Handle("POST", "/api/files/export-selected", handleExportSelected(app), limits.file);
  AddNotesRoutes(r, app, shutdown, limits);
}

}  // namespace velt::app
