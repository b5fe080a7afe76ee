/*
 * Lists the HTTP routes for opening, saving, merging and exporting logs as a constant table. A row
 * joins a method and a path to a function that takes the RouteContext and returns the Handler, so
 * no handler is built until that function is called with a context. The small adapters here pick
 * the parts a handler needs out of the context and pass them by reference. LogFileRouteRows hands
 * the table out to be registered.
 */
#include "app/routes.h"

#include "app/logbook/log_book.h"
#include "app/logfiles/file_handlers.h"
#include "app/logfiles/log_files_component.h"
#include "app/logfiles/log_tools.h"
#include "app/stats/stats_component.h"
#include "app/web/web_frontier.h"

namespace velt::app {

namespace {

constexpr std::string_view kLogfilesArea = "Log files";

// Handlers that need a part besides the log files.
template <Handler (*Make)(LogFiles&, Stats&)>
Handler WithStats(const RouteContext& c) {
  // The maker is a template argument, so each instantiation is a plain function of the context
  // that can sit in a constexpr row. Both pointers are dereferenced unchecked and must be set
  // before the call. The merge handlers keep these references, so the parts must outlive them.
  return Make(*c.logFiles, *c.stats);
}
template <Handler (*Make)(LogFiles&, LogBook&, Stats&)>
Handler WithBookAndStats(const RouteContext& c) {
  return Make(*c.logFiles, *c.logBook, *c.stats);
}
// Written out by hand because the second argument is a member of the web part rather than a part
// of its own.
Handler SaveFile(const RouteContext& c) { return handleSaveFile(*c.logFiles, c.web->wsHub); }

// Rows ending in kFileBody take requests that can be large, such as a whole log's text; merge-path
// does without it because its body carries only a path.
constexpr RouteRow kLogfilesRows[] = {
  {"POST", "/api/files/upload", kLogfilesArea, OnPart<&RouteContext::logFiles, handleFileUpload>, kFileBody},
  {"POST", "/api/files/load", kLogfilesArea, WithStats<handleFileLoad>},
  {"GET", "/api/files/download", kLogfilesArea, OnPart<&RouteContext::logBook, handleFileDownload>},
  {"GET", "/api/files/recent", kLogfilesArea, OnPart<&RouteContext::logFiles, handleRecentFiles>},
  {"DELETE", "/api/files/recent", kLogfilesArea, OnPart<&RouteContext::logFiles, handleRemoveRecentFile>},
  {"GET", "/api/files/startup-log", kLogfilesArea, OnPart<&RouteContext::logFiles, handleStartupLog>},
  {"POST", "/api/files/save", kLogfilesArea, SaveFile},
  {"POST", "/api/files/save-as", kLogfilesArea, OnPart<&RouteContext::logFiles, handleFileSaveAs>},
  {"POST", "/api/files/write-text", kLogfilesArea, Plain<handleWriteTextFile>, kFileBody},
  {"POST", "/api/log/station-identity", kLogfilesArea, OnPart<&RouteContext::logBook, handleSetLogStationIdentity>},
  {"GET", "/api/log/station-identity", kLogfilesArea, OnPart<&RouteContext::logBook, handleGetLogStationIdentity>},
  {"POST", "/api/log/new", kLogfilesArea, WithBookAndStats<handleNewLog>},
  {"POST", "/api/log/close", kLogfilesArea, WithBookAndStats<handleCloseLog>},
  {"GET", "/api/log/path", kLogfilesArea, OnPart<&RouteContext::logBook, handleGetLogPath>},
  {"GET", "/api/log/changes", kLogfilesArea, OnPart<&RouteContext::logBook, handleGetChanges>},
  {"GET", "/api/import/notes", kLogfilesArea, OnPart<&RouteContext::logFiles, handleGetImportNotes>},
  {"GET", "/api/import/notes/download", kLogfilesArea, OnPart<&RouteContext::logFiles, handleDownloadImportNotesFile>},
  {"POST", "/api/import/notes/open", kLogfilesArea, OnPart<&RouteContext::logFiles, handleOpenImportNotesFile>},
  {"POST", "/api/files/merge", kLogfilesArea, WithStats<handleMergeFile>, kFileBody},
  {"POST", "/api/files/merge-path", kLogfilesArea, WithStats<handleMergeFilePath>},
  {"POST", "/api/files/export", kLogfilesArea, OnPart<&RouteContext::logFiles, handleExport>},
  // A selection of every row of a large log is a long list.
  {"POST", "/api/files/export-selected", kLogfilesArea, OnPart<&RouteContext::logFiles, handleExportSelected>, kFileBody},
};

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const RouteRow> LogFileRouteRows() { return kLogfilesRows; }

}  // namespace velt::app
