#include "app/routes.h"

#include "app/logfiles/file_handlers.h"
#include "app/logfiles/log_tools.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Log files";

// Handlers that need a part besides the log files.
template <Handler (*Make)(LogFiles&, Stats&)>
Handler WithStats(const RouteContext& c) {
  return Make(c.app.logFiles, c.app.stats);
}
template <Handler (*Make)(LogFiles&, LogBook&, Stats&)>
Handler WithBookAndStats(const RouteContext& c) {
  return Make(c.app.logFiles, c.app.logBook, c.app.stats);
}
Handler SaveFile(const RouteContext& c) { return handleSaveFile(c.app.logFiles, c.app.web.wsHub); }

constexpr RouteRow kRows[] = {
  {"POST", "/api/files/upload", kArea, OnPart<&App::logFiles, handleFileUpload>, kFileBody},
  {"POST", "/api/files/load", kArea, WithStats<handleFileLoad>},
  {"GET", "/api/files/download", kArea, OnPart<&App::logBook, handleFileDownload>},
  {"GET", "/api/files/recent", kArea, OnPart<&App::logFiles, handleRecentFiles>},
  {"DELETE", "/api/files/recent", kArea, OnPart<&App::logFiles, handleRemoveRecentFile>},
  {"GET", "/api/files/startup-log", kArea, OnPart<&App::logFiles, handleStartupLog>},
  {"POST", "/api/files/save", kArea, SaveFile},
  {"POST", "/api/files/save-as", kArea, OnPart<&App::logFiles, handleFileSaveAs>},
  {"POST", "/api/files/write-text", kArea, Plain<handleWriteTextFile>, kFileBody},
  {"POST", "/api/log/station-identity", kArea, OnPart<&App::logBook, handleSetLogStationIdentity>},
  {"GET", "/api/log/station-identity", kArea, OnPart<&App::logBook, handleGetLogStationIdentity>},
  {"POST", "/api/log/new", kArea, WithBookAndStats<handleNewLog>},
  {"POST", "/api/log/close", kArea, WithBookAndStats<handleCloseLog>},
  {"GET", "/api/log/path", kArea, OnPart<&App::logBook, handleGetLogPath>},
  {"GET", "/api/log/changes", kArea, OnPart<&App::logBook, handleGetChanges>},
  {"GET", "/api/import/notes", kArea, OnPart<&App::logFiles, handleGetImportNotes>},
  {"GET", "/api/import/notes/download", kArea, OnPart<&App::logFiles, handleDownloadImportNotesFile>},
  {"POST", "/api/import/notes/open", kArea, OnPart<&App::logFiles, handleOpenImportNotesFile>},
  {"POST", "/api/files/merge", kArea, WithStats<handleMergeFile>, kFileBody},
  {"POST", "/api/files/merge-path", kArea, WithStats<handleMergeFilePath>},
  {"POST", "/api/files/export", kArea, OnPart<&App::logFiles, handleExport>},
  // A selection of every row of a large log is a long list.
  {"POST", "/api/files/export-selected", kArea, OnPart<&App::logFiles, handleExportSelected>, kFileBody},
};

}  // namespace

std::span<const RouteRow> LogFileRouteRows() { return kRows; }

}  // namespace velt::app
