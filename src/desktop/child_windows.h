// The rules of child windows that need no running program: window ids from page paths and their
// aliases, which page paths a window may open, the child's URL, and what the window tools print.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velt::desktop {

// "/skimmer.html" -> "skimmer", "/teams.html#connect" -> "teams", "/awards.html?dialog=qvr" -> "awards".
std::string windowIDFromPath(std::string_view pagePath);

// The other layout of a window that counts as the same window ("logentry" <-> "logentry-compact").
std::optional<std::string> windowIDAlias(std::string_view windowId);

// Only built-in pages: "/<a-z0-9->.html", present in the embedded tree (pageExists gets
// "/name.html"), with an optional query of the parameters that page reads ("/awards.html?dialog=qvr";
// values of letters, digits and "-") and an optional "#<A-Za-z0-9->" fragment. Anything else
// ("..", "@", "//", other characters or parameters) could turn the window URL into another origin.
bool isAllowedWindowPath(std::string_view pagePath, const std::function<bool(std::string_view)>& pageExists);

// "http://127.0.0.1:<port><page path>" for an allowed page path.
std::string childWindowURL(int port, std::string_view pagePath);

// The window handle of pid in "wmctrl -lp" output ("<handle> <desktop> <pid> <host> <title>").
std::optional<std::string> wmctrlWindowForPID(std::string_view wmctrlOutput, pid_t pid);

// Both texts are the same X window as unsigned decimal numbers ("xdotool getactivewindow").
bool sameXWindow(std::string_view activeOutput, std::string_view handle);

// "/proc/version" mentions Microsoft.
bool isWSL(const std::string& procVersionPath = "/proc/version");

}  // namespace velt::desktop
