// The desktop portal's file chooser (org.freedesktop.portal.FileChooser on the session bus), asked
// when no dialog tool handled a request. A call returns a Request object; the choice arrives later
// as that object's Response signal, whose results hold the chosen file:// URIs.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "desktop/file_dialog.h"

namespace velt::desktop {

// Open (single selection) or save dialog. The first filter is the request's (its patterns as glob
// rules), followed by "All files" unless it is that already. The chosen path, empty for a cancel
// or an answer without a URI; the bus's or the portal's error. A stop closes the chooser.
std::expected<std::string, std::string> openFileViaPortal(const NativeDialogRequest& req, std::stop_token stop = {});

// A save dialog with the title and the suggested name "veltlogger-data": the folder the user
// would save it in is the answer (empty for a cancel).
std::expected<std::string, std::string> openDirectoryViaPortal(const std::string& title, std::stop_token stop = {});

// The dialog routes' entry points: the desktop's dialog tools first, the portal when none of them
// handled the request. A cancel is an empty path, never an error; env.stop closes the dialog.
std::expected<std::string, std::string> openFileDialogPlatform(std::string_view mode, std::string_view filterText,
                                                               const std::string& title, const std::string& startFolder,
                                                               const DialogEnv& env = {});
std::expected<std::string, std::string> openDirectoryDialogPlatform(const std::string& title, const DialogEnv& env = {});

}  // namespace velt::desktop
