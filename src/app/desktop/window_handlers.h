// Endpoints that serve the windows themselves: build identity, the clock,
// exit, opening windows and outside pages, window geometry, the pages' error
// log, the entry form's vocabulary and its live field check.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/clock/clock.h"
#include "app/desktop/desktop.h"
#include "app/logbook/log_book.h"
#include "app/settings/settings_component.h"
#include "app/tasks/task_group.h"
#include "app/web/http.h"
#include "app/web/middleware.h"  // kRestartedMessage
#include "app/web/shell_files.h"

namespace velt::app {

class OneShot;

Handler handleGetVersion(Settings& settings, LogBook& logBook);
Handler handleGetConstants();
Handler handleValidateQSO(const Clock& clock);
Handler handleGetCurrentTime(const Clock& clock);
Handler handleGetCurrentDate(const Clock& clock);
Handler handleOpenWindow(Desktop& desktop, Settings& settings, TaskGroup& tasks);
Handler handleOpenExternalURL(Desktop& desktop);
Handler handleSaveWindowGeometry(Desktop& desktop);
Handler handleResetWindowGeometry(Desktop& desktop);
Handler handleClientLog(Desktop& desktop);
// bootID: this run's; an exit whose body names another run's is refused.
Handler handleExit(OneShot& shutdown, std::string bootID);

// The child-window launcher: the id of a window already open for the page
// (or its other entry layout unless switchLayout), else empty after starting one. The settings
// give the window's saved place; the task group runs the watcher that forgets it when it ends.
std::expected<std::string, std::string> launchChildWindow(Desktop& desktop, Settings& settings, TaskGroup& tasks,
                                                          const std::string& path, int width, int height,
                                                          bool switchLayout);
// A window the asking page opens itself, in the browser it runs in: the program starts no
// browser of its own ("--browser none" or "manual").
struct PageOpensWindow {
  std::string windowId;  // the name the page gives the window
  std::string url;       // the page on the program's origin, with its start-up parameters
  int width = 0, height = 0;
  int x = 0, y = 0;      // 0, 0: where the browser puts it
};
struct PageWindow {
  std::string openWindowId;           // a window of the page (or its other layout) is registered already
  std::optional<PageOpensWindow> open;  // else the window to open
};
// The launcher's counterpart for a program that starts no browser: the same page check, the
// same already-open rule (by the windows registered with the hub) and the same size and place.
std::expected<PageWindow, std::string> pageOpensChildWindow(Desktop& desktop, Settings& settings,
                                                            const std::string& path, int width, int height,
                                                            bool switchLayout);
// Raises a launched child window with the desktop's window tool; a stop ends the attempt.
bool bringChildToFront(Desktop& desktop, const std::string& windowID, std::stop_token stop = {});
// Ends every child browser (SIGTERM to all, SIGKILL to those left after the
// grace), then what still runs on their profiles.
void stopChildWindows(Desktop& desktop, std::chrono::milliseconds grace = std::chrono::seconds(5));
// The launched browser with its base arguments (done at once), else the desktop's opener.
void openExternalURL(Desktop& desktop, const std::string& url, OpenDone done, std::stop_token stop = {});

// "9/18/2026" and "21:42:01Z" of an instant, in UTC.
std::string FormatCurrentDate(Instant t);
std::string FormatCurrentTime(Instant t);

}  // namespace velt::app
