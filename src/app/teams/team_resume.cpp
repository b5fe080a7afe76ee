/*
 * Stores and erases the resume settings in a single settings update each time, so that code, event
 * and earlier log change together. A failed update is logged and not reported to the caller.
 */
#include "app/teams/team_resume.h"

#include "app/log.h"
#include "app/settings/settings_component.h"

namespace velt::app {

void ResumeRecord::Persist(const std::string& code, const std::string& label, const teams::JoinedEvent& joined) {
  if (code.empty()) return;
  auto r = settings_.UpdateConfig([&](Config& c) -> std::expected<void, std::string> {
    c.teamsResumeCode = code;
    c.teamsResumeEvent = label;
    // Decided by TeamLogPath, so an empty PrevLogPath beside a team log is stored as "", which is
    // not the same as no value.
    if (!joined.TeamLogPath.empty()) {
      c.teamsResumeLog = joined.PrevLogPath;
    } else {
      c.teamsResumeLog.reset();
    }
    return {};
  });
  if (!r) Logf("teams: persist resume: {}", r.error());
}

void ResumeRecord::Clear() {
  auto cfg = settings_.LoadConfig();
  if (cfg->teamsResumeCode.empty() && cfg->teamsResumeEvent.empty() && !cfg->teamsResumeLog) return;
  auto r = settings_.UpdateConfig([](Config& c) -> std::expected<void, std::string> {
    c.teamsResumeCode.clear();
    c.teamsResumeEvent.clear();
    c.teamsResumeLog.reset();
    return {};
  });
  if (!r) Logf("teams: clear resume: {}", r.error());
}

}  // namespace velt::app
