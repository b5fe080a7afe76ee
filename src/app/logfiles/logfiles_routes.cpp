#include "app/routes.h"

#include "app/logfiles/file_handlers.h"
#include "app/logfiles/log_tools.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Log files";

constexpr RouteRow kRows[] = {
  {"POST", "/api/files/upload", kArea, OnApp<handleFileUpload>, kFileBody},
  {"POST", "/api/files/load", kArea, OnApp<handleFileLoad>},
  {"GET", "/api/files/download", kArea, OnApp<handleFileDownload>},
  {"GET", "/api/files/recent", kArea, OnPart<&App::logFiles, handleRecentFiles>},
  {"DELETE", "/api/files/recent", kArea, OnPart<&App::logFiles, handleRemoveRecentFile>},
  {"GET", "/api/files/startup-log", kArea, OnPart<&App::logFiles, handleStartupLog>},
  {"POST", "/api/files/save", kArea, OnApp<handleSaveFile>},
  {"POST", "/api/files/save-as", kArea, OnApp<handleFileSaveAs>},
  {"POST", "/api/files/write-text", kArea, Plain<handleWriteTextFile>, kFileBody},
  {"POST", "/api/log/station-identity", kArea, OnApp<handleSetLogStationIdentity>},
  {"GET", "/api/log/station-identity", kArea, OnApp<handleGetLogStationIdentity>},
  {"POST", "/api/log/new", kArea, OnApp<handleNewLog>},
  {"POST", "/api/log/close", kArea, OnApp<handleCloseLog>},
  {"GET", "/api/log/path", kArea, OnApp<handleGetLogPath>},
  {"GET", "/api/log/changes", kArea, OnApp<handleGetChanges>},
  {"GET", "/api/import/notes", kArea, OnPart<&App::logFiles, handleGetImportNotes>},
  {"GET", "/api/import/notes/download", kArea, OnPart<&App::logFiles, handleDownloadImportNotesFile>},
  {"POST", "/api/import/notes/open", kArea, OnPart<&App::logFiles, handleOpenImportNotesFile>},
  {"POST", "/api/files/merge", kArea, OnApp<handleMergeFile>, kFileBody},
  {"POST", "/api/files/merge-path", kArea, OnApp<handleMergeFilePath>},
  {"POST", "/api/files/export", kArea, OnApp<handleExport>},
  // A selection of every row of a large log is a long list.
  {"POST", "/api/files/export-selected", kArea, OnApp<handleExportSelected>, kFileBody},
};

}  // namespace

std::span<const RouteRow> LogFileRouteRows() { return kRows; }

}  // namespace velt::app
