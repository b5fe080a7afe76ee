#include "app/routes.h"

#include "app/logbook/log_book.h"
#include "app/logfiles/file_handlers.h"
#include "app/logfiles/log_files_component.h"
#include "app/logfiles/log_tools.h"
#include "app/stats/stats_component.h"
#include "app/web/web_frontier.h"

namespace velt::app {

namespace {

constexpr std::string_view kArea = "Log files";

// Handlers that need a part besides the log files.
template <Handler (*Make)(LogFiles&, Stats&)>
Handler WithStats(const RouteContext& c) {
  return Make(*c.logFiles, *c.stats);
}
template <Handler (*Make)(LogFiles&, LogBook&, Stats&)>
Handler WithBookAndStats(const RouteContext& c) {
  return Make(*c.logFiles, *c.logBook, *c.stats);
}
Handler SaveFile(const RouteContext& c) { return handleSaveFile(*c.logFiles, c.web->wsHub); }

constexpr RouteRow kRows[] = {
  {"POST", "/api/files/upload", kArea, OnPart<&RouteContext::logFiles, handleFileUpload>, kFileBody},
  {"POST", "/api/files/load", kArea, WithStats<handleFileLoad>},
  {"GET", "/api/files/download", kArea, OnPart<&RouteContext::logBook, handleFileDownload>},
  {"GET", "/api/files/recent", kArea, OnPart<&RouteContext::logFiles, handleRecentFiles>},
  {"DELETE", "/api/files/recent", kArea, OnPart<&RouteContext::logFiles, handleRemoveRecentFile>},
  {"GET", "/api/files/startup-log", kArea, OnPart<&RouteContext::logFiles, handleStartupLog>},
  {"POST", "/api/files/save", kArea, SaveFile},
  {"POST", "/api/files/save-as", kArea, OnPart<&RouteContext::logFiles, handleFileSaveAs>},
  {"POST", "/api/files/write-text", kArea, Plain<handleWriteTextFile>, kFileBody},
  {"POST", "/api/log/station-identity", kArea, OnPart<&RouteContext::logBook, handleSetLogStationIdentity>},
  {"GET", "/api/log/station-identity", kArea, OnPart<&RouteContext::logBook, handleGetLogStationIdentity>},
  {"POST", "/api/log/new", kArea, WithBookAndStats<handleNewLog>},
  {"POST", "/api/log/close", kArea, WithBookAndStats<handleCloseLog>},
  {"GET", "/api/log/path", kArea, OnPart<&RouteContext::logBook, handleGetLogPath>},
  {"GET", "/api/log/changes", kArea, OnPart<&RouteContext::logBook, handleGetChanges>},
  {"GET", "/api/import/notes", kArea, OnPart<&RouteContext::logFiles, handleGetImportNotes>},
  {"GET", "/api/import/notes/download", kArea, OnPart<&RouteContext::logFiles, handleDownloadImportNotesFile>},
  {"POST", "/api/import/notes/open", kArea, OnPart<&RouteContext::logFiles, handleOpenImportNotesFile>},
  {"POST", "/api/files/merge", kArea, WithStats<handleMergeFile>, kFileBody},
  {"POST", "/api/files/merge-path", kArea, WithStats<handleMergeFilePath>},
  {"POST", "/api/files/export", kArea, OnPart<&RouteContext::logFiles, handleExport>},
  // A selection of every row of a large log is a long list.
  {"POST", "/api/files/export-selected", kArea, OnPart<&RouteContext::logFiles, handleExportSelected>, kFileBody},
};

}  // namespace

std::span<const RouteRow> LogFileRouteRows() { return kRows; }

}  // namespace velt::app
