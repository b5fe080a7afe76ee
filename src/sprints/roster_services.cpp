/*
 * A settings number that is not blank wins and gets no level letter added; only without one does
 * the roster entry of the call supply number and letter.
 */
#include "sprints/roster_services.h"

#include "model/text.h"

namespace velt::sprints {

std::string operatorVELTNr(std::string_view settingsNr, std::string_view call, const membership::MemberDB* roster,
                           const model::Date& on) {
  if (std::string nr = model::Trim(settingsNr); !nr.empty()) return nr;
  if (!roster || model::TrimView(call).empty()) return {};
  const membership::Member* m = roster->LookupCall(call);
  if (!m || m->VELTNr.empty()) return {};
  return m->VELTNr + membership::GetVELTSuffix(*m, on);
}

}  // namespace velt::sprints
