// The hidden desktop launcher entry that gives the program's browser windows (window class
// "VeltLogger") the program's icon in docks and task bars, and the icon file it points at.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace velt::desktop {

inline constexpr const char* kDesktopAppId = "org.velt.VeltLogger";

// Writes "veltlogger-icon.png" into the data directory and "<app id>.desktop" into the
// applications folder, each only when its content changed. Gives the entry's path.
std::expected<std::string, std::string> installDesktopEntry(const std::string& dataDir, std::string_view iconBytes);

// "$XDG_DATA_HOME/applications", else "~/.local/share/applications".
std::expected<std::string, std::string> linuxApplicationsDir();

std::string linuxDesktopEntry(const std::string& executablePath, const std::string& iconPath);

// The Exec value for a path: bare when it holds no character a launcher treats specially, else
// in double quotes with \ " ` $ escaped by a backslash and % doubled.
std::string desktopEntryQuote(const std::string& path);

// Leaves the file alone (its modification time too) when it already holds these bytes; else
// replaces it in one step with a new file of that mode.
std::expected<void, std::string> writeFileIfChanged(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace velt::desktop
