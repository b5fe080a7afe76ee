// Crash capture: the fatal-error report of this run goes to "crash.log" in the log folder as
// well as to standard error, and a non-empty report of the previous run is kept as
// "crash-previous.log" for the diagnostics report.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "diagnostics/report.h"

namespace velt::diagnostics {

inline constexpr const char* kCrashLogName = "crash.log";
inline constexpr const char* kCrashPreviousName = "crash-previous.log";

// Moves a non-empty crash.log over crash-previous.log (one rename: a failure leaves both files
// as they were); true when it moved. A missing or empty crash.log is left alone.
std::expected<bool, std::string> rotateCrashLog(const std::string& logDir);

// The first line of the file (at most 256 bytes read), trimmed; empty when it cannot be read.
std::string crashLogFirstLine(const std::string& path);

// The "Crash records" check over crash-previous.log.
DiagCheck diagCrashLog(const std::string& logDir);

// Start-up (and again after the data directory moved): creates the log folder, rotates the
// previous report, opens a fresh crash.log (0600: it holds paths and program state) and from
// then on copies the report of a fatal signal, of std::terminate and the stack dump of SIGQUIT
// into it. Failures are lines handed to log; the program then runs without capture.
void initCrashCapture(const std::string& logDir, const std::function<void(const std::string&)>& log);

}  // namespace velt::diagnostics
