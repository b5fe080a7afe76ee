// The "teams-coalescer" task: once a second it brings the teammates' records into the open team
// log, ends the joined event when its window closes, republishes the operator's status and
// broadcasts "teams-state" when something the Teams window shows has changed. Every part marks
// such a change; the mark is an atomic flag the task takes.
#pragma once

#include <atomic>
#include <stop_token>

namespace velt::teams {
class EventControl;
class Replicator;
}  // namespace velt::teams

namespace velt::app {

class Clock;
class OwnStatus;
class TeamLogAccess;
class TeamSessions;
class TeamStateView;
class TeamTokens;
class WebFrontier;

class TeamCoalescer {
 public:
  struct Parts {
    Clock& clock;
    WebFrontier& web;
    const TeamSessions& sessions;
    teams::EventControl& event;
    teams::Replicator& replicator;
    TeamStateView& state;
    OwnStatus& status;
    const TeamTokens& tokens;
    const TeamLogAccess& logs;
  };
  explicit TeamCoalescer(Parts parts) : p_(parts) {}

  // A change the Teams window shows: the state goes out on the next tick.
  void MarkDirty() { dirty_.store(true); }
  // Body of the task.
  void Run(std::stop_token stop);

 private:
  const Parts p_;
  std::atomic<bool> dirty_{false};
};

}  // namespace velt::app
