// The spot processor: turns RBN lines into spot results for the skimmer window. It filters
// (exclusions, bands, WARC during sprints, off-frequency, speed, nearby skimmers), attaches
// the needed-for report, flags stations new for notification, formats the window's line, and
// either hands each result on at once or gathers the reports of several skimmers for one
// station during a short window. A processor is built from one snapshot of settings and award
// state and never reconfigured; the application builds a new one and closes the old.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "awardengine/award_types.h"
#include "skimmer/config.h"
#include "skimmer/goal_index.h"
#include "skimmer/lookup.h"
#include "skimmer/spot.h"
#include "skimmer/timer_queue.h"

namespace velt::skimmer {

struct SpotterSnapshot {
  std::string Callsign;
  int DB = 0;
};

// The skimmers kept for one gathered result. RBN runs a few hundred skimmers, so no station is
// heard by more within one window and the count, the nearest-skimmer choice and the window's
// list stay exact; a feed inventing skimmers cannot grow one result past this (later reports
// are dropped).
inline constexpr std::size_t kMaxSpottersPerSpot = 500;

struct SpotResult {
  skimmer::Spot Spot;  // the first one when several were gathered
  std::string Callsign;
  bool IsQ7X = false;
  std::string Q7XSuffix;
  std::string MemberNumber, MemberSuffix, MemberName, MemberSPC;
  std::vector<std::string> GoalList;    // "YOU need them for"
  std::vector<std::string> TargetList;  // "THEY need you for"
  bool SprintSPCNeeded = false;
  bool ShowSpotter = false;
  bool IsYou = false;
  bool IsFriend = false;
  bool OffFrequencyWarn = false;
  std::string WPMAnnotation;
  bool WPMOverThreshold = false;
  std::string NotificationFlag;  // "+" or " "
  std::vector<SpotterSnapshot> Spotters;
  std::string Output;
};

// The last shown spot of a call.
struct SpotTime {
  double FrequencyKHz = 0;
  double Timestamp = 0;  // whole Unix seconds
};

struct GoalTargetReport {
  std::vector<std::string> goals;
  std::vector<std::string> targets;
};

class SpotProcessor {
 public:
  using FlushCallback = std::function<void(const SpotResult&)>;
  using ClockFn = std::function<std::chrono::system_clock::time_point()>;

  // awards may be null (the operator is not a member): no needed-for lists are given then.
  SpotProcessor(Config config, std::shared_ptr<const awardengine::Members> members,
                std::shared_ptr<const awardengine::Rosters> rosters, std::shared_ptr<const awardengine::AwardResults> awards,
                std::shared_ptr<const awardengine::QSODatesByMember> qsosByMemberNumber, awardengine::Date myCDate,
                awardengine::Date myTDate, awardengine::Date mySDate, std::string myDXCode);
  ~SpotProcessor();
  SpotProcessor(const SpotProcessor&) = delete;
  SpotProcessor& operator=(const SpotProcessor&) = delete;

  // Set before the processor is published.
  void SetFlushCallback(FlushCallback fn);
  // The application clock; the wall clock when never set. Set before publishing.
  void SetClock(ClockFn clock);

  std::optional<Spot> ParseSpot(std::string_view line) const { return skimmer::ParseSpot(line); }
  // The result when it went to the callback at once; none when dropped or being gathered.
  std::optional<SpotResult> HandleSpot(const std::optional<Spot>& spot);
  // Passes the band, nearby-skimmer, off-frequency and speed rules. Changes nothing.
  bool RelevantToOperator(const Spot& spot) const;
  // The frequency of the call's last shown spot.
  std::optional<double> LastSpotKHz(std::string_view call) const;
  // Drops pending results for good and waits for a running callback.
  void Close();

  bool IsSprintSPCNeeded(std::string_view call) const { return isSprintSPCNeeded(call); }
  bool isSprintSPCNeeded(std::string_view call) const;
  LookupResult Lookup(std::string_view query) const;

  GoalTargetReport buildGoalTargetReport(std::string_view call, std::string_view band) const;
  std::vector<std::string> buildAwardTargets(std::string_view number, const awardengine::Member& member,
                                             const std::vector<std::string>& targets) const;

  // The last shown spot of the call with its age in whole seconds, when that age is at most
  // maxAgeSeconds; an older entry is removed. For the sked monitor.
  struct LastSpot {
    SpotTime time;
    long long ageSeconds = 0;
  };
  std::optional<LastSpot> TakeLastSpotted(std::string_view call, long long maxAgeSeconds);

  const Config& config() const { return config_; }
  const awardengine::Members& members() const { return *members_; }
  const awardengine::Rosters& rosters() const { return *rosters_; }
  const AwardGoalIndex& goalIndex() const { return goalIndex_; }
  const OperatorLevels& operatorLevels() const { return me_; }
  bool hasAwards() const { return awards_ != nullptr; }
  const awardengine::Member* FindMember(std::string_view call) const;
  long long NowUnix() const;

 private:
  struct PendingSpot {
    SpotResult Result;
    std::uint64_t Timer = 0;
  };

  std::string handleNotification(const std::string& call, long long now);
  void aggregateSpot(SpotResult result);
  void flushPendingSpot(const std::string& key);
  void dispatchFlush(const SpotResult& result);
  bool offFrequency(double kHz) const;

  const Config config_;
  const std::shared_ptr<const awardengine::Members> members_;
  const std::shared_ptr<const awardengine::Rosters> rosters_;
  const std::shared_ptr<const awardengine::AwardResults> awards_;
  const std::shared_ptr<const awardengine::QSODatesByMember> qsosByMemberNumber_;
  const OperatorLevels me_;
  awardengine::Date myJoinDate_;
  const AwardGoalIndex goalIndex_;
  ClockFn clock_;

  // flushMu_ before mu_.
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, SpotTime> lastSpotted_;
  std::unordered_map<std::string, double> notified_;
  double notifiedLastSweep_ = 0;
  std::unordered_map<std::string, PendingSpot> pendingSpots_;
  bool closed_ = false;
  FlushCallback flushCallback_;

  std::mutex flushMu_;
  TimerQueue timers_{"spot-gathering"};
};

std::shared_ptr<SpotProcessor> NewSpotProcessor(Config config, std::shared_ptr<const awardengine::Members> members,
                                                std::shared_ptr<const awardengine::Rosters> rosters,
                                                std::shared_ptr<const awardengine::AwardResults> awards,
                                                std::shared_ptr<const awardengine::QSODatesByMember> qsosByMemberNumber,
                                                awardengine::Date myCDate, awardengine::Date myTDate,
                                                awardengine::Date mySDate,
                                                std::string myDXCode);

// The report pieces of a result joined with "; " and the window's line.
std::string buildClassicReport(const SpotResult& r);
std::string formatClassicLine(const SpotResult& r);

}  // namespace velt::skimmer
