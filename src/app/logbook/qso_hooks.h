// What the QSO road calls of the journal, the log files, the roster and the
// neighbouring subsystems. The calls into sprints, teams, awards and spotting
// go to the service App holds for each (a null implementation until the area
// is built), so their callers stay as they are when an area lands.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "app/sprints/sprint_service.h"
#include "app/teams/team_service.h"
#include "model/qso.h"

namespace velt::app {

class App;

// ---- journal ----
// The journal identity of a QSO: call|YYYYMMDD|HHMMSS|band.
std::string qsoKey(const model::QSO& q);
// Appends one journal record ("add", "update", "delete") with its sequence number
// and the logGen of the log it changed, both read under logMu.
void appendToJournal(App& app, const model::QSO& q, const std::string& op, std::uint64_t seq, std::uint64_t logGen);
void ensureSession(App& app);


// ---- sprints, teams, awards, spotting: forwarded to App's services ----
std::optional<SprintParticipation> activeSprintInfo(const App& app);
// The month's VAUNT count; the caller holds the award and log read locks.
int calculateVauntCountForMonthLocked(const App& app, int year, int month);
nlohmann::ordered_json GetVauntCounts(App& app);
nlohmann::ordered_json GetFullAwardProgress(App& app);
std::pair<int, int> GetAwardProgress(App& app);

// ---- member roster ----
nlohmann::ordered_json GetPreviousQSOsForCall(App& app, const std::string& call, const std::string& band,
                                              bool partial, int exclude, bool sprintOnly);

}  // namespace velt::app
