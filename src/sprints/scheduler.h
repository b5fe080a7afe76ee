// The banner's scheduler: sleeps to the next sprint window edge or special-event season edge and
// then tells the main window when the banner changed and the spotting side when a season turned.
//
// Each sleep is capped at 60 s and ends early when the clock's anchor moves: one long sleep on a
// steady clock would miss a suspend, a step of the wall clock or a moved anchor and leave the
// banner stale until the next edge.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

#include "sprints/active.h"

namespace velt::sprints {

class SprintScheduler {
 public:
  struct Env {
    std::function<Now()> now;                                  // the application clock
    std::function<ActiveSprintResult(Now)> activeSprint;       // GetActiveSprint at that instant
    std::function<void(const ActiveSprintResult&)> bannerChanged;  // "sprint-active-changed" + skimmer refresh
    std::function<void()> seasonChanged;  // skimmer refresh, "jum-season-changed", the live feed
  };

  static constexpr std::chrono::seconds kMaxSleep{60};
  static constexpr std::chrono::seconds kMinSleep{1};

  explicit SprintScheduler(Env env);

  // How long to sleep at now: to the next edge, at least 1 s, at most 60 s.
  std::chrono::milliseconds plan(Now now);
  // One wake-up at now: season flags first, then the banner. At an edge or after the anchor moved
  // the banner goes out when any field differs; on a capped wake only when more than the second
  // counts changed, so a running sprint is not re-sent every minute.
  void wake(Now now, bool forced);

  // The task body: plan, sleep, wake, until the stop token fires. Returns at once in sprint-test
  // mode (testMode true).
  void Run(std::stop_token stop, bool testMode);
  // The clock's anchor moved: the sleeping task wakes now and re-sends the banner if it differs.
  void AnchorMoved();

 private:
  static bool sameShape(const ActiveSprintResult& a, const ActiveSprintResult& b);

  Env env_;
  bool started_ = false;
  ActiveSprintResult last_;
  bool q7x_ = false;
  bool cjum_ = false;
  Now edge_{};  // the edge the last plan aimed at

  std::mutex mu_;
  std::condition_variable_any cv_;
  unsigned anchorMoves_ = 0;  // guarded by mu_
};

}  // namespace velt::sprints
