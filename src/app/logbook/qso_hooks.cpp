/*
 * Supplies small checks that the log operations call before and after changing a QSO. They work on
 * their arguments alone and take no locks, so the caller must keep the row stable while they read
 * it.
 */
#include "app/logbook/qso_hooks.h"

#include <algorithm>

#include "model/fields.h"
#include "model/text.h"

namespace velt::app {

std::string qsoKey(const model::QSO& q) {
  return q.Call + "|" + (q.Date ? model::FormatDateCompact(*q.Date) : std::string{}) + "|" +
         (q.TimeOn ? model::FormatTimeCompact(*q.TimeOn) : std::string{}) + "|" + q.Band;
}

bool IsEventEnabled(const config::Config& cfg, const std::string& id) {
  // Without a preference list every event is enabled, whereas a list that is present but empty
  // enables none.
  if (!cfg.eventPreferences) return true;
  const auto& l = *cfg.eventPreferences;
  return std::find(l.begin(), l.end(), id) != l.end();
}

bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p) {
  if (!p || p->ContestID.empty() || q.VeltEvent != p->ContestID || !q.Date || !q.TimeOn) return false;
  SprintInstant t = SprintInstant(model::ToSysDays(*q.Date)) + std::chrono::seconds(q.TimeOn->seconds);
  return t >= p->StartUTC && t < p->EndUTC;
}

std::string teamsLockoutViolation(const model::QSO& q, bool teamLog, const std::string& ownCall) {
  if (!teamLog || ownCall.empty()) return {};
  auto it = q.AppFields.find("APP_VELTLOGGER_TEAMQSOID");
  if (it == q.AppFields.end() || it->second.empty()) return {};
  // The dash belongs to the match: own call OP1 owns "OP1-7" but not "OP12-7". An empty result
  // means the change is allowed.
  if (it->second.starts_with(model::ToUpper(ownCall) + "-")) return {};
  return it->second.substr(0, it->second.find('-')) +
         "'s QSO: only they can change it while the team event is running.";
}

std::string teamsOperatorCall(const config::Config& cfg) {
  std::string c = model::Normalize(cfg.operatorCall);
  return c.empty() ? model::Normalize(cfg.myCallsign) : c;
}

}  // namespace velt::app
