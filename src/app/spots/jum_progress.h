// The special-event progress of the jum window: what the awards' log holds for the chosen year
// of each month, with the live slots during a season.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace velt::app {

class Clock;
class JUMLiveSlots;
class LogBook;
class LogFiles;
class RBNFeed;

// {"q7x", "cjum"} for the asked years (0: none asked), scanned under the award read locks.
nlohmann::ordered_json GetJUMProgress(LogBook& logBook, LogFiles& logFiles, const Clock& clock, int q7xYear,
                                      int cjumYear);

// The reply of GET /api/jum/progress: the query values read as decimal integers (anything else
// counts as not asked), the progress, and "live" during a season.
nlohmann::ordered_json JUMProgressRoute(LogBook& logBook, LogFiles& logFiles, const Clock& clock,
                                        JUMLiveSlots& slots, const RBNFeed& feed, std::string_view q7xYear,
                                        std::string_view cjumYear);

}  // namespace velt::app
