// Handing a file to the desktop, and the generic handlers that serve a text
// file for download or open one with the desktop's default application.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/web/http.h"
#include "desktop/child_reaper.h"

namespace velt::app {

// Starts the desktop's default application for the path (xdg-open; under
// WSL wslpath -w and explorer.exe) and waits a few seconds at most for the
// opener to end: an error when it could not start or ended with a failure; an
// opener still running then is taken as having opened the path (explorer.exe,
// which ends with status 1 on success, is judged by its start alone).
std::expected<void, std::string> openFileWithSystem(const std::string& path);
// Waits for the programs openFileWithSystem starts; stopped at shutdown.
desktop::ChildReaper& OpenedFileReaper();

// The Content-Disposition value of an attachment: the name in double quotes
// with quotes, backslashes, control and non-ASCII characters replaced, plus
// the RFC 6266 filename* form carrying the name in UTF-8.
std::string attachmentDisposition(std::string_view name);

// 404 "File not found or not readable: <reason>" when the getter fails, else
// the text as a text/plain attachment under that name.
Handler makeDownloadFileHandler(std::function<std::expected<std::string, std::string>()> content,
                                std::string attachmentName);

// 500 "Could not determine file path" for an empty path, 404 "File does not
// exist", 500 "Could not open file: <reason>", else {success, filePath}.
Handler makeOpenFileHandler(std::function<std::string()> path);

// 500 with the prefix and the error when the folder getter fails; else the
// folder is created with its parents (0755; 500 "Could not create folder: ..."),
// made absolute and opened (500 "Could not open folder: ..."); success answers
// {success, filePath} with the absolute folder.
Handler makeOpenFolderHandler(std::function<std::expected<std::string, std::string>()> folder,
                              std::string errorPrefix);

}  // namespace velt::app
