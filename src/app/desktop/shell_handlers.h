// Endpoints of the desktop shell that reach the user's system: the diagnostic
// log switch, the diagnostics report, the file dialogs and the in-app file
// picker, and the update check.
#pragma once

#include <functional>
#include <stop_token>
#include <optional>

#include "app/clock/clock.h"
#include "app/desktop/desktop.h"
#include "app/logbook/log_book.h"
#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/web/http.h"
#include "diagnostics/report.h"
#include "radio/manager.h"

namespace velt::app {

// What the diagnostics report reads: the settings, the clock, the desktop (the browser, the
// server's port through its web frontier, the update check), the roster and the open log; the
// radio, the RBN feed and the team session through the calls the route table gives it.
struct DiagnosticsSources {
  Settings& settings;
  const Clock& clock;
  Desktop& desktop;
  Roster& roster;
  LogBook& logBook;
  std::function<radio::RadioStatus()> radioStatus;
  std::function<bool()> rbnConnected;
  std::function<std::optional<diagnostics::DiagCheck>()> teamsCheck;
};

// One diagnostics report over the program's state: every check in report
// order, the text, and the text appended to the diagnostic log. A stop ends the
// check that waits on the network and skips those after it.
diagnostics::DiagnosticsResult RunDiagnostics(const DiagnosticsSources& from, std::stop_token stop = {});

Handler handleDiagnosticLoggingStatus();
Handler handleSetDiagnosticLogging(Settings& settings);
Handler handleViewDebugLogs(Settings& settings);
Handler handleRunDiagnostics(DiagnosticsSources from);
Handler handleFileDialog(Desktop& desktop, LogBook& logBook, Settings& settings);
Handler handleFileBrowse(LogBook& logBook, Settings& settings);
Handler handleFileMkdir();
Handler handleGetUpdateStatus(Desktop& desktop);
Handler handleCheckForUpdate(Desktop& desktop);

}  // namespace velt::app
