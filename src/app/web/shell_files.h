// Handing a file to the desktop, and the generic handlers that serve a text
// file for download or open one with the desktop's default application.
#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/web/http.h"

namespace velt::app {

// Starts the desktop's default application for the path (xdg-open; under
// WSL wslpath -w and explorer.exe) and tells done how it went once the opener
// ended, or a few seconds at most after its start: an error when it could not
// start or ended with a failure; an opener still running then (or at the stop)
// is taken as having opened the path (explorer.exe, which ends with status 1 on
// success, is judged by its start alone). Nothing waits meanwhile: done is
// called on the process owner's task, or at once.
using OpenDone = std::function<void(const std::expected<void, std::string>&)>;
void openFileWithSystem(const std::string& path, OpenDone done, std::stop_token stop = {});

// A handler's road to the opener: the reply is deferred (no worker waits for
// the opener) and write makes it from the outcome. The request's stop ends the wait.
void replyAfterOpening(Response& w, Request& r, const std::string& path,
                       std::function<void(Response&, const std::expected<void, std::string>&)> write);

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
