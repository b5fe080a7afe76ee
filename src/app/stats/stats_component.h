// Stats: the statistics of the open log (the totals, the SPC list, the QSO
// statistics, the counts diagnostic) and the task that announces them to the
// windows after changes. The counts follow the log book's changes (keptCounts);
// what it reads of the log, the settings, the sprints, the awards and the
// hub comes in through Env, which the composition root wires once.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/logbook/sprint_port.h"
#include "app/stats/kept_counts.h"
#include "app/stats/log_stats.h"
#include "app/tasks/poke.h"
#include "config/config.h"
#include "model/qso.h"

namespace velt::app {

class Stats {
 public:
  // What GetLogStats reads of the open log and the award log in one hold of their locks.
  struct OpenLogFacts {
    int sprintAddlBonusPoints = 0;
    int vauntCount = 0;  // the month's Vaunt count
    std::string filePath;
  };
  struct Env {
    std::function<std::shared_ptr<const config::Config>()> config;
    std::function<model::Date()> today;  // the date by the program's clock, in UTC
    // Calls f with the open log while holding the log's shared lock.
    KeptCounts::ReadLog readOpenLog;
    std::function<OpenLogFacts(int year, int month)> openLogFacts;
    // The active sprint's participation, when one runs; whether the sprint view is on.
    std::function<std::optional<SprintParticipation>()> activeSprint;
    std::function<bool()> sprintViewActive;
    // The award views announced with the statistics.
    std::function<nlohmann::ordered_json()> vauntCounts;
    std::function<nlohmann::ordered_json()> awardProgress;
    std::function<void(std::string_view type, const nlohmann::ordered_json& payload)> broadcast;
  };

  Stats() = default;
  Stats(const Stats&) = delete;
  Stats& operator=(const Stats&) = delete;

  // Called once by the composition root before the statistics are used.
  void Wire(Env env);

  LogStats GetLogStats() const;
  SPCListResult GetSPCList(bool limitToSprint) const;
  QSOStats GetQSOStats(bool limitToSprint) const;
  // The names of the two files written into the working folder.
  std::expected<std::vector<std::string>, std::string> WriteCountsDiagnostic() const;
  // Sends the statistics, the SPC list and the award views to the windows.
  void broadcastMetrics();
  // Answers each burst of pokes, kStatsDelay after its first poke, with the statistics and the
  // SPC list, followed by the award views when their pace allows; views a round left out follow
  // alone (with the statistics before them) once due, or with a later burst.
  void RunStatsCoalescer(std::stop_token stop);
  static constexpr std::chrono::milliseconds kStatsDelay{300};
  // The award views are computed from the whole award log: after a computation that took c of
  // the process's CPU time, the next waits until c / kAwardShare after it started, so that a
  // steady operator's changes keep them to this share of one core.
  static constexpr double kAwardShare = 0.25;
  // Waits out a burst's delay; false when stopped. Empty: the real clock. Tests hold the round with their own.
  std::function<bool(std::stop_token, std::chrono::milliseconds)> statsDelayWait;
  // Waits until owed award views are due, at most d, or a poke. Empty: statsPoke.WaitFor. Tests
  // hold it with their own; awardShare 0 is kAwardShare.
  std::function<Poke::WaitEnd(std::stop_token, std::chrono::nanoseconds)> awardPaceWait;
  double awardShare = 0;
  // Whether the sprint view is on (the statistics handlers limit to the sprint then).
  bool SprintViewActive() const { return env_.sprintViewActive(); }

  Poke statsPoke;
  std::unique_ptr<KeptCounts> keptCounts;  // follows the log's changes (WireLogChanges)

 private:
  void broadcastStatsPart();
  void broadcastAwardPart();

  Env env_;
};

}  // namespace velt::app
