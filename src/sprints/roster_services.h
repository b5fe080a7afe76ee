// Roster answers the sprint and award code needs beyond the roster's own look-ups.
#pragma once

#include <string>
#include <string_view>

#include "membership/member_db.h"
#include "model/qso.h"

namespace velt::sprints {

// The operator's member number: the one from the settings when set, else the number of the
// roster member holding the operator's call with the level letter valid on the date ("1234T");
// empty when neither gives one.
std::string operatorVELTNr(std::string_view settingsNr, std::string_view call, const membership::MemberDB* roster,
                           const model::Date& on);

}  // namespace velt::sprints
