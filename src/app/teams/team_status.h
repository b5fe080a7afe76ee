// The operator's own status on the relay while the event is joined: the QSOs at the team
// station, the radio's band and frequency, and the operating mode the operator chose.
//
// Locks: mu_ guards the operating mode only; the open log is read through the log book's Read.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "radio/manager.h"
#include "util/thread_annotations.h"

namespace velt::teams {
class EventControl;
}

namespace velt::app {

class Clock;
class LogBook;
class TeamSessions;

class OwnStatus {
 public:
  OwnStatus(Clock& clock, LogBook& logBook, const TeamSessions& sessions, const teams::EventControl& event,
            std::function<radio::RadioStatus()> radioStatus)
      : clock_(clock), logBook_(logBook), sessions_(sessions), event_(event), radioStatus_(std::move(radioStatus)) {}

  // "sp" or "run"; anything else clears the mode.
  void SetOpMode(const std::string& op);
  std::optional<std::string> OpMode() const;
  // Sends the status when the session has joined the event's window.
  void Publish();

 private:
  Clock& clock_;
  LogBook& logBook_;
  const TeamSessions& sessions_;
  const teams::EventControl& event_;
  const std::function<radio::RadioStatus()> radioStatus_;  // may be empty

  mutable util::Mutex mu_;
  std::optional<std::string> opMode_ GUARDED_BY(mu_);
};

}  // namespace velt::app
