/*
 * Sets the calendar's windows against the settings keys and the enabled flags to say which sprint
 * a QSO or the operator belongs to. applyEventTag stores a contest id in the QSO, and
 * qsoInActiveSprint later compares that same string before it looks at the time. The two questions
 * about a joined sprint start from isJoined and split on whether its window is open or still
 * ahead, while the join offer ignores the keys. Nothing is kept between calls.
 */
#include "sprints/participation.h"

#include "config/config.h"

namespace velt::sprints {

namespace {

SprintParticipation participationOf(std::string_view type, Instant start, Instant end) {
  return {std::string(type), std::string(ContestIDFor(type)), start, end};
}

}  // namespace

nlohmann::ordered_json ToJSON(const SprintParticipation& p) {
  return {{"sprintType", p.SprintType},
          {"contestId", p.ContestID},
          {"startUtc", FormatRFC3339(p.StartUTC)},
          {"endUtc", FormatRFC3339(p.EndUTC)}};
}

std::string_view eventTagAt(Instant t, const config::Config* cfg) {
  // A disabled sprint that is open does not end the search; the MIV test below still gets its
  // turn.
  if (auto open = openSprintContaining(t); open && IsEventEnabled(cfg, open->type)) return ContestIDFor(open->type);
  if (IsEventEnabled(cfg, kMIV)) {
    const YearMonth ym = yearMonthOf(t);
    if (auto w = sprintWindowFor(kMIV, ym.month, ym.year); w && w->contains(t)) return ContestIDFor(kMIV);
  }
  return {};
}

bool applyEventTag(model::QSO& q, const config::Config* cfg) {
  // Without a date the instant would be 1 January of year 1, which lies on a 1st: no MIV tag.
  if (!q.VeltEvent.empty() || !q.Date) return false;
  const std::string_view tag = eventTagAt(combineDateTime(q.Date, q.TimeOn), cfg);
  if (tag.empty()) return false;
  q.VeltEvent = tag;
  return true;
}

bool isJoined(const config::Config* cfg) {
  return cfg && !cfg->currentSprintKey.empty() && cfg->leftSprintKey != cfg->currentSprintKey;
}

std::optional<SprintParticipation> activeSprintInfo(const config::Config* cfg, Instant now) {
  if (!isJoined(cfg)) return std::nullopt;
  auto open = openSprintContaining(now);
  // The key names one occurrence, so a key kept from an earlier sprint of the same type does not
  // match.
  if (!open || sprintOccurrenceKey(open->type, open->start) != cfg->currentSprintKey) return std::nullopt;
  if (!IsEventEnabled(cfg, open->type)) return std::nullopt;
  return participationOf(open->type, open->start, open->end);
}

bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p) {
  // Without the test for an empty id, an untagged QSO would match it.
  if (!p || p->ContestID.empty() || q.VeltEvent != p->ContestID) return false;
  const Instant t = combineDateTime(q.Date, q.TimeOn);
  return p->StartUTC <= t && t < p->EndUTC;
}

std::optional<SprintParticipation> availablePreWindowJoinInfo(const config::Config* cfg, Instant now) {
  const YearMonth here = yearMonthOf(now);
  for (int n = -1; n <= 1; ++n) {
    const YearMonth ym = addMonths(here, n);
    for (std::string_view type : joinableSprintTypes) {
      auto w = sprintWindowFor(type, ym.month, ym.year);
      // For a 20:00 start the offer holds from 19:45:00 and ends at 20:00:00 itself.
      if (!w || w->start <= now || w->start - now > std::chrono::minutes{15}) continue;
      if (!IsEventEnabled(cfg, type)) continue;
      return participationOf(type, w->start, w->end);
    }
  }
  return std::nullopt;
}

std::optional<SprintParticipation> joinedFutureSprintInfo(const config::Config* cfg, Instant now) {
  if (!isJoined(cfg)) return std::nullopt;
  auto occ = findSprintWindowByKey(cfg->currentSprintKey, now);
  // At the start instant this answer ends and activeSprintInfo takes over.
  if (!occ || !IsEventEnabled(cfg, occ->type) || occ->start <= now) return std::nullopt;
  return participationOf(occ->type, occ->start, occ->end);
}

nlohmann::ordered_json buildSprintParticipationPayload(const std::optional<SprintParticipation>& active) {
  if (!active) return {{"participating", false}};
  return {{"participating", true}, {"sprintType", active->SprintType}, {"contestId", active->ContestID}};
}

}  // namespace velt::sprints
