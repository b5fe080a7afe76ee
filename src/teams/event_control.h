// The team's joined event as one component: joining a sprint or a VAUNT window (the open log is
// replaced by the event's team log), noticing the end of the joined window, leaving, and putting
// back the log that was open before. The application object owns one and hands it its log files,
// hub, sprint join and resume settings through Env. Its own lock guards the joined-event fields
// and is never held while an Env function or a session call runs.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "teams/api.h"
#include "teams/replicator.h"
#include "teams/session.h"
#include "teams/team_log.h"

namespace velt::teams {

// What loading a log file as the open log reports; Result is the "log-switched" data.
struct LoadOutcome {
  bool Success = false;
  std::string Message;
  nlohmann::ordered_json Result;
};

struct EventControlEnv {
  std::function<std::shared_ptr<Session>()> session;
  std::function<TimePoint()> now;
  std::function<std::string()> teamsDir;
  std::function<std::string()> activeLogPathAbs;  // "" when the open log has no file
  std::function<bool()> openLogModified;
  std::function<SaveOutcome()> save;                              // the open log, not forced
  std::function<LoadOutcome(const std::string& path)> load;       // installs the file as the open log
  std::function<std::uint64_t()> resetToEmptyLog;                  // the new log generation
  std::function<std::expected<void, std::string>(std::string_view sprintType)> joinSprint;
  std::function<void(const std::string& label)> persistResume;
  std::function<void()> clearResume;
  std::function<void()> publishStatus;
  std::function<void()> markDirty;
  std::function<void(const std::string& type, const nlohmann::ordered_json& data)> broadcast;  // may be empty
};

class EventControl {
 public:
  explicit EventControl(EventControlEnv env);

  // discard: the operator agreed to drop the open log's unsaved changes.
  TeamsActionResult JoinEvent(bool discard);
  TeamsActionResult JoinVaunt(bool discard);
  // disconnect: session control's disconnect (flush, stop, clear); then the switch-back.
  TeamsActionResult LeaveEvent(const std::function<void()>& disconnect);
  // Whether the log was switched back.
  bool SwitchBack(std::string_view reason);
  // On every coalescer tick.
  void TickEventEnd();
  // Forgets the joined window (a plain disconnect).
  void ClearJoined();
  // After a restart the team log may already be open: the paths a switch-back needs, recorded
  // only when none are yet.
  void RecordPathsIfNone(const std::string& teamLogPath, const std::string& prevLogPath);

  std::optional<EventWindow> Calendar(TimePoint t) const;
  bool Participating() const;
  std::pair<bool, bool> AtHand() const;
  JoinedEvent Joined() const;

 private:
  TeamsActionResult JoinWindow(const std::shared_ptr<Session>& s, const EventWindow& window,
                               const std::optional<EventWindow>& vaunt, bool discard);
  std::string TeamLogPathFor(const std::shared_ptr<Session>& s, const EventWindow& window) const;
  std::expected<void, std::string> OpenTeamLog(const std::shared_ptr<Session>& s, const EventWindow& window);
  void Notice(const std::string& message, const std::string& level);
  void Dirty();

  EventControlEnv env_;
  mutable std::mutex mu_;
  JoinedEvent joined_;
};

}  // namespace velt::teams
