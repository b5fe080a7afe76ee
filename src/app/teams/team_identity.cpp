/*
 * Works out a call's identity from the membership database first and the settings second. Current
 * takes the operator's call from the settings and passes it to Of; Exchange looks up a station on
 * its own and uses the database alone.
 */
#include "app/teams/team_identity.h"

#include "app/roster/roster.h"
#include "app/settings/settings_component.h"
#include "app/logbook/team_port.h"
#include "model/text.h"
#include "teams/control.h"
#include "teams/team_state.h"

namespace velt::app {

TeamIdentity::Found TeamIdentity::Current() const {
  std::string call = teamsOperatorCall(*settings_.LoadConfig());
  if (call.empty()) return {{}, "no callsign configured; set Station Call in Settings"};
  return Of(call);
}

TeamIdentity::Found TeamIdentity::Of(const std::string& call) const {
  auto cfg = settings_.LoadConfig();
  Found out;
  out.id.Call = call;
  if (auto db = roster_.GetMemberDB()) {
    if (const auto* m = db->LookupCall(call)) {
      out.id.Nr = teams::leadingMemberNumber(model::AsciiTrim(m->VELT));
      out.id.Name = model::AsciiTrim(m->Name);
    }
  }
  // Number and name fall back separately: a member found with a name but no usable number keeps
  // that name and takes the number from the settings.
  if (out.id.Nr <= 0) out.id.Nr = teams::leadingMemberNumber(model::AsciiTrim(cfg->apMyVELT));
  if (out.id.Name.empty()) out.id.Name = model::AsciiTrim(cfg->apMyFirstName);
  // Only a missing number is an error. The call and any name are still returned with it, so
  // callers must look at error.
  if (out.id.Nr <= 0) {
    out.error =
        "your callsign was not found in the membership database; run Tools > Update Membership Data and check "
        "Station Call in Settings";
  }
  return out;
}

std::string TeamIdentity::Exchange(const std::string& station) const {
  // Normalized before the lookup; an empty call, no database or an unknown station all give an
  // empty exchange.
  std::string call = model::AsciiNormalize(station);
  auto db = roster_.GetMemberDB();
  if (!db || call.empty()) return {};
  const auto* m = db->LookupCall(call);
  if (!m) return {};
  return teams::teamsExchangeOf(model::AsciiTrim(m->SPC), model::AsciiTrim(m->Name), model::AsciiTrim(m->VELT));
}

}  // namespace velt::app
