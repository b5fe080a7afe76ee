// The log book's port to the sprints and operating events: what it asks of
// them (the running sprint, the sprint windows, the operator's joined sprint
// and the two schedulers). SprintComponent (sprints/) answers it, and the parts
// that read the running sprint through the log book's neighbours ask it too;
// the log book's tests put a stand-in in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "model/qso.h"
#include "sprints/active.h"

namespace velt::themes {
struct Registry;
}

namespace velt::app {

// Sprint windows and QSO instants in whole seconds: a QSO may carry any date
// from 0000 to 9999, far outside a nanosecond time point.
using SprintInstant = std::chrono::sys_seconds;

// The banner: inactive, active or the countdown to a joined sprint.
using ActiveSprintResult = sprints::ActiveSprintResult;

struct SprintMatch {
  std::string sprintType;
  SprintInstant start{}, end{};
  bool found = false;
};

struct SprintParticipation {
  std::string SprintType;
  std::string ContestID;
  SprintInstant StartUTC{}, EndUTC{};
};

class SprintPort {
 public:
  virtual ~SprintPort() = default;
  virtual ActiveSprintResult GetActiveSprint() const = 0;
  // The sprint whose window holds the instant (ZAV, JOR, JOR-A, JOR-E, VQP in turn).
  virtual SprintMatch openSprintContaining(SprintInstant t) const = 0;
  virtual std::expected<std::pair<SprintInstant, SprintInstant>, std::string> sprintWindowFor(
      const std::string& sprintType, int month, int year) const = 0;
  // The sprint the operator joined, while it runs; takes no log lock.
  virtual std::optional<SprintParticipation> activeSprintInfo() const = 0;
  virtual bool GetSprintViewActive() const = 0;
  // Joins the operator to the sprint of this type (a team joining a sprint joins its operator
  // too); the error is shown to the operator. Nothing to join without a calendar.
  virtual std::expected<void, std::string> JoinSprint(const std::string& /*sprintType*/) { return {}; }
  // Bodies of the "sprint-scheduler" and "sprint-notice-scheduler" tasks.
  virtual void RunSprintScheduler(std::stop_token stop) = 0;
  virtual void RunSprintNoticeScheduler(std::stop_token stop) = 0;
  // The application clock's anchor moved: the banner is looked at again now.
  virtual void AnchorMoved() {}
  // The sprint themes scores are computed with; none where sprints are not installed.
  virtual const themes::Registry* themeRegistry() const { return nullptr; }
};

// True when the event preference list is unset or names the event.
bool IsEventEnabled(const config::Config& cfg, const std::string& id);
// True when the QSO carries the participation's event tag and lies in its window.
bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p);

}  // namespace velt::app
