// The award handlers; their rows are in awards_routes.cpp.
#pragma once

#include <functional>

#include "app/web/http.h"

namespace velt::app {

class Awards;
class Clock;
class LogBook;

// The statuses that take only the member number (defined for each status the rows serve).
template <auto Status>
Handler handleAwardStatus(Awards& aw);
Handler handleGetKOFAwardStatus(Awards& aw);
Handler handleGetDXAwardStatus(Awards& aw);
Handler handleGenerateKOFApplication(Awards& aw);
Handler handleGenerateWASApplication(Awards& aw);
Handler handleGeneratePrefixApplication(Awards& aw);
Handler handleGeneratePalaverApplication(Awards& aw);
Handler handleGenerateQRPApplication(Awards& aw);
Handler handleGenerateQVRApplication(Awards& aw);
Handler handleGenerateTamarackApplication(Awards& aw);
Handler handleGenerateDXApplication(Awards& aw);
Handler handleOpenAwardFolder(Awards& aw);
Handler handleLoadAwardLog(Awards& aw);
Handler handleValidateAwardLog(Awards&);
Handler handleClearAwardLog(Awards& aw);
Handler handleGetAwardLogInfo(Awards& aw);
Handler handleGetFullAwardProgress(Awards& aw);
Handler handleGetVauntReportDates(Clock& clock);
Handler handleGenerateVauntReport(Awards& aw);
Handler handleGetVauntCounts(Awards& aw);
// sprintViewActive: whether the sprint view limits the squares to the running sprint.
Handler handleGetGridSquares(LogBook& book, std::function<bool()> sprintViewActive);

}  // namespace velt::app
