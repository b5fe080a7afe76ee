// Endpoints of the desktop shell that reach the user's system: the diagnostic
// log switch, the diagnostics report, the file dialogs and the in-app file
// picker, and the update check.
#pragma once

#include "app/app.h"
#include "app/desktop/desktop.h"
#include "app/web/http.h"
#include "diagnostics/report.h"

namespace velt::app {

// One diagnostics report over the program's state: every check in report
// order, the text, and the text appended to the diagnostic log.
diagnostics::DiagnosticsResult RunDiagnostics(App& app);

Handler handleDiagnosticLoggingStatus();
Handler handleSetDiagnosticLogging(App& app);
Handler handleViewDebugLogs(App& app);
Handler handleRunDiagnostics(App& app);
Handler handleFileDialog(App& app);
Handler handleFileBrowse(App& app);
Handler handleFileMkdir();
Handler handleGetUpdateStatus(Desktop& desktop);
Handler handleCheckForUpdate(Desktop& desktop);

}  // namespace velt::app
