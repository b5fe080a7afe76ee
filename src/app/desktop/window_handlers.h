// Endpoints that serve the windows themselves: build identity, the clock,
// exit, opening windows and outside pages, window geometry, the pages' error
// log, the entry form's vocabulary and its live field check.
#pragma once

#include <string>

#include "app/app.h"
#include "app/desktop/desktop.h"
#include "app/web/http.h"

namespace velt::app {

Handler handleGetVersion(App& app);
Handler handleGetConstants();
Handler handleValidateQSO(App& app);
Handler handleGetCurrentTime(App& app);
Handler handleGetCurrentDate(App& app);
Handler handleOpenWindow(App& app);
Handler handleOpenExternalURL(Desktop& desktop);
Handler handleSaveWindowGeometry(Desktop& desktop);
Handler handleResetWindowGeometry(Desktop& desktop);
Handler handleClientLog();
Handler handleExit(OneShot& shutdown);

// The child-window launcher: the id of a window already open for the page
// (or its other entry layout unless switchLayout), else empty after starting one.
std::expected<std::string, std::string> launchChildWindow(App& app, const std::string& path, int width, int height,
                                                          bool switchLayout);
// Raises a launched child window with the desktop's window tool.
bool bringChildToFront(Desktop& desktop, const std::string& windowID);
// Shutdown: ends every child browser (SIGTERM, SIGKILL after 5 s) and what
// still runs on their profiles.
void stopChildWindows(Desktop& desktop);
// The launched browser with its base arguments, else the desktop's opener.
std::expected<void, std::string> openExternalURL(Desktop& desktop, const std::string& url);

// "9/18/2026" and "21:42:01Z" of an instant, in UTC.
std::string FormatCurrentDate(Instant t);
std::string FormatCurrentTime(Instant t);

}  // namespace velt::app
