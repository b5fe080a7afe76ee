// Operations of the journal, sprint, team, award, spotting and roster
// subsystems that the QSO road calls, with the least behaviour it relies on:
// no journal file, no sprint, no team session, no award log. Their own code
// replaces these bodies without changing the names callers use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "model/qso.h"

namespace velt::app {

class App;
// Sprint windows and QSO instants in whole seconds: a QSO may carry any date
// from 0000 to 9999, far outside a nanosecond time point.
using SprintInstant = std::chrono::sys_seconds;

// ---- journal ----
// The journal identity of a QSO: call|YYYYMMDD|HHMMSS|band.
std::string qsoKey(const model::QSO& q);
// Appends one journal record ("add", "update", "delete") with its sequence number
// and the logGen of the log it changed, both read under logMu.
void appendToJournal(App& app, const model::QSO& q, const std::string& op, std::uint64_t seq, std::uint64_t logGen);
void ensureSession(App& app);

// The outcome of saving the open log to its own path.
struct SaveResult {
  bool success = false;
  std::string message;
  std::string filePath;
  bool staleFile = false;
  bool logChanged = false;
  int qsoCount = 0;
  bool unchanged = false;  // nothing to write: the log had no unsaved change
};
// Saves the open log to its path; unless forced, a file changed on disk is not overwritten.
SaveResult SaveADIFFile(App& app, bool force, bool onlyIfModified = false);

// ---- sprints and events ----
struct SprintMatch {
  std::string sprintType;
  SprintInstant start{}, end{};
  bool found = false;
};
SprintMatch openSprintContaining(SprintInstant t);
std::expected<std::pair<SprintInstant, SprintInstant>, std::string> sprintWindowFor(const std::string& sprintType,
                                                                                    int month, int year);
// True when the event preference list is unset or names the event.
bool IsEventEnabled(const config::Config& cfg, const std::string& id);

struct SprintParticipation {
  std::string SprintType;
  std::string ContestID;
  SprintInstant StartUTC{}, EndUTC{};
};
std::optional<SprintParticipation> activeSprintInfo(const App& app);
bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p);
bool GetSprintViewActive();

// ---- team operation ----
// The identity callsign of the current team session; empty without one.
std::string teamsSessionCall(const App& app);
bool teamsOneLogActive(const App& app);
std::string teamsLockoutViolation(const model::QSO& q, bool teamLog, const std::string& ownCall);
void teamsPrepareQSO(App& app, model::QSO& q);
void teamsPrepareQSOAs(App& app, model::QSO& q, const std::string& call);
void teamsReplicate(App& app, const std::string& op, const model::QSO& q);
std::string teamsOperatorCall(const config::Config& cfg);

// ---- awards ----
// The month's VAUNT count; the caller holds the award and log read locks.
int calculateVauntCountForMonthLocked(const App& app, int year, int month);
nlohmann::ordered_json GetVauntCounts(App& app);
nlohmann::ordered_json GetFullAwardProgress(App& app);
std::pair<int, int> GetAwardProgress(App& app);

// ---- spotting ----
void refreshSkimmerFromMemory(App& app);

// ---- member roster ----
nlohmann::ordered_json GetPreviousQSOsForCall(App& app, const std::string& call, const std::string& band,
                                              bool partial, int exclude, bool sprintOnly);

}  // namespace velt::app
