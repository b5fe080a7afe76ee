// Sprint participation and event tags: what the two settings keys currentSprintKey and
// leftSprintKey mean, the questions every sprint-scoped view asks of them and of the calendar,
// and the rule that tags a new QSO with the contest id of the enabled sprint it was made in.
//
// Joined means: currentSprintKey is set and leftSprintKey differs from it.
//   not joined  ""  ""
//   joined K    K   ""
//   left K      K   K
// Every function takes the settings snapshot (null: none loaded) and the clock as arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/qso.h"
#include "sprints/calendar.h"

namespace velt::sprints {

// One occurrence as the views need it.
struct SprintParticipation {
  std::string SprintType;
  std::string ContestID;
  Instant StartUTC{};
  Instant EndUTC{};  // excluded
  bool operator==(const SprintParticipation&) const = default;
};
// {"sprintType", "contestId", "startUtc", "endUtc"}, times in RFC 3339 UTC.
nlohmann::ordered_json ToJSON(const SprintParticipation& p);

// The contest id a QSO made at t is tagged with: the enabled joinable sprint whose window holds
// t, else "VELT-MIV" when MIV is enabled and t lies on the 1st of its month, else empty.
std::string_view eventTagAt(Instant t, const config::Config* cfg);
// Tags an untagged QSO by eventTagAt of its instant; a QSO that carries a tag keeps it, and a
// QSO without a date is not tagged. True when the tag was set.
bool applyEventTag(model::QSO& q, const config::Config* cfg);

// currentSprintKey is set and not left.
bool isJoined(const config::Config* cfg);

// The joined occurrence whose window holds now; never an MIV key or a disabled type.
std::optional<SprintParticipation> activeSprintInfo(const config::Config* cfg, Instant now);
// The QSO carries p's contest id and its instant lies in p's window.
bool qsoInActiveSprint(const model::QSO& q, const std::optional<SprintParticipation>& p);
// An enabled joinable occurrence that starts after now, at most 15 minutes ahead (join offer);
// searched in the month before now's, now's month and the month after.
std::optional<SprintParticipation> availablePreWindowJoinInfo(const config::Config* cfg, Instant now);
// The joined, enabled occurrence that has not started yet.
std::optional<SprintParticipation> joinedFutureSprintInfo(const config::Config* cfg, Instant now);

// The data of "sprint-state-changed": {"participating": true, "sprintType", "contestId"} for an
// active sprint, {"participating": false} otherwise.
nlohmann::ordered_json buildSprintParticipationPayload(const std::optional<SprintParticipation>& active);

}  // namespace velt::sprints
