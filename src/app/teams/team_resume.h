// What the settings remember so that a restart inside the event's window rejoins it: the team
// code, the event's label and the log that was open before the team log. Stateless beyond the
// settings themselves.
#pragma once

#include <string>

#include "teams/team_log.h"

namespace velt::app {

class Settings;

class ResumeRecord {
 public:
  explicit ResumeRecord(Settings& settings) : settings_(settings) {}

  // Kept for the team with code, joined to the event with label; nothing without a code.
  void Persist(const std::string& code, const std::string& label, const teams::JoinedEvent& joined);
  void Clear();

 private:
  Settings& settings_;
};

}  // namespace velt::app
