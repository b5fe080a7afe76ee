// The exit's one budget: how long the end of the program may take, and each step's share of it.
// Every limit of the shutdown (src/main.cpp) is one of these, and they add up to less than the
// watchdog that ends a shutdown that hangs, leaving room for the saves.
//
// When the exit begins, every request that waits (look-ups, downloads, dialogs, the opener) is
// told to stop, and the log's save in progress and its pending save are written. Then, in order:
#pragma once

#include <chrono>

#include "desktop/process.h"

namespace velt::app::exit_budget {

using std::chrono::milliseconds;

// The watchdog: a shutdown still running after this ends the process with status 1.
inline constexpr milliseconds kTotal{15000};
// The team session's outbox drained.
inline constexpr milliseconds kTeams{2000};
// The main window's browser: SIGTERM, then SIGKILL after this.
inline constexpr milliseconds kBrowser{2000};
// The other browser processes on its profile: a pause after their SIGTERM.
inline constexpr milliseconds kBrowserHelpers{500};
// The file watcher's thread.
inline constexpr milliseconds kFileWatcher{1000};
// The radio's disconnect (a radio that does not answer its close is left to its own limits).
inline constexpr milliseconds kRadio{1000};
// Every other process the program started (child windows, dialogs, openers): SIGTERM, then
// SIGKILL after this, one grace for all.
inline constexpr milliseconds kProcesses{2000};
// The windows still connected: their queues and a close frame.
inline constexpr milliseconds kWindows{1000};
// The requests still running, told to stop when the exit began.
inline constexpr milliseconds kRequests{2000};
// What is left for the saves: the one written when the exit began, and a last one for a change
// that came while the windows closed.
inline constexpr milliseconds kSaves = kTotal - kTeams - kBrowser - kBrowserHelpers - kFileWatcher - kRadio -
                                       kProcesses - kWindows - kRequests;

static_assert(kSaves >= milliseconds(3000), "the steps leave too little of the exit for the saves");
// A dialog told to stop has its grace before it is killed; its request then ends.
static_assert(kRequests >= desktop::kStopGrace, "a stopped dialog must end within the requests' share");

}  // namespace velt::app::exit_budget
